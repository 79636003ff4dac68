/*
 * Paints icons and animation frames with QPainter from fixed coordinates, on pixmaps that start
 * out transparent. drawPage() and drawFolder() work in fractions of a target rectangle, so the
 * small images, the window icon and the copy frames can share them. sharedImage() keeps one QIcon
 * per index, made through drawImage(). Pixmaps need a QGuiApplication, so none of these functions
 * may be called before it exists.
 */
#include "app/images.hpp"

#include <QPainter>
#include <QPainterPath>
#include <array>

#include "catalogue/tree.hpp"

namespace vx::app {
namespace {

constexpr QColor kOutline(64, 64, 64);
constexpr QColor kFolderBack(214, 170, 40);
constexpr QColor kFolderFront(250, 208, 80);
constexpr QColor kPaper(255, 255, 255);

// The top right corner is cut by 35% of the width, 3.85 on a page 11 wide, and the last two lines
// draw the fold. Pen and brush stay changed for the caller.
void drawPage(QPainter& p, const QRectF& r) {
  QPainterPath page;
  qreal fold = r.width() * 0.35;
  page.moveTo(r.left(), r.top());
  page.lineTo(r.right() - fold, r.top());
  page.lineTo(r.right(), r.top() + fold);
  page.lineTo(r.right(), r.bottom());
  page.lineTo(r.left(), r.bottom());
  page.closeSubpath();
  p.setPen(QPen(kOutline, 1));
  p.setBrush(kPaper);
  p.drawPath(page);
  p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
  p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

void drawFolder(QPainter& p, const QRectF& r, bool open) {
  p.setPen(QPen(kOutline, 1));
  p.setBrush(kFolderBack);
  QPainterPath back;
  back.moveTo(r.left(), r.bottom());
  back.lineTo(r.left(), r.top() + r.height() * 0.15);
  back.lineTo(r.left() + r.width() * 0.4, r.top() + r.height() * 0.15);
  back.lineTo(r.left() + r.width() * 0.5, r.top() + r.height() * 0.3);
  back.lineTo(r.right(), r.top() + r.height() * 0.3);
  back.lineTo(r.right(), r.bottom());
  back.closeSubpath();
  p.drawPath(back);
  p.setBrush(kFolderFront);
  if (open) {
    QPolygonF flap;
    // The flap leans right and its upper corner passes r by half a unit: the open folder's
    // rectangle in drawImage() ends at 14.5, so the tip lies at 15, still inside the 16 wide
    // image.
    flap << QPointF(r.left() + r.width() * 0.2, r.top() + r.height() * 0.45)
         << QPointF(r.right() + 0.5, r.top() + r.height() * 0.45) << QPointF(r.right() - r.width() * 0.2, r.bottom())
         << QPointF(r.left(), r.bottom());
    p.drawPolygon(flap);
  } else {
    p.drawRect(QRectF(r.left(), r.top() + r.height() * 0.4, r.width(), r.height() * 0.6));
  }
}

void drawQuestion(QPainter& p, const QRectF& r, const QColor& color) {
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(static_cast<int>(r.height()));
  p.setFont(font);
  p.setPen(color);
  p.drawText(r, Qt::AlignCenter, QStringLiteral("?"));
}

}  // namespace

QPixmap drawImage(int index) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The half coordinates centre a 1 wide pen on a row or column of pixels; on whole numbers
  // antialiasing would smear the outline over two.
  const QRectF page(2.5, 0.5, 11, 15);
  switch (index) {
    case image::kClosedFolder: drawFolder(p, QRectF(0.5, 1.5, 15, 13), false); break;
    case image::kOpenFolder: drawFolder(p, QRectF(0.5, 1.5, 14, 13), true); break;
    case image::kBlank: drawPage(p, page); break;
    case image::kSound: {
      p.setPen(QPen(kOutline, 1));
      p.setBrush(QColor(70, 70, 70));
      QPolygonF speaker;
      speaker << QPointF(1, 9) << QPointF(4, 9) << QPointF(8, 5) << QPointF(8, 15) << QPointF(4, 11) << QPointF(1, 11);
      p.drawPolygon(speaker);
      p.setPen(QPen(QColor(30, 60, 200), 1.5));
      p.drawLine(QPointF(13, 1.5), QPointF(13, 8));
      p.drawLine(QPointF(13, 1.5), QPointF(15.5, 2.5));
      p.setBrush(QColor(30, 60, 200));
      p.drawEllipse(QPointF(11.5, 8.5), 1.8, 1.4);
      break;
    }
    case image::kUnknown:
      drawPage(p, page);
      drawQuestion(p, QRectF(3, 3, 10, 12), QColor(0, 0, 160));
      break;
    case image::kText:
      drawPage(p, page);
      p.setPen(QPen(QColor(90, 90, 90), 1));
      for (int y = 6; y <= 13; y += 2) p.drawLine(QPointF(4.5, y + 0.5), QPointF(11.5, y + 0.5));
      break;
    case image::kPicture:
      p.setPen(QPen(kOutline, 1));
      p.setBrush(QColor(150, 200, 255));
      p.drawRect(QRectF(0.5, 2.5, 15, 11));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 220, 0));
      p.drawEllipse(QPointF(11.5, 5.5), 1.7, 1.7);
      p.setBrush(QColor(40, 140, 40));
      p.drawPolygon(QPolygonF() << QPointF(1, 13) << QPointF(6, 6) << QPointF(10, 13));
      break;
    case image::kHelp:
      p.setPen(QPen(QColor(0, 60, 160), 1));
      p.setBrush(QColor(40, 110, 220));
      p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
      drawQuestion(p, QRectF(1, 1, 14, 14), Qt::white);
      break;
    case image::kTools:
      p.setPen(QPen(QColor(90, 90, 100), 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(3, 13), QPointF(11, 5));
      p.setPen(QPen(QColor(90, 90, 100), 2));
      p.setBrush(Qt::NoBrush);
      // Angles count in sixteenths of a degree, counter-clockwise from three o'clock: the arc
      // starts at 200 degrees and spans 250, ending at 90, which leaves the gap at the upper left.
      p.drawArc(QRectF(9, 1, 6, 6), 200 * 16, 250 * 16);
      p.setPen(QPen(QColor(160, 60, 30), 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(3, 3), QPointF(13, 13));
      break;
    case image::kForbidden:
      p.setPen(QPen(QColor(200, 0, 0), 2.2));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
      // The bar's ends lie about 5.9 from the centre, within the ring's stroke from 5.4 to 7.6, so
      // it meets the ring without sticking out.
      p.drawLine(QPointF(3.8, 12.2), QPointF(12.2, 3.8));
      break;
    // An index without a picture gives a fully transparent image.
    default: break;
  }
  return pixmap;
}

// The icons are made together at the first call and live until the program ends, so the reference
// stays valid; an index out of range gets one shared null icon.
const QIcon& sharedImage(int index) {
  static const std::array<QIcon, image::kCount> icons = [] {
    std::array<QIcon, image::kCount> made;
    for (int i = 0; i < image::kCount; ++i) made[static_cast<std::size_t>(i)] = QIcon(drawImage(i));
    return made;
  }();
  static const QIcon none;
  return index >= 0 && index < image::kCount ? icons[static_cast<std::size_t>(index)] : none;
}

QIcon windowIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // All that follows is laid out on a 32 x 32 square; pen widths scale as well, so the 1.5
    // outline is 0.75 pixels wide at size 16 and 2.25 at 48.
    p.scale(size / 32.0, size / 32.0);
    // A crate with a page coming out of it.
    p.setPen(QPen(QColor(90, 50, 20), 1.5));
    p.setBrush(QColor(190, 120, 50));
    p.drawRect(QRectF(3, 14, 26, 16));
    p.drawLine(QPointF(3, 20), QPointF(29, 20));
    drawPage(p, QRectF(10, 2, 12, 16));
    p.setPen(QPen(QColor(0, 120, 0), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 7), QPointF(16, 13));
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QPixmap drawCopyFrame(int frame, int width, int height) {
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal folderW = 44, folderH = 36;
  const qreal baseY = height - folderH - 4;
  const QRectF from(20, baseY, folderW, folderH);
  const QRectF to(width - 20 - folderW, baseY, folderW, folderH);
  drawFolder(p, from, true);
  drawFolder(p, to, true);
  // The page travels on an arc from the first folder to the second.
  qreal t = (qBound(1, frame, kCopyFrames) - 1) / qreal(kCopyFrames - 1);
  // At the default width the folder centres are at x 42 and 230: frame 1 gives t = 0, frame 16
  // gives 0.5 and x = 136, frame 31 gives 1. Frames outside the range are clamped to its ends.
  qreal x = from.center().x() + t * (to.center().x() - from.center().x());
  // A parabola, 0 at both ends and 1 halfway: with height 60, baseY is 20 and the page's top goes
  // from y 14 up to 0 and back.
  qreal lift = 4 * t * (1 - t);
  qreal y = baseY - 6 - lift * (baseY - 6);
  drawPage(p, QRectF(x - 8, y, 16, 20));
  return pixmap;
}

}  // namespace vx::app
