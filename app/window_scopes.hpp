#pragma once
// Small helpers the main window's sources share.

#include <QApplication>
#include <QFile>
#include <QString>
#include <filesystem>
#include <string>

namespace vx::app {

// A path of the interface as the file system spells it.
inline std::filesystem::path diskPath(const QString& path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

inline QString shown(const std::string& utf8) { return QString::fromStdString(utf8); }

// Keeps the hourglass on until restore() or the end of the scope.
class Hourglass {
 public:
  Hourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~Hourglass() { restore(); }
  Hourglass(const Hourglass&) = delete;
  Hourglass& operator=(const Hourglass&) = delete;
  void restore() {
    if (on_) QApplication::restoreOverrideCursor();
    on_ = false;
  }

 private:
  bool on_ = true;
};

// Marks the window busy while an extraction runs.
class BusyScope {
 public:
  explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~BusyScope() { flag_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace vx::app
