#pragma once
// The pictures the program draws itself: the ten 16 x 16 images shared by
// the menus, the folder tree and the member list, the window icon and the
// frames of the file-copy animation. Nothing comes from an icon theme, which
// many Linux machines do not have.

#include <QIcon>
#include <QPixmap>

namespace vx::app {

// Image `index` (0..9, see vx::image) of the shared image list.
const QIcon& sharedImage(int index);
// The raw 16 x 16 picture of image `index`.
QPixmap drawImage(int index);

QIcon windowIcon();

// Frame `frame` (1..kCopyFrames) of the file-copy animation, 272 x 60: a
// page flying from one folder to the other.
inline constexpr int kCopyFrames = 31;
QPixmap drawCopyFrame(int frame, int width = 272, int height = 60);

}  // namespace vx::app
