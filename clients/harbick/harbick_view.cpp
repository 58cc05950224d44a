/*
 * Shows the document's model as a tree of groups, a member list, a receiver list and an assignment
 * list, and turns clicks and drags into changes on the server. The list boxes track the mouse
 * themselves, but ask the view what lies under it and hand it the finished drop. A member edit
 * changes the model and the list first, then SendGroupMembers writes the whole group and refreshes
 * its tree node. Fills and programmed selections set m_updating so that the signals they raise
 * don't run the handlers. OnInitialUpdate has to come before the first fill, which needs its
 * pictures.
 */
#include "clients/harbick/harbick_view.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>

#include "clients/harbick/harbick_doc.h"
#include "platform/tick_count.h"

namespace {

// Indexed by receiver type, 0 to 84. The entries are offsets from the first receiver picture; the
// largest is 15, so 4 + 15 = 19 is still inside the 20 pictures.
constexpr int kTypeImages[85] = {
    0, 2, 3, 4, 5, 1, 1, 2, 2, 1, 1, 1, 1,  0, 2, 1, 6, 1, 1, 1, 3,  2, 1,  1,  1,  2,  2, 2, 1,
    2, 2, 1, 2, 2, 2, 7, 2, 8, 1, 2, 2, 2,  1, 9, 2, 2, 2, 2, 2, 2,  2, 11, 10, 12, 13, 2, 2, 2,
    2, 1, 2, 2, 2, 1, 2, 1, 5, 2, 2, 2, 14, 2, 7, 1, 1, 2, 2, 1, 15, 9, 10, 2,  6,  1,  2};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

ColorRef FromQColor(const QColor& color) {
    return MakeColorRef(static_cast<std::uint8_t>(color.red()),
                        static_cast<std::uint8_t>(color.green()),
                        static_cast<std::uint8_t>(color.blue()));
}

QString Format(const char* pattern, const std::string& a) {
    return QString::fromUtf8(pattern).arg(Q(a));
}

// Both values go in with one call: with two chained arg calls a "%2" inside the first value would
// be replaced by the second.
QString Format(const char* pattern, const std::string& a, const std::string& b) {
    return QString::fromUtf8(pattern).arg(Q(a), Q(b));
}

QCursor CursorOf(DragCursor cursor) {
    switch (cursor) {
    case DragCursor::Remove:
        return QCursor(Qt::PointingHandCursor);
    case DragCursor::Move:
        return QCursor(Qt::SizeVerCursor);
    case DragCursor::Add:
        return QCursor(Qt::DragCopyCursor);
    case DragCursor::NotAllowed:
        return QCursor(Qt::ForbiddenCursor);
    case DragCursor::Neutral:
        break;
    }
    return QCursor(Qt::ArrowCursor);
}

} // namespace

// --- CMemberListBox ---

void CMemberListBox::SetInsertMark(int index) {
    m_insertMark = index;
    viewport()->update();
}

// Takes viewport coordinates. A point on no row, such as the space below the last one, gives
// count(), which the callers treat as the end of the list.
int CMemberListBox::TargetIndexAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    return index.isValid() ? index.row() : count();
}

void CMemberListBox::mousePressEvent(QMouseEvent* event) {
    // The base class goes first so the row is selected as usual; the press then just notes the row
    // and place, and the move decides whether it becomes a drag.
    QListWidget::mousePressEvent(event);
    const QModelIndex index = indexAt(event->pos());
    m_dragged = index.isValid() ? index.row() : -1;
    m_dragging = false;
    m_pressed = event->pos();
}

void CMemberListBox::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragged < 0 || m_owner == nullptr || (event->buttons() & Qt::LeftButton) == 0) {
        return;
    }
    // A move shorter than the platform's drag distance is still a click. Once past it m_dragging
    // stays set, so coming back near the start doesn't end the drag.
    if (!m_dragging &&
        (event->pos() - m_pressed).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    m_dragging = true;
    const QPoint global = event->globalPosition().toPoint();
    QWidget* over = m_owner->ListUnder(global);
    // The events keep coming to this list while the button is held, so the list under the pointer
    // is found by global position. Subtracting the viewport's offset turns list coordinates into
    // those indexAt expects.
    SetInsertMark(over == this ? TargetIndexAt(mapFromGlobal(global) - viewport()->pos()) : -1);
    viewport()->setCursor(CursorOf(m_owner->CursorForMemberDrag(over)));
}

