#pragma once
// The closing report of a job: its first line (the command's closing text),
// how many members were written and where (a link, and a button that opens
// the folder in the file manager), how many failed, were skipped or were
// cancelled, and a details area listing each failure with its reason and
// each member written under another name ("name in archive → file written").
// A warning icon when anything failed.

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <filesystem>
#include <functional>

#include "catalogue/extract.hpp"

namespace vx::app {

class JobReportDialog : public QDialog {
  Q_OBJECT
 public:
  // `text` gives the language texts by number; `open` opens a folder with
  // the desktop's file manager.
  JobReportDialog(const ExtractReport& report, const std::filesystem::path& folder, const QString& firstLine,
                  std::function<QString(int)> text, std::function<void(const QUrl&)> open,
                  QWidget* parent = nullptr);
  // A report whose words the job has made: `lines` first, then the folder;
  // `details` (empty: no details) one item a line.
  JobReportDialog(const QStringList& lines, const QString& details, bool warns, const std::filesystem::path& folder,
                  std::function<QString(int)> text, std::function<void(const QUrl&)> open,
                  QWidget* parent = nullptr);

  // The words of the box, one a line, without the folder and the details.
  const QStringList& lines() const { return lines_; }
  bool warns() const { return warns_; }
  // Every failure and every changed name (an extraction's), one a line.
  QString details() const { return details_ ? details_() : QString(); }

  QLabel* Icon;
  QLabel* Summary;
  QPushButton* OpenFolderButton;
  QPushButton* DetailsButton;
  QPushButton* OkButton;
  QPlainTextEdit* Details;

 private:
  // Lays the box out; the lines, the warning and the details are set.
  void build(const std::filesystem::path& folder, bool hasDetails, const std::function<void(const QUrl&)>& open);
  void toggleDetails();

  std::function<QString()> details_;
  std::function<QString(int)> text_;
  QStringList lines_;
  bool warns_ = false;
  bool detailsFilled_ = false;
};

}  // namespace vx::app
