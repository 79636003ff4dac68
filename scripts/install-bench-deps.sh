#!/usr/bin/env bash
# Installs the programs the benchmarks compare with, on Debian 12: bsdtar,
# 7z and unzip beside extract-all, unmass beside opening, archivemount beside
# vexor mount, Debian's game data for vexor find, and real game data that
# the repacking tests use where it is installed. Users do not need
# them. Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  libarchive-tools  # bsdtar
  p7zip-full        # 7z
  unzip
  unmass
  archivemount      # mounting a PK3 beside vexor mount
  # Game data that vexor find searches (about 1.6 GB of WADs, PAKs and PK3s);
  # freedoom and quakespasm are also packed again by the repacking tests, and
  # bench/repack_real_archives.py takes all of it plus the ZIP-based files of
  # doomsday-data, scummvm-data and spring-common
  freedoom openarena-data openarena-085-data quakespasm
  nexuiz-data ufoai-data warzone2100-data
  doomsday-data scummvm-data spring-common
  deutex freedm      # Doom pictures and sounds converted beside deutex (bench/tools/compare_deutex.py)
  python3-pil       # reads both sides' PNG files for that comparison
)

# shellcheck source=scripts/apt-install.sh
source "$(dirname "$0")/apt-install.sh"
apt_install "${packages[@]}"
