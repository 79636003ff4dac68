/*
 * Turns the combo box's zero-based row into a one-based language number and ends the dialog with
 * it as the result.
 */
#include "app/language_form.hpp"

#include <QStyle>

namespace vx::app {

TForm3::TForm3(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("Form3"));
  setWindowTitle(QStringLiteral("Language Settings"));
  setFixedSize(363 + 4, 49 + 4);  // client area and the border of 2

  GroupBox1 = new QGroupBox(QStringLiteral("Language:"), this);
  GroupBox1->setGeometry(4, 0, 270, 49);
  ComboBox1 = new QComboBox(GroupBox1);
  ComboBox1->setGeometry(8, 18, 254, 22);
  ComboBox1->setLayoutDirection(Qt::RightToLeft);

  BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
  BitBtn1->setGeometry(282, 14, 75, 27);
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  BitBtn1->setDefault(true);
  BitBtn1->setAutoDefault(true);

  // The activated signal comes from a user's pick, even of the row already shown, and not from
  // setCurrentIndex.
  connect(ComboBox1, &QComboBox::activated, this, &TForm3::ComboBox1Click);
  connect(BitBtn1, &QPushButton::clicked, this, &TForm3::BitBtn1Click);
}

void TForm3::ComboBox1Click(int index) {
  BitBtn1->setEnabled(true);
  // Row 0 gives language 1, so 0 can mean that nothing was chosen yet.
  choice_ = index + 1;
}

void TForm3::preselect(int language) {
  ComboBox1->setCurrentIndex(language - 1);
  // Set here because setCurrentIndex does not run ComboBox1Click.
  choice_ = language;
}

void TForm3::BitBtn1Click() {
  // The dialog object is reused: OK stays disabled at the next opening until an item is picked or
  // a caller enables it.
  BitBtn1->setEnabled(false);
  if (choice_ == 0) choice_ = 1;
  done(choice_);
}

}  // namespace vx::app
