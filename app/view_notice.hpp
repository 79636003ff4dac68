#pragma once
// A word shown in the middle of an empty view: a folder that cannot be read,
// a filter that matches nothing.

#include <QAbstractItemView>
#include <QLabel>

namespace vx::app {

class ViewNotice : public QLabel {
  Q_OBJECT
 public:
  explicit ViewNotice(QAbstractItemView* view);

  // Shows `words` (empty: hides the notice).
  void say(const QString& words);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
};

}  // namespace vx::app
