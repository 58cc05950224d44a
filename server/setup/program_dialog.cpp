/*
 * Edits a program text and its interval in seconds, and takes them over only when the syntax check
 * passes. The caller sets both values first; the first show copies them into the controls through
 * OnInitDialog, and from then on the controls hold the working state. OnEditScript sends the
 * edit's text through the caller's script editor and back. On OK, accept trims the text, has
 * m_values check it, and either writes both members or moves the caret to the error and stays
 * open.
 */
#include "server/setup/program_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <utility>

#include "base/resource_texts.h"
#include "base/text.h"
#include "script/value_storage.h"
#include "widgets/syntax_colored_edit.h"
#include "widgets/window_placement.h"

namespace {

constexpr const char* kContext = "CSetupProgramDlg";

QString Tr(const char* german) {
    return QCoreApplication::translate(kContext, german);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The item's leading number: "60 (1 Minute)" is 60.
std::int32_t LeadingNumber(const QString& item) {
    return TextToLong(item.toStdString(), 10);
}

} // namespace

CSetupProgramDlg::CSetupProgramDlg(
    CDataValueStorage& values, std::function<void(std::string& text, QWidget* dialog)> editScript,
    QWidget* parent, SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_values(values),
      m_editScript(std::move(editScript)) {
    setWindowTitle(Tr("Zyklusprogramm einrichten"));
    auto* layout = new QVBoxLayout(this);
    auto* programLabel = new QLabel(Tr("&Programm:"), this);
    auto* programRow = new QHBoxLayout;
    m_pEdit = new CSyntaxColoredEdit(this, 1114);
    m_pEdit->setObjectName(QStringLiteral("c1114"));
    m_pEdit->setMinimumSize(460, 220);
    programLabel->setBuddy(m_pEdit);
    auto* edit = new QPushButton(QStringLiteral("..."), this);
    edit->setObjectName(QStringLiteral("c1177"));
    // Push buttons in a QDialog are auto-default, so without this Enter could open the script
    // editor instead of pressing OK.
    edit->setAutoDefault(false);
    programRow->addWidget(m_pEdit, 1);
    programRow->addWidget(edit, 0, Qt::AlignTop);
    layout->addWidget(programLabel);
    layout->addLayout(programRow);

    auto* intervalRow = new QHBoxLayout;
    auto* intervalLabel = new QLabel(Tr("&Zyklische Ausführung:"), this);
    m_pIntervals = new QComboBox(this);
    m_pIntervals->setObjectName(QStringLiteral("c1115"));
    m_pIntervals->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    intervalLabel->setBuddy(m_pIntervals);
    intervalRow->addWidget(intervalLabel);
    intervalRow->addWidget(m_pIntervals);
    intervalRow->addStretch(1);
    layout->addLayout(intervalRow);
    QDialogButtonBox* buttons = MakeButtons(kHelpTopic);
    // The buttons come from MakeButtons and get their texts translated again in this dialog's own
    // context; a name that is not found is skipped.
    for (const char* id : {"IDOK", "IDCANCEL", "c1167"}) {
        if (auto* button = buttons->findChild<QPushButton*>(QString::fromLatin1(id))) {
            button->setText(Tr(button->text().toUtf8().constData()));
        }
    }
    layout->addWidget(buttons);
    connect(edit, &QPushButton::clicked, this, [this] { OnEditScript(); });
}

void CSetupProgramDlg::showEvent(QShowEvent* event) {
    // Fills the controls at the first show; a later show, or one after a direct call of
    // OnInitDialog, keeps what they hold.
    if (!m_bInitialised) {
        OnInitDialog();
    }
    CSetupDialog::showEvent(event);
}

void CSetupProgramDlg::OnInitDialog() {
    m_bInitialised = true;
    // The colouring's rules before the text, so it is coloured as it comes.
    m_pEdit->Initialize();
    m_pEdit->setPlainText(
        QString::fromStdString(m_program).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    m_pIntervals->clear();
    if (ResourceTexts::Instance().Find(kIntervalsText)) {
        FillComboFromResource(m_pIntervals, kIntervalsText, '|');
    } else {
        FillComboFromText(m_pIntervals, kIntervals, '|');
    }
    // The item whose number is the interval; an interval of no item stands
    // as an item of its own, in the order of the numbers.
    int found = -1;
    // The count stands for no larger number met yet. For an interval of 15 the built-in list gives
    // index 5, in front of 20; for 400 nothing is larger and the item goes to the end.
    int insertAt = m_pIntervals->count();
    for (int i = 0; i < m_pIntervals->count(); ++i) {
        const std::int32_t seconds = LeadingNumber(m_pIntervals->itemText(i));
        if (seconds == m_interval) {
            found = i;
            break;
        }
        if (seconds > m_interval && insertAt == m_pIntervals->count()) {
            insertAt = i;
        }
    }
    if (found < 0) {
        m_pIntervals->insertItem(insertAt, QString::number(m_interval));
        found = insertAt;
    }
    m_pIntervals->setCurrentIndex(found);
    // The list's width follows the items it got.
    m_pIntervals->updateGeometry();
    if (layout() != nullptr) {
        layout()->activate();
    }
}

void CSetupProgramDlg::OnEditScript() {
    std::string text = m_pEdit->toPlainText().toStdString();
    // The callback changes the text in place; without one the same text is written back.
    if (m_editScript) {
        m_editScript(text, this);
    }
    m_pEdit->setPlainText(QString::fromStdString(text));
    m_pEdit->setFocus();
    m_pEdit->moveCursor(QTextCursor::End);
}

void CSetupProgramDlg::accept() {
    const std::string text = m_pEdit->toPlainText().toStdString();
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    const std::string program = text.substr(begin, end - begin);
    // Zero means no error. Another value counts bytes in the trimmed program, so begin is added to
    // get back to the edit's text: after two leading line breaks, position 3 is byte 5. A negative
    // value puts the caret at the program's start.
    const std::int32_t position = m_values.CheckSyntax(program, true);
    if (position != 0) {
        // The error text is in "$ERROR"; the caret shows where.
        const std::size_t bytes =
            begin + (position > 0
                         ? std::min<std::size_t>(static_cast<std::size_t>(position), program.size())
                         : 0);
        QTextCursor cursor = m_pEdit->textCursor();
        // QTextCursor counts UTF-16 units, not bytes, so the prefix is decoded and its length
        // taken: an ä before the error is two bytes but one position.
        cursor.setPosition(static_cast<int>(QString::fromStdString(text.substr(0, bytes)).size()));
        m_pEdit->setTextCursor(cursor);
        m_pEdit->setFocus();
        return;
    }
    // Reached only after the check, so a refused OK leaves both members at their earlier values.
    // Line breaks are single LF here, as toPlainText gives them.
    m_program = program;
    m_interval = LeadingNumber(m_pIntervals->currentText());
    CSetupDialog::accept();
}
