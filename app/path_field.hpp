#pragma once
// The path field above the file browser: shows the folder the browser shows;
// a folder path typed or pasted there (completed from the disk's folders)
// opens that folder, the path of a file opens its folder and the file.

#include <QFileSystemModel>
#include <QLineEdit>

namespace vx::app {

class PathField : public QLineEdit {
  Q_OBJECT
 public:
  explicit PathField(QWidget* parent = nullptr);

  // The browser moved to `folder`: the field shows it (unless the user is
  // typing in it).
  void showFolder(const QString& folder);
  // The words of the field in the chosen language; "%1" of `noSuchFolder`
  // is the path typed.
  void retranslate(const QString& placeholder, const QString& noSuchFolder);
  // The path of what is typed: "~" is the home folder, a file:// address
  // its local path, a relative path is taken from the shown folder.
  QString typedPath() const;
  // True while the field shows that its path does not exist.
  bool complaining() const { return complaining_; }

 signals:
  void folderChosen(const QString& folder);
  void fileChosen(const QString& file);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void take();
  void complain(bool on);

  QFileSystemModel folders_;
  QString shown_;
  QString noSuchFolder_;
  bool complaining_ = false;
};

}  // namespace vx::app