void CMemberListBox::mouseReleaseEvent(QMouseEvent* event) {
    QListWidget::mouseReleaseEvent(event);
    // The drag state is copied and cleared before the owner acts, since the drop changes the rows
    // and writes to the server.
    const int dragged = m_dragged;
    const bool dragging = m_dragging;
    m_dragged = -1;
    m_dragging = false;
    SetInsertMark(-1);
    viewport()->unsetCursor();
    if (!dragging || m_owner == nullptr) {
        return;
    }
    const QPoint global = event->globalPosition().toPoint();
    QWidget* over = m_owner->ListUnder(global);
    // A drop in the same list moves the row, one on the receiver list takes it out of the group,
    // and one elsewhere changes nothing.
    if (over == this) {
        (void)m_owner->MoveMember(dragged,
                                  TargetIndexAt(mapFromGlobal(global) - viewport()->pos()));
    } else if (over != nullptr && over == static_cast<QWidget*>(m_owner->Receivers())) {
        (void)m_owner->RemoveMember(dragged);
    }
}

void CMemberListBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_dragged >= 0) {
        // The drag is cancelled.
        m_dragged = -1;
        // With m_dragged at -1 as well, later moves are ignored and the release finds nothing to
        // finish.
        m_dragging = false;
        SetInsertMark(-1);
        viewport()->unsetCursor();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void CMemberListBox::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    if (m_insertMark < 0) {
        return;
    }
    // The mark lies on the top edge of the row it stands before, or just below the last row when
    // it equals count(). In an empty list it stays at 0.
    int y = 0;
    if (m_insertMark < count()) {
        y = visualItemRect(item(m_insertMark)).top();
    } else if (count() > 0) {
        y = visualItemRect(item(count() - 1)).bottom() + 1;
    }
    QPainter painter(viewport());
    // Drawn by inverting, as the band of a drag list is.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    // The band is 4 pixels high around the edge: for y = 40 it covers 38 to 41. XOR with white
    // inverts what the base class has painted, so that painting must come first.
    painter.fillRect(QRect(0, y - 2, viewport()->width(), 4), Qt::white);
}

// --- CReceiverListBox ---

void CReceiverListBox::mousePressEvent(QMouseEvent* event) {
    QListWidget::mousePressEvent(event);
    const QModelIndex index = indexAt(event->pos());
    // Row numbers here follow the sorted list and not the model, so the drop passes on the
    // receiver's name instead.
    m_dragged = index.isValid() ? index.row() : -1;
    m_dragging = false;
    m_pressed = event->pos();
}

void CReceiverListBox::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragged < 0 || m_owner == nullptr || (event->buttons() & Qt::LeftButton) == 0) {
        return;
    }
    if (!m_dragging &&
        (event->pos() - m_pressed).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    m_dragging = true;
    const QPoint global = event->globalPosition().toPoint();
    QWidget* over = m_owner->ListUnder(global);
    const std::string name = item(m_dragged)->text().toStdString();
    const DragCursor cursor = m_owner->CursorForReceiverDrag(name, over);
    CMemberListBox* members = m_owner->Members();
    // The insert mark is drawn in the other list, and just while a drop would add the receiver.
    // The release takes its position from this mark.
    members->SetInsertMark(
        cursor == DragCursor::Add
            ? members->TargetIndexAt(members->mapFromGlobal(global) - members->viewport()->pos())
            : -1);
    viewport()->setCursor(CursorOf(cursor));
}

void CReceiverListBox::mouseReleaseEvent(QMouseEvent* event) {
    QListWidget::mouseReleaseEvent(event);
    const int dragged = m_dragged;
    const bool dragging = m_dragging;
    m_dragged = -1;
    m_dragging = false;
    viewport()->unsetCursor();
    if (m_owner == nullptr) {
        return;
    }
    CMemberListBox* members = m_owner->Members();
    // Read before it is cleared, as it holds the drop position from the last move. Clearing comes
    // ahead of the next return, so no band is left behind when there was no drag.
    const int mark = members->GetInsertMark();
    members->SetInsertMark(-1);
    if (!dragging || dragged < 0) {
        return;
    }
    // The pointer is looked up again, since the drop counts where the button is released. A mark
    // at the end becomes -1, AddReceiver's sign for appending.
    if (m_owner->ListUnder(event->globalPosition().toPoint()) == members) {
        (void)m_owner->AddReceiver(item(dragged)->text().toStdString(),
                                   mark >= members->count() ? -1 : mark);
    }
}

