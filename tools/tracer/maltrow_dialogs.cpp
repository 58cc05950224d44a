/*
 * Builds four option dialogs from Qt widgets. Each constructor fills its widgets from the
 * arguments and ends with the same OK and Cancel row, and the accessors read the widgets at the
 * moment they are called. The edited values can therefore be read after Cancel too, so a caller
 * has to look at the result of exec() before taking them. The serial data dialog also reacts while
 * open: each click turns its boxes into an index into a table of sample texts.
 */
#include "tools/tracer/maltrow_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/text.h"
#include "tools/tracer/maltrow_view.h"

namespace {

// Call this after the other widgets are added, since the row goes to the end of the layout. The
// two connections make exec() return Accepted for OK and Rejected for Cancel. The dialog is the
// parent and deletes the row.
QDialogButtonBox* AddButtons(QDialog* dialog, QLayout* layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return buttons;
}

} // namespace

CLogToFileDlg::CLogToFileDlg(const std::string& path, bool daily, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Log To File"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Destination"), this);
    auto* inner = new QVBoxLayout(group);
    auto* label = new QLabel(QStringLiteral("&File path:"), group);
    auto* row = new QHBoxLayout;
    m_path = new QLineEdit(QString::fromStdString(path), group);
    m_path->setObjectName(QStringLiteral("path"));
    // The buddy link lets the label's Alt key move the focus to the path field.
    label->setBuddy(m_path);
    auto* browse = new QPushButton(QStringLiteral("&Browse..."), group);
    connect(browse, &QPushButton::clicked, this, &CLogToFileDlg::Browse);
    row->addWidget(m_path, 1);
    row->addWidget(browse);
    inner->addWidget(label);
    inner->addLayout(row);
    m_daily = new QCheckBox(QStringLiteral("Create one file a &day"), group);
    m_daily->setChecked(daily);
    inner->addWidget(m_daily);
    layout->addWidget(group);
    AddButtons(this, layout);
    // The height is taken from sizeHint(), so this has to follow the filling of the layout.
    resize(480, sizeHint().height());
}

// Only picks a name: nothing is created or opened here, and Cancel leaves the path field as it
// was.
void CLogToFileDlg::Browse() {
    QFileDialog dialog(this, QString(), m_path->text(),
                       QStringLiteral("Text Log Files (*.txt);;All Files (*.*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets one, so "trace" comes back as "trace.txt".
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    // An existing log may be chosen again without the picker asking about replacing it.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        m_path->setText(dialog.selectedFiles().front());
    }
}

std::string CLogToFileDlg::Path() const {
    return m_path->text().toStdString();
}

bool CLogToFileDlg::Daily() const {
    return m_daily->isChecked();
}

CSaveTriggerDlg::CSaveTriggerDlg(const std::string& text, bool clear, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Save Trace Trigger"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Trigger"), this);
    auto* inner = new QVBoxLayout(group);
    auto* label = new QLabel(QStringLiteral("&Text:"), group);
    m_text = new QComboBox(group);
    m_text->setEditable(true);
    m_text->setInsertPolicy(QComboBox::InsertAlphabetically);
    // The blank entry is the way to switch the trigger off from the list: CMaltrowDoc::SetTrigger
    // trims it to an empty text.
    m_text->addItems({QStringLiteral(" "), QStringLiteral("<SAVETRACE>")});
    m_text->model()->sort(0);
    // Set after the items are in, because filling an empty combo box selects an entry and puts its
    // text into the edit field.
    m_text->setEditText(QString::fromStdString(text));
    label->setBuddy(m_text);
    inner->addWidget(label);
    inner->addWidget(m_text);
    auto* explanation = new QLabel(
        QStringLiteral("The trace buffer is automatically stored if a line containing the text is "
                       "detected. The file will be named containing the current time stamp.\n"
                       "Clear text to disable this function."),
        group);
    explanation->setWordWrap(true);
    inner->addWidget(explanation);
    m_clear = new QCheckBox(QStringLiteral("&Clear buffer after writing to file"), group);
    m_clear->setChecked(clear);
    inner->addWidget(m_clear);
    layout->addWidget(group);
    AddButtons(this, layout);
    resize(420, sizeHint().height());
}

// Returns the text untrimmed; CMaltrowDoc::SetTrigger removes the outer blanks.
std::string CSaveTriggerDlg::Text() const {
    return m_text->currentText().toStdString();
}

bool CSaveTriggerDlg::Clear() const {
    return m_clear->isChecked();
}

CMarkerDlg::CMarkerDlg(const std::vector<std::string>& markers, bool stop, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Set Marker"));
    auto* layout = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(this);
    // One marker a line, the form that Markers() splits again.
    m_text->setPlainText(QString::fromStdString(JoinText(markers, "\n")));
    layout->addWidget(m_text);
    m_stop = new QCheckBox(QStringLiteral("&Stop display on marker"), this);
    m_stop->setChecked(stop);
    layout->addWidget(m_stop);
    AddButtons(this, layout);
}

