// The general settings, acknowledge operation and shift operation sheets:
// filled from a setup read from a settings file, worked as a user works
// them, taken back and written through the settings writer, then read back
// by Python's configparser and by the setup's own reader. The script
// editor's "..." runs against a stand-in editor on a private bus.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "platform/com_local_server.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_folder.h"
#include "script/wrenfold_com.h"
#include "server/app/general_settings.h"
#include "server/app/setup_writer.h"
#include "server/config/setup.h"
#include "server/setup/general_dialogs.h"
#include "server/setup/qt_script_editor_host.h"
#include "server/setup/tests/dialog_test_support.h"
#include "widgets/tests/support/screenshot_writer.h"

using setup_test::Find;

namespace {

using namespace std::chrono_literals;

// A settings file, the setup read from it, and the writer's round trip.
struct SettingsBench {
    // The temporary stream is closed at the end of its statement, so the file is complete before
    // Reload opens it. Without settings the file holds just the section's heading and the setup
    // gets its defaults.
    explicit SettingsBench(const std::string& settings = {}) {
        std::ofstream(file) << "[Settings]\n" << settings;
        Reload();
    }
    // Opens the file anew each time, so a test sees what was written since the last reading. The
    // setup object stays the same one.
    void Reload() {
        CProfile profile(file);
        setup.Read(profile, 0);
    }
    // Runs a write to its end within the call. The writer hands its completion to the post
    // function, which only collects it. The collected calls run after Stop, when nothing more can
    // be added to the unlocked list, and one of them sets the result. If no completion arrives,
    // the answer is false.
    bool Write(SettingChanges changes) {
        std::vector<std::function<void()>> posted;
        CSetupSettingsWriter writer(
            file, [&](std::function<void()> call) { posted.push_back(std::move(call)); });
        bool written = false;
        writer.Submit(std::move(changes),
                      [&](const SettingsWriteResult& result) { written = result.written; });
        writer.Stop();
        for (auto& call : posted) {
            call();
        }
        return written;
    }
    // Another reader of the file; "<none>" for a missing key.
    std::string Python(const std::string& key, const std::string& section = "Settings") {
        // RawConfigParser leaves percent signs alone, strict=False accepts repeated keys, and
        // optionxform=str keeps upper and lower case, which configparser would otherwise fold.
        // File, section and key stand in single quotes, so they must not contain one.
        const std::string command =
            "python3 -c \"import configparser,sys; c=configparser.RawConfigParser(strict=False); "
            "c.optionxform=str; c.read(sys.argv[1]); print(c.get(sys.argv[2], sys.argv[3], "
            "fallback='<none>'))\" '" +
            file + "' '" + section + "' '" + key + "'";
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                output += buffer;
            }
            (void)::pclose(pipe);
        }
        // print ends its output with a line break, which is not part of the value.
        while (!output.empty() && output.back() == '\n') {
            output.pop_back();
        }
        return output;
    }
    std::string ReadFile() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The order of these members matters: the path is made from the folder, so the folder has to
    // be constructed first, and both exist before the constructor's body writes the file.
    TempFolder folder;
    std::string file = folder.Path("moltrane.cfg");
    CSetup setup;
};

// Keeps refusals and requested help topics apart, each in order. The callbacks point to this
// object, so it must outlive the sheets that use them.
struct Messages {
    SettingsSheetServices Services() {
        SettingsSheetServices services;
        services.dialog.showMessage = [this](const QString& text) {
            texts.push_back(text.toStdString());
        };
        services.dialog.showHelp = [this](const std::string& topic) { topics.push_back(topic); };
        return services;
    }
    std::vector<std::string> texts;
    std::vector<std::string> topics;
};

// Types into a line edit or an editable box's edit as a user does.
void TypeInto(QWidget* control, const char* text) {
    // A failed ASSERT leaves just this function. The test is marked as failed but goes on after
    // the call.
    ASSERT_NE(control, nullptr);
    QLineEdit* edit = qobject_cast<QLineEdit*>(control);
    // A box that is not editable has no line edit, which the next check reports.
    if (auto* box = qobject_cast<QComboBox*>(control)) {
        edit = box->lineEdit();
    }
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    // Key events are used because setText would not make QLineEdit emit textEdited. Deleting the
    // selection first also makes an empty text work: the field is then simply cleared.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QString::fromUtf8(text));
}

// The search is limited to one page because ids repeat: 1052 is on both timing pages, and 1071 is
// a radio button on one shift page and a check box on another. A missing page or control gives
// null.
QWidget* Control(CSettingsSheet& sheet, int tab, int id) {
    QWidget* page = sheet.GetPage(tab);
    return page == nullptr ? nullptr : page->findChild<QWidget*>(QStringLiteral("c%1").arg(id));
}

std::vector<std::string> Captions(CSettingsSheet& sheet) {
    std::vector<std::string> captions;
    for (int i = 0; i < sheet.GetTabs().count(); ++i) {
        captions.push_back(sheet.GetTabs().tabText(i).toStdString());
    }
    return captions;
}

} // namespace