void CReceiverListBox::keyPressEvent(QKeyEvent* event) {
    // The owner is needed here because the mark to be removed sits in its member list.
    if (event->key() == Qt::Key_Escape && m_dragged >= 0 && m_owner != nullptr) {
        m_dragged = -1;
        m_dragging = false;
        m_owner->Members()->SetInsertMark(-1);
        viewport()->unsetCursor();
        return;
    }
    QListWidget::keyPressEvent(event);
}

// --- CHarbickView ---

CHarbickView::CHarbickView(CHarbickDoc& doc, QWidget* parent)
    : QWidget(parent), m_doc(doc), m_status(new CLabel(this)), m_tree(new QTreeWidget(this)),
      m_members(new CMemberListBox(this)), m_receivers(new CReceiverListBox(this)),
      m_assignments(new QListWidget(this)), m_lastGroupEdit(new QLineEdit(this)),
      m_typeEdit(new QLineEdit(this)), m_numberEdit(new QLineEdit(this)) {
    // The widgets are children of the view, so Qt deletes them with it; the grid just places them.
    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(24);
    grid->addWidget(new QLabel(QString::fromUtf8("Gruppen und aktive Mitglieder"), this), 0, 0);
    grid->addWidget(m_tree, 1, 0, 5, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("Alle Mitglieder der gewählten Gruppe"), this), 0,
                    1);
    grid->addWidget(m_members, 1, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("Letzte zu alarmierende Gruppe"), this), 2, 1);
    grid->addWidget(m_lastGroupEdit, 3, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("Alle verfügbare Mitglieder"), this), 4, 1);
    grid->addWidget(m_receivers, 5, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("Zuordnung des gewählten Empfängers"), this), 0,
                    2);
    grid->addWidget(m_assignments, 1, 2);
    grid->addWidget(new QLabel(QString::fromUtf8("Typ und Nummer"), this), 2, 2);
    grid->addWidget(m_typeEdit, 3, 2);
    grid->addWidget(m_numberEdit, 4, 2, Qt::AlignTop);
    grid->addWidget(m_status, 6, 0, 1, 3);
    m_tree->setHeaderHidden(true);
    for (QLineEdit* edit : {m_lastGroupEdit, m_typeEdit, m_numberEdit}) {
        edit->setReadOnly(true);
    }
    // Sorting makes row numbers differ from model indices, so items of these two lists are matched
    // to the model by name. The member list stays unsorted because its rows stand for the alerting
    // order.
    m_receivers->setSortingEnabled(true);
    m_assignments->setSortingEnabled(true);
    m_status->setMinimumHeight(22);
    m_members->SetOwner(this);
    m_receivers->SetOwner(this);

    // The guard is tested when the signal arrives, since fills and programmed selections raise the
    // same signals as the user does.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] {
        if (!m_updating) {
            OnTreeSelected();
        }
    });
    connect(m_members, &QListWidget::currentRowChanged, this, [this] {
        if (!m_updating) {
            OnMemberSelected();
        }
    });
    // A click on a check box can change an item that isn't the current one. It is made current
    // with the guard set, so that OnReceiverSelected, which reads the current item, runs once and
    // on the right one.
    connect(m_receivers, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!m_updating) {
            m_updating = true;
            m_receivers->setCurrentItem(item);
            m_updating = false;
            OnReceiverSelected();
        }
    });
    connect(m_receivers, &QListWidget::currentRowChanged, this, [this] {
        if (!m_updating) {
            OnReceiverSelected();
        }
    });
    connect(&m_timer, &QTimer::timeout, this, [this] { CheckTimer(); });
}

CHarbickView::~CHarbickView() {
    m_timer.stop();
}

// A number outside the list falls back to the first picture. Before OnInitialUpdate there are no
// pictures, and the result is a null pixmap.
QPixmap CHarbickView::Image(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_images.size()) {
        return m_images.empty() ? QPixmap() : m_images[0];
    }
    return m_images[static_cast<std::size_t>(index)];
}

// The first four pictures are for groups, hence the 4. Type 1 has the entry 2 and gets picture 6;
// a type outside 0 to 84 gets picture 4.
int CHarbickView::ReceiverImage(int type) {
    return 4 + (type >= 0 && type <= 84 ? kTypeImages[type] : 0);
}

