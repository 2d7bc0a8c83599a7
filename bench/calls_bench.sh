#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Rates, CPU time and system calls per message of the benchmarks, each beside its floor in the
# same run:
#   spool_bench  news framing + header parse    floor: a plain read of the batch
#   news_bench   tossing news articles          floor: a plain read of the batch
#   pkt_bench    reading packets                floor: a plain copy of the packets
#   scan_bench   gating netmail and echomail    floors: a copy of the packet, of the output
#   toss_bench   kestra -k toss over rmail jobs floor: cat + rm of the same files
# Every bench runs twice in a private TMP on tmpfs: once for its rates and CPU time, once under
# `strace -f -ff` for the system calls of each of its phases (bench_mark.h lines split the
# trace; calls_bench.py counts them). TZ is unset, as on most sites.
# Usage: bench/calls_bench.sh BUILD_DIR [MB [MESSAGES [JOBS]]]
#   BUILD_DIR: a release build with -DKESTRA_BENCH=ON; MB for the batch and packet benches
#   (default 100), MESSAGES for scan_bench (10000), JOBS for toss_bench (2000).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(readlink -f "$1")"
mb="${2:-100}"
messages="${3:-10000}"
jobs="${4:-2000}"
base=/dev/shm
[ -d "$base" ] || base=/tmp
work="$(mktemp -d "$base/kestra-calls-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"
export TMP="$work/tmp" TMPDIR="$work/tmp"
unset TZ

# run NAME ARGS...: the bench once for its figures, once under strace for its calls. The
# bench's working directory is the last argument.
run() {
  local name="$1"
  shift
  local dir="${*: -1}"
  mkdir -p "$dir" "$work/trace"
  echo "== $name"
  /usr/bin/time -f "  cpu   %U s user, %S s system, %e s wall, peak %M KB" \
    "$build/$name" "$@" 2>&1 | grep -v '^bench: '
  rm -rf "${dir:?}"/*
  strace -f -ff -s 256 -o "$work/trace/t" "$build/$name" "$@" >/dev/null 2>&1
  python3 "$here/calls_bench.py" "$work/trace"
  rm -rf "$work/trace" "${dir:?}"/*
}

run spool_bench "$mb" "$work/spool"
run news_bench "$mb" "$work/news"
run pkt_bench "$mb" "$work/pkt"
run scan_bench "$messages" "$work/scan"
run toss_bench "$build/kestra" "$jobs" "$work/toss"
