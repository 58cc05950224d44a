// The main window's central form: the upper area shows the send list or the
// message list, the lower the log list or the lines list, each under a
// clickable header; the logo button in the top right corner. It drives the
// engine with a single-shot 100 ms tick that is started again only after
// its turns, so a tick never arrives while they run. What it asks of the
// application comes through PagerViewServices.
//
// Everything here runs on the GUI thread, which is the engine's thread.
#pragma once

#include <QAbstractTableModel>
#include <QImage>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/app/window/ext_app_wnd.h"
#include "server/app/window/view_lists.h"

class CMoltraneConfiguration;
class CProfile;
class QLabel;
class QTreeView;

// A list's rows as a table model: the view asks only for what it shows,
// so a rebuild costs the rows, not a widget item for each.
class ViewRowModel : public QAbstractTableModel {
public:
    struct Column {
        QString title;
        Qt::Alignment alignment;
        int width;
    };

    ViewRowModel(std::vector<Column> columns, QObject* parent);

    void SetRows(std::vector<ViewRow> rows);
    [[nodiscard]] const std::vector<ViewRow>& GetRows() const { return m_rows; }
    [[nodiscard]] const std::vector<Column>& GetColumns() const { return m_columns; }

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;

private:
    std::vector<Column> m_columns;
    std::vector<ViewRow> m_rows;
};

struct PagerViewServices {
    // The engine turns of one tick, by the idle handler's rule.
    std::function<void()> runTurns;
    // After the turns: the status windows take their states.
    std::function<void()> updateStatusWindows;
    // One text per configured line: list text, a tab, the line's state.
    std::function<std::vector<std::string>()> lineTexts;
    // Writes "ShowList1" (1) or "ShowList2" (2) and takes the settings
    // file's time stamp again.
    std::function<void(int which, int value)> storeChoice;
    // Commands the view hands on (the logo's send command, the bars).
    std::function<void(int command)> command;
    // After every update (the HTML status page).
    std::function<void()> afterUpdate;
    // The activity picture moves while a line is busy.
    std::function<bool()> anyLineBusy;
    // The status windows' states by picture index (0 the server, n the
    // companion n - 1) and their titles (the program's name, then the four
    // companions'); no windows without a state source.
    std::function<int(int pictureIndex)> statusState;
    std::vector<std::string> statusTitles;
};

// The activity picture: 35 frames while a line is busy, else the idle
// picture with the version text.
class CLogoButton : public QPushButton {
public:
    static constexpr int kFirstFrame = 142;
    static constexpr int kLastFrame = 176;
    static constexpr int kIdlePicture = 141;

    CLogoButton(std::function<bool()> busy, QWidget* parent);
    // The picture's id the next paint shows (and advances to).
    [[nodiscard]] int GetFrame() const { return m_frame; }
    [[nodiscard]] static QImage MakePicture(int id, QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<bool()> m_busy;
    int m_frame = kFirstFrame;
};

class CPagerView : public QWidget {
public:
    static constexpr int kTickMs = 100;
    // The string ids of the headers and of the lists' column titles (the
    // titles split at tabs).
    enum TextId : unsigned {
        kMessageListHeaderText = 24,
        kSendListHeaderText = 25,
        kSendListColumnsText = 38,
        kMessageListColumnsText = 39,
        kLogListHeaderText = 40,
        kLinesListHeaderText = 41,
        kLogListColumnsText = 42,
        kLinesListColumnsText = 43,
    };
    // The text of the id from the current language's strings, else the
    // built-in German one.
    [[nodiscard]] static QString LoadText(unsigned id);
    enum Choice : int { kSendList = 1, kLogList = 2, kLinesList = 4, kMessageList = 8 };
    enum Command : int {
        kUpperHeader = 1143,
        kLowerHeader = 1173,
        kShowSendList = 32807,
        kShowMessageList = 32808,
        kShowLogList = 32811,
        kShowLinesList = 32813,
        kSendCommand = 32774,
        kToggleToolBar = 59392,
        kToggleStatusBar = 59393,
    };

    CPagerView(PagerViewLists& lists, PagerViewServices services, int upperChoice = kSendList,
               int lowerChoice = kLogList, QWidget* parent = nullptr);
    ~CPagerView() override;

    // The first update (the upper lists and the log) and the tick's start.
    void OnInitialUpdate();
    void OnUpdate(std::uint32_t hints);
    // The tick; does nothing while its own turns run.
    void OnTimer();
    // The view's commands; false for an id it does not know.
    bool OnCommand(int command);
    // The check mark of a view menu item.
    [[nodiscard]] bool IsChecked(int command) const;

    [[nodiscard]] int GetUpperChoice() const { return m_upper; }
    [[nodiscard]] int GetLowerChoice() const { return m_lower; }
    [[nodiscard]] bool IsTickRunning() const { return m_tick.isActive(); }
    [[nodiscard]] QTreeView& GetSendList() { return *m_pSendList; }
    [[nodiscard]] QTreeView& GetMessageList() { return *m_pMessageList; }
    [[nodiscard]] QTreeView& GetLogList() { return *m_pLogList; }
    [[nodiscard]] QTreeView& GetLinesList() { return *m_pLinesList; }
    // The list's row, -1 when none is selected.
    [[nodiscard]] static int GetSelectedRow(const QTreeView& list);
    // The call of the list's selected row, null when none or gone.
    [[nodiscard]] CCountedObjectPtr<CPageCall> GetSelectedCall(const QTreeView& list) const;
    [[nodiscard]] QString GetUpperHeaderText() const;
    [[nodiscard]] QString GetLowerHeaderText() const;
    [[nodiscard]] CLogoButton& GetLogo() { return *m_pLogo; }
    [[nodiscard]] const std::vector<CExtAppWnd*>& GetStatusWindows() const {
        return m_statusWindows;
    }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void RebuildSendList();
    void RebuildMessageList();
    void RebuildLogList();
    void RebuildLinesList();
    static void Fill(QTreeView& list, std::vector<ViewRow> rows, int selected);
    void ApplyVisibility();
    void LayOut();
    void SwitchUpper();
    void SwitchLower();

    PagerViewLists& m_lists;
    PagerViewServices m_services;
    int m_upper;
    int m_lower;
    bool m_inTurns = false;
    QTimer m_tick;
    QLabel* m_pUpperHeader = nullptr;
    QLabel* m_pLowerHeader = nullptr;
    CLogoButton* m_pLogo = nullptr;
    // Each list's model holds its rows, in row order, with their calls.
    QTreeView* m_pSendList = nullptr;
    QTreeView* m_pMessageList = nullptr;
    QTreeView* m_pLogList = nullptr;
    QTreeView* m_pLinesList = nullptr;
    std::vector<CExtAppWnd*> m_statusWindows;
};

// Writes "ShowList1" (which 1) or "ShowList2" (which 2) in "Settings",
// then takes the settings file's time stamp again, so the write is no
// change for the configuration watch.
void StoreListChoice(CProfile& settings, CMoltraneConfiguration* configuration, int which,
                     int value);

// The widths the resize gives the stretching column of each list, from
// the upper lists' width, the scroll bar's width and a 3-D edge's.
struct ViewStretchWidths {
    int send = 0;
    int message = 0;
    int log = 0;
    int lines = 0;
};
[[nodiscard]] ViewStretchWidths ComputeStretchWidths(int listWidth, int scrollBar, int edge);
