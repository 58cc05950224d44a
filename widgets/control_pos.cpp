// The anchored dialog layout follows the parent's resize events; the text
// exchange compares before it writes, so a reloaded dialog keeps its caret.
#include "widgets/control_pos.h"

#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>

CControlPos::CControlPos(QWidget* parent) : m_parent(parent) {}

// m_parent is a QPointer, so a parent that was destroyed first reads as null here and is not
// touched.
CControlPos::~CControlPos() {
    RemoveAllControls();
    if (m_parent) {
        m_parent->removeEventFilter(this);
    }
}

void CControlPos::SetParent(QWidget* parent) {
    // The old parent must lose the filter before the pointer changes, or its resizes would still
    // reach eventFilter. The entries stay registered across a change of parent.
    if (m_parent) {
        m_parent->removeEventFilter(this);
    }
    m_parent = parent;
    m_initialSize = parent ? parent->size() : QSize(0, 0);
    if (parent) {
        parent->installEventFilter(this);
    }
    UpdateParentSize();
}

void CControlPos::UpdateParentSize() {
    if (m_parent) {
        m_lastSize = m_parent->size();
    }
}

QWidget* CControlPos::FindControl(int controlId) const {
    if (!m_parent) {
        return nullptr;
    }
    // findChild searches the whole tree below the parent, so controls nested in group boxes or
    // pages are found too. Without a match the null result makes AddControl return false.
    return m_parent->findChild<QWidget*>(QStringLiteral("c%1").arg(controlId));
}

// Needs a parent, so SetParent comes first. Duplicates are not filtered: a control added twice has
// two entries and gets the change twice, and RemoveControl takes out one of them per call.
bool CControlPos::AddControl(QWidget* control, unsigned flags) {
    if (!control || !m_parent) {
        return false;
    }
    m_entries.push_back({control, flags});
    return true;
}

bool CControlPos::AddControl(int controlId, unsigned flags) {
    return AddControl(FindControl(controlId), flags);
}

bool CControlPos::RemoveControl(QWidget* control) {
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(),
                     [control](const Entry& entry) { return entry.control == control; });
    if (found == m_entries.end()) {
        return false;
    }
    m_entries.erase(found);
    return true;
}

bool CControlPos::RemoveControl(int controlId) {
    return RemoveControl(FindControl(controlId));
}

void CControlPos::RemoveAllControls() {
    m_entries.clear();
}

void CControlPos::MoveControls() {
    if (!m_parent) {
        return;
    }
    const QSize size = m_parent->size();
    int dx = 0;
    int dy = 0;
    if (m_followBelowInitialSize) {
        dx = size.width() - m_lastSize.width();
        dy = size.height() - m_lastSize.height();
    } else {
        // Never past the layout the controls had at the initial size.
        dx = std::max(size.width(), m_initialSize.width()) -
             std::max(m_lastSize.width(), m_initialSize.width());
        dy = std::max(size.height(), m_initialSize.height()) -
             std::max(m_lastSize.height(), m_initialSize.height());
    }
    for (const Entry& entry : m_entries) {
        // A control deleted elsewhere leaves a null QPointer behind; its entry is skipped, not
        // erased.
        if (!entry.control) {
            continue;
        }
        QRect rect = entry.control->geometry();
        if (entry.flags & StretchY) {
            rect.setBottom(rect.bottom() + dy);
        }
        if (entry.flags & StretchX) {
            rect.setRight(rect.right() + dx);
        }
        if (entry.flags & MoveY) {
            rect.translate(0, dy);
        }
        if (entry.flags & MoveX) {
            rect.translate(dx, 0);
        }
        entry.control->setGeometry(rect);
        entry.control->update();
    }
    // The changes are added to the current geometry, so the last size must advance after each
    // pass, or the next resize would apply the same change again.
    UpdateParentSize();
}

bool CControlPos::eventFilter(QObject* watched, QEvent* event) {
    // Qt has already given the widget its new size when it sends the resize event, so MoveControls
    // can read size() here. The event then goes on to the parent as usual.
    if (watched == m_parent && event->type() == QEvent::Resize) {
        MoveControls();
    }
    return QObject::eventFilter(watched, event);
}

void DDX_WindowText(DataExchange direction, QWidget* dialog, int controlId, QString& text) {
    if (!dialog) {
        return;
    }
    QWidget* control = dialog->findChild<QWidget*>(QStringLiteral("c%1").arg(controlId));
    auto* line = qobject_cast<QLineEdit*>(control);
    auto* plain = qobject_cast<QPlainTextEdit*>(control);
    // A missing control or one of another kind leaves the text as it was, in both directions.
    if (!line && !plain) {
        return;
    }
    const QString current = line ? line->text() : plain->toPlainText();
    if (direction == DataExchange::Save) {
        text = current;
        return;
    }
    if (current.size() == text.size() && current == text) {
        return;
    }
    if (line) {
        line->setText(text);
    } else {
        plain->setPlainText(text);
    }
}
