#pragma once
// TForm3: the language dialog. One list item per language of the language
// library; OK closes the dialog with the chosen language number.

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QPushButton>

namespace vx::app {

class TForm3 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm3(QWidget* parent = nullptr);

  // An item was chosen: OK may be pressed; the choice is its number.
  void ComboBox1Click(int index);
  // OK: the choice (1 when nothing was chosen) becomes the dialog's result.
  void BitBtn1Click();
  int choice() const { return choice_; }
  // Shows `language` as the choice that OK takes without a click.
  void preselect(int language);

  QGroupBox* GroupBox1;
  QComboBox* ComboBox1;
  QPushButton* BitBtn1;

 public slots:
  // The dialog has no close button; Escape does not close it either, so
  // its result is always a language number.
  void reject() override {}

 private:
  int choice_ = 0;  // kept between openings
};

}  // namespace vx::app
