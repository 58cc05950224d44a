// The script engine's message boxes (script_scanner.h) as Qt dialogs of the
// editor's GUI thread. The editor's evaluation refuses MESSAGEBOX, so only
// an engine error asked to be shown in a box comes here.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

#include "script/script_scanner.h"

class CQtScriptMessageBox final : public IScriptMessageBox {
public:
    explicit CQtScriptMessageBox(QWidget* parent) : m_parent(parent) {}

    void ShowError(const std::string& text) noexcept override;
    // The button set and icon from the style bits (0..5, 0x10..0x40); the
    // button's id (IDOK 1 ... IDNO 7).
    int ShowMessage(const std::string& text, std::uint32_t style) noexcept override;

private:
    QWidget* m_parent;
};