// Group types are 0 or below: 0 gives picture 0 and -3 gives picture 3, the last one drawn for
// groups.
int CHarbickView::GroupImage(int type) {
    return -type;
}

void CHarbickView::OnInitialUpdate() {
    m_listFont = QFont("Arial", 10);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{m_tree, m_members, m_receivers, m_assignments, m_status}) {
        widget->setFont(m_listFont);
    }
    // The image list: 20 pictures of 16 pixels, one colour each.
    m_images.clear();
    for (int i = 0; i < 20; ++i) {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // Steps of 37 degrees keep neighbours apart in hue and wrap at 360: picture 10 gets 370 -
        // 360 = 10. The first four, for groups, are darker and drawn as rectangles; the rest are
        // round.
        painter.setBrush(QColor::fromHsv((i * 37) % 360, 160, i < 4 ? 160 : 220));
        painter.setPen(Qt::darkGray);
        if (i < 4) {
            painter.drawRect(1, 3, 13, 10);
        } else {
            painter.drawEllipse(2, 2, 11, 11);
        }
        m_images.push_back(pixmap);
    }
    m_tree->setIndentation(m_tree->indentation() * 3 / 2);
    m_tree->setIconSize(QSize(16, 16));
    m_tree->setStyleSheet("QTreeView::item { padding-top: 1px; padding-bottom: 1px; }");
    // The timer fires far more often than the server is asked; CheckTimer returns at once until
    // this tick is reached.
    m_nextCheck = platform::GetTickCount() + kTimerMs;
    // A short check of the process clock, so a test that moves it sees
    // the 10 seconds pass.
    m_timer.start(200);
}

void CHarbickView::CheckTimer() {
    // The signed difference holds when the tick count wraps: with m_nextCheck at 0x10 and the
    // clock at 0xFFFFFFF0 it is -32, still to come, where a plain comparison would call it due.
    if (static_cast<std::int32_t>(platform::GetTickCount() - m_nextCheck) < 0) {
        return;
    }
    // Stopped because the check can reload and bring up the login dialog, during which more
    // timeouts would come in. The next due time counts from the end of the check, so a slow server
    // isn't asked again at once.
    m_timer.stop();
    m_doc.CheckLastChange(true);
    m_nextCheck = platform::GetTickCount() + kTimerMs;
    m_timer.start(200);
}

void CHarbickView::OnUpdate(int hint) {
    if (hint == CHarbickDoc::kHintAll) {
        RebuildAll();
    } else if (hint == CHarbickDoc::kHintStatus) {
        UpdateStatusLine();
    }
    // The lines painted between the lists depend on rows that may have moved, so the view itself
    // is repainted too.
    update();
}

// The members are the source and the widgets the copy: code that changes m_lastGroup, m_typeName,
// m_number or m_statusText has to call this to show it.
void CHarbickView::ShowFields() {
    m_lastGroupEdit->setText(Q(m_lastGroup));
    m_typeEdit->setText(Q(m_typeName));
    m_numberEdit->setText(Q(m_number));
    m_status->setText(Q(m_statusText));
}

QTreeWidgetItem* CHarbickView::FindGroupItem(const std::string& group) const {
    // Top-level items are the groups. The receivers below them aren't searched, so one that shares
    // a group's name can't be taken for it.
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        if (m_tree->topLevelItem(i)->text(0).toStdString() == group) {
            return m_tree->topLevelItem(i);
        }
    }
    return nullptr;
}

void CHarbickView::RebuildAll() {
    // Clearing the widgets raises selection signals, whose handlers would work on half-emptied
    // lists.
    m_updating = true;
    m_tree->setCurrentItem(nullptr);
    m_tree->clear();
    m_members->clear();
    m_receivers->clear();
    m_assignments->clear();
    // No group is current after a rebuild, so member edits are refused until one is chosen again.
    m_currentGroup.clear();
    m_typeName.clear();
    m_number.clear();
    m_lastGroup.clear();
    ShowFields();
    const harbick::CReceiverArray& model = m_doc.GetModel();
    for (const harbick::CGroup& group : model.m_groups) {
        // The filters limit what is shown; the model keeps the groups and receivers they hide.
        if (!m_doc.MatchesGroupFilter(group.name)) {
            continue;
        }
        auto* item = new QTreeWidgetItem(m_tree, QStringList(Q(group.name)));
        item->setIcon(0, QIcon(Image(GroupImage(group.type))));
        FillGroupNode(item, group.name);
    }
    for (const harbick::CReceiver& receiver : model) {
        if (!m_doc.MatchesReceiverFilter(receiver.name)) {
            continue;
        }
        auto* item = new QListWidgetItem(Q(receiver.name));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The check is taken from the model, so a later selection finds no difference between them
        // and sends nothing.
        item->setCheckState(receiver.active != 0 ? Qt::Checked : Qt::Unchecked);
        m_receivers->addItem(item);
    }
    m_updating = false;
    UpdateStatusLine();
}