// The hour is written without a leading zero and the seconds only when they are not zero: 29280 is
// 8 * 3600 + 8 * 60, so "8:08", while 30605 needs "8:30:05". Each formatted text has to parse back
// to its number.
TEST(TimeOfDay, FormatAndParseAsATable) {
    const std::vector<std::pair<std::int32_t, const char*>> formatted = {
        {29280, "8:08"}, {28800, "8:00"}, {30605, "8:30:05"}, {0, "0:00"}, {86400, "24:00"}};
    for (const auto& [seconds, text] : formatted) {
        EXPECT_EQ(FormatTimeOfDay(seconds), text) << seconds;
        EXPECT_EQ(ParseTimeOfDay(text), seconds) << text;
    }
    // A text without a colon is a number of seconds, so "90" is 90 and "100000" is not limited,
    // while "25:00" is held at 86400, the end of the day. "0x10" is hexadecimal, but "010" is
    // decimal ten. Missing minutes count as zero, a leading blank is skipped, and a text without a
    // number gives 0.
    const std::vector<std::pair<const char*, std::int32_t>> parsed = {
        {"7:30", 27000},  {"25:00", 86400}, {"90", 90},         {"120", 120},  {"100000", 100000},
        {"08:08", 29280}, {"0x10", 16},     {"abc", 0},         {"8:", 28800}, {"0:0:59", 59},
        {"010", 10},      {" 9:05", 32700}, {"23:59:59", 86399}};
    for (const auto& [text, seconds] : parsed) {
        EXPECT_EQ(ParseTimeOfDay(text), seconds) << text;
    }
}

// The file holds seconds and the page shows whole minutes, so 90 seconds appear as "1". Written
// back from the page this would become 60, which is why a field nobody touched has to keep its
// stored value.
TEST(SetupPropDlg, UntouchedTimingsKeepTheirSecondsAndTypedOnesAreMinutes) {
    SettingsBench bench("SendRetryPeriod=90\nSendRetryInterval=90\nSignRetryInterval2=150\n");
    Messages messages;
    CSetupPropDlg sheet(FillGeneralSettings(bench.setup), false, false, nullptr,
                        messages.Services());
    // Tabs are looked up by page and not by a fixed index, since the speech page moves the later
    // ones when it is there.
    const int timing = sheet.TabOf(GeneralSettingsPages::Timing);
    sheet.GetTabs().setCurrentIndex(timing);
    auto* period = qobject_cast<QComboBox*>(Control(sheet, timing, 1052));
    ASSERT_NE(period, nullptr);
    EXPECT_EQ(period->currentText(), QStringLiteral("1")); // 90 s shown cut off
    EXPECT_EQ(period->currentIndex(), 0);                  // the list's item "1"
    // The same "1" typed again counts as an input: it now means one minute and is stored as 60.
    TypeInto(period, "1");
    // Read as decimal 8 minutes, so 480 seconds are stored. The next field's 0x10 is 16 minutes,
    // or 960 seconds.
    TypeInto(Control(sheet, timing, 1053), "08");   // not octal
    TypeInto(Control(sheet, timing, 1055), "0x10"); // hexadecimal
    sheet.GetTabs().setCurrentIndex(sheet.TabOf(GeneralSettingsPages::Timing2));
    auto* sequence =
        qobject_cast<QComboBox*>(Control(sheet, sheet.TabOf(GeneralSettingsPages::Timing2), 1052));
    // 15 minutes are 900 seconds. That is the default of this key, so picking it leaves no line in
    // the file.
    sequence->setCurrentIndex(4); // "15 (¼ Stunde)" picked from the list
    sheet.accept();
    ASSERT_EQ(sheet.result(), QDialog::Accepted) << messages.texts.size();
    // Turns the pages into a set of changes against the setup. The file is not touched until these
    // are given to the writer.
    const GeneralSettingsResult result =
        ApplyGeneralSettings(sheet.GetPages(), false, bench.setup, "host");
    ASSERT_TRUE(bench.Write(result.changes));
    EXPECT_EQ(bench.Python("SendRetryPeriod"), "60");
    EXPECT_EQ(bench.Python("SendRetryInterval"), "90"); // untouched
    EXPECT_EQ(bench.Python("SignRetryPeriod"), "480");
    EXPECT_EQ(bench.Python("SignRetryInterval"), "960");
    EXPECT_EQ(bench.Python("SendRetryPeriod2"), "<none>"); // 900: the default
    EXPECT_EQ(bench.Python("SignRetryInterval2"), "150");
    // Pages that were never visited must not write their defaults into the file.
    EXPECT_EQ(bench.Python("LogCount"), "<none>");
    EXPECT_EQ(bench.Python("Initiated", "Results"), "<none>");
    EXPECT_TRUE(messages.texts.empty());
    bench.Reload();
    // The first two timings of the array are the period and the interval of sending, now read back
    // by the setup itself.
    EXPECT_EQ(bench.setup.m_callTiming[0], 60);
    EXPECT_EQ(bench.setup.m_callTiming[1], 90);
}

// Each case puts one unusable text into one field and tries two ways out, another page and OK.
// Both must fail, and the message depends on the field: digits only, not negative, or an integer.
// An empty text is no integer either.
TEST(SetupPropDlg, RefusedTextsKeepTheirPageWithTheTextSelected) {
    using P = GeneralSettingsPages;
    struct Case {
        P::Page page;
        int control;
        const char* text;
        const char* message;
    };
    for (const Case& c : {
             Case{P::Name, 1013, "12a", settings_texts::kDigitsOnly},
             Case{P::Log, 1073, "-1", settings_texts::kNotUnsigned},
             Case{P::Log, 1074, "16k", settings_texts::kNotAnInteger},
             Case{P::Timing, 1054, "zehn", settings_texts::kNotAnInteger},
             Case{P::Timing2, 1055, "", settings_texts::kNotAnInteger},
             Case{P::Priority, 1048, "hoch", settings_texts::kNotAnInteger},
             Case{P::NoCalls, 1080, "x", settings_texts::kNotAnInteger},
             Case{P::CheckLimits, 1150, "aus", settings_texts::kNotAnInteger},
         }) {
        SettingsBench bench;
        Messages messages;
        CSetupPropDlg sheet(FillGeneralSettings(bench.setup), false, false, nullptr,
                            messages.Services());
        sheet.show();
        const int tab = sheet.TabOf(c.page);
        sheet.GetTabs().setCurrentIndex(tab);
        TypeInto(Control(sheet, tab, c.control), c.text);
        // Leaving the page is refused, and so is OK.
        sheet.GetTabs().setCurrentIndex(tab == 0 ? 1 : 0);
        EXPECT_EQ(sheet.GetTabs().currentIndex(), tab) << c.text;
        sheet.accept();
        EXPECT_NE(sheet.result(), QDialog::Accepted) << c.text;
        EXPECT_EQ(sheet.GetTabs().currentIndex(), tab) << c.text;
        // One message comes from the attempt to change the page and one from OK. The second is the
        // one compared.
        ASSERT_EQ(messages.texts.size(), 2U) << c.text;
        EXPECT_EQ(messages.texts[1], c.message);
        QWidget* control = Control(sheet, tab, c.control);
        // In an editable box the selection is in the inner line edit, so that one is asked for it.
        QLineEdit* edit = qobject_cast<QLineEdit*>(control);
        if (auto* box = qobject_cast<QComboBox*>(control)) {
            edit = box->lineEdit();
        }
        EXPECT_EQ(edit->selectedText(), QString::fromUtf8(c.text)) << c.text;
        // The box and its inner edit share the focus, so either of them counts.
        EXPECT_TRUE(sheet.focusWidget() == control || sheet.focusWidget() == edit) << c.text;
    }
}

