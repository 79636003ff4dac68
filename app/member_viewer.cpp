/*
 * Shows a file in a tabbed dialog, as a picture when it decodes, as text when its bytes read as
 * text, and as rows of hexadecimal; a second dialog shows a help page. Text is prepared in pages:
 * showText and showMore go through preparePage, which runs textPage on a pool thread, and
 * pageReady puts the result into the view on the window's thread. textShown_ links the pages, as
 * it holds the byte where the next one begins. Choosing another code page starts again at byte 0
 * and drops a page still under way.
 */
#include "app/member_viewer.hpp"

#include <QAbstractListModel>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImageReader>
#include <QScrollArea>
#include <QTextCursor>
#include <QtConcurrent/QtConcurrentRun>
#include <QVBoxLayout>

#include "app/tga_image.hpp"
#include "catalogue/codepage.hpp"
#include "catalogue/language_texts.hpp"

#include <cstring>

namespace vx::app {
namespace {

constexpr qint64 kLongestText = 8 << 20;   // bytes the text view shows
constexpr qsizetype kTextSample = 64 << 10;  // bytes the text test looks at
constexpr int kBytesPerLine = 16;
constexpr qint64 kLargestPicture = 256 << 20;  // bytes of a TGA file the viewer decodes

// True for control bytes that speak against text. Besides line ends, tabs and form feeds, 0x1A
// (the DOS end-of-file mark) and the escape byte 0x1B are let through.
bool isTextControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A && c != 0x1B; }

// The file's bytes, mapped, one line of 16 per row.
class HexModel : public QAbstractListModel {
 public:
  // The mapping lasts as long as file_, which stays open for the model's life. For an empty file,
  // or when mapping fails, data_ stays null and the model has no rows, though readable() still
  // tells that the file was opened.
  explicit HexModel(const QString& file, QObject* parent) : QAbstractListModel(parent), file_(file) {
    if (file_.open(QIODevice::ReadOnly) && file_.size() > 0) data_ = file_.map(0, file_.size());
  }
  bool readable() const { return file_.isOpen(); }
  int rowCount(const QModelIndex& parent) const override {
    if (parent.isValid() || !data_) return 0;
    // Rounds up so that a part row counts: 33 bytes make (33 + 15) / 16 = 3 rows. Qt counts rows
    // in int, hence the clamp.
    return static_cast<int>(std::min<qint64>((file_.size() + kBytesPerLine - 1) / kBytesPerLine, INT_MAX));
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !data_) return {};
    // Multiplied in 64 bits, because the product leaves the range of int from 2 GiB on. The last
    // row is cut to what is left: with 33 bytes, row 2 starts at 32 and holds one byte.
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

// Judges by the first 64 KiB only. A single zero byte settles it; other controls may make up 2% of
// the sample, so 100 bytes pass with 2 of them (100 <= 100) and fail with 3 (150 > 100). Empty
// input passes, which is why the constructor tests for it first.
bool looksLikeText(QByteArrayView bytes) {
  QByteArrayView sample = bytes.first(std::min(bytes.size(), kTextSample));
  qsizetype controls = 0;
  for (char c : sample) {
    if (c == '\0') return false;
    if (isTextControl(static_cast<unsigned char>(c))) ++controls;
  }
  return controls * 50 <= sample.size();
}

// Plain ASCII gives false, so the constructor then takes the archive's code page rather than
// UTF-8.
bool isUtf8Text(QByteArrayView bytes) {
  bool beyondAscii = false;
  for (qsizetype i = 0; i < bytes.size();) {
    auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte's high bits tell how many continuation bytes follow: 0xC3 >> 5 is 6, so one
    // follows. A stray continuation byte such as 0x80 matches no pattern and gives -1.
    int follow = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    // 0xC0 and 0xC1 could only start an overlong form of an ASCII character, which UTF-8 forbids.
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
      // A short last row is padded with three blanks per absent byte, as wide as two digits and a
      // space, so its printable part stays in line with the rows above.
      line += QStringLiteral("   ");
    }
    if (i == 7) line += QLatin1Char(' ');
  }
  return line + QLatin1Char(' ') + printable;
}

// Needs 0 <= from <= bytes.size(); at the very end it gives an empty page whose end equals from.
// It touches nothing but its arguments and its result, so it can run on a pool thread.
TextPage textPage(QByteArrayView bytes, qsizetype from, int codePage) {
  TextPage page;
  const qsizetype size = bytes.size();
  const qsizetype limit = std::min(size, from + kTextPageBytes);
  qsizetype end = from;
  while (end < limit && page.lines < kTextPageLines) {
    const void* found = std::memchr(bytes.data() + end, '\n', static_cast<std::size_t>(limit - end));
    if (!found) {
      end = limit;
      break;
    }
    end = static_cast<const char*>(found) - bytes.data() + 1;
    ++page.lines;
  }
  // A line cut by the page's size goes on in the next page; in UTF-8 the cut
  // comes before a character, never inside one.
  if (end < size && end > from && bytes[end - 1] != '\n' && codePage == 0) {
    // Steps back while the byte at the cut is a continuation byte. If a two-byte character fills
    // bytes 524287 and 524288 and the cut falls at 524288, the page ends at 524287 and the next
    // one starts with the whole character. Stopping at from + 1 keeps each page at least one byte
    // long, so showMore always advances.
    qsizetype start = end;
    while (start > from + 1 && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) --start;
    end = start;
  }
  page.end = end;
  QByteArrayView chunk = bytes.sliced(from, end - from);
  QString decoded = codePage == 0 ? QString::fromUtf8(chunk)
                                  : QString::fromStdString(CodePage::byNumber(codePage).toUtf8(
                                        std::string_view(chunk.data(), static_cast<std::size_t>(chunk.size()))));
  // Breaking adds at most one line end per kLongestTextLine characters, so this room is enough for
  // the loop below.
  page.text.reserve(decoded.size() + decoded.size() / kLongestTextLine + 1);
  int column = 0;
  for (qsizetype i = 0; i < decoded.size(); ++i) {
    QChar c = decoded[i];
    if (c == QLatin1Char('\r') && i + 1 < decoded.size() && decoded[i + 1] == QLatin1Char('\n')) continue;
    if (c == QLatin1Char('\n')) {
      column = 0;
    } else if (column == kLongestTextLine) {
      // The break goes in before the character that no longer fits, and that character is the
      // first of the new line, hence column 1. A line of 2500 characters becomes 1000, 1000 and
      // 500; one of exactly 1000 stays whole.
      page.text += QLatin1Char('\n');
      page.broken = true;
      column = 1;
    } else {
      ++column;
    }
    page.text += c;
  }
  return page;
}

const std::vector<int>& MemberViewer::textCodePages() {
  static const std::vector<int> pages = {0, 1250, 1251, 1252, 866, 437, 850, 852};
  return pages;
}

// Tabs are added in the order picture, text, bytes, and the first one added is the one in front.
// The viewer keeps a reference to host for later notes, so host must outlive it.
MemberViewer::MemberViewer(const QString& file, int codePage, const Host& host, QWidget* parent)
    : QDialog(parent), host_(host) {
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
  // A TGA file has no signature at its start, so the suffix decides, and only after Qt has failed.
  // The size is tested before readAll so that a larger file is never loaded whole; it simply gets
  // no picture tab.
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
    // Text of exactly 8 MiB is complete; one byte more sets the flag, and the row above the text
    // then says that it was cut.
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
    auto* bottom = new QHBoxLayout;
    TextNote = new QLabel;
    TextNote->setWordWrap(true);
    bottom->addWidget(TextNote, 1);
    MoreButton = new QPushButton(word(host, text::kViewerShowMore));
    MoreButton->setEnabled(false);
    connect(MoreButton, &QPushButton::clicked, this, &MemberViewer::showMore);
    bottom->addWidget(MoreButton);
    pageLayout->addLayout(bottom);
    pageWatcher_ = new QFutureWatcher<TextPage>(this);
    connect(pageWatcher_, &QFutureWatcher<TextPage>::finished, this, &MemberViewer::pageReady);
    Tabs->addTab(page, word(host, text::kViewerText));
    // Bytes that prove to be UTF-8 win over the archive's code page; 1251 is the fallback when
    // that page is not supported.
    int first = isUtf8Text(textBytes_) ? 0 : (CodePage::isSupported(codePage) ? codePage : 1251);
    // Connected after the list is filled, because adding the first item to an empty box changes
    // its index and would already start a page.
    connect(CodePageBox, &QComboBox::currentIndexChanged, this,
            [this](int row) { showText(CodePageBox->itemData(row).toInt()); });
    CodePageBox->setCurrentIndex(std::max(0, CodePageBox->findData(first)));
    // For UTF-8 the box already stands at row 0, so setCurrentIndex emits nothing and the first
    // page has to be asked for here.
    showText(first);
  }