void CHarbickView::FillGroupNode(QTreeWidgetItem* item, const std::string& group) {
    // A null item means the caller has just the name. A group hidden by the filter has no node,
    // and then there is nothing to fill.
    if (item == nullptr) {
        item = FindGroupItem(group);
        if (item == nullptr) {
            return;
        }
    }
    // The earlier value is put back at the end, not false: RebuildAll calls this with the guard
    // set and needs it to stay set for the next group.
    const bool updating = m_updating;
    m_updating = true;
    // takeChildren hands the items over to the caller, so they have to be deleted here.
    qDeleteAll(item->takeChildren());
    const harbick::CReceiverArray& model = m_doc.GetModel();
    const int index = model.FindGroup(group);
    if (index >= 0) {
        for (const int member : model.m_groups[static_cast<std::size_t>(index)].members) {
            const harbick::CReceiver& receiver = model[static_cast<std::size_t>(member)];
            // The tree shows just the active members, in alerting order; the member list shows the
            // inactive ones too.
            if (receiver.active != 0) {
                auto* child = new QTreeWidgetItem(item, QStringList(Q(receiver.name)));
                child->setIcon(0, QIcon(Image(ReceiverImage(receiver.type))));
            }
        }
    }
    item->setExpanded(true);
    m_updating = updating;
    UpdateStatusLine();
}

void CHarbickView::UpdateStatusLine() {
    const harbick::CReceiverArray& model = m_doc.GetModel();
    std::string empty;
    bool warning = false;
    for (const harbick::CGroup& group : model.m_groups) {
        if (!m_doc.MatchesGroupFilter(group.name)) {
            continue;
        }
        // A group without members counts as well, since any_of over nothing is false. Its last
        // group isn't considered. The search ends at the first such group, the one the text names.
        const bool anyActive = std::any_of(group.members.begin(), group.members.end(), [&](int m) {
            return model[static_cast<std::size_t>(m)].active != 0;
        });
        if (!anyActive) {
            empty = group.name;
            warning = true;
            break;
        }
    }
    const QPalette palette = QApplication::palette();
    // The order of the branches ranks the messages: a server problem, then a shown group with
    // nobody active, then a newer state on the server, and last the plain stamp.
    if (!m_doc.GetServerProblem().empty()) {
        // A server we could not read or change is no configuration to show.
        m_statusText = m_doc.GetServerProblem();
        m_status->SetTextColor(MakeColorRef(255, 255, 255)).SetBkColor(MakeColorRef(255, 32, 32));
    } else if (warning) {
        m_statusText = Format("Achtung - Die Gruppe \"%1\" hat keine aktiven Mitglieder !", empty)
                           .toStdString();
        m_status->SetTextColor(MakeColorRef(255, 255, 255)).SetBkColor(MakeColorRef(255, 32, 32));
    } else if (m_doc.GetNewestStamp() != m_doc.GetLoadedStamp()) {
        m_statusText = Format("Stand der Konfiguration vom: %1, Letzte Änderung: %2",
                              m_doc.GetLoadedStamp(), m_doc.GetNewestStamp())
                           .toStdString();
        m_status->SetTextColor(FromQColor(palette.color(QPalette::HighlightedText)))
            .SetBkColor(FromQColor(palette.color(QPalette::Highlight)));
    } else {
        m_statusText =
            Format("Letzte Änderung der Konfiguration: %1", m_doc.GetNewestStamp()).toStdString();
        m_status->SetTextColor(FromQColor(palette.color(QPalette::WindowText)))
            .SetBkColor(FromQColor(palette.color(QPalette::Button)));
    }
    ShowFields();
}

// Borrows the server problem, which ranks first in UpdateStatusLine, to show one text. It is
// emptied again so that later updates don't repeat it.
void CHarbickView::ReportFailure(const std::string& what) {
    m_doc.SetServerProblem(what);
    UpdateStatusLine();
    m_doc.SetServerProblem({});
}

