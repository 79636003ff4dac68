#!/usr/bin/env bash
# Runs the fuzz targets over corpora seeded from the test fixtures and the
# kept regression inputs: vexor_fuzz (every layout but MPQ) for SECONDS
# (default 30), then vexor_fuzz_mpq (MPQ archives through the MPQ plug-in) for
# MPQ_SECONDS (default a quarter of SECONDS), then vexor_fuzz_project (packer
# project files, packed) for PROJECT_SECONDS (likewise), then vexor_fuzz_content
# (the decoders of game pictures, sounds and music) for CONTENT_SECONDS (likewise). JOBS (default 1) runs that many
# fuzzing processes side by side; KEEP_GOING=1 lets such a run go on past a
# finding to collect more. Findings land in fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
mpq_seconds="${MPQ_SECONDS:-$(((seconds + 3) / 4))}"
project_seconds="${PROJECT_SECONDS:-$(((seconds + 3) / 4))}"
content_seconds="${CONTENT_SECONDS:-$(((seconds + 3) / 4))}"
jobs="${JOBS:-1}"

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DVEXOR_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target vexor_fuzz vexor_fuzz_mpq vexor_fuzz_project vexor_fuzz_content --parallel "${BUILD_JOBS:-3}"

seeds=fuzz/corpus-seeds
mkdir -p "$seeds" fuzz/corpus fuzz/corpus-mpq fuzz/corpus-seeds-mpq fuzz/corpus-project fuzz/corpus-seeds-project fuzz/corpus-content fuzz/findings fuzz/regressions
# Every fixture the tests write becomes a seed; the MPQ target gets the MPQ ones.
if [ -x build-test/tests/vexor_tests ]; then
  rm -f "$seeds"/* fuzz/corpus-seeds-mpq/* fuzz/corpus-seeds-project/*
  VEXOR_SEED_DIR="$PWD/$seeds" VEXOR_PLUGIN_DIR="$PWD/build-test/Plugins" \
    build-test/tests/vexor_tests >/dev/null 2>&1 || true
  if compgen -G "$seeds/*.MPQ" >/dev/null; then cp "$seeds"/*.MPQ fuzz/corpus-seeds-mpq/; fi
  # The project files the tests write (damaged ones among them) seed the packer's target.
  if compgen -G "$seeds/*.VPP" >/dev/null; then cp "$seeds"/*.VPP fuzz/corpus-seeds-project/; fi
fi

fork=()
if [ "$jobs" -gt 1 ]; then
  keep=0
  if [ "${KEEP_GOING:-0}" = 1 ]; then keep=1; fi
  fork=(-fork="$jobs" -ignore_crashes=$keep -ignore_timeouts=$keep -ignore_ooms=$keep)
fi

# run TARGET SECONDS LOG CORPUS SEEDS
run() {
  local target="build-fuzz/fuzz/$1" time="$2" log="$3"
  shift 3
  # Kept inputs that once failed must pass first.
  if compgen -G "fuzz/regressions/*" >/dev/null; then
    "$target" -runs=0 fuzz/regressions/* >/dev/null 2>&1 || {
      echo "fuzz: a kept regression input fails again in $target" >&2
      "$target" -runs=0 fuzz/regressions/*
      exit 1
    }
  fi
  "$target" "$@" fuzz/regressions \
    -max_total_time="$time" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -artifact_prefix=fuzz/findings/ -print_final_stats=1 "${fork[@]}" 2>"$log" || {
    tail -40 "$log" >&2
    echo "fuzz: $target found a failing input (see fuzz/findings/)" >&2
    exit 1
  }
  grep -E 'stat::number_of_executed_units|cov:' "$log" | tail -2 >&2
}

run vexor_fuzz "$seconds" fuzz/last-run.log fuzz/corpus "$seeds"
run vexor_fuzz_mpq "$mpq_seconds" fuzz/last-run-mpq.log fuzz/corpus-mpq fuzz/corpus-seeds-mpq
run vexor_fuzz_project "$project_seconds" fuzz/last-run-project.log fuzz/corpus-project fuzz/corpus-seeds-project
run vexor_fuzz_content "$content_seconds" fuzz/last-run-content.log fuzz/corpus-content
