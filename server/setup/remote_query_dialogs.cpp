/*
 * Two dialogs for maintaining a list of remote queries, each a code with an announcement text. The
 * list dialog shows one row per query and opens the editor dialog for a new or changed one; every
 * confirmed change goes to m_queries at once, not when the list closes. Rows are sorted by code,
 * so each carries its query's position in the stored list as user data, and the handlers must keep
 * these positions in step with the list. Texts leave the editor with CRLF line ends, are edited
 * with LF and are shown in the list on one line.
 */
#include "server/setup/remote_query_dialogs.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>
#include <vector>

#include "base/text.h"
#include "server/app/configuration.h"

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString T(const char* context, const char* text) {
    return QCoreApplication::translate(context, text);
}

// Continues the search behind the inserted text, so a replacement that contains the pattern ends:
// "\n" to "\r\n" steps over the new "\n". The pattern must not be empty, as an empty one would
// match forever.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string OneLine(std::string text) {
    // Pairs go first so that a CRLF becomes one space: "a\r\nb" gives "a b". The loop then catches
    // single CR or LF characters.
    text = Replace(text, "\r\n", " ");
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return text;
}

} // namespace

std::string MakeRemoteQueryLine(const std::string& code, const std::string& text) {
    return code + "\t" + OneLine(text);
}

