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

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "Installing: ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
