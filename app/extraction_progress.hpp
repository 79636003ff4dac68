#pragma once
// The progress window of a job (an extraction, a packing): what it does,
// the item being written, the count and the bytes done, a bar, the
// file-copy animation and a Cancel button (Esc does the same). It never
// blocks the main window and is refreshed by its job's timer, not per item.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "app/extract_form.hpp"

namespace vx::app {

class JobProgressWindow : public QWidget {
  Q_OBJECT
 public:
  // `text` gives the language texts by number.
  JobProgressWindow(std::function<QString(int)> text, QWidget* parent = nullptr);

  QLabel* Label1;     // what the job does
  QLabel* Label4;     // the item being written
  QLabel* CountLabel;  // "N of M files, X of Y"
  QProgressBar* ProgressBar1;
  CopyAnimation* Animate1;
  QPushButton* CancelButton;

  void begin(const QString& firstLine);
  void showState(const QString& item, int done, int total, std::uint64_t bytesDone, std::uint64_t bytesTotal);
  // Cancel was asked for: the window says so until the job ends.
  void cancelling();
  void finish();
  void retranslate();

 signals:
  void cancelRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::function<QString(int)> text_;
};

}  // namespace vx::app
