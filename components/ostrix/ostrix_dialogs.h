// The control's two windows: the property page for its command and the
// about dialog. Controls keep their dialog ids as object names.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

#include "components/ostrix/ostrix_export.h"

class QLineEdit;

inline constexpr const char* kOstrixPropPageCaption = "Kommando";
inline constexpr const char* kOstrixPropPageLabel = "Moltrane &Kommando:";
inline constexpr const char* kOstrixAboutCaption = "About Moltrane ActiveX";
inline constexpr const char* kOstrixAboutText = "Moltrane ActiveX, Version 2.00";
inline constexpr const char* kOstrixMakerLine = "Valdrin";
// The entries of the control's context menu and of the designer's task menu.
inline constexpr const char* kOstrixPropertiesVerb = "&Eigenschaften...";
inline constexpr const char* kOstrixAboutVerb = "&Info...";

// Dialog 200: one edit field (201) for the property Command.
class OSTRIX_EXPORT COstrixPropPage : public QDialog {
    Q_OBJECT

public:
    explicit COstrixPropPage(const QString& command, QWidget* parent = nullptr);

    // The edit field's text, what OK writes to the property.
    [[nodiscard]] QString GetCommand() const;

private:
    QLineEdit* m_command;
};

// Dialog 1.
class OSTRIX_EXPORT COstrixAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit COstrixAboutDlg(QWidget* parent = nullptr);
};

// The control's icon, for the about dialog and the designer's toolbox.
[[nodiscard]] OSTRIX_EXPORT QIcon OstrixIcon();
