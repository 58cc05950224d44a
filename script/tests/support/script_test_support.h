// What the script tests share: a clock the test sets, and a store with a
// private Pivdex copy whose simulated plug-in SIM has 8 inputs and 8 outputs.
#pragma once

#include <memory>
#include <string>

#include "iomanager/tests/support/pivdex_copy.h"
#include "script/script_run.h"
#include "script/value_storage.h"

namespace script_test {

class FixedClock : public ScriptClock {
public:
    FixedClock(int year, int month, int day, int hour, int minute, int second)
        : m_now(year, month, day, hour, minute, second) {}
    [[nodiscard]] COleDateTime Now() const override { return m_now; }

private:
    COleDateTime m_now;
};

// A store whose clock stands at 2024-05-06 07:08:09.
class ScriptStore : public CDataValueStorage {
public:
    ScriptStore() : m_clock(2024, 5, 6, 7, 8, 9) { SetClock(&m_clock); }
    [[nodiscard]] std::string Variable(const std::string& name) {
        std::string value = "<unset>";
        (void)GetValue(name, value);
        return value;
    }

private:
    FixedClock m_clock;
};

// A Pivdex copy with one simulated plug-in, bound to the store.
class SimulatedPlant {
public:
    explicit SimulatedPlant(CDataValueStorage& store) {
        m_copy.AddSimulator("SIM");
        m_copy.WriteConfiguration("[Pivdex]\nService1=SIM\n");
        simulator = m_copy.Simulator("SIM");
        const pivdex_test::PivdexExports& pivdex = m_copy.Load();
        exports = &pivdex;
        if (pivdex.Open() != 0) {
            throw std::runtime_error("the simulated plug-in did not open");
        }
        PlantIo io;
        io.getInput = pivdex.GetInput;
        io.getOutput = pivdex.GetOutput;
        io.setOutput = pivdex.SetOutput;
        io.setOutputImpulse = pivdex.SetOutputImpulse;
        store.SetPlantIo(io);
    }
    pivdex_test::SimulatorControl simulator;
    const pivdex_test::PivdexExports* exports = nullptr;

private:
    pivdex_test::PivdexCopy m_copy;
};

} // namespace script_test
