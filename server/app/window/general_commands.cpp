/*
 * Registers four setup entries with the frame and runs a modal settings sheet for each. An edit
 * fills the sheet from the setup object, and on OK the apply function returns the changed keys,
 * which go back to the frame as one batch with its notification; a cancelled sheet gives back no
 * batch. Calls to the speech converter go through RunAside, which keeps the GUI loop turning until
 * a worker thread has finished. The general sheet needs that answer before it can be built.
 */
#include "server/app/window/general_commands.h"

#include <QDialog>
#include <QEventLoop>
#include <QWidget>

#include <atomic>
#include <thread>
#include <utility>

#include "base/caught_exception.h"
#include "server/app/general_settings.h"
#include "server/app/moltrane_app.h"
#include "server/app/setup_frame.h"
#include "server/config/setup.h"
#include "server/engine/page_engine.h"
#include "server/providers/voice/speech_converter_client.h"
#include "server/setup/general_dialogs.h"
#include "server/setup/qt_script_editor_host.h"
#include "script/value_storage.h"

namespace {

// Runs `work` on a thread of its own; the GUI loop runs on meanwhile (the
// engine's turns too) and the call returns once the work has ended.
void RunAside(std::function<void()> work) {
    // The worker uses the loop, the flag and the caller's work by reference, so all of them must
    // outlive it; the join before the return ensures that.
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // An exception that left the thread function would end the program, so it is traced here.
        // The caller sees no error, only results that were never set.
        try {
            work();
        } catch (...) {
            TraceCaughtException("RunAside", "the speech converter's call failed");
        }
        // The flag is set before quit is posted, so the GUI thread finds it true when the loop
        // wakes. The call is queued because the loop belongs to the GUI thread; if it is posted
        // before exec starts, exec still receives it.
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // exec may return for another reason than the worker's quit, so the flag decides whether to
    // wait on. If the work is already done, the loop isn't entered at all.
    while (!done) {
        loop.exec();
    }
    worker.join();
}

} // namespace

CWindowGeneralCommands::CWindowGeneralCommands(CMoltraneApp& app, CSetupFrame& frame,
                                               std::function<QWidget*()> parent,
                                               SetupDialogServices services,
                                               GeneralCommandServices own)
    : m_app(app), m_frame(frame), m_parent(std::move(parent)), m_services(std::move(services)),
      m_own(std::move(own)) {
    m_frame.Register(kSetupGeneralCommand, 'D',
                     [this](const std::string&) { EditGeneralSettings(0); });
    m_frame.Register(kBarringPane, 0, [this](const std::string&) { EditGeneralSettings(1); });
    m_frame.Register(kSetupSignCommand, 'S', [this](const std::string&) { EditSignSettings(); });
    m_frame.Register(kSetupShiftCommand, 'H', [this](const std::string&) { EditShiftSettings(); });
}

bool CWindowGeneralCommands::IsSpeechAvailable() const {
    // Stays false when the client throws, so a failed call counts as no speech converter.
    bool available = false;
    RunAside([&] {
        SpeechConverterClient client(m_own.speechBus);
        available = client.IsAvailable();
    });
    return available;
}

void CWindowGeneralCommands::EditGeneralSettings(int startPage) {
    m_frame.RunSaveAndAnnounce(kGeneralRight, [&]() -> std::optional<SetupSave> {
        CSetup& setup = m_app.GetSetup();
        // Asked once, before the sheet opens; the same answer shapes the sheet and later the apply
        // step, so both agree on whether speech was offered.
        const bool speech = IsSpeechAvailable();
        SettingsSheetServices services{m_services, {}, [this] {
                                           // Language, gender and window id are read here on the
                                           // GUI thread, and the worker gets only these plain
                                           // numbers. The values come from the setup object, not
                                           // from the pages of the open sheet. Without a parent
                                           // the window id is 0.
                                           const int language =
                                               static_cast<int>(m_app.GetSetup().m_languageId);
                                           const int gender = m_app.GetSetup().m_gender;
                                           // Over the main window.
                                           QWidget* owner = m_parent ? m_parent() : nullptr;
                                           const auto window = static_cast<std::int32_t>(
                                               owner != nullptr ? owner->winId() : 0);
                                           RunAside([&] {
                                               SpeechConverterClient client(m_own.speechBus);
                                               client.ShowEngineDialog(window, language, gender);
                                           });
                                       }};
        CSetupPropDlg sheet(FillGeneralSettings(setup), speech, startPage == 1,
                            m_parent ? m_parent() : nullptr, std::move(services));
        if (sheet.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        const std::string host = m_own.hostName ? m_own.hostName() : StationHostName();
        GeneralSettingsResult result = ApplyGeneralSettings(sheet.GetPages(), speech, setup, host);
        // The settings can be edited without an engine; then there is no value storage to bring up
        // to date. With one, its station variables change at once, before the batch is handed
        // over.
        if (CPageEngine* engine = m_app.GetEngine()) {
            CDataValueStorage& values = engine->GetValueStorage();
            values.SetVariable("$STATIONNAME", result.stationName);
            values.SetVariable("$STATIONNUMBER", result.stationNumber);
        }
        SetupSave save;
        save.changes = std::move(result.changes);
        if (result.logChanged) {
            // Attached only when a log setting changed, so other edits leave the text logs alone.
            // It is handed over with the batch and not run here.
            save.written = [this] { m_app.SetUpTextLogsAgain(); };
        }
        save.notification = "[ConfigChanged(D)]";
        return save;
    });
}

void CWindowGeneralCommands::EditSignSettings() {
    m_frame.RunSaveAndAnnounce(kSignRight, [&]() -> std::optional<SetupSave> {
        CSetup& setup = m_app.GetSetup();
        // Here the script editor is supplied and the last entry, the speech engine dialog, stays
        // empty; the general sheet does the reverse.
        SettingsSheetServices services{
            m_services,
            [this](std::string& text) { EditScriptTextOnQt(text, m_own.scriptBus); },
            {}};
        CSignSetupPropDlg sheet(FillSignSettings(setup), m_parent ? m_parent() : nullptr,
                                std::move(services));
        if (sheet.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        SetupSave save;
        // Runs only after OK, so a cancelled sheet leaves the setup object as it was.
        save.changes = ApplySignSettings(sheet.GetPages(), setup);
        save.notification = "[ConfigChanged(S)]";
        return save;
    });
}

void CWindowGeneralCommands::EditShiftSettings() {
    m_frame.RunSaveAndAnnounce(kShiftRight, [&]() -> std::optional<SetupSave> {
        CSetup& setup = m_app.GetSetup();
        SettingsSheetServices services{
            m_services,
            [this](std::string& text) { EditScriptTextOnQt(text, m_own.scriptBus); },
            {}};
        // Same course as the acknowledge sheet: fill, run, and apply only when accepted.
        CShiftSetupPropDlg sheet(FillShiftSettings(setup), m_parent ? m_parent() : nullptr,
                                 std::move(services));
        if (sheet.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        SetupSave save;
        save.changes = ApplyShiftSettings(sheet.GetPages(), setup);
        save.notification = "[ConfigChanged(H)]";
        return save;
    });
}
