#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Mails per second into Fido beside a mail system, on tmpfs:
#   cat        one `cat` process per mail (the floor of one process per mail)
#   rmail      `kestra rmail` one process per mail, as a pipe transport runs it
#   rsmtp      `kestra rsmtp` on batched SMTP, 100 mails per process
#   ifmail     Debian's ifgate `ifmail -r ADDR user@domain`, one process per mail (its packets
#              into an outbound of its own on the same file system)
# Usage: bench/direct_bench.sh KESTRA_BINARY [MAILS]   (a release build; default 1000 mails)
set -euo pipefail
kestra="$(readlink -f "$1")"
count="${2:-1000}"
base=/dev/shm
[ -d "$base" ] || base=/tmp
work="$(mktemp -d "$base/kestra-direct-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # ifmail, started by root, reads its configuration as user ftn
mkdir -p "$work/mails" "$work/in" "$work/state" "$work/tmp" "$work/spool"

cat >"$work/kestra.cfg" <<EOF
Nodename gate
Domain example.org
UUCP-Uplink hub
Tonode 2:240/1
UUCPaddr 2:240/5
UUCPname UUCP Gateway
Inbound $work/in
SpoolDir $work/spool
StateDir $work/state
Logfile $work/kestra.log
Loglevel 2
FidoUser postmaster Sam_Sysop 2:240/1
FidoUser john John_Doe 2:240/5.1
EOF

for i in $(seq 1 "$count"); do
  cat >"$work/mails/$i" <<EOF
From: Alice Example <alice@example.net>
To: john@gate.example.org
Subject: Benchmark mail $i
Message-ID: <bench$i@example.net>
Date: Thu, 17 Dec 2026 10:00:00 +0000
MIME-Version: 1.0
Content-Type: text/plain; charset=us-ascii

Hello John, this is mail number $i of the benchmark.
It has a few lines of text, as a short personal mail has.

Regards, Alice
EOF
done

# BSMTP batches of 100 mails.
mkdir -p "$work/bsmtp"
for ((start = 1; start <= count; start += 100)); do
  {
    for ((i = start; i < start + 100 && i <= count; i++)); do
      printf 'MAIL FROM:<alice@example.net>\nRCPT TO:<john@gate.example.org>\nDATA\n'
      sed 's/^\./../' "$work/mails/$i"
      printf '.\n'
    done
  } >"$work/bsmtp/$start"
done

rate() { # label seconds
  awk -v n="$count" -v s="$2" -v l="$1" 'BEGIN { printf "%-7s %6d mails %7.2f s %8.0f mails/s\n", l, n, s, n / s }'
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }
export TMP="$work/tmp" TZ=UTC KESTRAOPT=

t0=$(now)
for i in $(seq 1 "$count"); do cat <"$work/mails/$i" >/dev/null; done
t1=$(now)
catSec=$(elapsed "$t0" "$t1")
rate cat "$catSec"

rm -f "$work/in/"*
t0=$(now)
for i in $(seq 1 "$count"); do
  "$kestra" -c "$work/kestra.cfg" rmail -f alice@example.net john@gate.example.org <"$work/mails/$i"
done
t1=$(now)
rmailSec=$(elapsed "$t0" "$t1")
rate rmail "$rmailSec"
n=$(ls "$work/in" | grep -ci '\.pkt$' || true)
[ "$n" -ge "$count" ] || { echo "rmail wrote $n packets for $count mails" >&2; exit 1; }

# The same mails again: a fresh record of gated messages, or every one is a duplicate.
rm -f "$work/in/"* "$work/state/"*
t0=$(now)
for f in "$work/bsmtp/"*; do "$kestra" -c "$work/kestra.cfg" rsmtp <"$f"; done
t1=$(now)
rsmtpSec=$(elapsed "$t0" "$t1")
rate rsmtp "$rsmtpSec"
n=$(ls "$work/in" | grep -ci '\.pkt$' || true)
[ "$n" -ge "$count" ] || { echo "rsmtp wrote $n packets for $count mails" >&2; exit 1; }

ifmail=/usr/lib/ifmail/ifmail
if [ -x "$ifmail" ]; then
  mkdir -p "$work/ftn/outb" "$work/ftn/inb" "$work/ftn/log"
  sed -e "s#/var/log/ifmail#$work/ftn/log#" -e "s#/var/spool/ftn#$work/ftn#" \
    -e "s#^include.*##" /etc/ifmail/config >"$work/ifmail.cfg"
  touch "$work/ftn/seq"
  # ifmail works as its own user ftn when started by root.
  if [ "$(id -u)" = 0 ] && id ftn >/dev/null 2>&1; then chown -R ftn "$work/ftn"; fi
  t0=$(now)
  for i in $(seq 1 "$count"); do
    "$ifmail" -I"$work/ifmail.cfg" -rf1.n240.z2.fidonet.org John_Doe@p1.f5.n240.z2.fidonet.org \
      <"$work/mails/$i"
  done
  t1=$(now)
  ifSec=$(elapsed "$t0" "$t1")
  rate ifmail "$ifSec"
  awk -v c="$catSec" -v r="$rmailSec" -v s="$rsmtpSec" -v f="$ifSec" 'BEGIN {
    printf "rmail %.0f %% of the cat floor, %.2f times ifmail; rsmtp %.1f times ifmail\n",
      100 * c / r, f / r, f / s }'
else
  echo "ifmail (Debian package ifgate) not installed: no comparison"
  awk -v c="$catSec" -v r="$rmailSec" 'BEGIN { printf "rmail %.0f %% of the cat floor\n", 100 * c / r }'
fi
