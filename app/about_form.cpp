#include "app/about_form.hpp"

#include <sys/sysinfo.h>

#include <QImageReader>
#include <QStyle>
#include <algorithm>

namespace vx::app {
namespace {

constexpr std::uint64_t kMegabyte = 1024417;

QPixmap readJpeg(const QString& resource) {
  QImageReader reader(resource, "jpeg");
  return QPixmap::fromImage(reader.read());
}

QLabel* label(QWidget* parent, const QString& text, int x, int y) {
  auto* l = new QLabel(text, parent);
  l->move(x, y);
  l->adjustSize();
  return l;
}

}  // namespace

QString memoryText(std::uint64_t bytes) { return QString::number(bytes / kMegabyte) + QStringLiteral(" Мбайт"); }

QPixmap aboutBanner() { return readJpeg(QStringLiteral(":/about/banner.jpg")); }
QPixmap aboutPicture() { return readJpeg(QStringLiteral(":/about/program.jpg")); }

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("О программе..."));
  setFixedSize(416, 299);
  // A small dialog font, as the box was laid out for.
  QFont small = font();
  small.setPointSize(8);
  setFont(small);

  Image1 = new QLabel(this);
  Image1->setGeometry(0, 0, 417, 81);
  Image1->setPixmap(aboutBanner());
  Image2 = new QLabel(this);
  Image2->setGeometry(24, 88, 89, 73);
  Image2->setPixmap(aboutPicture());

  Label1 = label(this, QStringLiteral("Version 1.9.2 beta"), 128, 88);
  QFont bold = Label1->font();
  bold.setBold(true);
  Label1->setFont(bold);
  Label1->adjustSize();
  Label11 = label(this, QStringLiteral("Vexor Extractor v1.9.2 supports over 200 games!"), 128, 168);
  // Wider fonts than the box was drawn for wrap the line instead of
  // cutting it at the edge.
  Label11->setWordWrap(true);
  Label11->setFixedWidth(416 - 128 - 8);
  Label11->adjustSize();

  // A line along the bottom edge of the bevel's box.
  Bevel1 = new QFrame(this);
  Bevel1->setGeometry(128, 200 + 25 - 2, 281, 2);
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);

  // The figures stand at their places, or right after their captions when
  // the font makes a caption wider than the place allows.
  Label6 = label(this, QStringLiteral("Physical Windows memory:"), 128, 232);
  Label7 = label(this, QString(), std::max(264, Label6->geometry().right() + 6), 232);
  Label9 = label(this, QStringLiteral("Free physical memory:"), 128, 248);
  Label10 = label(this, QString(), std::max(256, Label9->geometry().right() + 6), 248);

  BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
  BitBtn1->setGeometry(336, 272, 75, 25);
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  BitBtn1->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, &TAboutForm::BitBtn1Click);

  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TAboutForm::Timer1Timer);
  Timer1->start();
  Timer1Timer();
}

void TAboutForm::Timer1Timer() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return;
  std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  Label7->setText(memoryText(static_cast<std::uint64_t>(info.totalram) * unit));
  Label7->adjustSize();
  Label10->setText(memoryText(static_cast<std::uint64_t>(info.freeram) * unit));
  Label10->adjustSize();
}

}  // namespace vx::app
