// Build-time helper: draws the two about-box pictures as JPEG files and
// writes the HTML help with the list of supported games from the file-type
// filter.
//   make_shell_files <picture folder> <help file>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

#include "app/filter_rows.hpp"

namespace {

// Paints from back to front: the gradient, the pages, then the words, as each drawing covers what
// lies under it. Positions are pixels of the fixed 417 by 81 canvas, so another size needs new
// positions and font sizes too.
QImage banner() {
  QImage image(417, 81, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 417, 81);
  sky.setColorAt(0, QColor(18, 32, 74));
  sky.setColorAt(0.6, QColor(30, 88, 140));
  sky.setColorAt(1, QColor(24, 140, 150));
  // A new QImage holds uninitialised pixels, so the whole area is filled before anything
  // translucent is blended onto it.
  p.fillRect(image.rect(), sky);
  // Stacked archive pages fanning out to the right.
  for (int i = 0; i < 6; ++i) {
    // Each page starts 14 pixels right of the last and 4 lower. The sixth covers x 370 to 404 and
    // y 34 to 80, just inside the height of 81, so a seventh would be cut off at the bottom.
    QRectF page(300 + i * 14, 14 + i * 4, 34, 46);
    p.setPen(QPen(QColor(255, 255, 255, 150), 1));
    // The opacity climbs from 40 to 165 of 255, so the pages look more solid towards the right.
    p.setBrush(QColor(255, 255, 255, 40 + i * 25));
    p.drawRoundedRect(page, 3, 3);
  }
  QFont title(QStringLiteral("DejaVu Sans"), 24, QFont::Bold);
  p.setFont(title);
  // The title is drawn twice: first in translucent black, 2 pixels right and down, then in white.
  // In the other order the shadow would darken the letters.
  p.setPen(QColor(0, 0, 0, 120));
  p.drawText(QPointF(18, 46), QStringLiteral("Vexor Extractor"));
  p.setPen(Qt::white);
  p.drawText(QPointF(16, 44), QStringLiteral("Vexor Extractor"));
  QFont sub(QStringLiteral("DejaVu Sans"), 9);
  p.setFont(sub);
  p.setPen(QColor(200, 230, 255));
  p.drawText(QPointF(18, 66), QStringLiteral("game resource archives, opened and extracted"));
  return image;
}

// The order of drawing gives the depth: box front, lid, page, arrow. The page spans y 6 to 36 and
// so must come after both the lid (y 20 to 34) and the box, whose top edge is at 34.
QImage programPicture() {
  QImage image(89, 73, QImage::Format_RGB32);
  image.fill(QColor(236, 233, 216));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // A box with its lid open and a page coming out of it.
  QLinearGradient wood(0, 30, 0, 70);
  wood.setColorAt(0, QColor(196, 140, 70));
  wood.setColorAt(1, QColor(130, 84, 36));
  p.setPen(QPen(QColor(80, 50, 20), 1.5));
  p.setBrush(wood);
  p.drawRect(QRectF(14, 34, 54, 32));
  QPainterPath lid;
  lid.moveTo(14, 34);
  lid.lineTo(4, 20);
  lid.lineTo(58, 20);
  lid.lineTo(68, 34);
  lid.closeSubpath();
  p.setBrush(QColor(212, 160, 90));
  p.drawPath(lid);
  p.setPen(QPen(QColor(60, 60, 90), 1));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(52, 6, 24, 30));
  // Four lines of writing, at y 12, 17, 22 and 27, each 4 pixels in from the page's sides.
  for (int y = 12; y < 32; y += 5) p.drawLine(QPointF(56, y), QPointF(72, y));
  p.setPen(QPen(QColor(20, 110, 40), 3, Qt::SolidLine, Qt::RoundCap));
  // Three strokes sharing the point (52, 14) make an arrow: the shaft from (40, 28), then the two
  // barbs. The round caps close the joint at the tip.
  p.drawLine(QPointF(40, 28), QPointF(52, 14));
  p.drawLine(QPointF(52, 14), QPointF(45, 15));
  p.drawLine(QPointF(52, 14), QPointF(51, 21));
  return image;
}

QString escaped(const QString& s) { return s.toHtmlEscaped(); }

