#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Memory of the toss side at any spool size and any message size, for two builds side by side.
# Usage: bench/flat_bench.sh BEFORE_BUILD AFTER_BUILD [JOBS...]
#   Both are release build directories configured with -DKESTRA_BENCH=ON (kestra, tovak,
#   skeltrip and news_bench built). For each build, in one run so the floors are comparable:
#   toss_bench of this tree with that build's kestra at 2,000, 20,000 and 100,000 queued mails
#   (or the JOBS given) -- rate, cat + rm floor, CPU per mail, peak resident size;
#   bigmsg_bench.py -- one 100 MB mail with a 90 MB Base64 attachment and one 100 MB article;
#   the build's own news_bench (100 MB batch) next to its plain-read floor. Every program gets a
#   private TMP, so another run's instance lock never stalls a timing.
set -euo pipefail
cd "$(dirname "$0")/.."
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
shift 2
jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(2000 20000 100000)
here=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/flat_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMP="$work" TMPDIR="$work"
runner="$after/toss_bench"
for n in "${jobs[@]}"; do
  for b in "$before" "$after"; do
    echo "== toss_bench $n mails, kestra of $b"
    "$runner" "$b/kestra" "$n" "$work" || echo "(toss_bench exited $?)"
  done
done
for b in "$before" "$after"; do
  echo "== one large mail and one large article, kestra of $b"
  python3 "$here/bench/bigmsg_bench.py" "$b" "$work/big" 100
done
for b in "$before" "$after"; do
  echo "== news_bench of $b"
  mkdir -p "$work/news"
  "$b/news_bench" 100 "$work/news"
  rm -rf "$work/news"
done
