/*
 * Shows calls, log and lines in two switchable areas and paces the engine from a timer. Update
 * hints decide which lists are rebuilt: PagerViewLists or the services deliver the rows, Fill puts
 * them into the list's ViewRowModel, and the selection is noted beforehand because a model reset
 * drops it. Commands and header clicks meet in OnCommand, which flips m_upper or m_lower;
 * visibility, header texts and menu checks all derive from these two. Construction leaves the
 * timer idle, so OnInitialUpdate has to be called before any turns run.
 */
#include "server/app/window/pager_view.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>

#include <algorithm>
#include <map>
#include <utility>

#include "base/profile.h"
#include "base/text.h"
#include "base/version_constants.h"
#include "server/app/configuration.h"
#include "server/app/pager_doc.h"

namespace {

// A header: a static text that reports clicks.
class ClickLabel : public QLabel {
public:
    // The callback must not be empty, as a click calls it unchecked.
    ClickLabel(std::function<void()> clicked, QWidget* parent)
        : QLabel(parent), m_clicked(std::move(clicked)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A press that is dragged off the label and released outside does not count as a click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_clicked();
        }
    }

private:
    std::function<void()> m_clicked;
};

// The built-in German texts.
const std::map<unsigned, const char*> kGermanTexts = {
    {CPagerView::kMessageListHeaderText, " Meldungsliste"},
    {CPagerView::kSendListHeaderText, " Sendeaufträge"},
    {CPagerView::kSendListColumnsText, "Prio\tEmpfänger\tDatum/Uhrzeit\tStatus"},
    {CPagerView::kMessageListColumnsText, "Datum/Uhrzeit\tMeldung\tStatus"},
    {CPagerView::kLogListHeaderText, " Logbuch"},
    {CPagerView::kLinesListHeaderText, " Leitungen"},
    {CPagerView::kLogListColumnsText, "Prio\tEmpfänger/Meldung\tDatum/Uhrzeit\tErgebnis"},
    {CPagerView::kLinesListColumnsText, "Leitung\tStatus"},
};

// The width is the starting one; LayOut later overrides it for one column of each list.
struct ColumnShape {
    Qt::Alignment alignment;
    int width;
};

// The shapes fix the number of columns, and titles are matched to them by position. A translated
// text with too few tabs leaves the last titles empty, and surplus parts are ignored.
QTreeView* MakeList(QWidget* parent, unsigned titles, std::initializer_list<ColumnShape> shapes) {
    const QStringList names = CPagerView::LoadText(titles).split(QLatin1Char('\t'));
    std::vector<ViewRowModel::Column> columns;
    for (const ColumnShape& shape : shapes) {
        const auto index = static_cast<qsizetype>(columns.size());
        columns.push_back(
            {index < names.size() ? names[index] : QString(), shape.alignment, shape.width});
    }
    auto* list = new QTreeView(parent);
    // The list is the model's parent, so the model is deleted with it.
    auto* model = new ViewRowModel(std::move(columns), list);
    list->setModel(model);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    // Otherwise the header would stretch the last column by itself and upset the widths that
    // LayOut computes for another one.
    list->header()->setStretchLastSection(false);
    for (int index = 0; index < model->columnCount(); ++index) {
        list->setColumnWidth(index, model->GetColumns()[static_cast<std::size_t>(index)].width);
    }
    return list;
}

