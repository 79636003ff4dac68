#include "app/tga_image.hpp"

#include <vector>

namespace vx::app {
namespace {

// Header, 18 bytes:
//   0  id length          1  colour map type     2  image type (1, 2, 3; +8 packed)
//   3  first map entry    5  map length (16)     7  map entry bits
//   8  x origin          10  y origin           12  width (16)  14  height (16)
//  16  pixel bits        17  descriptor (bit 5: first row at the top)
constexpr qsizetype kHeaderSize = 18;
constexpr int kLargestSide = 16384;
constexpr qint64 kMostPixels = 32 << 20;  // 128 MiB as 32-bit pixels, the limit Qt's own readers keep

struct Reader {
  QByteArrayView bytes;
  qsizetype at = 0;
  bool ok = true;
  quint8 u8() {
    if (at >= bytes.size()) {
      ok = false;
      return 0;
    }
    return static_cast<quint8>(bytes[at++]);
  }
  quint16 le16() {
    quint16 low = u8();
    return static_cast<quint16>(low | (u8() << 8));
  }
};

// One pixel of `bits` bits (little-endian BGR(A) or 5-5-5) as ARGB.
QRgb colour(Reader& in, int bits, bool grey) {
  switch (bits) {
    case 8: {
      quint8 v = in.u8();
      return grey ? qRgb(v, v, v) : v;  // an index into the colour map
    }
    case 15:
    case 16: {
      quint16 v = in.le16();
      auto scale = [](int five) { return (five << 3) | (five >> 2); };
      return qRgb(scale((v >> 10) & 31), scale((v >> 5) & 31), scale(v & 31));
    }
    case 24: {
      quint8 b = in.u8(), g = in.u8(), r = in.u8();
      return qRgb(r, g, b);
    }
    case 32: {
      quint8 b = in.u8(), g = in.u8(), r = in.u8(), a = in.u8();
      return qRgba(r, g, b, a);
    }
    default: in.ok = false; return 0;
  }
}

}  // namespace

QImage decodeTga(QByteArrayView file) {
  if (file.size() < kHeaderSize) return {};
  Reader in{file};
  int idLength = in.u8(), mapType = in.u8(), type = in.u8();
  int mapFirst = in.le16(), mapLength = in.le16(), mapBits = in.u8();
  in.le16();
  in.le16();
  int width = in.le16(), height = in.le16(), bits = in.u8(), descriptor = in.u8();
  bool packed = type >= 9;
  int kind = packed ? type - 8 : type;
  bool mapped = kind == 1, grey = kind == 3;
  if (kind < 1 || kind > 3 || width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return {};
  if (mapped != (mapType == 1) || (mapped && bits != 8) || (grey && bits != 8)) return {};
  // Every pixel needs at least one byte of the file (a packed run at least
  // two for 128 pixels): a header that claims more is refused before any
  // allocation.
  if (qint64(width) * height > qint64(file.size()) * 64 || qint64(width) * height > kMostPixels) return {};
  in.at += idLength;
  std::vector<QRgb> map;
  if (mapType == 1) {
    for (int i = 0; i < mapLength && in.ok; ++i) map.push_back(colour(in, mapBits, false));
    if (!in.ok) return {};
  }
  QImage image(width, height, bits == 32 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull()) return {};
  bool topFirst = descriptor & 0x20;
  auto put = [&](qint64 n, QRgb value) {
    if (mapped) {
      qint64 index = qint64(value) - mapFirst;
      value = index >= 0 && index < qint64(map.size()) ? map[static_cast<std::size_t>(index)] : qRgb(0, 0, 0);
    }
    int y = static_cast<int>(n / width), x = static_cast<int>(n % width);
    reinterpret_cast<QRgb*>(image.scanLine(topFirst ? y : height - 1 - y))[x] = value;
  };
  const qint64 total = qint64(width) * height;
  for (qint64 n = 0; n < total && in.ok;) {
    if (!packed) {
      put(n++, colour(in, bits, grey));
      continue;
    }
    int head = in.u8();
    int count = (head & 0x7F) + 1;
    if (head & 0x80) {
      QRgb value = colour(in, bits, grey);
      for (int i = 0; i < count && n < total; ++i) put(n++, value);
    } else {
      for (int i = 0; i < count && n < total && in.ok; ++i) put(n++, colour(in, bits, grey));
    }
  }
  return in.ok ? image : QImage();
}

}  // namespace vx::app
