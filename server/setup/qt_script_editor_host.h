// The script editor's launch on Qt: while the editor has the text, the
// dialog that asked is disabled and the GUI loop keeps running (its timers
// turn the engine), one batch of waiting events per step; a request to
// quit ends the wait at once.
//
// Thread contract: the GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <string>

#include "platform/bus_connection.h"
#include "script/script_editor.h"

class CQtScriptEditorHost final : public QObject, public IScriptEditorHost {
public:
    CQtScriptEditorHost();
    ~CQtScriptEditorHost() override;

    bool DisableLastActivePopup() override;
    Pump PumpOne() override;
    void Wait(std::chrono::milliseconds pause) override;
    void EnableWindow() override;
    void RaiseWindow() override;
    void FocusWindow() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    bool m_quit = false;
};

// EditScriptText over the Qt host: the text is replaced by the edited one
// when the edit succeeded.
void EditScriptTextOnQt(std::string& text, const platform::BusLocation& bus);