// The cast is unchecked: it holds for lists built by MakeList, and a tree view with another model
// must not be passed in.
ViewRowModel& ModelOf(const QTreeView& list) {
    return *static_cast<ViewRowModel*>(list.model());
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

ViewRowModel::ViewRowModel(std::vector<Column> columns, QObject* parent)
    : QAbstractTableModel(parent), m_columns(std::move(columns)) {}

// The reset makes the view drop its selection and current row, so callers read these before and
// set them again through Fill.
void ViewRowModel::SetRows(std::vector<ViewRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int ViewRowModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children. Returning the count for a valid parent would make the tree view see
    // the whole table again below each row.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ViewRowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant ViewRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) {
        return {};
    }
    const auto column = static_cast<std::size_t>(index.column());
    if (role == Qt::DisplayRole) {
        const std::vector<std::string>& fields =
            m_rows[static_cast<std::size_t>(index.row())].fields;
        // A row may carry fewer fields than there are columns; the missing cells stay blank.
        return column < fields.size() ? Text(fields[column]) : QString();
    }
    // Only the first column's cells are centred. The alignments given to MakeList apply to the
    // titles, through headerData.
    if (role == Qt::TextAlignmentRole && column == 0) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignHCenter | Qt::AlignVCenter));
    }
    return {};
}

QVariant ViewRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(m_columns.size())) {
        return {};
    }
    const Column& column = m_columns[static_cast<std::size_t>(section)];
    if (role == Qt::DisplayRole) {
        return column.title;
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(column.alignment | Qt::AlignVCenter);
    }
    return {};
}

CLogoButton::CLogoButton(std::function<bool()> busy, QWidget* parent)
    : QPushButton(parent), m_busy(std::move(busy)) {}

// The ring sits 3 pixels from the top and right edges. At 96 by 52 its side is 52 - 6 = 46 and its
// left edge 96 - 46 - 3 = 47, which leaves the space to the left and below for the version text.
QImage CLogoButton::MakePicture(int id, QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(192, 192, 192));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(size.width(), size.height()) - 6;
    const QRectF ring(size.width() - side - 3, 3, side, side);
    painter.setPen(QPen(QColor(0, 64, 128), 1));
    painter.setBrush(QColor(224, 232, 240));
    painter.drawEllipse(ring);
    if (id >= kFirstFrame && id <= kLastFrame) {
        // A wave sweeping round: one step of 360 / 35 degrees a frame.
        const int step = id - kFirstFrame;
        // drawArc counts in sixteenths of a degree, so 5760 is a full circle. Step 7 gives 7 *
        // 5760 / 35 = 1152, or 72 degrees. The negative start turns this arc clockwise, the other
        // one runs against it, and after step 34 both carry on smoothly at step 0.
        painter.setPen(QPen(QColor(0, 96, 192), 2));
        painter.drawArc(ring.adjusted(2, 2, -2, -2), -step * 5760 / 35, 90 * 16);
        painter.setPen(QPen(QColor(255, 128, 0), 2));
        painter.drawArc(ring.adjusted(5, 5, -5, -5), step * 5760 / 35, 60 * 16);
    } else {
        painter.setPen(QPen(QColor(0, 96, 192), 2));
        painter.drawLine(ring.center() - QPointF(side / 4.0, 0),
                         ring.center() + QPointF(side / 4.0, 0));
    }
    return image;
}

// The base class is not called, so the picture is the button's whole face, with no push button
// frame or pressed look.
void CLogoButton::paintEvent(QPaintEvent* /*event*/) {
    const bool busy = m_busy && m_busy();
    int id = kIdlePicture;
    if (busy) {
        // Each busy paint advances the picture, whatever caused the paint. The step comes before
        // the drawing: from the initial 142 the first picture shown is 143, and 176 is followed by
        // 142. While idle the frame is kept, so the wave resumes where it stopped.
        m_frame = m_frame >= kLastFrame ? kFirstFrame : m_frame + 1;
        id = m_frame;
    }
    QPainter painter(this);
    painter.drawImage(0, 0, MakePicture(id, size()));
    if (!busy) {
        QFont small = font();
        small.setPointSize(6);
        painter.setFont(small);
        painter.setPen(Qt::black);
        painter.drawText(rect().adjusted(4, 3, -4, -3),
                         Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine,
                         QStringLiteral(MOLTRANE_VERSION_TEXT));
    }
}

