// The settings dialog "Einstellungen I/O-Services": the configured services
// with their display names and versions, and the buttons to add, remove,
// configure, read the help of and test them. Controls carry their dialog ids
// as object names ("c1001").
#pragma once

#include <QDialog>

#include "iomanager/dialogs/service_table.h"

class QPushButton;
class QTreeWidget;

namespace pivdex_dialogs {

class CPivdexDialog : public QDialog {
    Q_OBJECT
public:
    CPivdexDialog(const PivdexDialogHost& host, QWidget* parent);

    [[nodiscard]] CIoServiceTable& Table() { return m_table; }

public slots:
    void OnAdd();
    void OnRemove();
    void OnHelp();
    void OnProperties();
    void OnTest();

protected:
    // "Schliessen": the table goes to the file and the removed files go.
    void accept() override;

private:
    void AddLine(int index);
    void UpdateButtons();
    [[nodiscard]] int Selected() const;
    void Select(int row);
    void Message(const QString& text, bool error);

    CIoServiceTable m_table;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_help = nullptr;
    QPushButton* m_properties = nullptr;
    QPushButton* m_test = nullptr;
};

} // namespace pivdex_dialogs
