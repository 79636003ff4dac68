/*
 * Turns the text typed into a folder dialog into a folder that can be written into, or keeps the
 * dialog open. accept() reads the name field through typedFolder(), which resolves it against the
 * directory shown, and passes the path to confirmFolder(). That judges it with checkFolder(), asks
 * or complains through the caller's callbacks and yields a path only if it is usable; chosen_ gets
 * it before the dialog closes.
 */
#include "app/folder_dialog.hpp"

#include <unistd.h>

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QUrl>

#include "catalogue/language_texts.hpp"

namespace vx::app {

// Existence follows symbolic links, so a link whose target is gone counts as Missing.
FolderVerdict checkFolder(const QString& path) {
  QFileInfo info(path);
  if (path.isEmpty() || !info.exists()) return FolderVerdict::Missing;
  if (!info.isDir()) return FolderVerdict::NotAFolder;
  // The kernel's answer for this user (ACLs, read-only mounts), not the
  // mode bits.
  if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0) return FolderVerdict::NotWritable;
  return FolderVerdict::Usable;
}

// With base "/data", "out/../new" becomes "/data/new"; in "~/out" the home path replaces the "~";
// blank text gives the base itself.
QString resolveTyped(const QString& typed, const QString& base) {
  QString path = typed.trimmed();
  if (path.startsWith(QStringLiteral("file:"))) path = QUrl(path).toLocalFile();
  if (path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/"))) path = QDir::homePath() + path.mid(1);
  if (path.isEmpty()) return QDir::cleanPath(base);
  return QDir::cleanPath(QDir(base).absoluteFilePath(path));
}

std::optional<QString> confirmFolder(const QString& path, const FolderQuestions& questions) {
  if (path.isEmpty()) return std::nullopt;
  const QString shownPath = QDir::toNativeSeparators(path);
  switch (checkFolder(path)) {
    case FolderVerdict::Usable:
      return path;
    case FolderVerdict::NotAFolder:
      questions.complain(questions.text(text::kFolderNotAFolder).arg(shownPath));
      return std::nullopt;
    case FolderVerdict::NotWritable:
      questions.complain(questions.text(text::kFolderNotWritable).arg(shownPath));
      return std::nullopt;
    case FolderVerdict::Missing:
      break;
  }
  if (!questions.ask(questions.text(text::kFolderCreate).arg(shownPath))) return std::nullopt;
  // mkpath creates missing parents too, but a new folder can still be unwritable, under a strict
  // umask for instance, so the verdict is taken again.
  if (!QDir().mkpath(path) || checkFolder(path) != FolderVerdict::Usable) {
    questions.complain(questions.text(text::kFolderCannotCreate).arg(shownPath));
    return std::nullopt;
  }
  return path;
}

FolderDialog::FolderDialog(const QString& start, FolderQuestions questions, QWidget* parent)
    : QFileDialog(parent, questions.text(text::kFolderDialogTitle), start), questions_(std::move(questions)) {
  setObjectName(QStringLiteral("FolderDialog"));
  // The program's own dialog, so that what is typed is read by the rules
  // above; one folder at a time, so the name field never holds a quoted
  // list of several names.
  setOption(QFileDialog::DontUseNativeDialog);
  setOption(QFileDialog::ShowDirsOnly);
  setFileMode(QFileDialog::Directory);
  for (QAbstractItemView* view : findChildren<QAbstractItemView*>())
    view->setSelectionMode(QAbstractItemView::SingleSelection);
}

QString FolderDialog::typedFolder() const {
  auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  return resolveTyped(name ? name->text() : QString(), directory().absolutePath());
}

void FolderDialog::accept() {
  std::optional<QString> folder = confirmFolder(typedFolder(), questions_);
  if (!folder) return;  // the dialog stays open
  chosen_ = *folder;
  // Skips QFileDialog::accept(), which would read the name field again by its own rules.
  QDialog::accept();
}

}  // namespace vx::app
