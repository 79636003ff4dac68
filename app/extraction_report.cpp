/*
 * Builds the closing box of a job from an extraction's result or from words the job has made. Each
 * constructor settles the summary lines, the warning flag and a function that yields the details,
 * then calls build(), which lays out the widgets and connects them. The details text is put into
 * its widget when the user first opens that area and kept there. The link in the summary and the
 * folder button both call the opener the caller supplied.
 */
#include "app/extraction_report.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include "catalogue/language_texts.hpp"
#include "catalogue/safe_path.hpp"

namespace vx::app {
namespace {

QString shown(const std::string& utf8) { return QString::fromStdString(utf8); }

// "a (reason; reason)": why a name changed on its way to disk.
QString changeWords(NameChanges changes, const std::function<QString(int)>& text) {
  // Follows the order of kEveryNameChange, so two reasons come out the same way round for each
  // member.
  QStringList words;
  for (NameChange change : kEveryNameChange)
    if (changes.has(change)) words << text(nameChangeText(change));
  return words.join(QStringLiteral("; "));
}

// "  name: reason" for each failure, then "  name → file (why)" for each
// changed name.
QString extractionDetails(const ExtractReport& report, const std::function<QString(int)>& text) {
  QString all;
  if (!report.failures.empty() || !report.folderFailures.empty()) {
    all += text(text::kDetailsFailed) + QLatin1Char('\n');
    // The two-string arg() fills both places in one pass, so a member name that itself holds %2 is
    // shown as it is. Chained calls would put the reason into the name.
    for (const FailedMember& f : report.failures)
      all += QStringLiteral("  %1: %2\n").arg(shown(f.name), shown(f.reason));
    // Folders the archive names that could not be made.
    for (const FailedFolder& f : report.folderFailures)
      all += QStringLiteral("  %1/: %2\n").arg(shown(f.path), shown(f.reason));
  }
  // The blank line parts the sections only when failures came first; a report of renames alone
  // starts with its heading.
  if (!report.renamed.empty()) {
    if (!all.isEmpty()) all += QLatin1Char('\n');
    all += text(text::kDetailsRenamed) + QLatin1Char('\n');
    for (const RenamedMember& r : report.renamed)
      all += QStringLiteral("  %1 \u2192 %2 (%3)\n").arg(shown(r.name), shown(r.path), changeWords(r.changes, text));
  }
  return all;
}

}  // namespace

// The buttons take their words from `text` before it is moved into text_, because members
// initialise in the order the class declares them and text_ comes after the widgets. Declaring
// text_ earlier would leave the buttons calling a moved-from function.
JobReportDialog::JobReportDialog(const ExtractReport& report, const std::filesystem::path& folder,
                                 const QString& firstLine, std::function<QString(int)> text,
                                 std::function<void(const QUrl&)> open, QWidget* parent)
    : QDialog(parent),
      Icon(new QLabel(this)),
      Summary(new QLabel(this)),
      OpenFolderButton(new QPushButton(text(text::kOpenFolder), this)),
      DetailsButton(new QPushButton(text(text::kShowDetails), this)),
      OkButton(new QPushButton(QStringLiteral("OK"), this)),
      Details(new QPlainTextEdit(this)),
      text_(std::move(text)) {
  // Skipped and cancelled members do not raise the warning: a run the user stopped without a
  // failure keeps the information icon.
  warns_ = report.failed > 0 || !report.projectFileError.empty() || !report.folderFailures.empty();
  QStringList& lines = lines_;
  lines << firstLine
        << text_(text::kReportWritten).arg(QString::number(report.written), QString::number(report.total));
  // Zero counts get no line: 7 of 10 written, 1 failed and 2 cancelled gives a failed and a
  // cancelled line but no skipped one.
  if (report.failed > 0)
    lines << text_(text::kFailedMembers).arg(QString::number(report.failed), QString::number(report.total));
  if (report.cancelled > 0) lines << text_(text::kReportCancelled).arg(QString::number(report.cancelled));
  if (report.skipped > 0) lines << text_(text::kReportSkipped).arg(QString::number(report.skipped));
  if (!report.renamed.empty())
    lines << text_(text::kReportRenamed).arg(QString::number(report.renamed.size()));
  if (!report.projectFile.empty())
    lines << text_(text::kReportProjectFile).arg(shown(report.projectFile.filename().string()));
  if (!report.projectFileError.empty()) lines << shown(report.projectFileError);
  // The details are made when first shown: a long run may list many.
  details_ = [report, text = text_] { return extractionDetails(report, text); };
  // A project file error is told in the summary lines alone, so it can warn without a details
  // button.
  build(folder, !report.failures.empty() || !report.folderFailures.empty() || !report.renamed.empty(), open);
}

JobReportDialog::JobReportDialog(const QStringList& lines, const QString& details, bool warns,
                                 const std::filesystem::path& folder, std::function<QString(int)> text,
                                 std::function<void(const QUrl&)> open, QWidget* parent)
    : QDialog(parent),
      Icon(new QLabel(this)),
      Summary(new QLabel(this)),
      OpenFolderButton(new QPushButton(text(text::kOpenFolder), this)),
      DetailsButton(new QPushButton(text(text::kShowDetails), this)),
      OkButton(new QPushButton(QStringLiteral("OK"), this)),
      Details(new QPlainTextEdit(this)),
      text_(std::move(text)),
      lines_(lines),
      warns_(warns) {
  details_ = [details] { return details; };
  build(folder, !details.isEmpty(), open);
}

void JobReportDialog::build(const std::filesystem::path& folder, bool hasDetails,
                            const std::function<void(const QUrl&)>& open) {
  setObjectName(QStringLiteral("JobReport"));
  // Set before the minimum width, which is measured from windowTitle().
  setWindowTitle(QApplication::applicationDisplayName());
  // Wide enough for the whole title: window managers cut a caption to the
  // window's width ("Vexor E…2 beta").
  setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 160);
  QStyle* style = this->style();
  Icon->setPixmap(style->standardIcon(warns_ ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation)
                      .pixmap(32, 32));
  Icon->setAlignment(Qt::AlignTop);

