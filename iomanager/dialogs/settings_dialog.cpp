/*
 * Shows the configured services as tree rows and turns button presses into calls on a
 * CIoServiceTable and the host. Row i of the tree stands for entry i of the table, so each slot
 * takes the selected row as its index, and whatever adds or removes an entry must change the tree
 * in step. A new selection runs UpdateButtons, which asks the table what the entry offers. The
 * configuration file is written only in accept, through Commit; a dialog ended any other way does
 * not commit.
 */
#include "iomanager/dialogs/settings_dialog.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "base/system.h"
#include "base/trace.h"

#include "iomanager/dialogs/dialog_texts.h"
#include "iomanager/dialogs/test_dialog.h"

namespace pivdex_dialogs {

namespace {

// Horizontal dialog units to pixels: a quarter of the average character width.
int DialogUnits(const QWidget& widget, int units) {
    // Multiplying first means only one rounding down: 50 units at an average width of 7 pixels
    // give 350 / 4 = 87.
    return units * QFontMetrics(widget.font()).averageCharWidth() / 4;
}

QPushButton* Button(const char* text, const char* id, QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(id);
    // Push buttons in a dialog are auto-default by default and would take Enter when focused; with
    // this off, Enter stays with the button set as default.
    button->setAutoDefault(false);
    return button;
}

// The wait cursor while a service loads and opens.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    // Qt stacks override cursors, so one set needs exactly one restore; a copy would restore
    // twice.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

} // namespace

// The table reads the entries while it is constructed, before any widget exists. It keeps a
// reference to the host, which must therefore outlive the dialog.
CPivdexDialog::CPivdexDialog(const PivdexDialogHost& host, QWidget* parent)
    : QDialog(parent), m_table(host) {
    setObjectName("IoServicesDialog");
    setWindowTitle(QString::fromUtf8(texts::kSettingsCaption));
    setModal(true);

    auto* label = new QLabel(QString::fromUtf8(texts::kServiceLabel), this);
    m_list = new QTreeWidget(this);
    m_list->setObjectName("c1001");
    m_list->setColumnCount(3);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setColumnWidth(0, DialogUnits(*this, 50));
    m_list->setColumnWidth(1, DialogUnits(*this, 90));
    label->setBuddy(m_list);

    auto* close = Button(texts::kClose, "c1", this);
    close->setDefault(true);
    m_add = Button(texts::kAdd, "c3", this);
    m_remove = Button(texts::kRemove, "c4", this);
    m_help = Button(texts::kHelp, "c1018", this);
    m_properties = Button(texts::kProperties, "c5", this);
    m_test = Button(texts::kTest, "c7", this);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {close, m_add, m_remove, m_help, m_properties, m_test}) {
        buttons->addWidget(button);
    }
    buttons->addStretch();
    auto* listColumn = new QVBoxLayout;
    listColumn->addWidget(label);
    listColumn->addWidget(m_list);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(listColumn, 1);
    layout->addLayout(buttons);
    resize(DialogUnits(*this, 300), sizeHint().height());

    connect(close, &QPushButton::clicked, this, &CPivdexDialog::accept);
    connect(m_add, &QPushButton::clicked, this, &CPivdexDialog::OnAdd);
    connect(m_remove, &QPushButton::clicked, this, &CPivdexDialog::OnRemove);
    connect(m_help, &QPushButton::clicked, this, &CPivdexDialog::OnHelp);
    connect(m_properties, &QPushButton::clicked, this, &CPivdexDialog::OnProperties);
    connect(m_test, &QPushButton::clicked, this, &CPivdexDialog::OnTest);
    // Connected before the rows are filled, so selecting the first row below already updates the
    // buttons.
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });

    for (int index = 0; index < m_table.Count(); ++index) {
        AddLine(index);
    }
    Select(0);
    // With an empty table the current item stays null and no signal comes; this call then disables
    // the four buttons that need a selection.
    UpdateButtons();
}

// The new item goes to the end of the tree, so index must equal the number of rows already there,
// or rows and entries no longer match. The constructor counts up from 0 and OnAdd passes Count() -
// 1.
void CPivdexDialog::AddLine(int index) {
    const ListLine line = m_table.Line(index);
    auto* item = new QTreeWidgetItem(m_list);
    item->setText(0, QString::fromStdString(line.name));
    item->setText(1, line.failed ? QString::fromUtf8(texts::kFailedName)
                                 : QString::fromStdString(line.displayName));
    item->setText(2, QString::fromStdString(line.version));
}

// Gives -1 without a selection; callers test for that before they use the row as a table index.
int CPivdexDialog::Selected() const {
    QTreeWidgetItem* item = m_list->currentItem();
    return item != nullptr ? m_list->indexOfTopLevelItem(item) : -1;
}

// A row out of range, -1 included, clears the selection; OnRemove relies on this once the last
// line is gone.
void CPivdexDialog::Select(int row) {
    if (row >= 0 && row < m_list->topLevelItemCount()) {
        m_list->setCurrentItem(m_list->topLevelItem(row));
    } else {
        m_list->setCurrentItem(nullptr);
    }
}

void CPivdexDialog::UpdateButtons() {
    const int index = Selected();
    const bool selected = index >= 0;
    // The short circuit keeps index -1 away from the table.
    m_properties->setEnabled(selected && m_table.HasProperties(index));
    m_help->setEnabled(selected && !m_table.HelpPage(index).empty());
    m_remove->setEnabled(selected);
    m_test->setEnabled(selected);
}

void CPivdexDialog::Message(const QString& text, bool error) {
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, windowTitle(), text,
                    QMessageBox::Ok, this);
    box.exec();
}