void CHarbickView::OnTreeSelected() {
    QTreeWidgetItem* item = m_tree->currentItem();
    if (item == nullptr) {
        return;
    }
    // A child item is a receiver and its parent the group. The member list is filled first,
    // because SelectReceiverInLists looks for the receiver's row in it.
    if (item->parent() != nullptr) {
        m_currentGroup = item->parent()->text(0).toStdString();
        ShowGroupMembers(m_currentGroup);
        const std::string name = item->text(0).toStdString();
        SelectReceiverInLists(name);
        ShowReceiverDetails(name);
    } else {
        m_currentGroup = item->text(0).toStdString();
        ShowGroupMembers(m_currentGroup);
    }
    update();
}

// Fills the list in the order of the model's members, so row n is members[n]. RemoveMember and
// MoveMember use the row as that index and depend on it. An empty or unknown group leaves the list
// and the last group blank.
void CHarbickView::ShowGroupMembers(const std::string& group) {
    const bool updating = m_updating;
    m_updating = true;
    m_members->clear();
    m_lastGroup.clear();
    if (!group.empty()) {
        const harbick::CReceiverArray& model = m_doc.GetModel();
        const int index = model.FindGroup(group);
        if (index >= 0) {
            const harbick::CGroup& entry = model.m_groups[static_cast<std::size_t>(index)];
            for (const int member : entry.members) {
                m_members->addItem(Q(model[static_cast<std::size_t>(member)].name));
            }
            if (entry.lastGroup >= 0) {
                m_lastGroup = model.m_groups[static_cast<std::size_t>(entry.lastGroup)].name;
            }
        }
    }
    m_updating = updating;
    ShowFields();
}

// An unknown name leaves type and number blank. The assignments come from the whole model, so
// groups hidden by the filter are listed too.
void CHarbickView::ShowReceiverDetails(const std::string& receiver) {
    const harbick::CReceiverArray& model = m_doc.GetModel();
    const int index = model.FindReceiver(receiver);
    m_typeName.clear();
    m_number.clear();
    if (index >= 0) {
        const harbick::CReceiver& entry = model[static_cast<std::size_t>(index)];
        m_typeName = m_doc.GetClient().GetTypeName(entry.type);
        m_number = entry.number;
    }
    ShowFields();
    m_assignments->clear();
    for (const harbick::CGroup& group : model.m_groups) {
        if (model.GroupContainsReceiver(receiver, group.name)) {
            m_assignments->addItem(Q(group.name));
        }
    }
}

// The guard is set because selecting in one list would set off its handler, which would select
// again. A list without the name ends up with no current row and no selection, so it doesn't go on
// showing another receiver.
void CHarbickView::SelectReceiverInLists(const std::string& name) {
    const bool updating = m_updating;
    m_updating = true;
    for (QListWidget* list : std::initializer_list<QListWidget*>{m_members, m_receivers}) {
        const QList<QListWidgetItem*> found = list->findItems(Q(name), Qt::MatchExactly);
        list->setCurrentItem(found.isEmpty() ? nullptr : found.front());
        if (found.isEmpty()) {
            list->clearSelection();
        }
    }
    m_updating = updating;
}

void CHarbickView::OnMemberSelected() {
    QListWidgetItem* item = m_members->currentItem();
    // The guard inside SelectReceiverInLists also keeps OnReceiverSelected from running, so
    // choosing a member sends nothing to the server.
    if (item != nullptr && m_syncSelection) {
        SelectReceiverInLists(item->text().toStdString());
    }
    update();
}

