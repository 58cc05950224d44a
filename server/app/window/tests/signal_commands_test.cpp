// The commands of the automatic call triggering, the digital inputs and
// outputs and the cycle program over the setup frame, a real settings
// writer and a private copy of Pivdex with its simulated plug-in: the
// engine's inputs stay watched while the list is open, the edited list acts
// after it closed, the file is read back by the loader and by Python's
// configparser, and the close, open, stamp and notification come in order.
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/password.h"
#include "base/profile.h"
#include "comm/tambrel_testing.h"
#include "iomanager/tests/support/pivdex_copy.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/tick_count.h"
#include "server/app/configuration.h"
#include "server/app/rights.h"
#include "server/app/setup_frame.h"
#include "server/app/setup_writer.h"
#include "server/app/window/signal_commands.h"
#include "server/app/window/window_language.h"
#include "server/engine/page_engine.h"
#include "server/engine/pivdex_io.h"
#include "server/model/page_job.h"
#include "server/model/receiver.h"
#include "server/model/signal.h"
#include "server/model/target_list.h"
#include "server/setup/program_dialog.h"
#include "server/setup/signal_dialogs.h"
#include "widgets/syntax_colored_edit.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

// Runs `work` once a modal dialog of the type shows; the poll ends with
// the returned guard, so a dialog that never showed leaves none behind.
template <typename Dialog> std::unique_ptr<QTimer> WhenShows(std::function<void(Dialog&)> work) {
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(5);
    QTimer* timer = poll.get();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, work] {
        auto* typed = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
        if (typed == nullptr || !typed->isVisible()) {
            return;
        }
        timer->stop();
        work(*typed);
    });
    poll->start();
    return poll;
}

template <typename Control> Control* Find(QWidget& dialog, const char* name) {
    return dialog.findChild<Control*>(QString::fromLatin1(name));
}

struct CommandBench {
    CommandBench() {
        TambrelTestingSetTickSource(+[]() -> std::uint32_t { return platform::GetTickCount(); });
        copy.AddSimulator("SIMULATOR");
        copy.WriteConfiguration("[Pivdex]\nService1=SIMULATOR\n");
        plugIn = copy.Simulator("SIMULATOR");
        pivdex = &copy.Load();
        entries.state = pivdex->State;
        entries.open = pivdex->Open;
        entries.close = pivdex->Close;
        entries.getInput = pivdex->GetInput;
        entries.getOutput = pivdex->GetOutput;
        entries.setOutput = pivdex->SetOutput;
        entries.setOutputImpulse = pivdex->SetOutputImpulse;
        entries.isOutputAvailable = pivdex->IsOutputAvailable;
        entries.getFirstService = pivdex->GetFirstService;
        entries.getNextService = pivdex->GetNextService;
        entries.serviceGetNumberOutputs = pivdex->ServiceGetNumberOutputs;
        entries.config = pivdex->Config;
        io.emplace(entries);
        engine.SetIoManager(&*io);
        PlantIo plant;
        plant.getInput = pivdex->GetInput;
        plant.getOutput = pivdex->GetOutput;
        plant.setOutput = pivdex->SetOutput;
        plant.setOutputImpulse = pivdex->SetOutputImpulse;
        engine.GetValueStorage().SetPlantIo(plant);
        EXPECT_EQ(io->Open(), 0);

        auto* alarm = new CReceiver;
        alarm->m_name = "Alarm";
        alarm->m_phoneNumber = CPhoneNumber("", "", "0171", false);
        alarm->m_providerType = 1;
        (void)engine.GetTargetList().Add(alarm);
        (void)engine.Activate(true);

        writer.emplace(file, [this](std::function<void()> call) {
            QMetaObject::invokeMethod(&context, std::move(call), Qt::QueuedConnection);
        });
        SetupFrameServices services;
        services.checkRight = [this](int right) {
            asked.push_back(right);
            return rights.CheckRight(right, true);
        };
        services.stamp = [this] {
            events.push_back("stamp");
            ++stamps;
        };
        services.notify = [this](const std::string& text) { events.push_back(text); };
        services.showError = [this](const std::string& text) { events.push_back("error " + text); };
        services.post = [this](std::function<void()> call) {
            QMetaObject::invokeMethod(&context, std::move(call), Qt::QueuedConnection);
        };
        frame.emplace(std::move(services), *writer);
        SignalCommandsEnvironment environment;
        environment.engine = [this] { return &engine; };
        environment.parent = [this] { return window; };
        environment.settingsFile = file;
        environment.pivdex = entries;
        environment.editScript = [](std::string& text, QWidget*) { text += "\r\nz := 3;"; };
        environment.notify = [this](const std::string& text) { events.push_back(text); };
        environment.services.showMessage = [this](const QString& text) {
            events.push_back("message " + text.toStdString());
        };
        commands.emplace(*frame, std::move(environment));
    }
    ~CommandBench() {
        commands.reset();
        frame.reset();
        writer->Stop();
        writer.reset();
        engine.SetIoManager(nullptr);
        pivdex->Close();
        TambrelTestingSetTickSource(nullptr);
    }