// Builds the list items first and puts them into the page with a single arg() call, so a percent
// sign in a game's description is not read as a marker. In the page text itself, a percent sign
// followed by a digit would be taken for one, and a closing bracket directly followed by a double
// quote would end the raw string.
QString helpPage() {
  QString games;
  std::vector<vx::app::FilterRow> rows = vx::app::filterRows(QString());
  // Starts at 1 because row 0 stands for all supported archives, not for one game. Descriptions
  // are escaped so that "&" or "<" in one cannot break the markup.
  for (std::size_t i = 1; i < rows.size(); ++i) games += QStringLiteral("<li>%1</li>\n").arg(escaped(rows[i].description));
  return QStringLiteral(R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Vexor Extractor v1.9.2 beta: help</title>
<style>
body { font-family: sans-serif; max-width: 48em; margin: 1em auto; line-height: 1.4; }
table { border-collapse: collapse; } td, th { border: 1px solid #999; padding: 2px 8px; text-align: left; }
ul.games { columns: 2; }
</style>
</head>
<body>
<h1>Vexor Extractor v1.9.2 beta</h1>
<p>Vexor Extractor opens the resource archives of computer games, shows their members as a folder
tree and a member list, previews pictures, texts and sounds, and extracts members as ordinary files.</p>

<h2>Opening an archive</h2>
<ol>
<li>Choose the drive in the picker at the top left and the folder in the folder list below it.</li>
<li>The file list shows the archives of that folder. The picker at the bottom chooses which files
are listed: all supported archives, or the archives of one game.</li>
<li>Double-click an archive (or select it and press Enter). The program recognises its layout by its
contents and its extension; the folder tree then shows its folders, the member list the members of
the chosen folder, and the status bar the layout, the number of members and the archive's size.</li>
</ol>
<p>Some games keep the directory and the data in two files (an index and its data file): keep both in
the same folder. A file whose layout is not recognised gives the message "Unknown file format!".</p>

<h2>Commands</h2>
<table>
<tr><th>Where</th><th>Command</th><th>Keys</th><th>What it does</th></tr>
<tr><td>File menu</td><td>Exit</td><td>Ctrl+X</td><td>ends the program</td></tr>
<tr><td>Settings menu</td><td>Choice of language</td><td></td><td>the language of the menus and messages (Russian or English)</td></tr>
<tr><td>Settings menu</td><td>Code page of member names</td><td></td><td>how member names with letters outside English are read: Central European (1250), Cyrillic (1251) or Western (1252)</td></tr>
<tr><td>Settings, Extraction options</td><td>Create a project file for Vexor Packer</td><td>Ctrl+P</td><td>when checked, extracting everything also writes a project file (the archive's name with the extension VPP) that lists every extracted file beside its name in the archive; unchecked at every start</td></tr>
<tr><td>Help menu</td><td>Help contents</td><td>F1</td><td>this page</td></tr>
<tr><td>Help menu</td><td>About</td><td></td><td>the version and the machine's memory</td></tr>
<tr><td>Member list (right button)</td><td>Extract the selected object(s)...</td><td>Ctrl+S</td><td>copies the selected members into one chosen folder</td></tr>
<tr><td>Member list, Select</td><td>All</td><td>Ctrl+A</td><td>selects every member of the list</td></tr>
<tr><td>Member list, Select</td><td>All files of this kind</td><td>Ctrl+T</td><td>adds every member with the extension of the selected one</td></tr>
<tr><td>Folder tree (right button)</td><td>Extract everything keeping the paths...</td><td>Ctrl+A</td><td>copies every member into the chosen folder, recreating the archive's folders</td></tr>
</table>
<p>A double click on a member of a viewable kind (.bmp, .txt, .ini, .jpg, .tga, .wav, .mp3, .ogg)
opens a copy of it with the program the desktop uses for that kind. The copies live in a private
temporary folder that is emptied when the program starts and when it ends.</p>
<p>Members are always written inside the chosen folder, whatever their names in the archive say. When a
file of a member's name already exists, extracting everything writes the member beside it with "_vx"
added to its name.</p>
<p>The language, the folders last used and the code page are kept in the file vexorextractor.ini, beside
the program when its folder is writable, otherwise in ~/.config/vexorextractor/.</p>

<h2>Supported games</h2>
<ul class="games">
%1</ul>
</body>
</html>
)")
      .arg(games);
}

}  // namespace

// Exits with 2 for a wrong number of arguments and 1 when a picture cannot be saved or the help
// file cannot be opened. The pictures come first, so they stay on disk when opening the help file
// fails.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_shell_files <picture folder> <help file>\n");
    return 2;
  }
  // Must come before the QGuiApplication, which chooses its platform plug-in while it is
  // constructed. With "offscreen" the helper runs on a build machine that has no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Needed although no window opens: drawing text with QPainter uses the font database, which
  // requires a QGuiApplication.
  QGuiApplication app(argc, argv);
  QDir pictures(QString::fromLocal8Bit(argv[1]));
  // Creates the folder itself along with any missing parents, and does no harm when it already
  // exists.
  pictures.mkpath(QStringLiteral("."));
  // The second picture is neither drawn nor saved when the first one fails.
  if (!banner().save(pictures.filePath(QStringLiteral("banner.jpg")), "JPEG", 90) ||
      !programPicture().save(pictures.filePath(QStringLiteral("program.jpg")), "JPEG", 92)) {
    std::fprintf(stderr, "make_shell_files: cannot write the pictures\n");
    return 1;
  }
  QFileInfo help(QString::fromLocal8Bit(argv[2]));
  help.dir().mkpath(QStringLiteral("."));
  QFile file(help.filePath());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    std::fprintf(stderr, "make_shell_files: cannot write the help file\n");
    return 1;
  }
  // The bytes have to be UTF-8, as the page's own meta tag declares.
  file.write(helpPage().toUtf8());
  return 0;
}
