#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Rates, CPU time and system calls per message of the benchmarks, each beside its floor in the
# same run:
#   spool_bench  news framing + header parse    floor: a plain read of the batch
#   news_bench   tossing news articles          floor: a plain read of the batch; peer:
#                Debian's ifnews (package ifgate) on the same batch, when installed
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

# run NAME DIR ARGS...: the bench once for its figures, once under strace for its calls; DIR
# is its working directory (among its ARGS), emptied after each run.
run() {
  local name="$1" dir="$2"
  shift 2
  mkdir -p "$dir" "$work/trace"
  echo "== $name"
  /usr/bin/time -f "  cpu   %U s user, %S s system, %e s wall, peak %M KB" \
    "$build/$name" "$@" 2>&1 | grep -v '^bench: '
  rm -rf "${dir:?}"/*
  strace -f -ff -s 256 -o "$work/trace/t" "$build/$name" "$@" >/dev/null 2>&1
  python3 "$here/calls_bench.py" "$work/trace"
  rm -rf "$work/trace" "${dir:?}"/*
}

run spool_bench "$work/spool" "$mb" "$work/spool"
# ifnews gates the same batch into an outbound of its own, its areas the bench's groups.
ifnews=/usr/lib/ifmail/ifnews
if [ -x "$ifnews" ]; then
  ftn="$work/ftn"
  mkdir -p "$ftn/outb" "$ftn/inb" "$ftn/log"
  touch "$ftn/seq"
  chmod 755 "$work"  # ifnews, started by root, works as user ftn
  sed -e "s#/var/log/ifmail#$ftn/log#" -e "s#/var/spool/ftn#$ftn#" -e "s#^include.*##" \
    -e "s#^areas.*#areas $work/ifmail.areas#" /etc/ifmail/config >"$work/ifmail.cfg"
  printf '%s\n' "COMP.BBS.FIDONET comp.bbs.fidonet world" "COMP.MAIL.UUCP comp.mail.uucp world" \
    "DE.COMM.GATEWAYS de.comm.gateways world" >"$work/ifmail.areas"
  if [ "$(id -u)" = 0 ] && id ftn >/dev/null 2>&1; then chown -R ftn "$ftn"; fi
  run news_bench "$work/news" "$mb" "$work/news" \
    "rm -f $ftn/outb/*/*; $ifnews -I$work/ifmail.cfg -rf1.n240.z2.fidonet.org"
  grep -h "end input" "$ftn/log/iflog" | tail -2 | sed 's/^/  ifnews log: /'
else
  echo "(ifnews of Debian's ifgate not installed: no peer for news)"
  run news_bench "$work/news" "$mb" "$work/news"
fi
run pkt_bench "$work/pkt" "$mb" "$work/pkt"
run scan_bench "$work/scan" "$messages" "$work/scan"
run toss_bench "$work/toss" "$build/kestra" "$jobs" "$work/toss"
