#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the libFuzzer targets with clang (build/fuzz) and runs each of them.
# Usage: scripts/fuzz.sh [SECONDS]   -- fuzz every target for SECONDS (default 60) each
#        scripts/fuzz.sh --regress   -- run every target once over its corpus (seconds)
# New inputs a campaign finds go to build/fuzz/found/<target>/, never into the repository's
# corpora; a crash input is written to build/fuzz/ and must be added to fuzz/corpus/<target>/
# once the fault is mended. Exits non-zero when a target fails.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-60}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz.sh: clang++ not found (scripts/deps.sh test installs it)" >&2
  exit 2
fi
build=build/fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
targets=()
for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  corpus=fuzz/corpus/${t%_fuzz}
  bin=$build/fuzz/$t
  if [ "$mode" = --regress ]; then
    # Every input of the corpus once; a crash, leak or time-out fails the run.
    if ! "$bin" -runs=0 -timeout=10 -artifact_prefix="$build/$t-" "$corpus" >"$build/$t.log" 2>&1; then
      echo "FAIL $t (see $build/$t.log)"; status=1
    else
      echo "ok   $t: $(grep -c . <(ls "$corpus")) inputs"
    fi
  else
    found=$build/found/${t%_fuzz}
    mkdir -p "$found"
    if ! "$bin" -max_total_time="$mode" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/$t-" "$found" "$corpus" >"$build/$t.log" 2>&1; then
      echo "FAIL $t (see $build/$t.log)"; status=1
    fi
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$t.log" | grep -o '[0-9]*$' || true)
    cov=$(grep -o 'cov: [0-9]*' "$build/$t.log" | tail -1 | grep -o '[0-9]*' || true)
    echo "$t: ${runs:-?} executions, coverage ${cov:-?} edges"
  fi
done
exit $status
