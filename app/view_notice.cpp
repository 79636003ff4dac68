/*
 * Shows a short message near the top of an item view, as a label laid over its viewport. New words
 * and resizes of the viewport both lead to place(), which works out the label's geometry again.
 */
#include "app/view_notice.hpp"

#include <QEvent>

namespace vx::app {

ViewNotice::ViewNotice(QAbstractItemView* view) : QLabel(view->viewport()) {
  setObjectName(QStringLiteral("ViewNotice"));
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
  setForegroundRole(QPalette::PlaceholderText);
  // Lets clicks through to the items beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  view->viewport()->installEventFilter(this);
  hide();
}

void ViewNotice::say(const QString& words) {
  setText(words);
  setVisible(!words.isEmpty());
  place();
}

bool ViewNotice::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) place();
  return QLabel::eventFilter(watched, event);
}

// Across the top of the view, with a margin, as tall as the words need.
void ViewNotice::place() {
  QWidget* area = parentWidget();
  const int margin = 8;
  // A viewport narrower than 16 pixels gives 0, not a negative width.
  int width = std::max(0, area->width() - 2 * margin);
  setGeometry(margin, margin * 2, width, heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height());
}

}  // namespace vx::app
