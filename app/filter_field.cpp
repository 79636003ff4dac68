#include "app/filter_field.hpp"

#include <QKeyEvent>

namespace vx::app {

FilterField::FilterField(QWidget* parent) : QLineEdit(parent) {
  setObjectName(QStringLiteral("FilterField"));
  setClearButtonEnabled(true);
  // A zero timer fires once the events already waiting are handled: fast
  // typing filters once for all the keys that came in meanwhile.
  settle_.setSingleShot(true);
  settle_.setInterval(0);
  connect(this, &QLineEdit::textChanged, &settle_, qOverload<>(&QTimer::start));
  connect(&settle_, &QTimer::timeout, this, [this] { emit filterChanged(text()); });
}

void FilterField::retranslate(const QString& placeholder, const QString& toolTip) {
  setPlaceholderText(placeholder);
  setToolTip(toolTip);
}

void FilterField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && !text().isEmpty()) {
    clear();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace vx::app