CEditRemoteQueryDlg::CEditRemoteQueryDlg(const std::string& code, const std::string& text,
                                         QWidget* parent, SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_code(code), m_text(text) {
    constexpr const char* kContext = "CEditRemoteQueryDlg";
    setWindowTitle(T(kContext, remote_query_texts::kEditTitle));
    auto* group = new QGroupBox(T(kContext, "Ansage"), this);
    m_pCode = new QLineEdit(Q(code), group);
    m_pCode->setObjectName(QStringLiteral("c1142"));
    m_pText = new QPlainTextEdit(group);
    m_pText->setObjectName(QStringLiteral("c1018"));
    m_pText->setPlainText(Q(Replace(text, "\r\n", "\n")));
    auto* codeLabel = new QLabel(T(kContext, "&Code:"), group);
    codeLabel->setBuddy(m_pCode);
    auto* textLabel = new QLabel(T(kContext, "&Text:"), group);
    textLabel->setBuddy(m_pText);
    auto* inner = new QVBoxLayout(group);
    auto* codeRow = new QHBoxLayout;
    codeRow->addWidget(codeLabel);
    codeRow->addWidget(m_pCode, 1);
    inner->addLayout(codeRow);
    inner->addWidget(textLabel);
    inner->addWidget(m_pText, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group, 1);
    layout->addWidget(MakeButtons());
    resize(400, 260);
}

void CEditRemoteQueryDlg::accept() {
    std::string code = m_pCode->text().toStdString();
    TrimText(code);
    // Returning without the base accept() keeps the dialog open, so an empty code never reaches
    // the caller.
    if (code.empty()) {
        ShowMessage(T("CEditRemoteQueryDlg", remote_query_texts::kNoCode));
        m_pCode->setFocus();
        return;
    }
    m_code = code;
    std::string text = m_pText->toPlainText().toStdString();
    // Reduced to LF first and then widened, so that an existing CRLF does not become "\r\r\n". For
    // example "a\r\nb\nc" goes through "a\nb\nc" to "a\r\nb\r\nc".
    text = Replace(Replace(text, "\r\n", "\n"), "\n", "\r\n");
    m_text = text;
    CSetupDialog::accept();
}

namespace {
constexpr const char* kContext = "CSetupRemoteQueryDlg";
} // namespace

CSetupRemoteQueryDlg::CSetupRemoteQueryDlg(CRemoteQueryList& queries, QWidget* parent,
                                           SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_queries(queries) {
    setWindowTitle(T(kContext, remote_query_texts::kListTitle));
    m_pList = new QTreeWidget(this);
    m_pList->setObjectName(QStringLiteral("c1057"));
    m_pList->setColumnCount(2);
    m_pList->setHeaderLabels({T(kContext, "Code"), T(kContext, "Ansage")});
    m_pList->setRootIsDecorated(false);
    // With sorting on, rows move by themselves when they are added or their code changes, so a row
    // number says nothing about the position in the stored list.
    m_pList->setSortingEnabled(true);
    m_pList->sortByColumn(0, Qt::AscendingOrder);
    m_pList->header()->setSortIndicatorShown(false);
    // Keeps the order fixed to ascending codes, since a click on a header cannot choose another
    // column.
    m_pList->header()->setSectionsClickable(false);
    m_pList->setColumnWidth(0, 120);
    auto button = [this](const char* text, const char* name) {
        auto* created = new QPushButton(T(kContext, text), this);
        created->setObjectName(QString::fromLatin1(name));
        // Without this a focused button would take over the default role from the close button.
        created->setAutoDefault(false);
        return created;
    };
    QPushButton* close = button("Schließen", "IDOK");
    close->setDefault(true);
    QPushButton* add = button("&Neu...", "c1021");
    m_pChange = button("Ä&ndern...", "c1027");
    m_pDelete = button("&Löschen", "c1025");
    QPushButton* help = button("&Hilfe", "c1167");
    auto* buttons = new QVBoxLayout;
    for (QPushButton* each : {close, add, m_pChange, m_pDelete, help}) {
        buttons->addWidget(each);
    }
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_pList, 1);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, [this] { accept(); });
    connect(add, &QPushButton::clicked, this, [this] { OnNew(); });
    connect(m_pChange, &QPushButton::clicked, this, [this] { OnChange(); });
    connect(m_pDelete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(help, &QPushButton::clicked, this, [this] {
        if (m_services.showHelp) {
            m_services.showHelp(kHelpTopic);
        }
    });
    connect(m_pList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(m_pList, &QTreeWidget::itemDoubleClicked, this, [this] { OnChange(); });
    // Must come after the change and delete buttons exist, because filling also sets their state.
    Fill();
    resize(520, 300);
}

void CSetupRemoteQueryDlg::Fill() {
    m_pList->clear();
    const std::vector<RemoteQuery> queries = m_queries.GetAll();
    for (std::size_t i = 0; i < queries.size(); ++i) {
        auto* item =
            new QTreeWidgetItem(QStringList{Q(queries[i].code), Q(OneLine(queries[i].text))});
        // The position in the stored list, not the row. With codes "B", "A" stored, the first row
        // shows "A" and holds 1.
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        m_pList->addTopLevelItem(item);
    }
    // The first line of the sorted list.
    if (m_pList->topLevelItemCount() > 0) {
        m_pList->setCurrentItem(m_pList->topLevelItem(0));
    }
    // Needed for an empty list, where no row becomes current and both buttons have to be off.
    UpdateButtons();
}

// Gives the selected query's position in the stored list, or -1 without a selection.
int CSetupRemoteQueryDlg::SelectedIndex() const {
    const QList<QTreeWidgetItem*> selected = m_pList->selectedItems();
    return selected.isEmpty() ? -1 : selected.front()->data(0, Qt::UserRole).toInt();
}

void CSetupRemoteQueryDlg::UpdateButtons() {
    const bool selected = SelectedIndex() >= 0;
    m_pChange->setEnabled(selected);
    m_pDelete->setEnabled(selected);
}

void CSetupRemoteQueryDlg::OnNew() {
    CEditRemoteQueryDlg editor({}, {}, this, m_services);
    if (editor.exec() != QDialog::Accepted) {
        return;
    }
    m_queries.Append(RemoteQuery{editor.GetCode(), editor.GetText()});
    // Relies on Append putting the query last: with three stored before, the new one gets 3. The
    // other rows keep their positions.
    const int index = static_cast<int>(m_queries.GetAll().size()) - 1;
    auto* item =
        new QTreeWidgetItem(QStringList{Q(editor.GetCode()), Q(OneLine(editor.GetText()))});
    item->setData(0, Qt::UserRole, index);
    m_pList->addTopLevelItem(item);
    UpdateButtons();
}

// Also reached by a double click, so the index is checked here and not left to the button state.
// The edit works on a copy of the list, which is written back whole after OK; Cancel leaves the
// stored list as it was.
void CSetupRemoteQueryDlg::OnChange() {
    const int index = SelectedIndex();
    std::vector<RemoteQuery> queries = m_queries.GetAll();
    if (index < 0 || index >= static_cast<int>(queries.size())) {
        return;
    }
    RemoteQuery& query = queries[static_cast<std::size_t>(index)];
    CEditRemoteQueryDlg editor(query.code, query.text, this, m_services);
    if (editor.exec() != QDialog::Accepted) {
        return;
    }
    query.code = editor.GetCode();
    query.text = editor.GetText();
    m_queries.ReplaceAll(queries);
    // Held as a pointer because setting the code below can move the row. Its stored position stays
    // valid, since the query is replaced in place.
    QTreeWidgetItem* item = m_pList->selectedItems().front();
    item->setText(0, Q(editor.GetCode()));
    item->setText(1, Q(OneLine(editor.GetText())));
    m_pList->setCurrentItem(item);
    UpdateButtons();
}

void CSetupRemoteQueryDlg::OnDelete() {
    const int index = SelectedIndex();
    std::vector<RemoteQuery> queries = m_queries.GetAll();
    if (index < 0 || index >= static_cast<int>(queries.size())) {
        return;
    }
    queries.erase(queries.begin() + index);
    m_queries.ReplaceAll(std::move(queries));
    // Deleting the item also takes it out of the tree widget.
    delete m_pList->selectedItems().front();
    // The lines after it carry the next lower index now.
    for (int row = 0; row < m_pList->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = m_pList->topLevelItem(row);
        // Rows stand in code order, so higher positions can be anywhere and each row is looked at.
        // After deleting position 1 of four, 0 stays, 2 becomes 1 and 3 becomes 2; otherwise a
        // later change or delete would hit the wrong query.
        const int held = item->data(0, Qt::UserRole).toInt();
        if (held > index) {
            item->setData(0, Qt::UserRole, held - 1);
        }
    }
    UpdateButtons();
}
