#pragma once
// TAboutForm: the about box. A banner, the program picture, the version and
// the machine's physical memory, refreshed every second.

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vx::app {

// A memory figure as the box shows it: bytes divided by 1024417 (in 64-bit
// arithmetic, so machines with more than 4 GiB read right), a space and the
// unit ("Мбайт").
QString memoryText(std::uint64_t bytes, const QString& unit);

// A figure of /proc/meminfo ("MemAvailable:   123456 kB") in bytes.
std::optional<std::uint64_t> meminfoBytes(std::string_view meminfo, std::string_view field);

// The about-box pictures, JPEG files built with the program.
QPixmap aboutBanner();
QPixmap aboutPicture();

class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutForm(QWidget* parent = nullptr);

  void BitBtn1Click() { accept(); }
  // Reads the kernel's memory figures into Label7 and Label10: the physical
  // memory, and the memory available to programs (MemAvailable).
  void Timer1Timer();
  // The box's words in the chosen language.
  struct Words {
    QString version, supports, totalMemory, availableMemory, unit;
  };
  void retranslate(const Words& words);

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

 private:
  void placeFigures();
  QString unit_;
};

}  // namespace vx::app
