/*
 * Turns typed text into a chosen folder or file. Return runs take(), which resolves the text with
 * typedPath() and emits a signal for what it finds, or has complain() colour the text red when
 * nothing is there. showFolder() brings in the browser's folder, which is also the base for
 * relative paths.
 */
#include "app/path_field.hpp"

#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QUrl>

namespace vx::app {

PathField::PathField(QWidget* parent) : QLineEdit(parent) {
  setObjectName(QStringLiteral("PathField"));
  folders_.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  folders_.setReadOnly(true);
  folders_.setRootPath(QDir::rootPath());
  auto* completer = new QCompleter(&folders_, this);
  completer->setCompletionMode(QCompleter::PopupCompletion);
  completer->setCaseSensitivity(Qt::CaseSensitive);
  setCompleter(completer);
  connect(this, &QLineEdit::returnPressed, this, &PathField::take);
  // textEdited comes from the user's edits, not from setText(), so only typing takes the complaint
  // back here.
  connect(this, &QLineEdit::textEdited, this, [this] { complain(false); });
}

void PathField::showFolder(const QString& folder) {
  // Stored even when the typed text stays, so relative paths follow the browser.
  shown_ = folder;
  if (hasFocus() && isModified()) return;
  complain(false);
  setText(QDir::toNativeSeparators(folder));
  setModified(false);
}

void PathField::retranslate(const QString& placeholder, const QString& noSuchFolder) {
  setPlaceholderText(placeholder);
  noSuchFolder_ = noSuchFolder;
  if (complaining_) setToolTip(noSuchFolder_.arg(text()));
}

QString PathField::typedPath() const {
  QString typed = text().trimmed();
  if (typed.startsWith(QStringLiteral("file:"))) typed = QUrl(typed).toLocalFile();
  // "~/a" becomes the home path plus "/a"; "~bob" is not expanded and counts as a relative name.
  if (typed == QStringLiteral("~") || typed.startsWith(QStringLiteral("~/")))
    typed = QDir::homePath() + typed.mid(1);
  if (typed.isEmpty()) return {};
  // With "/data/in" shown, "../out" gives "/data/out"; an absolute path ignores the shown folder.
  return QDir::cleanPath(QDir(shown_.isEmpty() ? QDir::homePath() : shown_).absoluteFilePath(typed));
}

void PathField::keyPressEvent(QKeyEvent* event) {
  // Esc gives back the shown folder.
  if (event->key() == Qt::Key_Escape && (isModified() || complaining_)) {
    showFolder(shown_);
    setModified(false);
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void PathField::take() {
  QString path = typedPath();
  QFileInfo info(path);
  if (path.isEmpty() || !info.exists()) {
    complain(true);
    return;
  }
  // Cleared before the signal, so that a showFolder() called in answer may replace the text while
  // the field has the focus.
  setModified(false);
  if (info.isDir())
    emit folderChosen(path);
  else
    emit fileChosen(path);
}

void PathField::complain(bool on) {
  if (complaining_ == on) return;
  complaining_ = on;
  QPalette colours = palette();
  colours.setColor(QPalette::Text, on ? QColor(Qt::red) : QPalette().color(QPalette::Text));
  setPalette(colours);
  setToolTip(on ? noSuchFolder_.arg(text()) : QString());
}

}  // namespace vx::app
