#!/usr/bin/env bash
# Installs the programs the benchmarks compare with, on Debian 12: bsdtar,
# 7z and unzip beside extract-all, unmass beside opening; and real game
# data that the repacking tests use where it is installed. Users do not need
# them. Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  libarchive-tools  # bsdtar
  p7zip-full        # 7z
  unzip
  unmass
  freedoom          # Doom WADs built by deutex, for the repacking tests and bench/repack_real_archives.py
  quakespasm        # quakespasm.pak, likewise
)

# shellcheck source=scripts/apt-install.sh
source "$(dirname "$0")/apt-install.sh"
apt_install "${packages[@]}"