// Any value of which other than 1 goes to "ShowList2". The result of the write is dropped, and
// without a configuration no time stamp is taken.
void StoreListChoice(CProfile& settings, CMoltraneConfiguration* configuration, int which,
                     int value) {
    (void)settings.WriteInt("Settings", which == 1 ? "ShowList1" : "ShowList2", value);
    if (configuration != nullptr) {
        configuration->UpdateConfigTimeStamp();
    }
}

// Each number is the sum of that list's fixed columns in the constructor: 40 + 100 + 120 = 260 for
// the send list, 100 + 120 = 220, 40 + 100 + 160 = 300 and 120. Changing a width there means
// changing it here. A list of 600 with a scroll bar of 16 and an edge of 2 leaves 580, hence 320,
// 360, 280 and 460.
ViewStretchWidths ComputeStretchWidths(int listWidth, int scrollBar, int edge) {
    const int width = listWidth - scrollBar - 2 * edge;
    return {width - 260, width - 220, width - 300, width - 120};
}

// Stored choices are not taken on trust: any upper value but kMessageList becomes the send list,
// and any lower value but kLinesList the log.
CPagerView::CPagerView(PagerViewLists& lists, PagerViewServices services, int upperChoice,
                       int lowerChoice, QWidget* parent)
    : QWidget(parent), m_lists(lists), m_services(std::move(services)),
      m_upper(upperChoice == kMessageList ? kMessageList : kSendList),
      m_lower(lowerChoice == kLinesList ? kLinesList : kLogList) {
    m_pUpperHeader = new ClickLabel([this] { (void)OnCommand(kUpperHeader); }, this);
    m_pLowerHeader = new ClickLabel([this] { (void)OnCommand(kLowerHeader); }, this);
    m_pLogo = new CLogoButton(m_services.anyLineBusy, this);
    m_pLogo->setObjectName("logo");
    connect(m_pLogo, &QPushButton::clicked, this, [this] {
        if (m_services.command) {
            m_services.command(kSendCommand);
        }
    });
    m_pSendList = MakeList(
        this, kSendListColumnsText,
        {{Qt::AlignHCenter, 40}, {Qt::AlignLeft, 200}, {Qt::AlignLeft, 100}, {Qt::AlignLeft, 120}});
    m_pMessageList =
        MakeList(this, kMessageListColumnsText,
                 {{Qt::AlignHCenter, 100}, {Qt::AlignLeft, 240}, {Qt::AlignLeft, 120}});
    m_pLogList = MakeList(
        this, kLogListColumnsText,
        {{Qt::AlignHCenter, 40}, {Qt::AlignLeft, 160}, {Qt::AlignLeft, 100}, {Qt::AlignLeft, 160}});
    m_pLinesList =
        MakeList(this, kLinesListColumnsText, {{Qt::AlignHCenter, 240}, {Qt::AlignLeft, 120}});
    // With a state source there are always five windows, even when fewer titles are given; those
    // without one get an empty title.
    if (m_services.statusState) {
        for (int index = 0; index < 5; ++index) {
            const std::string title =
                static_cast<std::size_t>(index) < m_services.statusTitles.size()
                    ? m_services.statusTitles[static_cast<std::size_t>(index)]
                    : std::string();
            m_statusWindows.push_back(new CExtAppWnd(
                CExtAppWnd::kServerId + index, Text(title), m_services.statusState,
                [this](int command) {
                    if (m_services.command) {
                        m_services.command(command);
                    }
                },
                this));
        }
    }
    // Single-shot, so that the next tick is timed from the end of the turns and slow turns cannot
    // pile up ticks.
    m_tick.setSingleShot(true);
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, [this] { OnTimer(); });
    ApplyVisibility();
}

CPagerView::~CPagerView() {
    // The child widgets are deleted later, by the base class, when m_services is already gone, so
    // their destructors must not call back into this view.
    m_tick.stop();
}

