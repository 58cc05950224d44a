// Bracket commands parsed and dispatched per second on one core: the command
// handler alone, without queue, sockets or the engine turn. The engine side
// answers at once, so the figures are the handler's own cost.
#include <benchmark/benchmark.h>

#include <string>

#include "server/engine/command_handler.h"

namespace {

class QuietEngine : public IEngineCommandServices {
public:
    bool IsActivated() override { return true; }
    std::string GetTraceName() override { return "Moltrane"; }
    void CompanionCheckIn(const std::string&) override {}
    platform::Result<std::string> SubmitMessage(const MessageSubmission&) override {
        return std::string("1001");
    }
    void WriteCommandLog(int, const std::string&, const std::string&, const std::string&) override {
    }
    std::string ExecuteXmlCommand(const CommandCaller&, const std::string&) override {
        return std::string();
    }
    std::string BuildXmlNotification(const std::string&) override { return std::string(); }
};

class AllRights : public ICommandRights {
public:
    bool MayRun(const CommandCaller&, const std::string&, CommandRight) override { return true; }
};

void Dispatch(benchmark::State& state, const char* text, const char* password) {
    QuietEngine engine;
    AllRights rights;
    CCommandHandler handler(engine, rights);
    if (!handler.SetPassword(password)) {
        state.SkipWithError("the password cannot be stored");
        return;
    }
    const std::string command = text;
    for (auto _ : state) {
        benchmark::DoNotOptimize(handler.ExecuteCommand(0x03000001, "NET:127.0.0.1", command));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(Dispatch, check, "[check()]", "");
BENCHMARK_CAPTURE(Dispatch, send, "[send(E|Otto|Boiler 3 pressure high|4711|||||)]", "");
BENCHMARK_CAPTURE(Dispatch, send_spec, "[send(S|Otto:29:1234567:77|Boiler 3 pressure high|||||)]",
                  "");
BENCHMARK_CAPTURE(Dispatch, send2,
                  "[send2(\"Otto\",\"Boiler 3 pressure high\",\"4711\",5,\"Plant\",\"C-17\",)]",
                  "");
BENCHMARK_CAPTURE(Dispatch, with_password, "s3cret@[send2(\"Otto\",\"Boiler 3\")]", "s3cret");
BENCHMARK_CAPTURE(Dispatch, three_commands,
                  "[send2(\"Otto\",\"a\")][send(E|Otto|b|||||)][nosuchword()]", "");
BENCHMARK_CAPTURE(Dispatch, unknown_word, "[nosuchword(1,2,3)]", "");

} // namespace