    void Write(const std::string& text) { std::ofstream(file, std::ios::trunc) << text; }
    // Until the writer's results are back on this thread.
    void WaitForSaves() {
        for (int i = 0; i < 1000 && frame->GetSavesInFlight() > 0; ++i) {
            QTest::qWait(5);
        }
        EXPECT_EQ(frame->GetSavesInFlight(), 0);
    }
    CSignal* AddSignal(CSignalList& list, const std::string& name, std::int32_t input) {
        auto* signal = new CSignal;
        signal->m_sName = name;
        signal->m_nInput = input;
        signal->m_nKind = CSignal::kKindDigitalInput;
        signal->m_nUsage = 0;
        signal->m_sReceiver = "Alarm";
        signal->m_sMessageText = name + " offen";
        signal->ResetState();
        list.Append(signal);
        return signal;
    }
    // The input off and then on, each level seen twice, as the idle step
    // reads the inputs.
    void Switch(int input) {
        for (const int level : {0, 0, 1, 1}) {
            plugIn.SetInput(input, level);
            (void)engine.GetSignalList().ProcessInput(CSignal::kKindDigitalInput, "");
        }
    }
    // The jobs the engine took: each started call is one.
    int Calls() { return engine.GetJobArray().GetCount(); }
    std::string Python(const std::string& expression) {
        const std::string command = "python3 -c \"import configparser,sys; c=configparser."
                                    "RawConfigParser(strict=False); c.optionxform=str; "
                                    "c.read(sys.argv[1]); print(" +
                                    expression + ")\" " + file;
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                output += buffer;
            }
            (void)::pclose(pipe);
        }
        if (!output.empty() && output.back() == '\n') {
            output.pop_back();
        }
        return output;
    }
    [[nodiscard]] int Opens() const { return plugIn.Record().opens; }
    [[nodiscard]] int Closes() const { return plugIn.Record().closes; }

    ManualClock clock;
    CPageEngine engine;
    TempFolder folder;
    std::string file = folder.Path("moltrane.cfg");
    pivdex_test::PivdexCopy copy;
    pivdex_test::SimulatorControl plugIn;
    const pivdex_test::PivdexExports* pivdex = nullptr;
    PivdexEntryPoints entries;
    std::optional<PivdexIoManager> io;
    CUserRights rights;
    QWidget* window = nullptr;
    QObject context;
    std::optional<CSetupSettingsWriter> writer;
    std::optional<CSetupFrame> frame;
    std::optional<CWindowSignalCommands> commands;
    std::vector<int> asked;
    std::vector<std::string> events;
    int stamps = 0;
};

} // namespace

