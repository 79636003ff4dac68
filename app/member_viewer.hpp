#pragma once
// The program's own viewers, for a desktop without a program for a kind:
// a previewed member as a picture (whatever Qt's image plug-ins decode), as
// text in a code page of the user's choice, and always as bytes in
// hexadecimal; and the help page in a plain browser.

#include <QByteArrayView>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextBrowser>

#include "catalogue/host.hpp"

namespace vx::app {

// True when the bytes read as text: no zero byte, and hardly any control
// characters but line ends, tabs, form feeds and escapes.
bool looksLikeText(QByteArrayView bytes);
// True when the bytes are valid UTF-8 with at least one character past ASCII.
bool isUtf8Text(QByteArrayView bytes);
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
  // Shows the text in code page `number` (0: UTF-8).
  void showText(int number);

  QTabWidget* Tabs;
  QLabel* Picture = nullptr;         // null when Qt cannot decode the file
  QPlainTextEdit* Text = nullptr;    // null when the bytes are not text
  QComboBox* CodePageBox = nullptr;  // with the text view
  QListView* Bytes;

 private:
  QByteArray textBytes_;
  bool textCut_ = false;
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