void CPagerView::OnInitialUpdate() {
    // The lines hint is not among these, so the lines list stays empty until the first update that
    // carries it.
    OnUpdate(CPagerDoc::kHintActiveCalls | CPagerDoc::kHintDoneCalls);
    ApplyVisibility();
    LayOut();
    m_tick.start();
}

// Hints are bits and may be combined; afterUpdate runs even when none is set.
void CPagerView::OnUpdate(std::uint32_t hints) {
    ApplyVisibility();
    if ((hints & CPagerDoc::kHintLines) != 0) {
        m_pLogo->update();
        RebuildLinesList();
    }
    if ((hints & CPagerDoc::kHintActiveCalls) != 0) {
        // Only the visible upper list is rebuilt. The hidden one goes stale, which is why
        // SwitchUpper rebuilds it before showing it.
        if (m_upper == kSendList) {
            RebuildSendList();
        } else {
            RebuildMessageList();
        }
        m_lists.UpdateMessageVariables();
    }
    if ((hints & CPagerDoc::kHintDoneCalls) != 0) {
        // The log is rebuilt even while hidden, like the lines above, so SwitchLower can show
        // either one without a rebuild.
        RebuildLogList();
    }
    if (m_services.afterUpdate) {
        m_services.afterUpdate();
    }
}

void CPagerView::OnTimer() {
    // The turns may come back here, for instance by a direct call; the flag keeps them from
    // nesting.
    if (m_inTurns) {
        return;
    }
    // After a timeout the timer is already inactive. The stop matters when OnTimer is called
    // directly with a tick still pending.
    m_tick.stop();
    m_inTurns = true;
    // Requests a paint and with it one animation step per tick. Once no line is busy nothing is
    // requested here, and the idle picture comes with a lines update or some other repaint.
    if (m_services.anyLineBusy && m_services.anyLineBusy()) {
        m_pLogo->update();
    }
    if (m_services.runTurns) {
        m_services.runTurns();
    }
    for (CExtAppWnd* window : m_statusWindows) {
        (void)window->UpdateState();
    }
    if (m_services.updateStatusWindows) {
        m_services.updateStatusWindows();
    }
    m_inTurns = false;
    m_tick.start();
}

bool CPagerView::OnCommand(int command) {
    switch (command) {
    case kUpperHeader:
        SwitchUpper();
        return true;
    case kLowerHeader:
        SwitchLower();
        return true;
    case kShowSendList:
    case kShowMessageList:
        // Unlike the header commands, which toggle, these name a list, so choosing the one already
        // shown neither rebuilds nor stores anything.
        if (m_upper != (command == kShowSendList ? kSendList : kMessageList)) {
            SwitchUpper();
        }
        return true;
    case kShowLogList:
    case kShowLinesList:
        if (m_lower != (command == kShowLogList ? kLogList : kLinesList)) {
            SwitchLower();
        }
        return true;
    case kToggleToolBar:
    case kToggleStatusBar:
        // The bars belong to the application. The command counts as handled even when no service
        // takes it.
        if (m_services.command) {
            m_services.command(command);
        }
        return true;
    default:
        return false;
    }
}

bool CPagerView::IsChecked(int command) const {
    switch (command) {
    case kShowSendList:
        return m_upper == kSendList;
    case kShowMessageList:
        return m_upper == kMessageList;
    case kShowLogList:
        return m_lower == kLogList;
    case kShowLinesList:
        return m_lower == kLinesList;
    // This includes the two bar commands, whose state the view does not hold.
    default:
        return false;
    }
}

void CPagerView::SwitchUpper() {
    // The flip comes first, because the store call and ApplyVisibility below work with the new
    // value.
    m_upper = m_upper == kSendList ? kMessageList : kSendList;
    if (m_upper == kSendList) {
        RebuildSendList();
    } else {
        RebuildMessageList();
    }
    if (m_services.storeChoice) {
        m_services.storeChoice(1, m_upper);
    }
    ApplyVisibility();
}

