#!/usr/bin/env bash
# Installs the programs the benchmarks compare with, on Debian 12: bsdtar,
# 7z and unzip beside extract-all, unmass beside opening. Users do not need
# them. Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  libarchive-tools  # bsdtar
  p7zip-full        # 7z
  unzip
  unmass
  deutex freedoom freedm  # Doom pictures and sounds converted beside deutex (bench/tools/compare_deutex.py)
  python3-pil             # reads both sides' PNG files for that comparison
)

# shellcheck source=scripts/apt-install.sh
source "$(dirname "$0")/apt-install.sh"
apt_install "${packages[@]}"
