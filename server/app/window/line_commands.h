// The lines commands of the window program: "&Leitungen..." (32810) and the
// setup code "M" open the lines dialog (right 16, EditLineChecks); a double
// click on the main view's lines list opens one line's settings
// (OnSetupModemLine). Every confirmed dialog hands its keys to the setup
// frame's settings writer as one batch (a line's port keys, a line's modem
// command set, the two check switches); once a batch is on disk the frame
// stamps the file and announces what the batch asks. When the lines dialog
// or a line's settings from the view closed, every line automaton
// restarts and the views rebuild their lines list (hint 4), after the
// batches of the dialog are written, so the restarted lines read the
// settings that are on disk.
//
// Thread contract: the GUI thread, which is the engine's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/setup/setup_dialog.h"

class CLineSetup;
class CMoltraneApp;
class CSetupFrame;
class QWidget;

class CWindowLineCommands {
public:
    static constexpr int kSetupLinesCommand = 32810;
    static constexpr char kSetupCode = 'M';
    static constexpr int kRight = 16;
    static constexpr std::uint32_t kLinesHint = 4;
    static constexpr const char* kLinesNotification = "[ConfigChanged(L)]";
    static constexpr const char* kModemNotification = "[ConfigChanged(M)]";

    CWindowLineCommands(CMoltraneApp& app, CSetupFrame& frame, std::function<QWidget*()> parent,
                        SetupDialogServices services);
    CWindowLineCommands(const CWindowLineCommands&) = delete;
    CWindowLineCommands& operator=(const CWindowLineCommands&) = delete;

    // The views' update (hint 4 rebuilds the lines list).
    void SetViewUpdate(std::function<void(std::uint32_t hints)> update) {
        m_updateViews = std::move(update);
    }
    // Where ModemLst.dat is (the program's folder unless a test says).
    void SetProgramFolder(std::string folder) { m_programFolder = std::move(folder); }
    // Whether a CAPI driver is installed; unset: the engine's knowledge
    // (the driver binding's before the engine runs).
    void SetCapiInstalled(std::function<bool()> installed) {
        m_capiInstalled = std::move(installed);
    }

    // The lines command: the right, the dialog, then the restart.
    void OnSetupLines();
    // The lines dialog; its "Schließen" saves the two switches.
    void EditLineChecks();
    // One line's settings; true when confirmed. The port keys go to the
    // writer; the line's failure entry is cleared once they are on disk.
    bool OnSetupModemLine(CLineSetup& line, QWidget* parent);
    // The view's double click on the row of the line (its own index).
    void OnLinesListDoubleClick(int lineIndex);
    // "&Erweitert..." of a line: the modem commands; their OK copies the
    // set into the line and hands it to the writer at once.
    void EditModemCommands(CLineSetup& line, QWidget* parent);

private:
    // Once everything handed to the writer so far is on disk.
    void RestartAfterWrites();
    [[nodiscard]] bool IsCapiInstalled() const;

    CMoltraneApp& m_app;
    CSetupFrame& m_frame;
    std::function<QWidget*()> m_parent;
    SetupDialogServices m_services;
    std::function<void(std::uint32_t)> m_updateViews;
    std::function<bool()> m_capiInstalled;
    std::string m_programFolder;
};