// The list dialog edits a copy: the engine's own list goes on starting
// calls meanwhile with the I/O manager open; after "Schließen" the manager
// is closed, the edited list put in place and written, and once the file
// holds it the manager is opened, the file stamped and the change told.
TEST(SetupDigInCommand, InputsStayWatchedWhileTheListIsOpenAndTheEditedListActsAfter) {
    CommandBench bench;
    bench.AddSignal(bench.engine.GetSignalList(), "Tor", 0);
    // Off before the dialog opens: its copy of "Tor" saw the input off.
    for (int i = 0; i < 2; ++i) {
        (void)bench.engine.GetSignalList().ProcessInput(CSignal::kKindDigitalInput, "");
    }
    const int opens = bench.Opens();
    bool shown = false;
    auto guard = WhenShows<CSetupDigInDlg>([&](CSetupDigInDlg& dialog) {
        shown = true;
        EXPECT_EQ(bench.pivdex->State(), 0);
        EXPECT_EQ(bench.Closes(), 0);
        bench.Switch(0);
        EXPECT_EQ(bench.Calls(), 1);
        // A new signal on input 2 ("2"), only in the dialog's list so far.
        auto editor = WhenShows<CEditSignalDlg>([](CEditSignalDlg& edit) {
            Find<QLineEdit>(edit, "c1012")->setText(QStringLiteral("Pumpe"));
            Find<QLineEdit>(edit, "c1013")->setText(QStringLiteral("2"));
            edit.GetSendDialog().m_target = "Alarm";
            edit.GetSendDialog().m_message = "Pumpe steht";
            edit.accept();
        });
        Find<QPushButton>(dialog, "c1021")->click();
        EXPECT_EQ(bench.engine.GetSignalList().GetCount(), 1U);
        Find<QPushButton>(dialog, "IDOK")->click();
    });
    bench.events.push_back("run");
    EXPECT_TRUE(bench.frame->RunCommand(CWindowSignalCommands::kSetupDigInCommand));
    ASSERT_TRUE(shown);
    EXPECT_EQ(bench.asked, std::vector<int>{12});
    // Closed while the list is put in place and written.
    EXPECT_EQ(bench.Closes(), 1);
    ASSERT_EQ(bench.engine.GetSignalList().GetCount(), 2U);
    EXPECT_EQ(bench.engine.GetSignalList().GetAt(1)->m_sName, "Pumpe");
    EXPECT_EQ(bench.Opens(), opens);
    bench.WaitForSaves();
    EXPECT_EQ(bench.Opens(), opens + 1);
    EXPECT_EQ(bench.events, (std::vector<std::string>{
                                "run", "stamp", CWindowSignalCommands::kSignalsNotification}));
    EXPECT_EQ(bench.Python("c['Signal2']['Name'], c['Signal2']['Input'], c['Signal1']['Name']"),
              "Pumpe 1 Tor");

    // "Tor" stays on: the list in place knows the edge the engine saw.
    bench.Switch(1);
    ASSERT_EQ(bench.Calls(), 2);
    std::vector<std::string> jobs;
    for (int i = 0; i < 2; ++i) {
        const CPageJob* job = bench.engine.GetJobArray().GetAt(i);
        jobs.push_back(job->m_source + ": " + job->m_messageText);
    }
    std::sort(jobs.begin(), jobs.end());
    EXPECT_EQ(jobs, (std::vector<std::string>{"Pumpe: Pumpe steht", "Tor: Tor offen"}));
}

// The setup code "X" and Cancel of the editor: the list is saved all the
// same; a refused right closes nothing.
TEST(SetupDigInCommand, SavedHoweverTheListClosedAndNothingWithoutTheRight) {
    CommandBench bench;
    bench.AddSignal(bench.engine.GetSignalList(), "Tor", 0);
    bench.Write("[Settings]\nPassword=" + [] {
        CPassword stored;
        EXPECT_TRUE(stored.SetPassword("Geheim"));
        stored.SetProtectionMask(0xFFFFFFFF);
        return stored.Encode();
    }() + "\n");
    CProfile settings(bench.file);
    bench.rights.LoadRights(settings, nullptr);
    bench.rights.SetPasswordPrompt([] { return std::optional<std::string>(); });
    EXPECT_TRUE(bench.frame->RunCommand(CWindowSignalCommands::kSetupDigInCommand));
    EXPECT_EQ(bench.Closes(), 0);
    EXPECT_TRUE(bench.events.empty());

    bench.rights.SetPasswordPrompt([] { return std::optional<std::string>("Geheim"); });
    auto guard = WhenShows<CSetupDigInDlg>([](CSetupDigInDlg& dialog) { dialog.reject(); });
    bool closed = false;
    EXPECT_TRUE(bench.frame->StartByCode("X", [&] { closed = true; }));
    for (int i = 0; i < 1000 && !closed; ++i) {
        QTest::qWait(5);
    }
    ASSERT_TRUE(closed);
    bench.WaitForSaves();
    EXPECT_EQ(bench.Closes(), 1);
    EXPECT_EQ(bench.events,
              (std::vector<std::string>{"stamp", CWindowSignalCommands::kSignalsNotification}));
    EXPECT_EQ(bench.Python("c['Signal1']['Name'], c.has_option('Signal2','Name')"), "Tor False");
}