// Serves both a new selection and a click on the check box. Comparing the check with the model's
// state tells them apart: if they agree there is nothing to send, and just the details are shown.
void CHarbickView::OnReceiverSelected() {
    QListWidgetItem* item = m_receivers->currentItem();
    if (item == nullptr) {
        return;
    }
    const std::string name = item->text().toStdString();
    const bool checked = item->checkState() == Qt::Checked;
    harbick::CReceiverArray& model = m_doc.GetModel();
    const int index = model.FindReceiver(name);
    if (index < 0) {
        return;
    }
    harbick::CReceiver& receiver = model[static_cast<std::size_t>(index)];
    if ((receiver.active != 0) != checked) {
        CMoltraneClient& client = m_doc.GetClient();
        if (!client.SetTargetActive(name, checked) &&
            client.GetFailure() == CMoltraneClient::Failure::Unsendable) {
            // The server would split the name: the check goes back.
            m_updating = true;
            item->setCheckState(receiver.active != 0 ? Qt::Checked : Qt::Unchecked);
            m_updating = false;
            ReportFailure("\"" + name + "\" kann von hier aus nicht geändert werden");
            return;
        }
        // Takes in the stamp of the change just sent. With false it doesn't reload, which would
        // replace the model under the receiver reference still used below.
        m_doc.CheckLastChange(false);
        receiver.active = checked ? 1 : 0;
        // The receiver can be in several groups, and its child item comes or goes in each of them
        // that has a node. FillGroupNode also works out the status line again, as a group may have
        // lost its last active member.
        for (const harbick::CGroup& group : model.m_groups) {
            if (model.GroupContainsReceiver(name, group.name)) {
                FillGroupNode(nullptr, group.name);
            }
        }
    }
    ShowReceiverDetails(name);
    SelectReceiverInLists(name);
    update();
}

// Goes through the receiver list and not the model, so receivers hidden by the filter keep their
// state.
void CHarbickView::OnDeactivateAll() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (int i = 0; i < m_receivers->count(); ++i) {
        QListWidgetItem* item = m_receivers->item(i);
        // The guard silences the signals of the check and the selection; the direct call then
        // handles the item once. For a receiver already inactive in the model nothing is sent.
        m_updating = true;
        item->setCheckState(Qt::Unchecked);
        m_receivers->setCurrentItem(item);
        m_updating = false;
        OnReceiverSelected();
    }
    if (m_receivers->count() > 0) {
        m_receivers->setCurrentRow(0);
    }
    QApplication::restoreOverrideCursor();
}

void CHarbickView::SendGroupMembers(const std::string& group) {
    // The server gets the whole list, not the single change. GetMemberNames puts the last group at
    // its end, so that goes along with the members.
    const std::string members = m_doc.GetModel().GetMemberNames(group);
    // An empty list too: the server then holds the group empty as we do.
    CMoltraneClient& client = m_doc.GetClient();
    if (client.WriteGroupMembers(group, members)) {
        m_doc.CheckLastChange(false);
    } else if (client.GetFailure() == CMoltraneClient::Failure::Unsendable) {
        ReportFailure("\"" + group + "\" kann von hier aus nicht geändert werden");
    }
    FillGroupNode(nullptr, group);
}

bool CHarbickView::RemoveMember(int index) {
    harbick::CReceiverArray& model = m_doc.GetModel();
    const int group = model.FindGroup(m_currentGroup);
    // The row is used as an index into both the widget and the model, so it is checked against
    // both before either is changed.
    if (group < 0 || index < 0 || index >= m_members->count()) {
        return false;
    }
    std::vector<int>& members = model.m_groups[static_cast<std::size_t>(group)].members;
    if (static_cast<std::size_t>(index) >= members.size()) {
        return false;
    }
    members.erase(members.begin() + index);
    m_updating = true;
    // takeItem releases the item without deleting it, so the delete belongs here.
    delete m_members->takeItem(index);
    m_updating = false;
    SendGroupMembers(m_currentGroup);
    return true;
}

bool CHarbickView::MoveMember(int from, int target) {
    harbick::CReceiverArray& model = m_doc.GetModel();
    const int group = model.FindGroup(m_currentGroup);
    if (group < 0 || from < 0 || from >= m_members->count()) {
        return false;
    }
    // target is a gap between rows, 0 to count(). Gap from lies before the dragged row and gap
    // from + 1 behind it, so both would leave the order as it is and nothing is sent.
    target = std::clamp(target, 0, m_members->count());
    if (target == from || target == from + 1) {
        return false;
    }
    std::vector<int>& members = model.m_groups[static_cast<std::size_t>(group)].members;
    // Taking the row out closes up those behind it. In A B C D, moving A from 0 to gap 3 gives to
    // = 2: B C D remain, A goes in at 2, and the order is B C A D.
    const int to = target > from ? target - 1 : target;
    const int moved = members[static_cast<std::size_t>(from)];
    members.erase(members.begin() + from);
    members.insert(members.begin() + to, moved);
    // The same step with the same indices on the widget keeps its rows in line with members.
    m_updating = true;
    QListWidgetItem* item = m_members->takeItem(from);
    m_members->insertItem(to, item);
    m_members->setCurrentItem(item);
    m_updating = false;
    SendGroupMembers(m_currentGroup);
    return true;
}

