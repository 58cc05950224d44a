// The script control on a 10,000-line script: one keystroke in the middle
// recolours only its line and is bound to 1 ms ("keystroke_ms"); setting the
// whole text colours every line once and is bound to 300 ms ("set_text_ms").
// Each bound is on the median, an error above it: on a shared machine the
// longest single run measures the scheduler. Runs on Qt's offscreen
// platform: a benchmark has no display and draws nothing.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <chrono>
#include <vector>

#include "widgets/syntax_colored_edit.h"

namespace {

using Clock = std::chrono::steady_clock;

QString Script(int lines) {
    QStringList text;
    for (int i = 0; i < lines; ++i) {
        text << QStringLiteral("IF x%1 > 16#FF THEN y := LEN('Pegel %1'); (* Zeile %1 *) END_IF")
                    .arg(i);
    }
    return text.join('\n');
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::nth_element(values.begin(),
                     values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

void BM_KeystrokeIn10000Lines(benchmark::State& state) {
    CSyntaxColoredEdit edit;
    edit.Initialize();
    edit.setPlainText(Script(10000));
    QTextCursor cursor(edit.document()->findBlockByNumber(5000));
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 3);
    (void)edit.Coloring().TakeColouredLineCount();
    std::vector<double> times;
    bool typed = false;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Typing and taking back one character by turns keeps the text's length.
        if (typed) {
            cursor.deletePreviousChar();
        } else {
            cursor.insertText(QStringLiteral("a"));
        }
        typed = !typed;
        times.push_back(Milliseconds(Clock::now() - start));
    }
    const double median = Median(times);
    state.counters["keystroke_ms"] = median;
    state.counters["lines_per_keystroke"] =
        static_cast<double>(edit.Coloring().TakeColouredLineCount()) /
        static_cast<double>(state.iterations());
    if (median > 1.0) {
        state.SkipWithError("a keystroke took more than 1 ms");
    }
}
BENCHMARK(BM_KeystrokeIn10000Lines)->Iterations(2000);

void BM_SetTextOf10000Lines(benchmark::State& state) {
    const QString script = Script(10000);
    CSyntaxColoredEdit edit;
    edit.Initialize();
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        edit.setPlainText(script);
        times.push_back(Milliseconds(Clock::now() - start));
    }
    const double median = Median(times);
    state.counters["set_text_ms"] = median;
    if (median > 300.0) {
        state.SkipWithError("setting the text took more than 300 ms");
    }
}
BENCHMARK(BM_SetTextOf10000Lines)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