TEST(SetupPropDlg, AnEmptyNameTakesTheHostNameAndTheNoCallTimesParse) {
    // The file starts with a name, so the test can see the key disappear when the field is
    // emptied.
    SettingsBench bench("Name=Leitstand\nGender=0\n");
    Messages messages;
    CSetupPropDlg sheet(FillGeneralSettings(bench.setup), false, true, nullptr,
                        messages.Services());
    // Opened from the barring pane: on "Rufsperre".
    const int noCalls = sheet.TabOf(GeneralSettingsPages::NoCalls);
    EXPECT_EQ(sheet.GetTabs().currentIndex(), noCalls);
    EXPECT_EQ(Captions(sheet),
              (std::vector<std::string>{"Name", "Logbuch", "Zeiten für Rufe", "Zeiten für Folgen",
                                        "Prioritäten", "Rufsperre", "Grenzwertüberwachung"}));
    TypeInto(Control(sheet, 0, 1012), "");
    // The station number is kept as text, so its leading zero survives on the way to the file.
    TypeInto(Control(sheet, 0, 1013), "0815");
    qobject_cast<QCheckBox*>(Control(sheet, noCalls, 1060))->setChecked(true);
    // 7 hours and 30 minutes are 27000 seconds. The "25:00" below lies past the end of the day and
    // is stored as 86400.
    TypeInto(Control(sheet, noCalls, 1007), "7:30");
    TypeInto(Control(sheet, noCalls, 1008), "25:00");
    qobject_cast<QRadioButton*>(Control(sheet, noCalls, 1002))->setChecked(true);
    TypeInto(Control(sheet, noCalls, 1080), "3");
    sheet.accept();
    ASSERT_EQ(sheet.result(), QDialog::Accepted);
    // With the name empty the station takes the computer's name, cut to 15 characters:
    // "ein-sehr-langer" is exactly that long.
    GeneralSettingsResult result =
        ApplyGeneralSettings(sheet.GetPages(), false, bench.setup, "ein-sehr-langer-rechner");
    EXPECT_EQ(result.stationName, "ein-sehr-langer");
    EXPECT_EQ(result.stationNumber, "0815");
    ASSERT_TRUE(bench.Write(result.changes));
    // The name borrowed from the computer is used but not stored. The old key is removed instead.
    EXPECT_EQ(bench.Python("Name"), "<none>");
    EXPECT_EQ(bench.Python("Number"), "0815");
    EXPECT_EQ(bench.Python("NoCallsIntervalActive"), "1");
    EXPECT_EQ(bench.Python("NoCallsIntervalFrom"), "27000");
    EXPECT_EQ(bench.Python("NoCallsIntervalTo"), "86400");
    EXPECT_EQ(bench.Python("NoCallsIntervalDiscard"), "1");
    EXPECT_EQ(bench.Python("NoCallsMinPriority"), "3");
    EXPECT_EQ(bench.Python("Gender"), "0"); // no speech page: unchanged

    // The stored times come back as times of day; "120" is seconds.
    bench.Reload();
    CSetupPropDlg again(FillGeneralSettings(bench.setup), false, false, nullptr,
                        messages.Services());
    EXPECT_EQ(qobject_cast<QLineEdit*>(Control(again, noCalls, 1007))->text(),
              QStringLiteral("7:30"));
    // What was typed as "25:00" comes back as the limit it was stored as.
    EXPECT_EQ(qobject_cast<QLineEdit*>(Control(again, noCalls, 1008))->text(),
              QStringLiteral("24:00"));
    TypeInto(Control(again, noCalls, 1007), "120");
    again.accept();
    result = ApplyGeneralSettings(again.GetPages(), false, bench.setup, "host");
    // Nothing was written or reloaded here: applying the pages also updates the setup in memory.
    EXPECT_EQ(bench.setup.m_noCallsIntervalFrom, 120);
    EXPECT_TRUE(messages.texts.empty());
}

