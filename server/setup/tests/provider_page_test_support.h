// What the provider pages' tests share: a settings file the test writes,
// the registry of the pages' types with their real providers, the page's
// batch applied at once, Python's configparser reading the file back, and
// an operator's hand on the controls.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/profile.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/config/setup.h"
#include "server/model/provider_registry.h"
#include "server/providers/display/service_provider_display_siebert.h"
#include "server/providers/display/service_provider_display_visual.h"
#include "server/providers/display/service_provider_display_wibond.h"
#include "server/providers/fax/service_provider_fax.h"
#include "server/providers/fax/service_provider_fax_isdn.h"
#include "server/providers/gateway/service_provider_comnet.h"
#include "server/providers/gateway/service_provider_simplewire.h"
#include "server/providers/gateway/service_provider_smtp.h"
#include "server/providers/local/service_provider_mapi.h"
#include "server/providers/multitone/service_provider_multitone.h"
#include "server/providers/output/service_provider_local_printer.h"
#include "server/providers/paging/service_provider_ascom.h"
#include "server/providers/paging/service_provider_bosch.h"
#include "server/providers/paging/service_provider_espa444.h"
#include "server/providers/radio/service_provider_daks_host.h"
#include "server/providers/ring/service_provider_ring.h"
#include "server/providers/sms_gsm/service_provider_sms_gsm.h"
#include "server/providers/sonofon/service_provider_sms_sonofon.h"
#include "server/providers/tap/service_provider_cityruf.h"
#include "server/providers/tap/tap_variants.h"
#include "server/providers/ucp/ucp_variants.h"
#include "server/providers/vds/service_provider_vds2465.h"
#include "server/providers/vezo/service_provider_daks_api.h"
#include "server/providers/voice/service_provider_voice.h"
#include "server/providers/voice/service_provider_voice_isdn.h"
#include "server/setup/provider_pages.h"