// What the loader reads back, and another INI reader: numbered sections,
// the one past the last emptied, one line per expression, an acknowledge
// signal without target keys.
TEST(SetupDigInCommand, SectionsAsTheLoaderReadsThem) {
    CommandBench bench;
    CSignalList& list = bench.engine.GetSignalList();
    for (const char* name : {"Eins", "Zwei", "Drei", "Vier", "Fuenf"}) {
        bench.AddSignal(list, name, 0);
    }
    list.GetAt(0)->m_nInput = SignalInputFromText("1.5");
    CSignal* ack = list.GetAt(1);
    ack->m_nUsage = 1;
    ack->m_sMessageText = "Q1";
    ack->m_nPriority = 3;
    CSignal* watch = list.GetAt(2);
    watch->m_nKind = CSignal::kKindExpression;
    watch->m_sExpression = "x := 1;\r\nx > 0";
    watch->m_sName = "Alarm: Tor offen";

    const auto save = [&bench](std::size_t before) {
        SetupSave save;
        save.changes = MakeSignalChanges(bench.engine.GetSignalList(), before);
        bench.frame->Save(std::move(save));
        bench.WaitForSaves();
    };
    save(0);
    EXPECT_EQ(
        bench.Python("c['Signal5']['Name'], c['Signal1']['Input'], c['Signal3']['Expression']"),
        "Fuenf 10004 x := 1;(*nl*)x > 0");
    EXPECT_EQ(bench.Python("c.has_option('Signal2','Receiver'), c.has_option('Signal2','Priority'),"
                           " c['Signal2']['MsgText'], c['Signal1']['Receiver']"),
              "False False Q1 Alarm");
    EXPECT_EQ(ack->m_sReceiver, "Alarm"); // kept in memory
    EXPECT_EQ(ack->m_nPriority, 3);

    ASSERT_TRUE(RemoveSignal(list, list.GetAt(4)));
    save(5);
    EXPECT_EQ(bench.Python("[s for s in c.sections() if len(c[s])]"),
              "['Signal1', 'Signal2', 'Signal3', 'Signal4']");
    // Two fewer at once: no section is left behind the gap to come back
    // once the list grows again.
    ASSERT_TRUE(RemoveSignal(list, list.GetAt(0)));
    ASSERT_TRUE(RemoveSignal(list, list.GetAt(0)));
    save(4);
    EXPECT_EQ(bench.Python("[s for s in c.sections() if len(c[s])], c['Signal1']['Name']"),
              "['Signal1', 'Signal2'] Alarm: Tor offen");
}