// With speech available its page stands between the sequence times and the priorities, so the
// pages after it move up by one tab.
TEST(SetupPropDlg, TheSpeechPageSetsTheGenderAndOpensTheEngineDialog) {
    SettingsBench bench("Gender=0\n");
    Messages messages;
    SettingsSheetServices services = messages.Services();
    int engineDialogs = 0;
    // Counts the calls in place of opening a dialog of the speech engine.
    services.showSpeechDialog = [&] { ++engineDialogs; };
    CSetupPropDlg sheet(FillGeneralSettings(bench.setup), true, false, nullptr, services);
    EXPECT_EQ(Captions(sheet),
              (std::vector<std::string>{"Name", "Logbuch", "Zeiten für Rufe", "Zeiten für Folgen",
                                        "Text-to-Speech", "Prioritäten", "Rufsperre",
                                        "Grenzwertüberwachung"}));
    const int speech = sheet.TabOf(GeneralSettingsPages::Speech);
    EXPECT_TRUE(qobject_cast<QRadioButton*>(Control(sheet, speech, 1002))->isChecked());
    qobject_cast<QPushButton*>(Control(sheet, speech, 3))->click();
    EXPECT_EQ(engineDialogs, 1);
    qobject_cast<QRadioButton*>(Control(sheet, speech, 1001))->setChecked(true);
    sheet.accept();
    // The flag tells that the speech page was there. Without it the gender in the file would be
    // left alone, as the test before this one expects.
    ASSERT_TRUE(
        bench.Write(ApplyGeneralSettings(sheet.GetPages(), true, bench.setup, "h").changes));
    EXPECT_EQ(bench.Python("Gender"), "<none>"); // 2, the default

    // Help of each page, in the page order.
    for (int tab = 0; tab < sheet.GetTabs().count(); ++tab) {
        sheet.GetTabs().setCurrentIndex(tab);
        // The help button belongs to the sheet and not to a page, so it is searched for in the
        // whole sheet. Its topic follows the current tab; the last page has no anchor of its own
        // and opens the page's top.
        Find<QPushButton>(sheet, "c1167")->click();
    }
    EXPECT_EQ(messages.topics,
              (std::vector<std::string>{
                  "page0018.htm#Name", "page0018.htm#Logbuch", "page0018.htm#ZeitenFürRufe",
                  "page0018.htm#ZeitenFürFolgen", "page0018.htm#TextToSpeech",
                  "page0018.htm#Prioritäten", "page0018.htm#Rufsperre", "page0018.htm"}));
}

// Setting the log up again is needed only for changes to the file itself. The number of entries
// and the flags must not cause it. Each case edits the pages directly, without a sheet, so one
// change at a time is tested.
TEST(SetupPropDlg, OnlySizeFormatOrCycleSetTheLogUpAgain) {
    struct Case {
        const char* name;
        std::function<void(GeneralSettingsPages&)> change;
        bool setUpAgain;
    };
    for (const Case& c : {
             Case{"nothing", [](GeneralSettingsPages&) {}, false},
             Case{"entries", [](GeneralSettingsPages& p) { p.logCount = "200"; }, false},
             Case{"flags", [](GeneralSettingsPages& p) { p.costs = true; }, false},
             Case{"size", [](GeneralSettingsPages& p) { p.logMaxSize = "32"; }, true},
             Case{"format", [](GeneralSettingsPages& p) { p.logFormat = 0; }, true},
             Case{"cycle", [](GeneralSettingsPages& p) { p.cycle = 2; }, true},
         }) {
        SettingsBench bench;
        GeneralSettingsPages pages = FillGeneralSettings(bench.setup);
        c.change(pages);
        // The check returns a value when it refuses something. Here it must have nothing to
        // refuse, so that the pages are fit to be applied.
        ASSERT_FALSE(CheckGeneralSettings(pages).has_value()) << c.name;
        EXPECT_EQ(ApplyGeneralSettings(pages, false, bench.setup, "h").logChanged, c.setUpAgain)
            << c.name;
    }
    // The log page's lists and flags go to their keys, "Initiated" to "Results".
    SettingsBench bench;
    CSetupPropDlg sheet(FillGeneralSettings(bench.setup), false, false, nullptr, {});
    Find<QComboBox>(sheet, "c1159")->setCurrentIndex(0);
    // The index in the list is the stored number: entry 3, "wöchentlich", becomes Cycle 3, just as
    // entry 0 above becomes LogFormat 0.
    Find<QComboBox>(sheet, "c1160")->setCurrentIndex(3);
    EXPECT_EQ(Find<QComboBox>(sheet, "c1160")->currentText(), QStringLiteral("wöchentlich"));
    Find<QCheckBox>(sheet, "c1193")->setChecked(false);
    Find<QCheckBox>(sheet, "c1192")->setChecked(true);
    sheet.accept();
    const GeneralSettingsResult result =
        ApplyGeneralSettings(sheet.GetPages(), false, bench.setup, "h");
    EXPECT_TRUE(result.logChanged);
    ASSERT_TRUE(bench.Write(result.changes));
    EXPECT_EQ(bench.Python("LogFormat"), "0");
    EXPECT_EQ(bench.Python("Cycle"), "3");
    EXPECT_EQ(bench.Python("Costs"), "1");
    // Checked in both sections, so a value written to the wrong one would be noticed.
    EXPECT_EQ(bench.Python("Initiated", "Results"), "0");
    EXPECT_EQ(bench.Python("Initiated"), "<none>");
}

