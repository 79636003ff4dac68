#include "app/recent_archives.hpp"

#include <QFileInfo>

#include "app/settings.hpp"

namespace vx::app {

RecentArchives::RecentArchives(QMenu* menu) : QObject(menu), menu_(menu) {
  menu_->setObjectName(QStringLiteral("RecentArchivesMenu"));
  // Whether each archive still exists is asked when the menu opens.
  connect(menu_, &QMenu::aboutToShow, this, &RecentArchives::rebuild);
  rebuild();
}

void RecentArchives::setPaths(std::vector<std::string> paths) {
  paths_ = std::move(paths);
  rebuild();
}

void RecentArchives::remember(const QString& path) {
  shell::rememberArchive(paths_, path.toStdString());
  rebuild();
}

void RecentArchives::retranslate(const QString& title, const QString& clearList) {
  menu_->setTitle(title);
  clearList_ = clearList;
  rebuild();
}

void RecentArchives::rebuild() {
  // An item may be the one whose signal runs now: old items go later.
  for (QAction* old : menu_->actions()) {
    menu_->removeAction(old);
    old->deleteLater();
  }
  int number = 0;
  for (const std::string& path : paths_) {
    QString file = QString::fromStdString(path);
    // "&1" to "&9", then "1&0": the number is the item's key.
    ++number;
    QString key = number < 10 ? QStringLiteral("&%1").arg(number) : QStringLiteral("1&0");
    QAction* item = menu_->addAction(key + QStringLiteral("  ") + QString(file).replace('&', QStringLiteral("&&")));
    item->setData(file);
    item->setEnabled(QFileInfo(file).isFile());
    connect(item, &QAction::triggered, this, [this, file] { emit chosen(file); });
  }
  if (!paths_.empty()) {
    menu_->addSeparator();
    QAction* clear = menu_->addAction(clearList_);
    connect(clear, &QAction::triggered, this, [this] { setPaths({}); });
  }
  menu_->menuAction()->setEnabled(!paths_.empty());
}

}  // namespace vx::app
