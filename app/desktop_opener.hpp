#pragma once
// Opens files with the desktop's program for their kind (xdg-open), and
// falls back to the program's own viewer when the desktop has no opener or
// the opener fails.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>

namespace vx::app {

class DesktopOpener : public QObject {
  Q_OBJECT
 public:
  explicit DesktopOpener(QObject* parent = nullptr) : QObject(parent) {}
  // The opener program, called with the file as its one argument.
  void setProgram(QString program) { program_ = std::move(program); }
  const QString& program() const { return program_; }

  // Starts the opener for `file`. `fallback` runs when the opener cannot be
  // started, or ends with a failure within the first seconds (xdg-open ends
  // with 3 or 4 when no program handles the kind); a failure after that is
  // the desktop program's own, which the user has seen.
  void open(const QString& file, std::function<void()> fallback);

 private:
  QString program_ = QStringLiteral("xdg-open");
};

}  // namespace vx::app