  auto* hex = new HexModel(file, this);
  Bytes = new QListView;
  Bytes->setModel(hex);
  // Lets the view measure one row for all of them; a file of 256 MiB has 16,777,216 rows.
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
  textCodePage_ = number;
  preparePage(0, true);
}

// Does nothing while a page is being prepared: textShown_ has not moved yet, and the same page
// would be prepared again.
void MemberViewer::showMore() {
  if (Text && !preparingText() && textShown_ < textBytes_.size()) preparePage(textShown_, false);
}

bool MemberViewer::preparingText() const { return pageWatcher_ && pageWatcher_->isRunning(); }

// Needs the text tab, as it uses pageWatcher_, MoreButton and Text without a test. With `fresh`
// the counters and the view start from nothing; otherwise the page is added to them.
void MemberViewer::preparePage(qsizetype from, bool fresh) {
  // A page under way for an earlier choice is left to finish unseen.
  pageWatcher_->disconnect(this);
  pageWatcher_->deleteLater();
  pageWatcher_ = new QFutureWatcher<TextPage>(this);
  // Connected before setFuture, so that a page finished at once still reaches pageReady.
  connect(pageWatcher_, &QFutureWatcher<TextPage>::finished, this, &MemberViewer::pageReady);
  freshPage_ = fresh;
  MoreButton->setEnabled(false);
  if (fresh) {
    Text->clear();
    textShown_ = 0;
    linesShown_ = 0;
    linesBroken_ = false;
  }
  TextNote->setText(word(host_, text::kViewerPreparing));
  QByteArray bytes = textBytes_;  // shared, never changed while a page is prepared
  int codePage = textCodePage_;
  // The lambda holds copies and not `this`, so the work may go on after the dialog is closed; its
  // share of the byte array keeps the text alive until then.
  pageWatcher_->setFuture(QtConcurrent::run([bytes, from, codePage] { return textPage(bytes, from, codePage); }));
}