namespace {

// The script editor's side: Edit answers "edited: " and the text.
class StandInEditor final : public platform::IComClassFactory {
public:
    // The loop has to end before the members go away, and destroying a thread that is still
    // joinable would terminate the program. If Start failed there is no thread and nothing to wait
    // for.
    ~StandInEditor() override {
        m_stop = true;
        if (m_loop.joinable()) {
            m_loop.join();
        }
    }
    // The server is opened before the thread starts, so once this returns true the editor can be
    // reached on the bus. The server keeps a pointer to this object as its factory, so the object
    // must live as long as the loop runs. On failure no thread is started.
    bool Start(const platform::BusLocation& bus) {
        platform::ComServedClass served;
        served.info = WrenfoldClassInfo("/usr/bin/false");
        served.interfaces = {WrenfoldBusInterface()};
        served.factory = this;
        if (!m_server.Open(bus, served).ok()) {
            return false;
        }
        m_loop = std::thread([this] {
            while (!m_stop) {
                if (m_server.Process(16) == 0) {
                    // Sleeps only when there was nothing to do, which keeps the loop from using a
                    // whole processor without delaying waiting messages.
                    std::this_thread::sleep_for(1ms);
                }
            }
            // Closed on the loop's own thread after its last round, so it cannot run at the same
            // time as Process.
            m_server.Close();
        });
        return true;
    }
    // Each new object takes over the delay set at that moment and starts with one reference, which
    // passes to the caller.
    HRESULT CreateInstance(const platform::ComCaller&, platform::IComBusObject** object) override {
        *object = new Object(delay);
        return S_OK;
    }
    // Read on the loop's thread without a lock, so it has to be set before Start.
    std::chrono::milliseconds delay{0};

private:
    class Object final : public platform::IComBusObject {
    public:
        explicit Object(std::chrono::milliseconds delay) : m_delay(delay) {}
        HRESULT QueryInterface(std::string_view, void** object) override {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        std::uint32_t AddRef() override { return ++m_references; }
        std::uint32_t Release() override {
            // The count is copied first, because after the deletion the member may no longer be
            // read.
            const std::uint32_t left = --m_references;
            if (left == 0) {
                delete this;
            }
            return left;
        }
        // Answers Edit and nothing else. The first argument must be there and be a string. The
        // wait takes place on the server's thread, so the caller sees an editor that stays open
        // for a while.
        HRESULT Invoke(const platform::ComCaller&, std::string_view, std::string_view method,
                       const std::vector<platform::ComValue>& in,
                       std::vector<platform::ComValue>& out) override {
            if (method != "Edit") {
                return E_NOTIMPL;
            }
            std::this_thread::sleep_for(m_delay); // the user edits
            out.emplace_back("edited: " + std::get<std::string>(in.at(0)));
            return S_OK;
        }
        void SetEventChannel(platform::IComEventChannel*) override {}

    private:
        // Private, so the object can end only through Release.
        ~Object() = default;
        std::chrono::milliseconds m_delay;
        std::uint32_t m_references = 1;
    };

    platform::ComLocalServer m_server;
    std::thread m_loop;
    // Set by the test's thread and read by the loop's, hence atomic.
    std::atomic<bool> m_stop{false};
};

class ScriptEditBench : public ::testing::Test {
protected:
    // Without the daemon the test is skipped and not failed. In that case, and when the bus does
    // not start, the test's body does not run.
    void SetUp() override {
        if (!PrivateBus::DaemonFound()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.Start()) << bus.LastError();
    }
    // Sends the sheet's "..." button to the private bus, so an editor on the user's own bus is
    // never involved. The text goes in and comes back through the same reference. The counter
    // shows that the button got this far, even if no editor answers.
    SettingsSheetServices Services() {
        SettingsSheetServices services;
        services.editScript = [this](std::string& text) {
            ++edits;
            EditScriptTextOnQt(text, bus.Location());
        };
        return services;
    }
    PrivateBus bus;
    int edits = 0;
};

using SignSetupPropDlgEdit = ScriptEditBench;
using ShiftSetupPropDlgEdit = ScriptEditBench;

} // namespace

// The script has three forms: "(*nl*)" between lines in the file, "\r\n" in the setup, and "\n" in
// the text edit. The test takes it through all of them and back, with a third line added on the
// page.
TEST(SignSetupPropDlg, ATwoLineScriptIsOneLineInTheFileAndTwoOnThePage) {
    SettingsBench bench("SignNotifyScript=a := 1;(*nl*)b := 2;\nWaitRings=4\n");
    EXPECT_EQ(bench.setup.m_signNotifyScript, "a := 1;\r\nb := 2;");
    Messages messages;
    CSignSetupPropDlg sheet(FillSignSettings(bench.setup), nullptr, messages.Services());
    EXPECT_EQ(Captions(sheet), (std::vector<std::string>{"Rückruf", "Weiterleiten", "Erweitert"}));
    EXPECT_TRUE(qobject_cast<QRadioButton*>(Control(sheet, 0, 1002))->isChecked());
    EXPECT_EQ(qobject_cast<QLineEdit*>(Control(sheet, 0, 1099))->text(), QStringLiteral("4"));
    auto* script = qobject_cast<QPlainTextEdit*>(Control(sheet, 1, 1179));
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->toPlainText(), QStringLiteral("a := 1;\nb := 2;"));
    EXPECT_EQ(script->blockCount(), 2);

    // A non-number in the rings is refused on its page.
    TypeInto(Control(sheet, 0, 1099), "drei");
    sheet.accept();
    EXPECT_NE(sheet.result(), QDialog::Accepted);
    ASSERT_EQ(messages.texts.size(), 1U);
    EXPECT_EQ(messages.texts[0], settings_texts::kNotUnsigned);

