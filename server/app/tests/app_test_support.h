// What the application shell's tests share: a settings file written by
// hand in a private folder, an engine with a provider type of known network
// prefixes, and the configuration over both.
#pragma once

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/tests/support/shell_output.h"
#include "base/profile.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/configuration.h"
#include "server/engine/page_engine.h"
#include "server/model/provider_registry.h"

#include <gtest/gtest.h>

// A provider type whose prefixes and access number the loader fills in.
class PrefixProvider : public ServiceProvider {
public:
    explicit PrefixProvider(std::uint16_t type) : m_type(type) {}
    [[nodiscard]] std::string GetName() const override { return "Prefix"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 0; }
    // The index alone decides: 0 gives "170" and 3 gives "173", the same for each registered type.
    [[nodiscard]] std::string GetNetworkPrefix(int index) const override {
        return "17" + std::to_string(index);
    }
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override {
        return CPhoneNumber("41", "1", "2", false);
    }
    [[nodiscard]] std::uint16_t GetTypeId() const override { return m_type; }

private:
    std::uint16_t m_type;
};

// The order of the members matters: folder provides path, and settings is built from path. The
// engine is given a pointer to settings, so settings is declared before it and outlives it.
struct ConfigurationBench {
    explicit ConfigurationBench(const std::string& content = "")
        : path(folder.Path("moltrane.cfg")), settings(path) {
        // Even empty content creates the file, so the bench starts with an existing settings file.
        Write(content);
        engine = std::make_unique<CPageEngine>();
        engine->SetSettingsFile(&settings);
        for (std::uint16_t type : {7, 8, 41}) {
            ServiceProviderInfo info;
            // A factory kept beyond this round of the loop must not refer to the loop variable, so
            // the type is captured by value.
            info.create = [type] { return std::make_unique<PrefixProvider>(type); };
            (void)engine->GetProviders().Register(type, std::move(info));
        }
        configuration = std::make_unique<CMoltraneConfiguration>(*engine, setup, settings);
    }
    // The configuration was built over *engine and therefore goes first; both go while settings
    // and the folder still exist.
    ~ConfigurationBench() {
        configuration.reset();
        engine.reset();
    }

    // Replaces the whole file; the temporary stream closes at the end of the statement, so a
    // reader that follows sees all of it.
    void Write(const std::string& content) const { std::ofstream(path) << content; }
    [[nodiscard]] std::string Read() const { return ReadFile(path); }

    // The file as Python's configparser reads it: section -> key -> value
    // (keys as written). Fails the test when configparser refuses the file.
    [[nodiscard]] std::map<std::string, std::map<std::string, std::string>> ReadBack() const {
        // The options keep configparser from altering or forgiving anything: no interpolation
        // leaves '%' as it is, strict refuses a repeated section or key, and optionxform=str keeps
        // the case of keys. Line breaks inside a value are printed as a backslash and an n, so
        // that each entry stays on one line.
        const std::string script = "import configparser,sys\n"
                                   "p=configparser.ConfigParser(interpolation=None,strict=True)\n"
                                   "p.optionxform=str\n"
                                   "p.read(sys.argv[1],encoding='utf-8')\n"
                                   "for s in p.sections():\n"
                                   " for k,v in p.items(s):\n"
                                   "  print(s+'\\t'+k+'\\t'+v.replace('\\n','\\\\n'))\n";
        const std::string scriptPath = folder.Path("readback.py");
        std::ofstream(scriptPath) << script;
        std::map<std::string, std::map<std::string, std::string>> sections;
        int status = -1;
        // Error output is joined to the normal output, so a refusal by Python appears in the
        // message of the failed check.
        const std::string output =
            ShellOutput("python3 " + scriptPath + " " + path + " 2>&1", &status);
        EXPECT_EQ(status, 0) << output;
        std::size_t start = 0;
        while (start < output.size()) {
            std::size_t end = output.find('\n', start);
            // A last line without a line end is taken up to the end of the output.
            if (end == std::string::npos) {
                end = output.size();
            }
            const std::string line = output.substr(start, end - start);
            const std::size_t tab1 = line.find('\t');
            // Without a first tab, tab1 + 1 wraps to 0 and this search finds nothing either, so
            // the line is skipped.
            const std::size_t tab2 = line.find('\t', tab1 + 1);
            if (tab1 != std::string::npos && tab2 != std::string::npos) {
                // Only the first two tabs separate: "A", tab, "b", tab, "c" becomes
                // sections["A"]["b"] = "c", and further tabs stay in the value.
                sections[line.substr(0, tab1)][line.substr(tab1 + 1, tab2 - tab1 - 1)] =
                    line.substr(tab2 + 1);
            }
            start = end + 1;
        }
        return sections;
    }

    TempFolder folder;
    std::string path;
    CProfile settings;
    std::unique_ptr<CPageEngine> engine;
    CSetup setup;
    std::unique_ptr<CMoltraneConfiguration> configuration;
};
