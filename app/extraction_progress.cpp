/*
 * Shows a running job's state in a small tool window and passes the wish to cancel back as a
 * signal. begin() resets and centres the window, showState() refreshes the texts and the bar,
 * cancelling() freezes the item line, and finish() hides the window, so one object can serve
 * several runs. The Cancel button's enabled state doubles as the flag that cancelling() has run:
 * showState() reads it and begin() sets it back. The animation follows the show and hide events
 * rather than these calls.
 */
#include "app/extraction_progress.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "catalogue/extract.hpp"
#include "catalogue/language_texts.hpp"

namespace vx::app {
namespace {
constexpr int kWidth = 420;
constexpr int kWaitCaption = 29;
constexpr int kFirstFrame = 2;
constexpr int kLastFrame = 31;
constexpr int kRepeats = 1000;

QString shownBytes(std::uint64_t bytes) { return QString::fromStdString(ShownBytes(bytes)); }
}  // namespace

JobProgressWindow::JobProgressWindow(std::function<QString(int)> text, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      Label1(new QLabel(this)),
      Label4(new QLabel(this)),
      CountLabel(new QLabel(this)),
      ProgressBar1(new QProgressBar(this)),
      Animate1(new CopyAnimation(this)),
      CancelButton(new QPushButton(this)),
      text_(std::move(text)) {
  setObjectName(QStringLiteral("JobProgress"));
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(4);
  Label4->setMinimumWidth(1);  // long paths are cut, not the window widened
  for (QWidget* w : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label4),
                     static_cast<QWidget*>(CountLabel), static_cast<QWidget*>(ProgressBar1)})
    column->addWidget(w);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFixedHeight(17);
  auto* row = new QHBoxLayout;
  Animate1->setFixedSize(272, 60);
  row->addWidget(Animate1);
  row->addStretch(1);
  row->addWidget(CancelButton, 0, Qt::AlignBottom);
  column->addLayout(row);
  connect(CancelButton, &QPushButton::clicked, this, &JobProgressWindow::cancelRequested);
  retranslate();
}

void JobProgressWindow::retranslate() {
  setWindowTitle(text_(kWaitCaption));
  CancelButton->setText(text_(text::kCancel));
}

void JobProgressWindow::begin(const QString& firstLine) {
  Label1->setText(firstLine);
  Label4->clear();
  CountLabel->clear();
  ProgressBar1->setValue(0);
  // Without this a run after a cancelled one would keep the button grey, and showState() would
  // never write the item line.
  CancelButton->setEnabled(true);
  adjustSize();
  // Comes after adjustSize(), since the move uses the final size: a screen centre at x 960 and a
  // width of 420 put the left edge at 750.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  show();
  raise();
  activateWindow();
  CancelButton->setFocus();
}

void JobProgressWindow::showState(const QString& item, int done, int total, std::uint64_t bytesDone,
                                  std::uint64_t bytesTotal) {
  // After cancelling() the item line keeps its words; the count and the bar below still move.
  if (CancelButton->isEnabled())
    Label4->setText(Label4->fontMetrics().elidedText(item, Qt::ElideMiddle, Label4->width()));
  // A job that counts only bytes (packing) shows those.
  if (total == 0 && bytesTotal > 0) {
    CountLabel->setText(text_(text::kProgressBytes).arg(shownBytes(bytesDone), shownBytes(bytesTotal)));
    ProgressBar1->setValue(RoundedPercent(static_cast<std::int64_t>(bytesDone), static_cast<std::int64_t>(bytesTotal)));
    return;
  }
  CountLabel->setText(text_(text::kProgressCount)
                          .arg(QString::number(done), QString::number(total), shownBytes(bytesDone),
                               shownBytes(bytesTotal)));
  // The bar follows items here, not bytes: one huge member moves it no further than a tiny one.
  ProgressBar1->setValue(RoundedPercent(done, total));
}

void JobProgressWindow::cancelling() {
  CancelButton->setEnabled(false);
  Label4->setText(text_(text::kCancelling));
}

void JobProgressWindow::finish() { hide(); }

void JobProgressWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // The window stays up, as finish() is what hides it. Esc gets here even with the button
    // disabled, so a receiver can see the signal more than once in a run.
    emit cancelRequested();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void JobProgressWindow::closeEvent(QCloseEvent* event) {
  // Closing the window (a window manager offers it all the same) cancels.
  event->ignore();
  emit cancelRequested();
}

void JobProgressWindow::showEvent(QShowEvent* event) {
  // begin() on a visible window sends no show event, so the animation then runs on without a
  // restart.
  Animate1->play(kFirstFrame, kLastFrame, kRepeats);
  QWidget::showEvent(event);
}

void JobProgressWindow::hideEvent(QHideEvent* event) {
  Animate1->stop();
  QWidget::hideEvent(event);
}

}  // namespace vx::app