namespace provider_page_test {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are, so two reads can be compared byte for byte. A file that
// cannot be opened reads as an empty string, without a failure.
inline std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The section as Python's configparser reads it: key=value lines.
inline std::map<std::string, std::string>
ReadBack(const TempFolder& folder, const std::string& file, const std::string& section) {
    // Script and result both live in the test's temp folder and are rewritten by each call.
    const std::string script = folder.Path("read_back.py");
    // The temporary stream closes at the end of this statement, so the script is complete before
    // Python starts. optionxform=str keeps the case of the keys, and strict=True turns a duplicate
    // key or section into an error.
    std::ofstream(script) << "import configparser,sys\n"
                             "p=configparser.RawConfigParser(interpolation=None,strict=True)\n"
                             "p.optionxform=str\n"
                             "p.read(sys.argv[1],encoding='utf-8')\n"
                             "s=sys.argv[2]\n"
                             "with open(sys.argv[3],'w',encoding='utf-8') as out:\n"
                             "    for k,v in (p.items(s) if p.has_section(s) else []):\n"
                             "        out.write(k+'\\x1f'+v+'\\n')\n";
    // A section that does not exist gives an empty result file, so the caller cannot tell it from
    // a section without keys.
    const std::string result = folder.Path("read_back.txt");
    // The quotes hold section names with blanks together, such as "eMail SMTP"; no argument may
    // itself contain a single quote.
    const std::string command =
        "python3 '" + script + "' '" + file + "' '" + section + "' '" + result + "'";
    // A parse error ends Python with a non-zero code and so fails the test here, with the command
    // in the message.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::map<std::string, std::string> keys;
    std::ifstream in(result);
    for (std::string line; std::getline(in, line);) {
        // The separator is a control character because a value may itself contain "=". A line
        // "URL", 0x1f, "/wmp" becomes the key URL with the value /wmp.
        const auto split = line.find('\x1f');
        keys[line.substr(0, split)] = line.substr(split + 1);
    }
    return keys;
}

// The registry of the pages' types with their real providers.
inline void RegisterPageTypes(CServiceProviderInfoArray& providers) {
    // The number is the type under which providers.Create later builds the class. The page table
    // test skips the types that get no provider from this list, so dropping a line here quietly
    // narrows that test.
    providers.Add(83, RUNTIME_CLASS(CServiceProviderAscom));
    providers.Add(63, RUNTIME_CLASS(CServiceProviderMultitone));
    providers.Add(96, RUNTIME_CLASS(CServiceProviderESPA444));
    providers.Add(93, RUNTIME_CLASS(CServiceProviderBosch));
    providers.Add(71, RUNTIME_CLASS(CServiceProviderDAKShost));
    providers.Add(3, RUNTIME_CLASS(CServiceProviderLocalPrinter));
    providers.Add(88, RUNTIME_CLASS(CServiceProviderLocalDisplaySiebert));
    providers.Add(43, RUNTIME_CLASS(CServiceProviderLocalDisplayVISUAL));
    providers.Add(79, RUNTIME_CLASS(CServiceProviderLocalDisplayWIBOND));
    providers.Add(25, RUNTIME_CLASS(CServiceProviderSMSSonofon));
    providers.Add(81, RUNTIME_CLASS(CServiceProviderPSWinCom));
    providers.Add(28, RUNTIME_CLASS(CServiceProviderCityrufText));
    providers.Add(54, RUNTIME_CLASS(CServiceProviderEmailGsm));
    providers.Add(16, RUNTIME_CLASS(CServiceProviderRing));
    providers.Add(82, RUNTIME_CLASS(CServiceProviderRingIsdn));
    providers.Add(7, RUNTIME_CLASS(CServiceProviderSMSD1));
    providers.Add(68, RUNTIME_CLASS(CServiceProviderSMSD1Isdn));
    providers.Add(2, RUNTIME_CLASS(CServiceProviderFax));
    providers.Add(20, RUNTIME_CLASS(CServiceProviderFaxIsdn));
    providers.Add(4, RUNTIME_CLASS(CServiceProviderVoice));
    providers.Add(66, RUNTIME_CLASS(CServiceProviderVoiceIsdn));
    providers.Add(35, RUNTIME_CLASS(CServiceProviderMAPI));
    providers.Add(72, RUNTIME_CLASS(CServiceProviderSMTP));
    providers.Add(104, RUNTIME_CLASS(CServiceProviderCOMNET));
    providers.Add(110, RUNTIME_CLASS(CServiceProviderSimpleWire));
    providers.Add(103, RUNTIME_CLASS(CServiceProviderDAKSapi));
    providers.Add(109, RUNTIME_CLASS(CServiceProviderVds2465));
}

using PageMaker = std::function<std::unique_ptr<CProviderPage>(ProviderPageContext)>;

// Returns a factory and not a page, because RunPageCases opens two pages per case, one to cancel
// and one to accept, each with a context of its own.
template <typename Page> PageMaker Make() {
    return [](ProviderPageContext context) { return std::make_unique<Page>(std::move(context)); };
}

// Gives each test its own temp folder, settings file, setup and provider registry. The members are
// public because RunPageCases, a free function, seeds the file and reads and resets the counter
// through them.
class ProviderPageTest : public ::testing::Test {
public:
    // Seeding with an empty text makes sure the settings file exists, with its [Settings] section,
    // before a test opens a page.
    ProviderPageTest() {
        RegisterPageTypes(providers);
        setup.SetSettingsFilePath(file);
        Seed("");
    }

    // Replaces the whole file, so nothing of an earlier case survives. The text follows directly
    // after the [Settings] keys and must therefore begin with its own section header, or its keys
    // would land in [Settings].
    void Seed(const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "[Settings]\nSocketPort=20000\n"
                                                                << text;
    }

