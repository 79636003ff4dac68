#pragma once
// The search field above the member list: filters as the user types (Esc
// clears it). Keystrokes that arrive together are taken as one change.

#include <QLineEdit>
#include <QTimer>

namespace vx::app {

class FilterField : public QLineEdit {
  Q_OBJECT
 public:
  explicit FilterField(QWidget* parent = nullptr);

  // The words of the field in the chosen language.
  void retranslate(const QString& placeholder, const QString& toolTip);

 signals:
  // The text changed (empty: no filter).
  void filterChanged(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QTimer settle_;
};

}  // namespace vx::app
