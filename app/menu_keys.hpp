#pragma once
// Reaching the menus from the keyboard: Alt and the first letter of a menu's
// caption (in either language), F10 for the menu bar, Shift+F10 and the Menu
// key for the context menu of the focused list.

#include <QAbstractItemView>
#include <QMainWindow>
#include <QMenu>

namespace vx::app {

// The caption with its first letter as the Alt key that opens it ("&File",
// "&Файл"); an "&" of the caption itself stays a plain "&".
QString withMnemonic(const QString& caption);

// F10 opens the first menu of the window's menu bar.
void openMenuBarWithF10(QMainWindow& window);

// Shift+F10 and the Menu key open `menu` at the current row of `view`
// (the mouse's right button goes on opening it where it is clicked).
void openContextMenuFromKeyboard(QAbstractItemView* view, QMenu* menu);

// Where a context menu opened from the keyboard appears: below the start of
// the view's current row, or at the top of the view when it has none.
QPoint keyboardMenuPosition(const QAbstractItemView* view);

}  // namespace vx::app
