#!/usr/bin/env bash
# Installs what is needed, builds the two programs and their plug-ins (not the
# tests, benchmarks or fuzz targets) and starts the window. Arguments go to
# the program: `bash scripts/run.sh samples/duke.grp` opens that archive.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target vexor-extractor vexor
if [ -x build/vexor-extractor ]; then
  exec build/vexor-extractor "$@"
fi
for sample in samples/*.*; do
  build/vexor list "$sample"
done
