/*
 * Opens the line dialogs and turns each confirmed one into a batch for the setup frame's writer.
 * The lines dialog calls back into the settings of one line, and those call back into its modem
 * commands, so inner dialogs save their own batches while the outer ones are still open. Both
 * entry points, the command and the double click, finish with RestartAfterWrites, whose empty
 * batch queues behind the others. Callbacks attached to a batch fetch the engine again instead of
 * keeping a pointer.
 */
#include "server/app/window/line_commands.h"

#include <QCoreApplication>

#include <optional>
#include <utility>

#include "base/profile.h"
#include "base/trace.h"
#include "server/app/line_settings_changes.h"
#include "server/app/moltrane_app.h"
#include "server/app/setup_frame.h"
#include "server/config/code_texts.h"
#include "server/config/line_setup.h"
#include "server/config/setup.h"
#include "server/engine/page_engine.h"
#include "server/lines/capi/capi_binding.h"
#include "server/setup/line_dialogs.h"
#include "server/setup/modem_command_dialogs.h"

CWindowLineCommands::CWindowLineCommands(CMoltraneApp& app, CSetupFrame& frame,
                                         std::function<QWidget*()> parent,
                                         SetupDialogServices services)
    : m_app(app), m_frame(frame), m_parent(std::move(parent)), m_services(std::move(services)) {
    // The menu command and the setup code are registered separately, but both end in the same
    // handler.
    m_frame.Register(kSetupLinesCommand, 0, [this](const std::string&) { OnSetupLines(); });
    m_frame.Register(0, kSetupCode, [this](const std::string&) { OnSetupLines(); });
}

bool CWindowLineCommands::IsCapiInstalled() const {
    if (m_capiInstalled) {
        return m_capiInstalled();
    }
    // Without an override a running engine answers; only when there is none is the driver binding
    // asked directly.
    const CPageEngine* engine = m_app.GetEngine();
    return engine != nullptr ? engine->HasCapi() : CapiInstalled();
}

void CWindowLineCommands::OnSetupLines() {
    // The engine is tested first, so the right isn't asked for when there are no lines to set up.
    if (m_app.GetEngine() == nullptr || !m_app.CheckRight(kRight, true)) {
        return;
    }
    // The restart follows even when this dialog was not accepted, because a line edited from
    // inside it may already have saved its own batch.
    EditLineChecks();
    // With "Schließen" or Esc: the lines take their new settings.
    RestartAfterWrites();
}

void CWindowLineCommands::EditLineChecks() {
    CPageEngine* engine = m_app.GetEngine();
    if (engine == nullptr) {
        return;
    }
    CSetup& setup = m_app.GetSetup();
    LinesDialogContext context;
    context.lineCount = engine->GetLineCount();
    context.controlRasService = setup.m_controlRasService;
    // Reads the setup object at each call, so a row's text reflects a line changed through
    // editLine while the dialog is open. An index without a line gives an empty text.
    context.listText = [&setup](int index) {
        const auto* line = static_cast<const CLineSetup*>(setup.GetLine(index));
        NoCodeTexts texts;
        return line != nullptr ? line->GetListText(texts) : std::string();
    };
    // Returns false both for a missing line and for a cancelled dialog.
    context.editLine = [this, &setup](int index, QWidget* parent) {
        auto* line = static_cast<CLineSetup*>(setup.GetLine(index));
        return line != nullptr && OnSetupModemLine(*line, parent);
    };
    CSetupLinesDlg dialog(std::move(context), setup.m_checkPorts, setup.m_checkLines,
                          m_parent ? m_parent() : nullptr, m_services);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const bool checkPorts = dialog.GetCheckPorts();
    const bool checkLines = dialog.GetCheckLines();
    SetupSave save;
    save.changes = MakeLineCheckChanges(checkPorts, checkLines);
    // The switches reach the setup object only through this callback, unlike a line's port values,
    // which are set before their batch is saved. They are captured by value because the dialog is
    // gone once this function returns.
    save.written = [this, checkPorts, checkLines] {
        m_app.GetSetup().m_checkPorts = checkPorts;
        m_app.GetSetup().m_checkLines = checkLines;
    };
    save.notification = kLinesNotification;
    m_frame.Save(std::move(save));
}

bool CWindowLineCommands::OnSetupModemLine(CLineSetup& line, QWidget* parent) {
    ModemLineValues values;
    values.lineIndex = line.m_lineIndex;
    values.port = line.m_port;
    values.baudRate = line.m_maxBaudRate;
    values.controller = line.m_controller;
    values.usage = line.m_usage;
    // The modem commands work on the line itself, not on the local values. Once confirmed they
    // stay in the line and go to the writer, even if this dialog is then cancelled.
    CModemSetupDlg dialog(
        values, IsCapiInstalled(),
        [this, &line](QWidget* owner) { EditModemCommands(line, owner); }, parent, m_services);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    const ModemLineValues& chosen = dialog.GetValues();
    // The line must have its new values before MakeModemLineChanges, which builds the keys from
    // it.
    line.m_port = chosen.port;
    line.m_maxBaudRate = chosen.baudRate;
    line.m_controller = chosen.controller;
    line.m_usage = chosen.usage;
    SetupSave save;
    save.changes = MakeModemLineChanges(line);
    // The callback keeps the index and not the line reference, so it doesn't depend on the line
    // object when it runs.
    const int index = line.m_lineIndex;
    save.written = [this, index] {
        if (CPageEngine* engine = m_app.GetEngine()) {
            engine->ClearFailureEntry(index);
        }
    };
    // No notification for the port keys.
    m_frame.Save(std::move(save));
    return true;
}

void CWindowLineCommands::EditModemCommands(CLineSetup& line, QWidget* parent) {
    const std::string folder = m_programFolder.empty()
                                   ? QCoreApplication::applicationDirPath().toStdString()
                                   : m_programFolder;
    CSetupModemCommandsDlg dialog(ModemCommandSet::FromLine(line), folder, parent, m_services);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // First into the line, then the batch, since the changes are built from the line and not from
    // the dialog's set.
    dialog.GetSet().ToLine(line);
    SetupSave save;
    save.changes = MakeModemCommandSetChanges(line, CSection(m_app.GetSettings(), "Settings"));
    save.notification = kModemNotification;
    m_frame.Save(std::move(save));
}

void CWindowLineCommands::OnLinesListDoubleClick(int lineIndex) {
    auto* line = static_cast<CLineSetup*>(m_app.GetSetup().GetLine(lineIndex));
    if (m_app.GetEngine() == nullptr || line == nullptr) {
        return;
    }
    (void)OnSetupModemLine(*line, m_parent ? m_parent() : nullptr);
    // The result is ignored on purpose of the order above: a cancelled port dialog may still have
    // saved modem commands, and these need the restart too.
    RestartAfterWrites();
}

void CWindowLineCommands::RestartAfterWrites() {
    // An empty batch: the writer reports it after every batch before it.
    SetupSave save;
    // This batch carries no changes, so there is nothing to stamp the file for.
    save.stamp = false;
    save.readBack = [this] {
        if (CPageEngine* engine = m_app.GetEngine()) {
            // The lines restart before the views are told, so the views rebuild their list after
            // the restart call. Without an engine only the views are updated.
            engine->RestartAllLines();
            TracePrintf("CWindowLineCommands::RestartAfterWrites: the line automata restart\n");
        }
        if (m_updateViews) {
            m_updateViews(kLinesHint);
        }
    };
    m_frame.Save(std::move(save));
}