// Close, the manager's dialog on the main window, open, and the change
// told at once: the command writes nothing, so nothing is stamped.
TEST(DigitalIoCommand, ClosesConfiguresOpensAndTellsWithoutAStamp) {
    CommandBench bench;
    QWidget window;
    for (QWidget* main : {static_cast<QWidget*>(nullptr), &window}) {
        SCOPED_TRACE(main != nullptr);
        bench.window = main;
        bench.events.clear();
        const int opens = bench.Opens();
        const int closes = bench.Closes();
        bench.events.push_back("run");
        EXPECT_TRUE(bench.frame->RunCommand(CWindowSignalCommands::kSetupDigitalIoCommand));
        EXPECT_EQ(bench.Closes(), closes + 1);
        EXPECT_EQ(bench.Opens(), opens + 1);
        EXPECT_EQ(bench.pivdex->State(), 0);
        EXPECT_EQ(bench.frame->GetSavesInFlight(), 0);
        EXPECT_EQ(bench.events,
                  (std::vector<std::string>{"run", CWindowSignalCommands::kDigitalIoNotification}));
    }
    EXPECT_EQ(bench.stamps, 0);
    EXPECT_EQ(bench.asked, (std::vector<int>{18, 18}));
    bool closed = false;
    EXPECT_TRUE(bench.frame->StartByCode("I", [&] { closed = true; }));
    for (int i = 0; i < 1000 && !closed; ++i) {
        QTest::qWait(5);
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(bench.events.back(), CWindowSignalCommands::kDigitalIoNotification);
}

// The program with "(*nl*)" shown as line breaks, written back trimmed and
// on one line with its period, stamped once and told to nobody.
TEST(CycleProgramCommand, ShowsTheProgramAndWritesItBack) {
    CommandBench bench;
    bench.Write("[Settings]\nSystemProgram=x := 1;(*nl*)y := 2;\nSystemProgramCycle=3\n");
    auto guard = WhenShows<CSetupProgramDlg>([](CSetupProgramDlg& dialog) {
        EXPECT_EQ(dialog.GetEdit().toPlainText(), QStringLiteral("x := 1;\ny := 2;"));
        EXPECT_EQ(dialog.GetIntervals().currentText(), QStringLiteral("3"));
        Find<QPushButton>(dialog, "c1177")->click(); // the script editor adds a line
        dialog.GetEdit().setPlainText(dialog.GetEdit().toPlainText() + QStringLiteral("  \n\n"));
        dialog.accept();
    });
    EXPECT_TRUE(bench.frame->RunCommand(CWindowSignalCommands::kSetupCycleProgramCommand));
    bench.WaitForSaves();
    EXPECT_EQ(bench.asked, std::vector<int>{21});
    EXPECT_EQ(bench.Python("c['Settings']['SystemProgram'], c['Settings']['SystemProgramCycle']"),
              "x := 1;(*nl*)y := 2;(*nl*)z := 3; 3");
    EXPECT_EQ(bench.events, std::vector<std::string>{"stamp"});

    // 15 stays 15; an empty program and period 0 remove their keys.
    bench.Write("[Settings]\nSystemProgram=x := 1;\nSystemProgramCycle=15\nName=Werk\n");
    guard = WhenShows<CSetupProgramDlg>([](CSetupProgramDlg& dialog) {
        EXPECT_EQ(dialog.GetIntervals().currentText(), QStringLiteral("15"));
        dialog.accept();
    });
    EXPECT_TRUE(bench.frame->RunCommand(CWindowSignalCommands::kSetupCycleProgramCommand));
    bench.WaitForSaves();
    EXPECT_EQ(bench.Python("c['Settings']['SystemProgramCycle']"), "15");
    guard = WhenShows<CSetupProgramDlg>([](CSetupProgramDlg& dialog) {
        dialog.GetEdit().setPlainText(QStringLiteral("  \n"));
        dialog.GetIntervals().setCurrentIndex(0);
        dialog.accept();
    });
    EXPECT_TRUE(bench.frame->RunCommand(CWindowSignalCommands::kSetupCycleProgramCommand));
    bench.WaitForSaves();
    EXPECT_EQ(bench.Python("c.has_option('Settings','SystemProgram'), "
                           "c.has_option('Settings','SystemProgramCycle'), c['Settings']['Name']"),
              "False False Werk");
    EXPECT_EQ(bench.stamps, 3);
}

// An error on the last line keeps the dialog open with the caret there;
// Abbrechen then keeps the old program. Without right 21 nothing opens.
TEST(CycleProgramCommand, ErrorKeepsTheDialogAndCancelTheProgram) {
    CommandBench bench;
    const std::string file = "[Settings]\nSystemProgram=x := 1;\nSystemProgramCycle=30\n";
    bench.Write(file);
    auto guard = WhenShows<CSetupProgramDlg>([](CSetupProgramDlg& dialog) {
        dialog.GetEdit().setPlainText(QStringLiteral("x := 1;\ny := ("));
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.GetEdit().textCursor().position(), 14);
        dialog.reject();
    });
    EXPECT_TRUE(bench.frame->RunCommand(CWindowSignalCommands::kSetupCycleProgramCommand));
    EXPECT_EQ(bench.frame->GetSavesInFlight(), 0);
    EXPECT_EQ(bench.events, std::vector<std::string>{});
    EXPECT_EQ(bench.Python("c['Settings']['SystemProgram']"), "x := 1;");

    CPassword stored;
    ASSERT_TRUE(stored.SetPassword("Geheim"));
    stored.SetProtectionMask(0xFFFFFFFF);
    bench.Write(file + "Password=" + stored.Encode() + "\n");
    CProfile settings(bench.file);
    bench.rights.LoadRights(settings, nullptr);
    int prompts = 0;
    bench.rights.SetPasswordPrompt([&] {
        ++prompts;
        return std::optional<std::string>();
    });
    bool shown = false;
    guard = WhenShows<CSetupProgramDlg>([&](CSetupProgramDlg& dialog) {
        shown = true;
        dialog.reject();
    });
    bench.asked.clear();
    EXPECT_TRUE(bench.frame->RunCommand(CWindowSignalCommands::kSetupCycleProgramCommand));
    QTest::qWait(20);
    EXPECT_FALSE(shown);
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(bench.asked, std::vector<int>{21});
    EXPECT_EQ(bench.stamps, 0);
}