void CPivdexDialog::OnAdd() {
    QFileDialog chooser(this, QString::fromUtf8(texts::kFileDialogCaption));
    chooser.setObjectName("InstallFileDialog");
    // Keeps the chooser a Qt widget, so it can be found as the active modal window under the
    // object name set above.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setDefaultSuffix("ios");
    chooser.setNameFilters(QString::fromUtf8(texts::kFileFilter).split(";;"));
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return;
    }
    const std::string path = chooser.selectedFiles().constFirst().toStdString();
    const std::string fileName = CIoServiceTable::FileName(path);
    bool replacing = false;
    switch (m_table.CheckAdd(fileName)) {
    case AddStep::AlreadyConfigured:
        Message(QString::fromUtf8(texts::kAlreadyConfigured), false);
        return;
    case AddStep::Full:
        Message(QString::fromUtf8(texts::kMaximum), true);
        return;
    case AddStep::AskReplace:
        // Anything but Yes refuses only the overwriting: the branch below still adds an entry. No
        // is the default, so Enter leaves the file alone.
        if (QMessageBox::question(this, windowTitle(), QString::fromUtf8(texts::kReplaceQuestion),
                                  QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No) != QMessageBox::Yes) {
            // The plug-in file already there is configured as it is.
            if (m_table.Append(fileName)) {
                AddLine(m_table.Count() - 1);
                Select(m_table.Count() - 1);
            }
            return;
        }
        replacing = true;
        break;
    case AddStep::Install:
        break;
    }
    const int result = m_table.Install(path, replacing);
    Message(QString::fromUtf8(CIoServiceTable::InstallResultText(result, replacing)),
            result != PIVDEX_INSTALL_DONE);
    if (result == PIVDEX_INSTALL_DONE) {
        // A successful Install has configured the name as the last entry: with three entries
        // before, Count() is now 4 and row 3 is added.
        AddLine(m_table.Count() - 1);
        Select(m_table.Count() - 1);
    }
}

void CPivdexDialog::OnRemove() {
    const int index = Selected();
    if (index < 0) {
        return;
    }
    // The answer decides only about the file; the entry goes either way.
    const bool deleteFile =
        QMessageBox::question(this, windowTitle(), QString::fromUtf8(texts::kRemoveQuestion),
                              QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) == QMessageBox::Yes;
    {
        // The line goes before the entry, with no selection change between.
        const QSignalBlocker quiet(m_list);
        // The tree gives up ownership of a taken item, so it is deleted here. A currentItemChanged
        // signal now would make UpdateButtons ask the table about rows that no longer match its
        // entries.
        delete m_list->takeTopLevelItem(index);
        m_table.Remove(index, deleteFile);
        // Keeps the position where possible: removing row 1 of 3 selects the next entry, now row
        // 1; removing row 2 of 3 gives min(2, 1) = 1; removing the only row gives -1 and clears
        // the selection.
        Select(std::min(index, m_list->topLevelItemCount() - 1));
    }
    // The blocked signals did not reach the buttons, so they are brought up to date by hand.
    UpdateButtons();
}

void CPivdexDialog::OnHelp() {
    const int index = Selected();
    if (index < 0) {
        return;
    }
    const std::string page = m_table.HelpPage(index);
    if (!page.empty() && ShellExecuteFile(page, 0) != kShellSuccess) {
        TraceText("CPivdexDialog::OnHelp: " + page + " not shown\n");
    }
}

void CPivdexDialog::OnProperties() {
    const int index = Selected();
    if (index < 0) {
        return;
    }
    const PivdexDialogHost& host = m_table.Host();
    // A result of 0 means nothing was loaded, so this way out has no unload; after a successful
    // load the one below balances it.
    if (host.loadService(host.context, index) == 0) {
        return;
    }
    (void)host.serviceConfig(ServiceHandle(index), static_cast<QWidget*>(this));
    host.unloadService(host.context, index);
}

void CPivdexDialog::OnTest() {
    const int index = Selected();
    if (index < 0) {
        return;
    }
    const PivdexDialogHost& host = m_table.Host();
    // Loading and unloading take the index, the service calls take the handle with the index in
    // the top byte: index 3 gives 0x03000000.
    const std::uint32_t service = ServiceHandle(index);
    // The override cursor covers the whole application, so it is held in an optional and reset
    // before each message box or dialog, not at the end of the scope.
    std::optional<WaitCursor> wait(std::in_place);
    if (host.loadService(host.context, index) == 0) {
        wait.reset();
        Message(QString::fromUtf8(texts::kCannotLoad), true);
        return;
    }
    // Nonzero means the service did not open. Its state is read at once, while it is still loaded,
    // to add the reason to the message.
    if (host.serviceOpen(service) != 0) {
        QString text = QString::fromUtf8(texts::kCannotStart);
        if (host.serviceState(service) == PIVDEX_STATE_INVALID_CONFIGURATION) {
            text += "\n" + QString::fromUtf8(texts::kInvalidConfiguration);
        }
        wait.reset();
        Message(text, true);
    } else {
        wait.reset();
        CIoServiceDialog test(host, service, this);
        test.exec();
        // Only an opened service is closed, and only after the test dialog has ended and stopped
        // its timers.
        host.serviceClose(service);
    }
    // Both branches arrive here, so a service that failed to open is unloaded too.
    host.unloadService(host.context, index);
}

void CPivdexDialog::accept() {
    if (!m_table.Commit()) {
        // Ends as a cancel: the manager reads the file again and no file goes.
        TraceText("CPivdexDialog::accept: the configuration file was not written\n");
        // The qualified call ends exec with Rejected, which ShowOnThisThread reports as
        // PIVDEX_DIALOG_CANCELLED.
        QDialog::reject();
        return;
    }
    QDialog::accept();
}

} // namespace pivdex_dialogs
