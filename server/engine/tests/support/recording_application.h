// The engine's application hook as the tests install it: it records what
// the commands asked of it and answers as a test sets it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/engine/engine_services.h"

namespace engine_test {

class RecordingApplication : public IEngineApplication {
public:
    void ReloadSettings() override {
        std::lock_guard lock(mutex);
        ++reloads;
    }
    void RequestEnding(int mode) override {
        std::lock_guard lock(mutex);
        endings.push_back(mode);
    }
    void SetLanguage(int language) override {
        std::lock_guard lock(mutex);
        languages.push_back(language);
    }
    std::string SetupTarget(const std::string& reference) override {
        std::lock_guard lock(mutex);
        setupTargets.push_back(reference);
        return setupTargetAnswer;
    }
    bool StartSetup(const std::string& code, std::function<void()> closed) override {
        std::lock_guard lock(mutex);
        setups.push_back(code);
        closeSetup = std::move(closed);
        return setupOpens;
    }
    void SaveCurrentShift(std::int32_t shift) override {
        std::lock_guard lock(mutex);
        savedShifts.push_back(shift);
    }

    std::mutex mutex;
    int reloads = 0;
    std::vector<int> endings;
    std::vector<int> languages;
    std::vector<std::string> setupTargets;
    std::string setupTargetAnswer;
    std::vector<std::string> setups;
    bool setupOpens = true;
    std::function<void()> closeSetup;
    std::vector<std::int32_t> savedShifts;
};

} // namespace engine_test
