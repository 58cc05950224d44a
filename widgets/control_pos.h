// Moves and stretches a dialog's controls when the dialog is resized. Each
// control has anchor flags: 1 both horizontal edges follow the width's
// change, 2 both vertical edges follow the height's change, 4 the right
// edge follows the width's change, 8 the bottom edge the height's. Below
// the size the dialog had when bound, the controls stay where they were
// unless SetFollowBelowInitialSize says otherwise.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <vector>

class CControlPos : public QObject {
    Q_OBJECT

public:
    enum Anchor : unsigned { MoveX = 1, MoveY = 2, StretchX = 4, StretchY = 8 };

    // A parent given here is only stored; the layout starts with SetParent.
    explicit CControlPos(QWidget* parent = nullptr);
    ~CControlPos() override;

    // Takes the parent's size as the initial and the last size; the layout
    // then follows every resize of the parent.
    void SetParent(QWidget* parent);
    bool AddControl(QWidget* control, unsigned flags);
    // By control id: the parent's child named "c<id>".
    bool AddControl(int controlId, unsigned flags);
    bool RemoveControl(QWidget* control);
    bool RemoveControl(int controlId);
    void RemoveAllControls();
    void SetFollowBelowInitialSize(bool follow) { m_followBelowInitialSize = follow; }
    [[nodiscard]] bool GetFollowBelowInitialSize() const { return m_followBelowInitialSize; }

    virtual void MoveControls();
    virtual void UpdateParentSize();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> control;
        unsigned flags;
    };

    [[nodiscard]] QWidget* FindControl(int controlId) const;

    QPointer<QWidget> m_parent;
    QSize m_lastSize{0, 0};
    QSize m_initialSize{0, 0};
    bool m_followBelowInitialSize = false;
    std::vector<Entry> m_entries;
};

// The dialog-data exchange of a control's text ("c<id>", a line or plain
// text edit): saving reads the text; loading sets it only when it differs,
// so an unchanged text keeps its caret and selection.
enum class DataExchange { Load, Save };
void DDX_WindowText(DataExchange direction, QWidget* dialog, int controlId, QString& text);
