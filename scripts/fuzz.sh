#!/usr/bin/env bash
# Runs the fuzz target for SECONDS (default 30) over a corpus seeded from the
# test fixtures and the kept regression inputs. JOBS (default 1) runs that
# many fuzzing processes side by side; KEEP_GOING=1 lets such a run go on
# past a finding to collect more. Findings land in fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
jobs="${JOBS:-1}"

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DVEXOR_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target vexor_fuzz --parallel "${BUILD_JOBS:-3}"

seeds=fuzz/corpus-seeds
corpus=fuzz/corpus
mkdir -p "$seeds" "$corpus" fuzz/findings fuzz/regressions
# Every fixture the tests write becomes a seed.
if [ -x build-test/tests/vexor_tests ]; then
  rm -f "$seeds"/*
  VEXOR_SEED_DIR="$PWD/$seeds" build-test/tests/vexor_tests >/dev/null 2>&1 || true
fi

# Kept inputs that once failed must pass first.
if compgen -G "fuzz/regressions/*" >/dev/null; then
  build-fuzz/fuzz/vexor_fuzz -runs=0 fuzz/regressions/* >/dev/null 2>&1 || {
    echo "fuzz: a kept regression input fails again" >&2
    build-fuzz/fuzz/vexor_fuzz -runs=0 fuzz/regressions/*
    exit 1
  }
fi

fork=()
if [ "$jobs" -gt 1 ]; then
  keep=0
  if [ "${KEEP_GOING:-0}" = 1 ]; then keep=1; fi
  fork=(-fork="$jobs" -ignore_crashes=$keep -ignore_timeouts=$keep -ignore_ooms=$keep)
fi
build-fuzz/fuzz/vexor_fuzz "$corpus" "$seeds" fuzz/regressions \
  -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
  -artifact_prefix=fuzz/findings/ -print_final_stats=1 "${fork[@]}" 2>fuzz/last-run.log || {
  tail -40 fuzz/last-run.log >&2
  echo "fuzz: the run found a failing input (see fuzz/findings/)" >&2
  exit 1
}
grep -E 'stat::number_of_executed_units|cov:' fuzz/last-run.log | tail -2 >&2
