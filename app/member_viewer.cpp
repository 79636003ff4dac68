#include "app/member_viewer.hpp"

#include <QAbstractListModel>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImageReader>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/tga_image.hpp"
#include "catalogue/codepage.hpp"
#include "catalogue/language_texts.hpp"

namespace vx::app {
namespace {

constexpr qint64 kLongestText = 8 << 20;   // bytes the text view shows
constexpr qsizetype kTextSample = 64 << 10;  // bytes the text test looks at
constexpr int kBytesPerLine = 16;
constexpr qint64 kLargestPicture = 256 << 20;  // bytes of a TGA file the viewer decodes

bool isTextControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A && c != 0x1B; }

// The file's bytes, mapped, one line of 16 per row.
class HexModel : public QAbstractListModel {
 public:
  explicit HexModel(const QString& file, QObject* parent) : QAbstractListModel(parent), file_(file) {
    if (file_.open(QIODevice::ReadOnly) && file_.size() > 0) data_ = file_.map(0, file_.size());
  }
  bool readable() const { return file_.isOpen(); }
  int rowCount(const QModelIndex& parent) const override {
    if (parent.isValid() || !data_) return 0;
    return static_cast<int>(std::min<qint64>((file_.size() + kBytesPerLine - 1) / kBytesPerLine, INT_MAX));
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !data_) return {};
    qint64 offset = qint64(index.row()) * kBytesPerLine;
    qint64 length = std::min<qint64>(kBytesPerLine, file_.size() - offset);
    return hexLine(offset, QByteArrayView(reinterpret_cast<const char*>(data_ + offset), length));
  }

 private:
  QFile file_;
  uchar* data_ = nullptr;
};

QString word(const Host& host, int number) { return QString::fromStdString(host.text(number)); }

}  // namespace

bool looksLikeText(QByteArrayView bytes) {
  QByteArrayView sample = bytes.first(std::min(bytes.size(), kTextSample));
  qsizetype controls = 0;
  for (char c : sample) {
    if (c == '\0') return false;
    if (isTextControl(static_cast<unsigned char>(c))) ++controls;
  }
  return controls * 50 <= sample.size();
}