// Splits at line feeds, so "A\r\n\r\nB" gives "A" and "B". A line of blanks is not empty and stays
// a marker, which then matches lines containing those blanks.
std::vector<std::string> CMarkerDlg::Markers() const {
    std::string text = m_text->toPlainText().toStdString();
    std::vector<std::string> lines;
    (void)SplitTextByString(text, lines, "\n");
    std::vector<std::string> markers;
    for (std::string& line : lines) {
        // The carriage return goes before the empty test, so a line holding nothing else is
        // dropped as well.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            markers.push_back(std::move(line));
        }
    }
    return markers;
}

bool CMarkerDlg::Stop() const {
    return m_stop->isChecked();
}

CSerDataDlg::CSerDataDlg(const MaltrowOptions& options, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Serial Data Display Setup"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Options"), this);
    auto* inner = new QVBoxLayout(group);
    ascii = new QCheckBox(QStringLiteral("Show &ASCII characters if applicable"), group);
    brackets = new QCheckBox(QStringLiteral("&Hide brackets if applicable"), group);
    control = new QCheckBox(QStringLiteral("Show &control characters by name"), group);
    newLine = new QCheckBox(QStringLiteral("&New line when changing direction"), group);
    ascii->setChecked(options.showAscii);
    brackets->setChecked(options.hideBrackets);
    control->setChecked(options.showCtrlChar);
    newLine->setChecked(options.newLine);
    for (QCheckBox* box : {ascii, brackets, control, newLine}) {
        inner->addWidget(box);
        // clicked comes from the user only, not from setChecked(), so Update() can clear a box
        // without calling itself again.
        connect(box, &QCheckBox::clicked, this, &CSerDataDlg::Update);
    }
    layout->addWidget(group);
    auto* exampleGroup = new QGroupBox(QStringLiteral("Example"), this);
    auto* exampleLayout = new QVBoxLayout(exampleGroup);
    m_example = new QPlainTextEdit(exampleGroup);
    m_example->setReadOnly(true);
    m_example->setFont(QFont(QStringLiteral("Courier New"), 9));
    exampleLayout->addWidget(m_example);
    layout->addWidget(exampleGroup);
    AddButtons(this, layout);
    resize(460, 360);
    // Fills the example for the first time and applies the rule between the ASCII and brackets
    // boxes to the options passed in.
    Update();
}

// Index bit 1 stands for ASCII, 2 for hidden brackets and 4 for control names. Entries 2 and 6 are
// empty because Update() does not allow hidden brackets without ASCII. An index outside 0 to 7
// gives an empty text.
std::string CSerDataDlg::Example(int index, bool withNewLine) {
    static const char* const kExamples[8] = {
        "<41><54><20><45><31><20><56><31><20><51><30><0D>\r\n[0D][0A][4F][4B][0D][0A]",
        "<A><T>< ><E><1>< ><V><1>< ><Q><0><0D>\r\n[0D][0A][O][K][0D][0A]",
        "",
        "AT E1 V1 Q0<0D>\r\n[0D][0A]OK[0D][0A]",
        "<41><54><20><45><31><20><56><31><20><51><30><CR>\r\n[CR][LF][4F][4B][CR][LF]",
        "<A><T>< ><E><1>< ><V><1>< ><Q><0><CR>\r\n[CR][LF][O][K][CR][LF]",
        "",
        "AT E1 V1 Q0<CR>\r\n[CR][LF]OK[CR][LF]",
    };
    std::string text = index >= 0 && index < 8 ? kExamples[index] : "";
    if (!withNewLine) {
        // Only real CR LF pairs are erased; the spelled-out "<0D>" and "[0D][0A]" stay.
        for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) {
            text.erase(at, 2);
        }
    }
    return text;
}

void CSerDataDlg::Update() {
    brackets->setEnabled(ascii->isChecked());
    if (!ascii->isChecked()) {
        // Cleared before the index is computed, so indexes 2 and 6 are not reached. Checking ASCII
        // again enables the box but does not bring the earlier tick back.
        brackets->setChecked(false);
    }
    // Control names and ASCII without hidden brackets give 4 + 0 + 1 = 5, the sample with single
    // characters and "<CR>".
    const int index =
        4 * int(control->isChecked()) + 2 * int(brackets->isChecked()) + int(ascii->isChecked());
    // The edit control shows CR LF as one line break.
    QString text = QString::fromStdString(Example(index, newLine->isChecked()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_example->setPlainText(text);
}

// Writes just these four fields, so the other options in the structure keep their values.
void CSerDataDlg::Apply(MaltrowOptions& options) const {
    options.showAscii = ascii->isChecked();
    options.hideBrackets = brackets->isChecked();
    options.showCtrlChar = control->isChecked();
    options.newLine = newLine->isChecked();
}

QString CSerDataDlg::ExampleText() const {
    return m_example->toPlainText();
}
