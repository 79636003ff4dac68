#include "app/about_form.hpp"

#include <sys/sysinfo.h>

#include <QFile>
#include <QImageReader>
#include <QStyle>
#include <algorithm>

#include "catalogue/language_texts.hpp"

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

QString memoryText(std::uint64_t bytes, const QString& unit) {
  return QString::number(bytes / kMegabyte) + QLatin1Char(' ') + unit;
}

std::optional<std::uint64_t> meminfoBytes(std::string_view meminfo, std::string_view field) {
  for (std::size_t start = 0; start < meminfo.size();) {
    std::size_t end = meminfo.find('\n', start);
    std::string_view line = meminfo.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? meminfo.size() : end + 1;
    if (line.size() <= field.size() || line.substr(0, field.size()) != field || line[field.size()] != ':') continue;
    std::string_view rest = line.substr(field.size() + 1);
    std::size_t digits = rest.find_first_of("0123456789");
    if (digits == std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = digits; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
      value = value * 10 + static_cast<std::uint64_t>(rest[i] - '0');
    bool kilobytes = rest.find("kB") != std::string_view::npos;
    return kilobytes ? value * 1024 : value;
  }
  return std::nullopt;
}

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

  Label6 = label(this, QString(), 128, 232);
  Label7 = label(this, QString(), 264, 232);
  Label9 = label(this, QString(), 128, 248);
  Label10 = label(this, QString(), 256, 248);

  BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
  BitBtn1->setGeometry(336, 272, 75, 25);
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  BitBtn1->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, &TAboutForm::BitBtn1Click);

  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TAboutForm::Timer1Timer);
  Timer1->start();
  // Russian until the window applies the chosen language.
  auto russian = [](int number) {
    return QString::fromUtf8(builtinTexts(kLanguageRussian)[static_cast<std::size_t>(number)]);
  };
  retranslate({russian(text::kAboutVersion), russian(text::kAboutSupports), russian(text::kAboutTotalMemory),
               russian(text::kAboutAvailableMemory), russian(text::kMegabytes)});
}

void TAboutForm::retranslate(const Words& words) {
  Label1->setText(words.version);
  Label1->adjustSize();
  Label11->setText(words.supports);
  Label11->adjustSize();
  Label6->setText(words.totalMemory);
  Label6->adjustSize();
  Label9->setText(words.availableMemory);
  Label9->adjustSize();
  unit_ = words.unit;
  Timer1Timer();
}

// The figures stand at their places, or right after their captions when
// the font or the language makes a caption wider than the place allows.
void TAboutForm::placeFigures() {
  Label7->move(std::max(264, Label6->geometry().right() + 6), 232);
  Label10->move(std::max(256, Label9->geometry().right() + 6), 248);
}

void TAboutForm::Timer1Timer() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return;
  std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  // The memory programs can still have (free pages, plus caches the kernel
  // gives back), as the kernel counts it; its free pages on old kernels.
  std::uint64_t available = static_cast<std::uint64_t>(info.freeram) * unit;
  if (QFile meminfo(QStringLiteral("/proc/meminfo")); meminfo.open(QIODevice::ReadOnly))
    available = meminfoBytes(meminfo.readAll().toStdString(), "MemAvailable").value_or(available);
  Label7->setText(memoryText(static_cast<std::uint64_t>(info.totalram) * unit, unit_));
  Label7->adjustSize();
  Label10->setText(memoryText(available, unit_));
  Label10->adjustSize();
  placeFigures();
}

}  // namespace vx::app