void MemberViewer::pageReady() {
  TextPage page = pageWatcher_->result();
  if (freshPage_) {
    Text->setPlainText(page.text);
    Text->moveCursor(QTextCursor::Start);
  } else {
    // Where the last page left off: its last line may go on in this one.
    QTextCursor end(Text->document());
    // Read-only mode stops the user's edits, not those of a cursor. A separate cursor adds the
    // text without scrolling the view to its end.
    end.movePosition(QTextCursor::End);
    end.insertText(page.text);
  }
  freshPage_ = false;
  textShown_ = page.end;
  linesShown_ += page.lines;
  linesBroken_ = linesBroken_ || page.broken;
  // Relies on textShown_ being set above, as does updateTextNote.
  MoreButton->setEnabled(textShown_ < textBytes_.size());
  MoreButton->setVisible(textShown_ < textBytes_.size());
  updateTextNote();
}

// While text remains, the note gives the lines and MiB shown, so one full page of 524288 bytes
// reads 0.5. With the whole text shown and no line broken there is nothing to say, and the label
// is hidden.
void MemberViewer::updateTextNote() {
  QStringList notes;
  if (textShown_ < textBytes_.size())
    notes << word(host_, text::kViewerShownLines).arg(linesShown_).arg(double(textShown_) / (1 << 20), 0, 'f', 1);
  if (linesBroken_) notes << word(host_, text::kViewerLinesBroken).arg(kLongestTextLine);
  TextNote->setText(notes.join(QLatin1Char(' ')));
  TextNote->setVisible(!notes.isEmpty());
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

// The dialog deletes itself on closing, so the returned pointer must not be used after that.
MemberViewer* showMemberViewer(const QString& file, int codePage, const Host& host, QWidget* parent) {
  auto* viewer = new MemberViewer(file, codePage, host, parent);
  viewer->show();
  viewer->raise();
  viewer->activateWindow();
  return viewer;
}

// `file` and `caption` count only when a new viewer is made; one found under `parent` keeps its
// page and title. Without a parent there is nowhere to search, and each call makes a new viewer.
HelpViewer* showHelpViewer(const QString& file, const QString& caption, QWidget* parent) {
  HelpViewer* viewer = parent ? parent->findChild<HelpViewer*>() : nullptr;
  if (!viewer) viewer = new HelpViewer(file, caption, parent);
  viewer->show();
  viewer->raise();
  viewer->activateWindow();
  return viewer;
}

}  // namespace vx::app