bool CHarbickView::AddReceiver(const std::string& name, int at) {
    harbick::CReceiverArray& model = m_doc.GetModel();
    const int group = model.FindGroup(m_currentGroup);
    const int receiver = model.FindReceiver(name);
    // A receiver can be added to a group just once. Without a chosen group, or with an unknown
    // name, nothing changes either.
    if (group < 0 || receiver < 0 || model.GroupContainsReceiver(name, m_currentGroup)) {
        return false;
    }
    std::vector<int>& members = model.m_groups[static_cast<std::size_t>(group)].members;
    m_updating = true;
    // -1 and a position at or past the end both append. Otherwise the receiver goes before the row
    // now at that position: with two members, 1 puts it between them.
    if (at < 0 || at >= static_cast<int>(members.size())) {
        members.push_back(receiver);
        m_members->addItem(Q(name));
    } else {
        members.insert(members.begin() + at, receiver);
        m_members->insertItem(at, Q(name));
    }
    m_updating = false;
    SendGroupMembers(m_currentGroup);
    return true;
}

// Goes by the lists' rectangles and a screen position, because during a drag the mouse events go
// to the list where the button was pressed.
QWidget* CHarbickView::ListUnder(const QPoint& globalPoint) const {
    for (QListWidget* list : std::initializer_list<QListWidget*>{m_members, m_receivers}) {
        if (list->rect().contains(list->mapFromGlobal(globalPoint))) {
            return list;
        }
    }
    return nullptr;
}

// Matches what the member list does on release at the same place, so a change to the drop rules
// has to be made in both.
DragCursor CHarbickView::CursorForMemberDrag(const QWidget* over) const {
    if (m_currentGroup.empty()) {
        return DragCursor::Neutral;
    }
    if (over == m_receivers) {
        return DragCursor::Remove;
    }
    if (over == m_members) {
        return DragCursor::Move;
    }
    return DragCursor::Neutral;
}

DragCursor CHarbickView::CursorForReceiverDrag(const std::string& receiver,
                                               const QWidget* over) const {
    // The answer also steers the insert mark, which CReceiverListBox shows just for Add. The tests
    // are those AddReceiver makes, so the cursor tells of a refusal before the drop.
    if (m_currentGroup.empty()) {
        return DragCursor::NotAllowed;
    }
    if (over == m_members) {
        return m_doc.GetModel().GroupContainsReceiver(receiver, m_currentGroup)
                   ? DragCursor::NotAllowed
                   : DragCursor::Add;
    }
    return DragCursor::Neutral;
}

// Joins the chosen group's tree row to the member list, and the chosen member's row to the
// assignments, by two lines each from the row's edges to the box's corners. They show in the gaps
// between the child widgets, which are painted over the view.
void CHarbickView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    QTreeWidgetItem* item = m_tree->currentItem();
    // With a receiver chosen in the tree the lines start from its group; with nothing chosen
    // there, from the node of the current group if it has one.
    if (item != nullptr && item->parent() != nullptr) {
        item = item->parent();
    }
    if (item == nullptr && !m_currentGroup.empty()) {
        item = FindGroupItem(m_currentGroup);
    }
    if (item != nullptr) {
        const QRect rect = m_tree->visualItemRect(item);
        // visualItemRect counts from the tree's viewport, the lines from the view. With the
        // viewport at y = 40 and a row from 16 to 31 they start at 56 and 71.
        const QPoint origin = m_tree->viewport()->mapTo(this, QPoint(0, 0));
        const int right = m_tree->geometry().right();
        const QRect members = m_members->geometry();
        painter.drawLine(right, origin.y() + rect.top(), members.left(), members.top());
        painter.drawLine(right, origin.y() + rect.bottom(), members.left(), members.bottom());
    }
    QListWidgetItem* member = m_members->currentItem();
    // A current row that isn't selected gets no lines.
    if (member != nullptr && member->isSelected()) {
        const QRect rect = m_members->visualItemRect(member);
        const QPoint origin = m_members->viewport()->mapTo(this, QPoint(0, 0));
        const int right = m_members->geometry().right();
        const QRect list = m_assignments->geometry();
        painter.drawLine(right, origin.y() + rect.top(), list.left(), list.top());
        painter.drawLine(right, origin.y() + rect.bottom(), list.left(), list.bottom());
    }
}
