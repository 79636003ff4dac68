#pragma once
// The folder dialog of the extraction commands. What it returns is the
// folder the user saw: an existing folder the program may write into. A
// typed path is taken as it reads (relative to the folder shown); a folder
// that does not exist is offered to be created; a file, or a folder that
// cannot be written to, is refused with a word and the dialog stays open.

#include <QFileDialog>
#include <functional>
#include <optional>

namespace vx::app {

enum class FolderVerdict { Usable, Missing, NotAFolder, NotWritable };
FolderVerdict checkFolder(const QString& path);

// What `typed` names: "~" is the home folder, a file:// address its local
// path, a relative path is taken from `base`. Quotes are part of a name.
QString resolveTyped(const QString& typed, const QString& base);

struct FolderQuestions {
  std::function<QString(int)> text;                 // language texts by number
  std::function<bool(const QString&)> ask;          // a yes/no question; true for yes
  std::function<void(const QString&)> complain;     // a refusal
};

// The folder `path` as the extraction gets it: usable as it is, or created
// after the user agreed; nothing when it cannot be used (the user has been
// told why, or declined).
std::optional<QString> confirmFolder(const QString& path, const FolderQuestions& questions);

class FolderDialog : public QFileDialog {
  Q_OBJECT
 public:
  FolderDialog(const QString& start, FolderQuestions questions, QWidget* parent = nullptr);
  // The confirmed folder, after the dialog was accepted.
  const QString& chosen() const { return chosen_; }
  // The folder the dialog's name field and shown folder name now.
  QString typedFolder() const;

 public slots:
  void accept() override;

 private:
  FolderQuestions questions_;
  QString chosen_;
};

}  // namespace vx::app