  const QString folderText = QString::fromStdString(folder.string());
  const QUrl folderUrl = QUrl::fromLocalFile(folderText);
  QStringList html;
  // Escaped first, then broken into lines: the other way round the inserted break tags would be
  // escaped too and show as text. Escaping keeps a name with an ampersand or angle brackets from
  // being read as markup.
  for (const QString& line : lines_) html << line.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  html << text_(text::kReportFolder)
              .arg(QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(folderUrl.toString(QUrl::FullyEncoded).toHtmlEscaped(), folderText.toHtmlEscaped()));
  Summary->setTextFormat(Qt::RichText);
  Summary->setText(html.join(QStringLiteral("<br>")));
  Summary->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // With external links off the label emits linkActivated instead of opening the link itself, so
  // the link and the button take the same path.
  Summary->setOpenExternalLinks(false);
  connect(Summary, &QLabel::linkActivated, this, [open, folderUrl] { open(folderUrl); });
  connect(OpenFolderButton, &QPushButton::clicked, this, [open, folderUrl] { open(folderUrl); });

  Details->setReadOnly(true);
  // Long names and reasons wrap: no sideways scrolling to read a line.
  Details->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Details->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  Details->setMinimumSize(520, 200);
  Details->hide();
  DetailsButton->setCheckable(true);
  DetailsButton->setVisible(hasDetails);
  connect(DetailsButton, &QPushButton::toggled, this, &JobReportDialog::toggleDetails);
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
  OkButton->setDefault(true);

  auto* top = new QHBoxLayout;
  top->addWidget(Icon);
  top->addWidget(Summary, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(OpenFolderButton);
  buttons->addWidget(DetailsButton);
  buttons->addStretch(1);
  buttons->addWidget(OkButton);
  auto* column = new QVBoxLayout(this);
  column->addLayout(top);
  column->addWidget(Details, 1);
  column->addLayout(buttons);
  // A folder that could not be made has nothing to open.
  std::error_code ec;
  // The error_code form gives false when the check itself fails, where the other overload would
  // throw out of the constructor.
  OpenFolderButton->setEnabled(std::filesystem::is_directory(folder, ec));
}

void JobReportDialog::toggleDetails() {
  if (!detailsFilled_) {
    Details->setPlainText(details());
    detailsFilled_ = true;
  }
  Details->setVisible(DetailsButton->isChecked());
  // Lets the dialog grow for the details and shrink back when they are hidden.
  adjustSize();
}

}  // namespace vx::app