    TypeInto(Control(sheet, 0, 1099), "3");
    // The choice of this button is stored as SignModeLine 2.
    qobject_cast<QRadioButton*>(Control(sheet, 0, 1004))->setChecked(true);
    TypeInto(Control(sheet, 0, 1013), "4930123");
    // Return at the very end opens the third line. With the caret elsewhere it would split an
    // existing one.
    script->moveCursor(QTextCursor::End);
    QTest::keyClick(script, Qt::Key_Return);
    script->insertPlainText(QStringLiteral("c := 'ä';")); // the test keys are ASCII only
    // Two of the check boxes are set. A key whose box stays empty must not appear in the file, as
    // the check of SignDelUnsent shows.
    for (int id : {1118, 1122}) {
        qobject_cast<QCheckBox*>(Control(sheet, 2, id))->setChecked(true);
    }
    sheet.accept();
    ASSERT_EQ(sheet.result(), QDialog::Accepted);
    ASSERT_TRUE(bench.Write(ApplySignSettings(sheet.GetPages(), bench.setup)));
    EXPECT_EQ(bench.Python("SignNotifyScript"), "a := 1;(*nl*)b := 2;(*nl*)c := 'ä';");
    EXPECT_EQ(bench.Python("SignModeLine"), "2");
    EXPECT_EQ(bench.Python("WaitRings"), "3");
    EXPECT_EQ(bench.Python("SignPhoneNumber"), "4930123");
    EXPECT_EQ(bench.Python("SignAddMsgCode"), "1");
    EXPECT_EQ(bench.Python("SignDelUnsent"), "<none>");
    EXPECT_EQ(bench.Python("SignFastAndEasy"), "1");
    bench.Reload();
    EXPECT_EQ(bench.setup.m_signNotifyScript, "a := 1;\r\nb := 2;\r\nc := 'ä';");
    CSignSetupPropDlg again(FillSignSettings(bench.setup), nullptr, messages.Services());
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(Control(again, 1, 1179))->blockCount(), 3);
    // The topics are not made from the captions: the tab "Erweitert" asks for the topic
    // "Allgemein".
    for (int tab = 0; tab < again.GetTabs().count(); ++tab) {
        again.GetTabs().setCurrentIndex(tab);
        Find<QPushButton>(again, "c1167")->click();
    }
    EXPECT_EQ(messages.topics,
              (std::vector<std::string>{"page0019.htm#Rückruf", "page0019.htm#Weiterleiten",
                                        "page0019.htm#Allgemein"}));
}

TEST_F(SignSetupPropDlgEdit, TheEditedTextComesBackWithTheCaretAtTheEnd) {
    SettingsBench bench("SignNotifyScript=x := 1;(*nl*)y := 2;\n");
    CSignSetupPropDlg sheet(FillSignSettings(bench.setup), nullptr, Services());
    // Shows the sheet without waiting for it, so the test can go on and work its controls.
    sheet.open();
    sheet.GetTabs().setCurrentIndex(1);
    auto* script = qobject_cast<QPlainTextEdit*>(Control(sheet, 1, 1179));
    int ticks = 0;
    {
        // The editor lives only in this block. At its end the server is closed, which the second
        // click below relies on.
        StandInEditor editor;
        editor.delay = 200ms;
        ASSERT_TRUE(editor.Start(bus.Location()));
        // The loop's timers (the engine's turns among them) run meanwhile.
        QTimer turns;
        QObject::connect(&turns, &QTimer::timeout, [&] { ++ticks; });
        turns.start(10);
        // The click returns when the edit is over. Meanwhile an event loop has to run, or the
        // timer above would not fire and the window would freeze.
        qobject_cast<QPushButton*>(Control(sheet, 1, 1177))->click();
    }
    // In 200 ms a timer of 10 ms could fire about 20 times. Asking for 5 leaves room for a slow
    // machine.
    EXPECT_GE(ticks, 5);
    EXPECT_EQ(script->toPlainText(), QStringLiteral("edited: x := 1;\ny := 2;"));
    EXPECT_EQ(script->textCursor().position(), script->toPlainText().size());
    // After the edit the sheet must take input again, with the focus back in the script, so the
    // user can simply type on.
    EXPECT_TRUE(sheet.isEnabled());
    EXPECT_EQ(sheet.focusWidget(), script);
    // Nobody serves the editor now: the text stays.
    qobject_cast<QPushButton*>(Control(sheet, 1, 1177))->click();
    EXPECT_EQ(script->toPlainText(), QStringLiteral("edited: x := 1;\ny := 2;"));
    // The second click did reach the service, so the unchanged text comes from the missing editor
    // and not from a dead button.
    EXPECT_EQ(edits, 2);
    sheet.accept();
    // The page gives the text back with the setup's line ends, although the edit itself uses "\n".
    EXPECT_EQ(sheet.GetPages().script, "edited: x := 1;\r\ny := 2;");
}

