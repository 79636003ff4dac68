/*
 * Gives menus their keyboard access: a mnemonic in a caption, F10 for the menu bar, and an event
 * filter that turns Shift+F10, the Menu key or a keyboard context-menu request into a popup at the
 * view's current row.
 */
#include "app/menu_keys.hpp"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QShortcut>

namespace vx::app {
namespace {

// A child of the view, so it goes when the view does. It keeps a plain pointer to the menu, which
// must live as long.
class KeyboardContextMenu : public QObject {
 public:
  KeyboardContextMenu(QAbstractItemView* view, QMenu* menu) : QObject(view), view_(view), menu_(menu) {
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Shift must be the only modifier; plain F10 passes on to the menu bar's shortcut.
      bool shiftF10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
      if (!shiftF10 && key->key() != Qt::Key_Menu) return false;
      open();
      return true;
    }
    // The system may turn the Menu key into a context-menu request of its
    // own: it opens at the current row too, and only once.
    if (event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
      open();
      return true;
    }
    return false;
  }

 private:
  void open() {
    // One key press can arrive both as a key and as a context-menu request; the second finds the
    // menu open.
    if (!menu_->isVisible()) menu_->popup(keyboardMenuPosition(view_));
  }

  QAbstractItemView* view_;
  QMenu* menu_;
};

}  // namespace

QString withMnemonic(const QString& caption) {
  QString escaped = caption;
  // Doubled before the mnemonic is put in front, or that one would be doubled too: "R&D" becomes
  // "&R&&D".
  escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return escaped.isEmpty() ? escaped : QLatin1Char('&') + escaped;
}

void openMenuBarWithF10(QMainWindow& window) {
  auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), &window);
  f10->setContext(Qt::WindowShortcut);
  QObject::connect(f10, &QShortcut::activated, &window, [&window] {
    QMenuBar* bar = window.menuBar();
    if (!bar->actions().isEmpty()) bar->setActiveAction(bar->actions().first());
  });
}

void openContextMenuFromKeyboard(QAbstractItemView* view, QMenu* menu) { new KeyboardContextMenu(view, menu); }

QPoint keyboardMenuPosition(const QAbstractItemView* view) {
  QRect row = view->visualRect(view->currentIndex());
  // A current row scrolled out of sight counts as none, so the menu never opens away from the
  // view.
  QPoint at = row.isValid() && view->viewport()->rect().intersects(row) ? row.bottomLeft() + QPoint(16, 0)
                                                                         : QPoint(4, 4);
  return view->viewport()->mapToGlobal(at);
}

}  // namespace vx::app
