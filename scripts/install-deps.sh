#!/usr/bin/env bash
# Installs everything the build, the tests, the benchmarks and the fuzz run need
# on Debian 12. Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev
  zlib1g-dev libzip-dev zipcmp zipmerge ziptool
  libstorm-dev liblzo2-dev
  libseccomp-dev             # the MPQ host's system call filter
  libgtest-dev libgmock-dev libbenchmark-dev
  libinih-dev libcli11-dev nlohmann-json3-dev
  libpng-dev libsquish-dev   # game pictures written as PNG; DDS textures (BC1-BC5) decoded
  clang-14 libclang-rt-14-dev
  xvfb xauth imagemagick xdotool
  openbox                    # a window manager for driving the window under Xvfb as a user would
  qt6-image-formats-plugins  # TGA and other pictures in the program's own viewer
  xdg-utils                  # xdg-open: previews and help in the desktop's programs
  libfuse3-dev fuse3         # vexor mount; fusermount3 ends a mount
  librsvg2-bin               # rsvg-convert renders the icon's PNG sizes
  desktop-file-utils appstream shared-mime-info libfile-mimeinfo-perl  # the install test's checks
)

# shellcheck source=scripts/apt-install.sh
source "$(dirname "$0")/apt-install.sh"
apt_install "${packages[@]}"