// Manual mode gives up the expression: its key and the poll time are removed from the file. Going
// back to the expression mode then starts from an empty field, and the interval shows 0 and not
// the default of 10.
TEST(ShiftSetupPropDlg, ManualModeAndBackShowsAnEmptyExpressionAndZero) {
    SettingsBench bench("ShiftControlMode=1\nShiftCtrlScript=SHIFT(1)\nShiftPollTime=5\n");
    Messages messages;
    {
        CShiftSetupPropDlg sheet(FillShiftSettings(bench.setup), nullptr, messages.Services());
        EXPECT_EQ(Captions(sheet), (std::vector<std::string>{"Steuerung", "Ausdrucksauswertung",
                                                             "digitale Eingänge"}));
        EXPECT_TRUE(qobject_cast<QRadioButton*>(Control(sheet, 0, 1070))->isChecked());
        EXPECT_EQ(qobject_cast<QLineEdit*>(Control(sheet, 1, 1179))->text(),
                  QStringLiteral("SHIFT(1)"));
        EXPECT_EQ(qobject_cast<QLineEdit*>(Control(sheet, 1, 1011))->text(), QStringLiteral("5"));
        qobject_cast<QRadioButton*>(Control(sheet, 0, 1067))->setChecked(true);
        sheet.accept();
        ASSERT_TRUE(bench.Write(ApplyShiftSettings(sheet.GetPages(), bench.setup)));
    }
    EXPECT_EQ(bench.Python("ShiftControlMode"), "<none>");
    EXPECT_EQ(bench.Python("ShiftCtrlScript"), "<none>");
    EXPECT_EQ(bench.Python("ShiftPollTime"), "<none>"); // 10
    bench.Reload();
    {
        CShiftSetupPropDlg sheet(FillShiftSettings(bench.setup), nullptr, messages.Services());
        EXPECT_EQ(qobject_cast<QLineEdit*>(Control(sheet, 1, 1179))->text(), QString());
        EXPECT_EQ(qobject_cast<QLineEdit*>(Control(sheet, 1, 1011))->text(), QStringLiteral("0"));
        qobject_cast<QRadioButton*>(Control(sheet, 0, 1070))->setChecked(true);
        TypeInto(Control(sheet, 1, 1179), "SHIFT(2)");
        // A non-number in the interval is refused on its page.
        TypeInto(Control(sheet, 1, 1011), "-");
        sheet.accept();
        EXPECT_NE(sheet.result(), QDialog::Accepted);
        ASSERT_EQ(messages.texts.size(), 1U);
        EXPECT_EQ(messages.texts[0], settings_texts::kNotUnsigned);
        // The sheet was on its first tab. The refusal has to bring the page with the faulty field
        // to the front.
        EXPECT_EQ(sheet.GetTabs().currentIndex(), 1);
        // Zero is accepted on the page but raised when it is applied: the file gets 1.
        TypeInto(Control(sheet, 1, 1011), "0");
        sheet.accept();
        ASSERT_EQ(sheet.result(), QDialog::Accepted);
        ASSERT_TRUE(bench.Write(ApplyShiftSettings(sheet.GetPages(), bench.setup)));
    }
    EXPECT_EQ(bench.Python("ShiftControlMode"), "1");
    EXPECT_EQ(bench.Python("ShiftCtrlScript"), "SHIFT(2)");
    EXPECT_EQ(bench.Python("ShiftPollTime"), "1"); // an expression is polled every second at most
    CShiftSetupPropDlg help(FillShiftSettings(bench.setup), nullptr, messages.Services());
    for (int tab = 0; tab < help.GetTabs().count(); ++tab) {
        help.GetTabs().setCurrentIndex(tab);
        Find<QPushButton>(help, "c1167")->click();
    }
    EXPECT_EQ(messages.topics,
              (std::vector<std::string>{"page0029.htm#Steuerung", "page0029.htm#Script",
                                        "page0029.htm#DigitaleEingänge"}));
}

// Each mode writes its own values and leaves the other's alone. The line break at the end of the
// stored expression makes this strict: the page's edit has a single line, so writing back what it
// shows would lose the break.
TEST(ShiftSetupPropDlg, FromInputsToExpressionAndBackEachModeKeepsTheOthersValues) {
    SettingsBench bench("ShiftControlMode=2\nShiftCtrlScript=SHIFT(3)(*nl*)\nShiftPollTime=7\n"
                        "ShiftControlBase=1\nShiftControlInput1=3\nShiftControlInput2=4\n"
                        "ShiftControlInput3=5\n");
    {
        CShiftSetupPropDlg sheet(FillShiftSettings(bench.setup), nullptr, {});
        // The stored expression shows in mode 2 too, so choosing 1 keeps it.
        EXPECT_EQ(qobject_cast<QLineEdit*>(Control(sheet, 1, 1011))->text(), QStringLiteral("7"));
        EXPECT_EQ(qobject_cast<QLineEdit*>(Control(sheet, 2, 1068))->text(), QStringLiteral("4"));
        // ShiftControlBase=1 is shown as this check mark. The radio button with the same id is on
        // the first page.
        EXPECT_TRUE(qobject_cast<QCheckBox*>(Control(sheet, 2, 1071))->isChecked());
        qobject_cast<QRadioButton*>(Control(sheet, 0, 1070))->setChecked(true);
        sheet.accept();
        ASSERT_TRUE(bench.Write(ApplyShiftSettings(sheet.GetPages(), bench.setup)));
    }
    EXPECT_EQ(bench.Python("ShiftControlMode"), "1");
    EXPECT_EQ(bench.Python("ShiftCtrlScript"), "SHIFT(3)(*nl*)");
    EXPECT_EQ(bench.Python("ShiftPollTime"), "7");
    // The inputs are not used in expression mode but must still be in the file.
    EXPECT_EQ(bench.Python("ShiftControlInput1"), "3");
    EXPECT_EQ(bench.Python("ShiftControlInput3"), "5");
    EXPECT_EQ(bench.Python("ShiftControlBase"), "1");
    bench.Reload();
    {
        CShiftSetupPropDlg sheet(FillShiftSettings(bench.setup), nullptr, {});
        qobject_cast<QRadioButton*>(Control(sheet, 0, 1071))->setChecked(true);
        // Hexadecimal is understood here too: 0x0A is stored as 10.
        TypeInto(Control(sheet, 2, 1066), "0x0A");
        // Typed on the page of the mode not chosen, so it must not reach the file.
        TypeInto(Control(sheet, 1, 1179), "ignored");
        sheet.accept();
        ASSERT_TRUE(bench.Write(ApplyShiftSettings(sheet.GetPages(), bench.setup)));
    }
    EXPECT_EQ(bench.Python("ShiftControlMode"), "2");
    EXPECT_EQ(bench.Python("ShiftControlInput1"), "10");
    EXPECT_EQ(bench.Python("ShiftCtrlScript"), "SHIFT(3)(*nl*)"); // mode 2 leaves the expression
}

