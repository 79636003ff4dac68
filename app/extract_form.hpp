#pragma once
// TExtractF: the small progress window of the extraction commands and of the
// readers that show their progress. It never blocks the main window.

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

namespace vx::app {

// The file-copy animation, drawn by the program: a page flying from one
// folder to another.
class CopyAnimation : public QWidget {
  Q_OBJECT
 public:
  explicit CopyAnimation(QWidget* parent = nullptr);
  // Plays frames `from`..`to`, `repeat` times over.
  void play(int from, int to, int repeat);
  void stop();
  int frame() const { return frame_; }
  bool playing() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void step();
  QTimer timer_;
  int from_ = 1, to_ = 1, repeatsLeft_ = 0, frame_ = 1;
};

class TExtractF : public QWidget {
  Q_OBJECT
 public:
  explicit TExtractF(QWidget* parent = nullptr);

  QLabel* Label1;
  QLabel* Label4;
  QProgressBar* ProgressBar1;
  CopyAnimation* Animate1;

  // Shows the window centred on the screen, without blocking, and starts the
  // animation.
  void showProgress();
  void closeProgress();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
};

}  // namespace vx::app