// The three dialogs in German and, with the built English language file
// loaded, in English.
TEST(SignalDialogScreenshots, ListEditorAndCycleProgramInBothLanguages) {
    CommandBench bench;
    CSignalList list;
    bench.AddSignal(list, "Tor offen", 0);
    bench.AddSignal(list, "Pumpe", 10004)->m_bInverted = true;
    CSignal* code = bench.AddSignal(list, "Fernstart", 0);
    code->m_nKind = CSignal::kKindRemoteControl;
    code->m_sRemoteControlCode = "42";
    code->m_nUsage = 1;
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "en" : "de");
        std::optional<CWindowLanguage> language;
        if (english) {
            language.emplace(CWindowLanguage::Hooks{});
            ASSERT_TRUE(language->Load(MOLTRANE_BINARY_DIR
                                       "/server/app/window/program/translations/vaskUK.qm"));
        }
        const QString suffix = english ? QStringLiteral("_en") : QStringLiteral("_de");
        SignalEditorContext context;
        context.targets = &bench.engine.GetTargetList();
        CSetupDigInDlg dialog(list, context, nullptr);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(),
                  english ? QStringLiteral("Set up automatic call triggering")
                          : QStringLiteral("Automatische Rufauslösung einrichten"));
        EXPECT_FALSE(ScreenshotWriter::Write(dialog, "setup_dig_in" + suffix).isEmpty());
        dialog.hide();

        CEditSignalDlg editor(context, nullptr);
        editor.Preset(*list.GetAt(1));
        editor.show();
        auto* buttons = editor.findChild<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(Find<QPushButton>(*buttons, "IDCANCEL")->text(),
                  english ? QStringLiteral("Cancel") : QStringLiteral("Abbrechen"));
        EXPECT_FALSE(ScreenshotWriter::Write(editor, "edit_signal" + suffix).isEmpty());
        editor.hide();

        CSetupProgramDlg program(bench.engine.GetValueStorage(), {}, nullptr);
        program.SetProgram("(* Pumpe nachts aus *)\r\nIF $JOBCOUNT > 5 THEN\r\n  %Q1 := TRUE;\r\n"
                           "END_IF;");
        program.SetInterval(60);
        program.show();
        EXPECT_EQ(program.GetIntervals().currentText(),
                  english ? QStringLiteral("60 (1 minute)") : QStringLiteral("60 (1 Minute)"));
        EXPECT_FALSE(ScreenshotWriter::Write(program, "setup_program" + suffix).isEmpty());
        program.hide();
    }
}

// A write that fails is shown, neither stamped nor told, and the manager is
// opened again all the same: the inputs are watched with the list in place.
TEST(SetupDigInCommand, AFailedWriteStillOpensTheManager) {
    CommandBench bench;
    bench.AddSignal(bench.engine.GetSignalList(), "Tor", 0);
    std::filesystem::create_directory(bench.file); // no file can be written there
    const int opens = bench.Opens();
    auto guard = WhenShows<CSetupDigInDlg>([](CSetupDigInDlg& dialog) { dialog.accept(); });
    EXPECT_TRUE(bench.frame->RunCommand(CWindowSignalCommands::kSetupDigInCommand));
    bench.WaitForSaves();
    EXPECT_EQ(bench.Opens(), opens + 1);
    EXPECT_EQ(bench.pivdex->State(), 0);
    ASSERT_EQ(bench.events.size(), 1U);
    EXPECT_EQ(bench.events[0].rfind("error ", 0), 0U) << bench.events[0];
    EXPECT_EQ(bench.stamps, 0);
    bench.Switch(0);
    EXPECT_EQ(bench.Calls(), 1);
}