TEST_F(ShiftSetupPropDlgEdit, TheEditedExpressionComesBackWithTheCaretAtTheEnd) {
    SettingsBench bench("ShiftControlMode=1\nShiftCtrlScript=SHIFT(1)\n");
    CShiftSetupPropDlg sheet(FillShiftSettings(bench.setup), nullptr, Services());
    sheet.open();
    sheet.GetTabs().setCurrentIndex(1);
    // Created after the sheet and so destroyed before it. Without a delay it answers at once.
    StandInEditor editor;
    ASSERT_TRUE(editor.Start(bus.Location()));
    qobject_cast<QPushButton*>(Control(sheet, 1, 1177))->click();
    auto* edit = qobject_cast<QLineEdit*>(Control(sheet, 1, 1179));
    EXPECT_EQ(edit->text(), QStringLiteral("edited: SHIFT(1)"));
    // The edited text is longer than the old one, so a caret left at its old place would not be at
    // the end.
    EXPECT_EQ(edit->cursorPosition(), edit->text().size());
    EXPECT_EQ(sheet.focusWidget(), edit);
    sheet.accept();
    EXPECT_EQ(sheet.GetPages().script, "edited: SHIFT(1)");
}

namespace {

// The English column of the text table as the language file gives it.
class TableTranslator final : public QTranslator {
public:
    // Reads the table line by line, so a quoted cell cannot contain a line break. If the file
    // cannot be opened the table stays empty, which the test checks before it uses the translator.
    TableTranslator() {
        std::ifstream table(std::string(MOLTRANE_SOURCE_DIR) + "/server/app/data/ui_texts.csv");
        std::string line;
        while (std::getline(table, line)) {
            // Starts with one empty cell, so there is always a last one to add characters to.
            std::vector<std::string> cells(1);
            bool quoted = false;
            for (std::size_t i = 0; i < line.size(); ++i) {
                const char c = line[i];
                if (c == '"') {
                    // Within quotes two quotation marks stand for one, and the second is skipped.
                    // The line a,"b, ""c""",d thus gives the cells a, then b, "c" with its comma,
                    // then d.
                    if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                        cells.back() += '"';
                        ++i;
                    } else {
                        quoted = !quoted;
                    }
                } else if (c == ',' && !quoted) {
                    cells.emplace_back();
                } else {
                    cells.back() += c;
                }
            }
            // Lines with another number of cells or without an English text are left out, and
            // their German text remains.
            if (cells.size() == 3 && !cells[2].empty()) {
                // Context and source text are joined by a line break, which cannot occur in a
                // cell, so two different pairs never share a key.
                m_texts[cells[0] + '\n' + cells[1]] = cells[2];
            }
        }
    }
    // The base class counts only loaded translation files and would call this translator empty. Qt
    // asks for this when the translator is installed.
    [[nodiscard]] bool isEmpty() const override { return m_texts.empty(); }
    [[nodiscard]] QString translate(const char* context, const char* source, const char*,
                                    int) const override {
        const auto found = m_texts.find(std::string(context) + '\n' + source);
        // A null string tells Qt that there is no translation here, so it goes on to the source
        // text.
        return found == m_texts.end() ? QString() : QString::fromStdString(found->second);
    }

private:
    std::map<std::string, std::string> m_texts;
};

// Visits each tab and saves a picture of the sheet. The name is made of the prefix, the tab
// counted from 1, the page's object name and the language, so no picture overwrites another.
void GrabPages(CSettingsSheet& sheet, const std::string& name, const std::string& language) {
    sheet.show();
    for (int tab = 0; tab < sheet.GetTabs().count(); ++tab) {
        sheet.GetTabs().setCurrentIndex(tab);
        sheet.adjustSize();
        // Lets the pending layout and paint events run, so the picture shows the page at its new
        // size.
        QApplication::processEvents();
        const QString file =
            QString::fromStdString(name + "_" + std::to_string(tab + 1) + "_" +
                                   sheet.GetPage(tab)->objectName().toStdString() + "_" + language);
        EXPECT_FALSE(ScreenshotWriter::Write(sheet, file).isEmpty()) << file.toStdString();
    }
    sheet.hide();
}

} // namespace

TEST(SetupPropDlg, ScreenshotsOfEveryPageInGermanAndEnglish) {
    // The barred time runs over midnight, from 79200 seconds, which is 22:00, to 21600, which is
    // 6:00.
    SettingsBench bench("Name=Leitstand Nord\nNumber=4711\nSignNotifyScript=QIMPULSE(%Q1,5);\n"
                        "ShiftControlMode=1\nShiftCtrlScript=SHIFT(1)\nNoCallsIntervalFrom=79200\n"
                        "NoCallsIntervalTo=21600\nNoCallsIntervalActive=1\n");
    // Outlives the loop, because the application keeps a pointer to it from the installation until
    // it is removed at the end.
    TableTranslator english;
    for (const std::string language : {"de", "en"}) {
        // German comes first and needs no translator, as the source texts are German. The sheets
        // are built after the installation, so they get the English texts as they are created.
        if (language == "en") {
            ASSERT_FALSE(english.isEmpty());
            QCoreApplication::installTranslator(&english);
        }
        CSetupPropDlg general(FillGeneralSettings(bench.setup), true, false, nullptr, {});
        GrabPages(general, "general_settings", language);
        CSignSetupPropDlg sign(FillSignSettings(bench.setup), nullptr, {});
        GrabPages(sign, "sign_settings", language);
        CShiftSetupPropDlg shift(FillShiftSettings(bench.setup), nullptr, {});
        GrabPages(shift, "shift_settings", language);
        if (language == "en") {
            // Shows that the translations took hold. Without this, German pictures could be saved
            // under English names.
            EXPECT_EQ(general.windowTitle(), QStringLiteral("General Settings"));
            EXPECT_EQ(shift.GetTabs().tabText(2), QStringLiteral("Digital Inputs"));
        }
    }
    // The translator belongs to the whole application. Left installed, it would change the texts
    // of later tests and be used after its destruction.
    QCoreApplication::removeTranslator(&english);
}