bool isUtf8Text(QByteArrayView bytes) {
  bool beyondAscii = false;
  for (qsizetype i = 0; i < bytes.size();) {
    auto c = static_cast<unsigned char>(bytes[i]);
    int follow = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (follow < 0 || (follow == 1 && c < 0xC2)) return false;
    // A sequence cut by the end of what was read still counts as UTF-8.
    for (int k = 1; k <= follow && i + k < bytes.size(); ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    beyondAscii = beyondAscii || follow > 0;
    i += follow + 1;
  }
  return beyondAscii;
}

QString hexLine(qint64 offset, QByteArrayView bytes) {
  QString line = QStringLiteral("%1  ").arg(offset, 8, 16, QLatin1Char('0')).toUpper();
  QString printable;
  for (int i = 0; i < kBytesPerLine; ++i) {
    if (i < bytes.size()) {
      auto c = static_cast<unsigned char>(bytes[i]);
      line += QStringLiteral("%1 ").arg(c, 2, 16, QLatin1Char('0')).toUpper();
      printable += (c >= 0x20 && c < 0x7F) ? QChar(c) : QChar('.');
    } else {
      line += QStringLiteral("   ");
    }
    if (i == 7) line += QLatin1Char(' ');
  }
  return line + QLatin1Char(' ') + printable;
}

const std::vector<int>& MemberViewer::textCodePages() {
  static const std::vector<int> pages = {0, 1250, 1251, 1252, 866, 437, 850, 852};
  return pages;
}

MemberViewer::MemberViewer(const QString& file, int codePage, const Host& host, QWidget* parent)
    : QDialog(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QFileInfo(file).fileName());
  resize(760, 540);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  auto* layout = new QVBoxLayout(this);
  Tabs = new QTabWidget;
  layout->addWidget(Tabs);

  QImageReader reader(file);
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull() && QFileInfo(file).suffix().compare(QStringLiteral("tga"), Qt::CaseInsensitive) == 0) {
    QFile picture(file);
    if (picture.open(QIODevice::ReadOnly) && picture.size() <= kLargestPicture) image = decodeTga(picture.readAll());
  }
  if (!image.isNull()) {
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    Picture = new QLabel;
    Picture->setPixmap(QPixmap::fromImage(image));
    Picture->setAlignment(Qt::AlignCenter);
    auto* scroll = new QScrollArea;
    scroll->setWidget(Picture);
    scroll->setAlignment(Qt::AlignCenter);
    pageLayout->addWidget(scroll);
    pageLayout->addWidget(new QLabel(word(host, text::kViewerPictureSize).arg(image.width()).arg(image.height())));
    Tabs->addTab(page, word(host, text::kViewerPicture));
  }

  QFile source(file);
  if (source.open(QIODevice::ReadOnly)) {
    textBytes_ = source.read(kLongestText);
    textCut_ = source.size() > kLongestText;
  }
  if (!textBytes_.isEmpty() && looksLikeText(textBytes_)) {
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(word(host, text::kViewerCodePage)));
    CodePageBox = new QComboBox;
    for (int number : textCodePages())
      CodePageBox->addItem(number == 0 ? QStringLiteral("UTF-8") : QStringLiteral("%1").arg(number), number);
    row->addWidget(CodePageBox);
    row->addStretch(1);
    if (textCut_) row->addWidget(new QLabel(word(host, text::kViewerTextCut).arg(kLongestText >> 20)));
    pageLayout->addLayout(row);
    Text = new QPlainTextEdit;
    Text->setReadOnly(true);
    Text->setFont(fixed);
    Text->setLineWrapMode(QPlainTextEdit::NoWrap);
    pageLayout->addWidget(Text);
    Tabs->addTab(page, word(host, text::kViewerText));
    int first = isUtf8Text(textBytes_) ? 0 : (CodePage::isSupported(codePage) ? codePage : 1251);
    connect(CodePageBox, &QComboBox::currentIndexChanged, this,
            [this](int row) { showText(CodePageBox->itemData(row).toInt()); });
    CodePageBox->setCurrentIndex(std::max(0, CodePageBox->findData(first)));
    showText(first);
  }

  auto* hex = new HexModel(file, this);
  Bytes = new QListView;
  Bytes->setModel(hex);
  Bytes->setUniformItemSizes(true);
  Bytes->setFont(fixed);
  Bytes->setSelectionMode(QAbstractItemView::ExtendedSelection);
  if (hex->readable()) {
    Tabs->addTab(Bytes, word(host, text::kViewerBytes));
  } else {
    auto* why = new QLabel(word(host, text::kViewerCannotRead).arg(file));
    why->setParent(Bytes);
    Tabs->addTab(why, word(host, text::kViewerBytes));
  }
}

void MemberViewer::showText(int number) {
  if (!Text) return;
  QString shown = number == 0 ? QString::fromUtf8(textBytes_)
                              : QString::fromStdString(CodePage::byNumber(number).toUtf8(
                                    std::string_view(textBytes_.constData(), static_cast<std::size_t>(textBytes_.size()))));
  Text->setPlainText(shown);
}

HelpViewer::HelpViewer(const QString& file, const QString& caption, QWidget* parent) : QDialog(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(caption);
  resize(760, 560);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Browser = new QTextBrowser;
  // Links out of the page go to the desktop's browser; links inside it stay here.
  Browser->setOpenExternalLinks(true);
  Browser->setSource(QUrl::fromLocalFile(file));
  layout->addWidget(Browser);
}

MemberViewer* showMemberViewer(const QString& file, int codePage, const Host& host, QWidget* parent) {
  auto* viewer = new MemberViewer(file, codePage, host, parent);
  viewer->show();
  viewer->raise();
  viewer->activateWindow();
  return viewer;
}

HelpViewer* showHelpViewer(const QString& file, const QString& caption, QWidget* parent) {
  HelpViewer* viewer = parent ? parent->findChild<HelpViewer*>() : nullptr;
  if (!viewer) viewer = new HelpViewer(file, caption, parent);
  viewer->show();
  viewer->raise();
  viewer->activateWindow();
  return viewer;
}

}  // namespace vx::app
