#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
if [ -x build/vexor-extractor ]; then
  exec build/vexor-extractor "$@"
fi
for sample in samples/*.*; do
  build/vexor list "$sample"
done