void CPagerView::SwitchLower() {
    m_lower = m_lower == kLogList ? kLinesList : kLogList;
    if (m_services.storeChoice) {
        // Stores the choice's own value, 2 for the log or 4 for the lines, as SwitchUpper stores 1
        // or 8.
        m_services.storeChoice(2, m_lower);
    }
    ApplyVisibility();
}

int CPagerView::GetSelectedRow(const QTreeView& list) {
    const QItemSelectionModel* selection = list.selectionModel();
    if (selection == nullptr) {
        return -1;
    }
    const QModelIndexList rows = selection->selectedRows();
    // The lists allow a single selected row, so the first entry is the only one.
    return rows.isEmpty() ? -1 : rows.front().row();
}

CCountedObjectPtr<CPageCall> CPagerView::GetSelectedCall(const QTreeView& list) const {
    const int row = GetSelectedRow(list);
    const std::vector<ViewRow>& rows = ModelOf(list).GetRows();
    if (row < 0 || row >= static_cast<int>(rows.size())) {
        return {};
    }
    const CCountedObjectPtr<CPageCall>& call = rows[static_cast<std::size_t>(row)].call;
    // A row can still hold a call that is no longer valid; such a call is returned as null. The
    // counted pointer keeps a valid one alive while the caller replaces the rows.
    return call && IsValidPageCall(call.Get()) ? call : CCountedObjectPtr<CPageCall>();
}

void CPagerView::RebuildSendList() {
    // Keeps the call rather than its row number, since the rebuilt list may have it in another
    // place. It has to be fetched before Fill discards the old rows.
    const CCountedObjectPtr<CPageCall> keep = GetSelectedCall(*m_pSendList);
    ViewListContent content = m_lists.BuildSendList(keep.Get());
    Fill(*m_pSendList, std::move(content.rows), content.selected);
}

void CPagerView::RebuildMessageList() {
    const CCountedObjectPtr<CPageCall> keep = GetSelectedCall(*m_pMessageList);
    ViewListContent content = m_lists.BuildMessageList(keep.Get());
    Fill(*m_pMessageList, std::move(content.rows), content.selected);
}

void CPagerView::RebuildLogList() {
    // The log follows its selection by row number. The builder gets the old row and the old row
    // count, both read before Fill changes them.
    const int selected = GetSelectedRow(*m_pLogList);
    const int count = ModelOf(*m_pLogList).rowCount();
    ViewListContent content = m_lists.BuildLogList(selected, count);
    Fill(*m_pLogList, std::move(content.rows), content.selected);
    // Has to follow Fill, because setting the current row can scroll the view itself.
    m_pLogList->scrollToTop();
}

// Passes -1, so a selection in the lines list does not survive a rebuild.
void CPagerView::RebuildLinesList() {
    Fill(*m_pLinesList,
         PagerViewLists::BuildLinesList(m_services.lineTexts ? m_services.lineTexts()
                                                             : std::vector<std::string>()),
         -1);
}

void CPagerView::Fill(QTreeView& list, std::vector<ViewRow> rows, int selected) {
    ViewRowModel& model = ModelOf(list);
    model.SetRows(std::move(rows));
    // A row outside the new list, such as -1, leaves nothing selected after the reset.
    if (selected >= 0 && selected < model.rowCount()) {
        // The Rows flag selects all columns; GetSelectedRow relies on that, as selectedRows
        // reports only fully selected rows.
        list.selectionModel()->setCurrentIndex(model.index(selected, 0),
                                               QItemSelectionModel::ClearAndSelect |
                                                   QItemSelectionModel::Rows);
    }
}

QString CPagerView::LoadText(unsigned id) {
    const std::string text = LoadResourceText(id);
    // An empty text counts as missing and falls back to the built-in one; an id unknown to both
    // gives an empty string.
    if (!text.empty()) {
        return QString::fromStdString(text);
    }
    const auto found = kGermanTexts.find(id);
    return found != kGermanTexts.end() ? QString::fromUtf8(found->second) : QString();
}

