// The script editor's view on a 500-line script without slow sources: one
// keystroke, from the key to the value in the result bar (the whole script
// evaluated, its line recoloured), is bound to 16 ms on the median
// ("keystroke_ms"). Runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextCursor>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/editor/main_frame.h"
#include "tools/editor/wrenfold_app.h"
#include "tools/editor/wrenfold_doc.h"
#include "tools/editor/wrenfold_view.h"

namespace {

using Clock = std::chrono::steady_clock;

QString Script(int lines) {
    QStringList text;
    for (int i = 0; i < lines; ++i) {
        text << QStringLiteral("IF x%1 > 16#FF THEN y := LEN('Pegel %1'); END_IF; x%1 := x%1 + "
                               "%1; (* Zeile %1 *)")
                    .arg(i);
    }
    text << QStringLiteral("x499");
    return text.join('\n');
}

// Takes a copy, since nth_element reorders the values. Of 200 values it returns index 100, the
// upper of the two middle ones; an empty list gives 0.
double Median(std::vector<double> values) {
    std::nth_element(values.begin(),
                     values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_WrenfoldKeystrokeTo500LineResult(benchmark::State& state) {
    char folder[] = "/tmp/wrenfold-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    {
        // The inner block destroys the application before its folder is removed below.
        CWrenfoldApp app{RegistryStore(folder)};
        CWrenfoldView* view = app.NewDocument()->Views().front();
        view->SetText(Script(500));
        QTextCursor cursor = view->Edit().textCursor();
        // Ends up behind the comment of the last generated line, one above the closing x499, so a
        // blank there does not alter the script's meaning.
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::StartOfBlock);
        cursor.movePosition(QTextCursor::Up);
        cursor.movePosition(QTextCursor::EndOfBlock);
        std::vector<double> times;
        bool typed = false;
        for (auto _ : state) {
            const auto start = Clock::now();
            // A blank typed and taken back by turns: the value stays the same.
            if (typed) {
                cursor.deletePreviousChar();
            } else {
                cursor.insertText(QStringLiteral(" "));
            }
            typed = !typed;
            // The time stops when the edit call returns, so it covers what the change sets off
            // within that call.
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        const double median = Median(times);
        state.counters["keystroke_ms"] = median;
        state.counters["result_ok"] = app.Frame().ResultText().startsWith("ERROR") ? 0 : 1;
        // An empty result fails the run like an error text, because a quick keystroke without a
        // value proves nothing.
        if (app.Frame().ResultText().isEmpty() || app.Frame().ResultText().startsWith("ERROR")) {
            state.SkipWithError("the script gave no value");
        } else if (median > 16.0) {
            state.SkipWithError("a keystroke took more than 16 ms to its result");
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_WrenfoldKeystrokeTo500LineResult)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Offscreen is just the default; a platform set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Must exist before the benchmark makes widgets. It also takes Qt's own options out of argv,
    // so that the check for unrecognized arguments does not meet them.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
