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
)

# shellcheck source=scripts/apt-install.sh
source "$(dirname "$0")/apt-install.sh"
apt_install "${packages[@]}"
