/*
 * Shows a small fixed-size progress window with a copy animation drawn frame by frame. Showing the
 * window starts the animation from its first frame and hiding it stops the timer, so the timer's
 * ticks are tied to visibility. Each tick advances the frame number and requests a paint, which
 * draws that frame.
 */
#include "app/extract_form.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "app/images.hpp"

namespace vx::app {

namespace {
constexpr int kFrameMilliseconds = 50;
constexpr int kFirstFrame = 2;
constexpr int kLastFrame = 31;
// A pass has 30 frames of 50 ms, about 1.5 s, so 1000 passes last roughly 25 minutes; after that
// the last frame stays.
constexpr int kRepeats = 1000;
}  // namespace

CopyAnimation::CopyAnimation(QWidget* parent) : QWidget(parent) {
  timer_.setInterval(kFrameMilliseconds);
  connect(&timer_, &QTimer::timeout, this, &CopyAnimation::step);
}

void CopyAnimation::play(int from, int to, int repeat) {
  from_ = from;
  to_ = to;
  repeatsLeft_ = repeat;
  frame_ = from;
  timer_.start();
  update();
}

void CopyAnimation::stop() { timer_.stop(); }

void CopyAnimation::step() {
  if (++frame_ > to_) {
    // Counts the pass that just ended, so a repeat of 0 plays once, just like 1.
    if (--repeatsLeft_ <= 0) {
      frame_ = to_;
      timer_.stop();
    } else {
      frame_ = from_;
    }
  }
  update();
}

void CopyAnimation::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, drawCopyFrame(frame_, width(), height()));
}

TExtractF::TExtractF(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      Label1(new QLabel(this)),
      Label4(new QLabel(this)),
      ProgressBar1(new QProgressBar(this)),
      Animate1(new CopyAnimation(this)) {
  setObjectName(QStringLiteral("ExtractF"));
  setFixedSize(287, 137);
  Label1->setGeometry(8, 8, 273, 16);
  Label4->setGeometry(8, 24, 273, 16);
  ProgressBar1->setGeometry(8, 40, 273, 17);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setTextVisible(false);
  Animate1->setGeometry(8, 64, 272, 60);
}

void TExtractF::showProgress() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  show();
  raise();
  // Paints at once, without waiting for control to return to the event loop.
  repaint();
}

void TExtractF::closeProgress() { hide(); }

void TExtractF::showEvent(QShowEvent* event) {
  Animate1->play(kFirstFrame, kLastFrame, kRepeats);
  QWidget::showEvent(event);
}

void TExtractF::hideEvent(QHideEvent* event) {
  Animate1->stop();
  QWidget::hideEvent(event);
}

}  // namespace vx::app
