#pragma once
// "Recent archives" in the File menu: the last ten archives opened, newest
// first, kept in the settings file. An archive that is gone is shown
// greyed out.

#include <QMenu>
#include <string>
#include <vector>

namespace vx::app {

class RecentArchives : public QObject {
  Q_OBJECT
 public:
  explicit RecentArchives(QMenu* menu);

  void setPaths(std::vector<std::string> paths);
  const std::vector<std::string>& paths() const { return paths_; }
  // An archive was opened: it goes first.
  void remember(const QString& path);
  void retranslate(const QString& title, const QString& clearList);
  QMenu* menu() const { return menu_; }

 signals:
  void chosen(const QString& path);

 private:
  void rebuild();

  QMenu* menu_;
  std::vector<std::string> paths_;
  QString clearList_;
};

}  // namespace vx::app
