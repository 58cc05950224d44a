// CHarbickView: the group tool's form: the groups with their active
// members, the current group's members, its last group, every receiver
// with its check, the selected receiver's groups, type and number, and the
// status line. Checks and drags change the server at once.
#pragma once

#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "widgets/label.h"

class CHarbickDoc;
class CHarbickView;

// The cursors while dragging.
enum class DragCursor { Neutral = 106, Remove = 132, Move = 133, Add = 134, NotAllowed = 135 };

class CMemberListBox : public QListWidget {
    Q_OBJECT

public:
    explicit CMemberListBox(QWidget* parent = nullptr) : QListWidget(parent) {}
    void SetOwner(CHarbickView* owner) { m_owner = owner; }
    // The band 4 pixels high on the top edge of the entry (the end: below
    // the last one); -1 removes it.
    void SetInsertMark(int index);
    [[nodiscard]] int GetInsertMark() const { return m_insertMark; }
    // The entry under a point in the list's coordinates; the count below
    // the last entry.
    [[nodiscard]] int TargetIndexAt(const QPoint& point) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    CHarbickView* m_owner = nullptr;
    int m_insertMark = -1;
    int m_dragged = -1;
    bool m_dragging = false;
    QPoint m_pressed;
};

class CReceiverListBox : public QListWidget {
    Q_OBJECT

public:
    explicit CReceiverListBox(QWidget* parent = nullptr) : QListWidget(parent) {}
    void SetOwner(CHarbickView* owner) { m_owner = owner; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CHarbickView* m_owner = nullptr;
    int m_dragged = -1;
    bool m_dragging = false;
    QPoint m_pressed;
};

class CHarbickView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::uint32_t kTimerMs = 10000;

    explicit CHarbickView(CHarbickDoc& doc, QWidget* parent = nullptr);
    ~CHarbickView() override;

    void OnInitialUpdate();
    void OnUpdate(int hint);
    void RebuildAll();
    void FillGroupNode(QTreeWidgetItem* item, const std::string& group);
    void UpdateStatusLine();
    void ShowGroupMembers(const std::string& group);
    void ShowReceiverDetails(const std::string& receiver);
    void SelectReceiverInLists(const std::string& name);
    // The receiver list's selection change (a click, also on the check).
    void OnReceiverSelected();
    void OnMemberSelected();
    void OnTreeSelected();
    // "Alle Empfänger deaktivieren".
    void OnDeactivateAll();
    void SendGroupMembers(const std::string& group);

    // The drops, as the drag lists end them; false when nothing changed.
    bool RemoveMember(int index);
    // `target`: the entry under the cursor, the count for below the last.
    bool MoveMember(int from, int target);
    // `at`: the insertion mark, -1 for the end.
    bool AddReceiver(const std::string& name, int at);
    // The cursor over `over` while dragging from the member list (or the
    // receiver list: `receiver` names it).
    [[nodiscard]] DragCursor CursorForMemberDrag(const QWidget* over) const;
    [[nodiscard]] DragCursor CursorForReceiverDrag(const std::string& receiver,
                                                   const QWidget* over) const;
    [[nodiscard]] QWidget* ListUnder(const QPoint& globalPoint) const;

    // The image of a receiver type and of a group type.
    [[nodiscard]] static int ReceiverImage(int type);
    [[nodiscard]] static int GroupImage(int type);

    // The timer's check, on the process clock.
    void CheckTimer();

    QTreeWidget* Tree() { return m_tree; }
    CMemberListBox* Members() { return m_members; }
    CReceiverListBox* Receivers() { return m_receivers; }
    QListWidget* Assignments() { return m_assignments; }
    CLabel* StatusLabel() { return m_status; }
    [[nodiscard]] const std::string& GetCurrentGroup() const { return m_currentGroup; }
    [[nodiscard]] const std::string& GetLastGroupText() const { return m_lastGroup; }
    [[nodiscard]] const std::string& GetTypeNameText() const { return m_typeName; }
    [[nodiscard]] const std::string& GetNumberText() const { return m_number; }
    [[nodiscard]] const std::string& GetStatusText() const { return m_statusText; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ShowFields();
    void ReportFailure(const std::string& what);
    QTreeWidgetItem* FindGroupItem(const std::string& group) const;
    [[nodiscard]] QPixmap Image(int index) const;

    CHarbickDoc& m_doc;
    CLabel* m_status;
    QTreeWidget* m_tree;
    CMemberListBox* m_members;
    CReceiverListBox* m_receivers;
    QListWidget* m_assignments;
    QLineEdit* m_lastGroupEdit;
    QLineEdit* m_typeEdit;
    QLineEdit* m_numberEdit;
    std::string m_statusText;
    std::string m_lastGroup;
    std::string m_typeName;
    std::string m_number;
    bool m_syncSelection = true;
    std::vector<QPixmap> m_images;
    QFont m_listFont;
    std::string m_currentGroup;
    QTimer m_timer;
    std::uint32_t m_nextCheck = 0;
    bool m_updating = false;
};