    // The context points at members of the fixture and its callbacks capture this, so a page must
    // be gone before the fixture is.
    ProviderPageContext Context() {
        ProviderPageContext context;
        context.setup = &setup;
        context.providers = &providers;
        context.settingsFile = file;
        // The settings writer's batch, applied at once.
        context.save = [this](SettingChanges changes) {
            // Counts calls, not changes: a cancelled page must leave the counter at 0, an accepted
            // one must raise it to 1 even if nothing was edited.
            ++saves;
            // Declared first and so released last, after the batch and the profile have been
            // destroyed.
            const auto writers = LockSettingsWriters();
            CProfile profile(file);
            ProfileWriteBatch batch(profile);
            for (const SettingChange& change : changes) {
                CSection section(profile, change.section);
                // A change without a value removes the key, and this test must come first because
                // the other branches dereference the value. It lets a key vanish when its field
                // returns to the default, as Subject does in the SMTP case.
                if (!change.value) {
                    (void)section.DeleteKey(change.key);
                } else if (change.secret) {
                    (void)section.WriteSecretString(change.key, *change.value);
                } else {
                    (void)section.WriteString(change.key, *change.value);
                }
            }
            EXPECT_TRUE(batch.Commit());
        };
        // Messages are collected in the order they come, so a test can compare the exact texts
        // without a box waiting for a click.
        context.services.showMessage = [this](const QString& text) {
            messages.push_back(text.toStdString());
        };
        // Nothing in the fixture creates these two paths, so the pages do not depend on the
        // dial-up setup of the machine running the test.
        context.dialUp.program = folder.Path("no-pppd");
        context.dialUp.peersFolder = folder.Path("peers");
        return context;
    }

    // show() returns at once, unlike exec(), so the test goes on to work the controls itself. The
    // caller owns the page and ends it by leaving the scope.
    std::unique_ptr<CProviderPage> Open(const PageMaker& make) {
        std::unique_ptr<CProviderPage> page = make(Context());
        page->show();
        return page;
    }

    // Opens the file afresh, so it sees what the last save wrote. The [Settings] section is handed
    // over for the revealing, whichever section the stored text came from.
    std::string Reveal(const std::string& stored) {
        CProfile profile(file);
        return RevealProtectedSetting(CSection(profile, "Settings"), stored);
    }

    // Must stay the first member: file and systemIni take their paths from it during construction,
    // and it is destroyed after everything that uses them.
    TempFolder folder;
    const std::string file = folder.Path("moltrane.cfg");
    // Stands before setup so that the variable is already set when CSetup is constructed.
    ScopedEnvironmentVariable systemIni{"TAMBREL_SYSTEM_INI", folder.Path("SYSTEM.INI")};
    CSetup setup;
    CServiceProviderInfoArray providers;
    // RunPageCases sets this back to 0 after each case; a test that saves outside the table has to
    // allow for that.
    int saves = 0;
    std::vector<std::string> messages;
};

// Looks a control up by object name and type. EXPECT is used because ASSERT works only in
// functions returning void, so after a miss the caller gets null along with the recorded failure.
template <typename Control> Control* Find(QWidget& page, const char* id) {
    auto* control = page.findChild<Control*>(QString::fromLatin1(id));
    EXPECT_NE(control, nullptr) << id;
    return control;
}

// What the control shows: the list's text, the field's text, a box "1"/"0".
inline std::string Shown(QWidget& page, const char* id) {
    QWidget* control = page.findChild<QWidget*>(QString::fromLatin1(id));
    if (auto* box = qobject_cast<QComboBox*>(control)) {
        return box->currentText().toStdString();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return edit->text().toStdString();
    }
    if (auto* check = qobject_cast<QCheckBox*>(control)) {
        return check->isChecked() ? "1" : "0";
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(control)) {
        return text->toPlainText().toStdString();
    }
    // Reached for a missing control as well as for one of another kind, since qobject_cast of null
    // gives null.
    ADD_FAILURE() << "no control " << id;
    return {};
}

// What an operator does: a list entry picked by its leading text, a text
// typed into an editable list or a field, a check box clicked ("toggle").
inline void Operate(QWidget& page, const char* id, const std::string& input) {
    QWidget* control = page.findChild<QWidget*>(QString::fromLatin1(id));
    // Leaves only this function; the calling test runs on with the failure recorded.
    ASSERT_NE(control, nullptr) << id;
    const QString text = QString::fromStdString(input);
    if (auto* box = qobject_cast<QComboBox*>(control)) {
        if (box->isEditable()) {
            box->lineEdit()->setText(text);
            // setText emits textChanged but not textEdited, which Qt keeps for typing by the user,
            // so the signal is sent by hand.
            Q_EMIT box->lineEdit()->textEdited(text);
            return;
        }
        for (int entry = 0; entry < box->count(); ++entry) {
            // The first entry with this beginning wins, so the input must be long enough to be
            // unique: "1" would also fit "10 (niedrigste Priorität)", which is why a case writes
            // "1 (h".
            if (box->itemText(entry).startsWith(text)) {
                box->setCurrentIndex(entry);
                // setCurrentIndex does not emit activated, the signal for a choice made by the
                // user.
                Q_EMIT box->activated(entry);
                return;
            }
        }
        ADD_FAILURE() << id << " has no entry " << input;
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(text);
        Q_EMIT edit->textEdited(text);
    } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
        // The input is not looked at: click() flips whatever state the box has, so the result
        // depends on the value shown before.
        check->click();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
        plain->setPlainText(text);
    }
}