QString CPagerView::GetUpperHeaderText() const {
    return LoadText(m_upper == kSendList ? kSendListHeaderText : kMessageListHeaderText);
}

QString CPagerView::GetLowerHeaderText() const {
    return LoadText(m_lower == kLogList ? kLogListHeaderText : kLinesListHeaderText);
}

// The lists of a pair share one rectangle, so exactly one of them may be visible. The header texts
// are loaded anew at each call, whereas the column titles are read once, when the lists are built.
void CPagerView::ApplyVisibility() {
    m_pSendList->setVisible(m_upper == kSendList);
    m_pMessageList->setVisible(m_upper == kMessageList);
    m_pLogList->setVisible(m_lower == kLogList);
    m_pLinesList->setVisible(m_lower == kLinesList);
    m_pUpperHeader->setText(GetUpperHeaderText());
    m_pLowerHeader->setText(GetLowerHeaderText());
}

void CPagerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
}

void CPagerView::LayOut() {
    // Dialog units from the font: 4 horizontal and 8 vertical to a base unit.
    const QFontMetrics metrics(font());
    const int baseX = metrics.averageCharWidth();
    const int baseY = metrics.height();
    // Multiplies before dividing to keep the precision. With baseX 6 and baseY 16, dx(64) is 96
    // and dy(26) is 52.
    const auto dx = [baseX](int units) { return units * baseX / 4; };
    const auto dy = [baseY](int units) { return units * baseY / 8; };
    const int mx = baseX / 2;
    const int my = baseY / 4;
    const int cx = width();
    const int cy = height();

    const QSize logo(dx(64), dy(26));
    m_pLogo->setGeometry(cx - mx - logo.width(), dy(3), logo.width(), logo.height());
    // Depends on the logo's position, so the logo has to be placed first. The header ends mx short
    // of it.
    m_pUpperHeader->setGeometry(dx(4), dy(16), m_pLogo->x() - mx - dx(4), dy(12));
    const int lowerTop = cy / 2 + my;
    m_pLowerHeader->setGeometry(dx(4), lowerTop, cx - mx - dx(4), dy(12));
    // These corners are inclusive, hence the - 1. In a view of 600 by 400 with the base units
    // above, the list runs from (6, 64) to (596, 199), 591 wide.
    const QRect upper(QPoint(dx(4), dy(32)), QPoint(cx - mx - 1, cy / 2 - 1));
    m_pSendList->setGeometry(upper);
    m_pMessageList->setGeometry(upper);
    // bottom() is the header's last pixel row, so + 1 steps past it before the gap: a header at
    // 204 and 24 high ends at 227, and the list starts at 232.
    const QRect lower(QPoint(dx(4), m_pLowerHeader->geometry().bottom() + 1 + my),
                      QPoint(cx - mx - 1, cy - my - 1));
    m_pLogList->setGeometry(lower);
    m_pLinesList->setGeometry(lower);

    // The status row: at the logo's top, from the upper header's left edge.
    for (std::size_t index = 0; index < m_statusWindows.size(); ++index) {
        m_statusWindows[index]->move(dx(4) + static_cast<int>(index) * CExtAppWnd::kSpacing,
                                     m_pLogo->y());
    }

    // The upper width serves all four lists because both rectangles have the same left and right
    // edges.
    const ViewStretchWidths widths =
        ComputeStretchWidths(upper.width(), style()->pixelMetric(QStyle::PM_ScrollBarExtent), 2);
    m_pSendList->setColumnWidth(1, widths.send);
    m_pMessageList->setColumnWidth(1, widths.message);
    m_pLogList->setColumnWidth(1, widths.log);
    // The lines list stretches its first column; in the other three it is the second.
    m_pLinesList->setColumnWidth(0, widths.lines);
}
