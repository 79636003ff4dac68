#pragma once
// The program's own viewers, for a desktop without a program for a kind:
// a previewed member as a picture (whatever Qt's image plug-ins decode), as
// text in a code page of the user's choice, and always as bytes in
// hexadecimal; and the help page in a plain browser.

#include <QByteArrayView>
#include <QComboBox>
#include <QDialog>
#include <QFutureWatcher>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>

#include "catalogue/host.hpp"

namespace vx::app {

// True when the bytes read as text: no zero byte, and hardly any control
// characters but line ends, tabs, form feeds and escapes.
bool looksLikeText(QByteArrayView bytes);
// True when the bytes are valid UTF-8 with at least one character past ASCII.
bool isUtf8Text(QByteArrayView bytes);
// One page of the text view: what follows `from` in `bytes`, up to
// kTextPageLines lines or kTextPageBytes bytes (a line longer than that is
// cut, at a character's start in UTF-8), decoded in code page `codePage`
// (0: UTF-8), with CR LF as LF and every line longer than kLongestTextLine
// characters broken into lines of that length. Cheap enough for any input:
// the cost is bound by the page, not by the text.
inline constexpr int kTextPageLines = 5000;
inline constexpr qsizetype kTextPageBytes = 512 << 10;
inline constexpr int kLongestTextLine = 1000;
struct TextPage {
  QString text;
  qsizetype end = 0;     // where the next page begins
  int lines = 0;         // line ends of the text on this page (breaks not counted)
  bool broken = false;   // a line was broken
};
TextPage textPage(QByteArrayView bytes, qsizetype from, int codePage);

// One line of the byte view: offset, 16 bytes in hexadecimal, the printable ones.
QString hexLine(qint64 offset, QByteArrayView bytes);

class MemberViewer : public QDialog {
  Q_OBJECT
 public:
  // `codePage`: the archive's code page, the text view's first choice unless
  // the text is UTF-8. Texts come from `host` (the interface language).
  MemberViewer(const QString& file, int codePage, const Host& host, QWidget* parent = nullptr);

  // The code pages the text view offers (0 is UTF-8), in list order.
  static const std::vector<int>& textCodePages();
  // Shows the text in code page `number` (0: UTF-8), from its first page;
  // the pages are prepared off the window's thread.
  void showText(int number);
  // Adds the next page of the text below what is shown.
  void showMore();
  // True while a page is being prepared.
  bool preparingText() const;

  QTabWidget* Tabs;
  QLabel* Picture = nullptr;         // null when Qt cannot decode the file
  QPlainTextEdit* Text = nullptr;    // null when the bytes are not text
  QComboBox* CodePageBox = nullptr;  // with the text view
  QListView* Bytes;
  QPushButton* MoreButton = nullptr;  // with the text view: the next page
  QLabel* TextNote = nullptr;         // with the text view: how much is shown, and why

 private:
  void preparePage(qsizetype from, bool fresh);
  void pageReady();
  void updateTextNote();

  const Host& host_;
  QByteArray textBytes_;
  bool textCut_ = false;
  int textCodePage_ = 0;
  qsizetype textShown_ = 0;  // bytes of textBytes_ shown
  int linesShown_ = 0;
  bool linesBroken_ = false;
  bool freshPage_ = false;
  QFutureWatcher<TextPage>* pageWatcher_ = nullptr;
};

class HelpViewer : public QDialog {
  Q_OBJECT
 public:
  HelpViewer(const QString& file, const QString& caption, QWidget* parent = nullptr);
  QTextBrowser* Browser;
};

// Shows a new viewer of `file`, not modal, deleted when closed.
MemberViewer* showMemberViewer(const QString& file, int codePage, const Host& host, QWidget* parent);
// Shows the help page; an open help viewer of `parent` is brought forward.
HelpViewer* showHelpViewer(const QString& file, const QString& caption, QWidget* parent);

}  // namespace vx::app