using Keys = std::map<std::string, std::string>;

// One row of a page's table. Controls are named by object name, and edits run in the order listed.
// The stored keys are the complete section expected after OK, so a key that is written but not
// listed fails the case too.
struct PageCase {
    const char* name;
    PageMaker make;
    const char* section;
    std::string seed; // the section's lines before the page opens
    std::vector<std::pair<const char*, std::string>> shown; // on opening
    std::vector<std::pair<const char*, std::string>> edits; // then
    Keys stored;                                            // after OK
};

// Each case: the section seeded, the shown values, Cancel after the edits
// leaving the file byte for byte, then the edits and OK, the section read
// back ("scrambled X": stored not as X, and revealed as X).
inline void RunPageCases(ProviderPageTest& test, const std::vector<PageCase>& cases) {
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        test.Seed(std::string("[") + c.section + "]\n" + c.seed);
        const std::string before = ReadAll(test.file);
        {
            // The inner scope destroys the cancelled page before the second one opens, so the
            // edits below start again from the file.
            auto page = test.Open(c.make);
            EXPECT_EQ(page->GetSectionName(), c.section);
            for (const auto& [id, text] : c.shown) {
                EXPECT_EQ(Shown(*page, id), text) << id;
            }
            for (const auto& [id, input] : c.edits) {
                Operate(*page, id, input);
            }
            page->reject();
        }
        EXPECT_EQ(ReadAll(test.file), before) << "Cancel";
        EXPECT_EQ(test.saves, 0);

        auto page = test.Open(c.make);
        for (const auto& [id, input] : c.edits) {
            Operate(*page, id, input);
        }
        // A case without edits thereby also checks that loading alone does not mark the page as
        // modified.
        EXPECT_EQ(page->IsModified(), !c.edits.empty());
        page->accept();
        EXPECT_EQ(page->result(), QDialog::Accepted);
        EXPECT_EQ(test.saves, 1);
        test.saves = 0;
        Keys got = ReadBack(test.folder, test.file, c.section);
        for (auto& [key, value] : got) {
            const auto want = c.stored.find(key);
            // rfind with position 0 is a test for the prefix, whose length is the 10 cut off
            // below. For "scrambled pw" the stored text must differ from "pw"; it is then replaced
            // by "scrambled " plus the revealed text, so the plain map comparison after the loop
            // covers secrets as well.
            if (want != c.stored.end() && want->second.rfind("scrambled ", 0) == 0) {
                EXPECT_NE(value, want->second.substr(10)) << key << " in the clear";
                value = "scrambled " + test.Reveal(value);
            }
        }
        EXPECT_EQ(got, c.stored);
        // The seeded [Settings] section must come through the save with exactly its one key.
        EXPECT_EQ(ReadBack(test.folder, test.file, "Settings"), (Keys{{"SocketPort", "20000"}}));
    }
}

} // namespace provider_page_test
