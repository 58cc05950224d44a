// What the setup dialogs share: the message box (a sink in tests) and the
// help button, both given by the caller.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QDialogButtonBox;

struct SetupDialogServices {
    // A message of the dialog; empty: a message box over the dialog.
    std::function<void(const QString& text)> showMessage;
    // The help button's topic; empty: no help is shown.
    std::function<void(const std::string& topic)> showHelp;
};

class CSetupDialog : public QDialog {
public:
    CSetupDialog(QWidget* parent, SetupDialogServices services);

protected:
    void ShowMessage(const QString& text);
    // "OK", "Abbrechen" and, with a topic, "&Hilfe" (1167).
    QDialogButtonBox* MakeButtons(const std::string& helpTopic = {});

    SetupDialogServices m_services;
};
