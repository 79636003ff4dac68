#pragma once
// TAboutForm: the about box. A banner, the program picture, the version and
// the machine's physical memory, refreshed every second.

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdint>

namespace vx::app {

// A memory figure as the box shows it: bytes divided by 1024417 (in 64-bit
// arithmetic, so machines with more than 4 GiB read right), then " Мбайт".
QString memoryText(std::uint64_t bytes);

// The about-box pictures, JPEG files built with the program.
QPixmap aboutBanner();
QPixmap aboutPicture();

class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutForm(QWidget* parent = nullptr);

  void BitBtn1Click() { accept(); }
  // Reads the kernel's memory figures into Label7 and Label10.
  void Timer1Timer();

  QLabel* Image1;
  QLabel* Image2;
  QLabel* Label1;
  QLabel* Label11;
  QFrame* Bevel1;
  QLabel* Label6;
  QLabel* Label7;
  QLabel* Label9;
  QLabel* Label10;
  QPushButton* BitBtn1;
  QTimer* Timer1;
};

}  // namespace vx::app
