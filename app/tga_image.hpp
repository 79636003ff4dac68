#pragma once
// TGA pictures as games store them. Qt's TGA plug-in reads only files with
// the TrueVision 2.0 footer; most game pictures are older TGA files without
// one, so the viewer decodes them itself.

#include <QByteArrayView>
#include <QImage>

namespace vx::app {

// Colour-mapped, true-colour and grey pictures, plain or run-length
// packed, 8, 15, 16, 24 or 32 bits per pixel. A null image for anything
// else, and for a file too short for what its header claims.
QImage decodeTga(QByteArrayView file);

}  // namespace vx::app
