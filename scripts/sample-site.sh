#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Lays the sample site: scripts/sample-site.sh BINDIR SITE
# Copies examples/sample/ and the programs of BINDIR (kestra, tovak, skeltrip) into SITE, then
# lays the traffic both sides have left for the gateway:
#   UUCP side -- the neighbour "hub" has queued a mail for john with a uuencoded agenda, a gzip
#     news batch and a plain one, a batched-SMTP job for jane, a UTF-8 mail for jane and an
#     article in KOI8-R for a Russian group. The local file names come from tovak, as the UUCP
#     transport would have chosen them.
#   Fido side -- crashwrite writes the users' messages (a netmail to an Internet address, an
#     echomail, a file attach, a netmail from a sender the gateway does not know, a CP866
#     echomail and a UTF-8 netmail), and crashmail, as the Fido system 2:240/1, tosses them and
#     leaves the outbound for the gateway 2:240/5 in SITE/out, with flow files that name the
#     files by absolute path.
# Everything the site needs lies inside SITE; kestra can be started from any directory.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bindir="$(cd "$1" && pwd)"
site="$2"
rm -rf "$site"
mkdir -p "$site"
site="$(cd "$site" && pwd)"
cp -r "$here/examples/sample/." "$site/"
cp "$bindir/kestra" "$bindir/tovak" "$bindir/skeltrip" "$site/"
# File names in the configuration are used as written: make them absolute.
sed -E -i "s#^(Logfile|Statistics|ActiveFile|MessageIDfile|AttachSequencefile|TranslateNewsgroups|BounceInfo|ErrorInfo)([[:blank:]]+)([^/[:blank:]])#\1\2$site/\3#" \
  "$site/kestra.cfg"
mkdir -p "$site/spool" "$site/in" "$site/out" "$site/tmp"

# put_job CANONICAL-NAME CONTENTS-FILE: stores a spool file where the spool layout of
# kestra.cfg (UUCPSpoolLayout) keeps it: mapped names from tovak, true names, or Taylor UUCP's
# X./ and D./ directories.
layout=$(awk 'tolower($1) == "uucpspoollayout" { v = tolower($2) } END { print v }' "$site/kestra.cfg")
put_job() {
  local local_name
  case "$layout" in
    taylor) local_name="hub/${1:0:1}./$1" ;;
    truenames) local_name="hub/$1" ;;
    *) local_name=$("$site/tovak" -d "$site/spool" -i hub "$1") ;;
  esac
  mkdir -p "$(dirname "$site/spool/$local_name")"
  cp "$2" "$site/spool/$local_name"
}
work="$site/tmp/lay"
mkdir -p "$work"
t="$site/traffic"
printf 'U uucp hub\nF D.hubA0001\nC rmail john\n' >"$work/x1"
put_job D.hubA0001 "$t/mail.txt"
put_job X.hubX0001 "$work/x1"
{ printf '#! rnews %d\n' "$(wc -c <"$t/news1.txt")"; cat "$t/news1.txt"; } | gzip -9nc >"$work/batch.gz"
{ printf '#! gunbatch\n'; cat "$work/batch.gz"; } >"$work/d2"
printf 'U news hub\nF D.hubB0002\nC rnews\n' >"$work/x2"
put_job D.hubB0002 "$work/d2"
put_job X.hubX0002 "$work/x2"
{ printf '#! rnews %d\n' "$(wc -c <"$t/news2.txt")"; cat "$t/news2.txt"; } >"$work/d3"
printf 'U news hub\nF D.hubB0003\nC rnews\n' >"$work/x3"
put_job D.hubB0003 "$work/d3"
put_job X.hubX0003 "$work/x3"
printf 'U uucp hub\nF D.hubA0004\nC rsmtp\n' >"$work/x4"
put_job D.hubA0004 "$t/bsmtp.txt"
put_job X.hubX0004 "$work/x4"
# Text beyond Latin-1: a UTF-8 mail for jane, and an article in KOI8-R (kept in UTF-8 here) for
# the Russian group, which the translation file gives the area RU.LINUX in CP866.
printf 'U uucp hub\nF D.hubA0005\nC rmail jane\n' >"$work/x5"
put_job D.hubA0005 "$t/utf8mail.txt"
put_job X.hubX0005 "$work/x5"
iconv -f UTF-8 -t KOI8-R "$t/news3.txt" >"$work/news3"
{ printf '#! rnews %d\n' "$(wc -c <"$work/news3")"; cat "$work/news3"; } >"$work/d6"
printf 'U news hub\nF D.hubB0006\nC rnews\n' >"$work/x6"
put_job D.hubB0006 "$work/d6"
put_job X.hubX0006 "$work/x6"

# The Fido system: crashmail as 2:240/1, the users' nodes 2:240/7 (Jane, a registered user)
# and 2:240/11 (a stranger), the gateway 2:240/5 with the echo area COMP.OS.LINUX.MISC.
f="$site/fido"
for d in in pkt tmp net bad areas; do mkdir -p "$f/$d"; done
{
  echo 'SYSOP "Sam Sysop"'
  echo 'AKA 2:240/1'
  for kv in "INBOUND in" "TEMPDIR tmp" "CREATEPKTDIR tmp" "PACKETDIR pkt" "LOGFILE log" "STATSFILE stats"; do
    echo "${kv%% *} \"$f/${kv#* }\""
  done
  echo "OUTBOUND \"$site/out\""
  echo "LOGLEVEL 6"
  echo "DUPEFILE \"$f/dupes\" 200"
  echo "DUPEMODE BAD"
  echo "IMPORTEMPTYNETMAIL"
  for n in 2:240/5 2:240/7 2:240/11; do echo "NODE $n \"\" \"\" AUTOADD"; done
  echo 'FILEATTACH "2:240/5"'
  echo 'ROUTE "*:*/*.*" "2:240/5" 2:240/1'
  echo "NETMAIL \"NETMAIL\" 2:240/1 MSG \"$f/net\""
  echo "AREA \"BAD\" 2:240/1 MSG \"$f/bad\""
  echo "AREA \"COMP.OS.LINUX.MISC\" 2:240/1 MSG \"$f/areas/colm\""
  echo "EXPORT 2:240/5 2:240/7"
  echo "AREA \"RU.LINUX\" 2:240/1 MSG \"$f/areas/rulx\""
  echo "EXPORT 2:240/5 2:240/7"
} >"$f/prefs"
cp "$f/NODELIST.TXT" "$f/in/NODELIST.TXT"
# fido_write FROMNAME FROMADDR TEXTFILE crashwrite-arguments...: one message into a packet.
fido_write() {
  local name="$1" from="$2" text="$3"
  shift 3
  crashwrite FROMNAME "$name" FROMADDR "$from" "$@" DIR "$f/in" \
    PKTFROMADDR "${from%.*}" PKTTOADDR 2:240/1 TEXT "$text" >/dev/null
  sleep 1 # crashwrite names its packets by the time of day
}
fido_write "Jane Roe" 2:240/7 "$f/netmail.txt" TONAME UUCP TOADDR 2:240/5 SUBJECT "Gateway works"
fido_write "Jane Roe" 2:240/7 "$f/echo.txt" TONAME All AREA COMP.OS.LINUX.MISC \
  ORIGIN "Jane's point" SUBJECT "Re: Which tosser for a small node?"
fido_write "Jane Roe" 2:240/7 "$f/attach.txt" TONAME alice@hub.example.com TOADDR 2:240/5 \
  SUBJECT NODELIST.TXT FILEATTACH
fido_write "Nick Nobody" 2:240/11 "$f/nobody.txt" TONAME alice@hub.example.com TOADDR 2:240/5 \
  SUBJECT "Let me in"
# Jane writes beyond Latin-1 too: an echomail in CP866 for RU.LINUX and a UTF-8 netmail, each
# with the CHRS line of its charset (the texts are kept in UTF-8 here).
{ printf '\001CHRS: CP866 2\n'; iconv -f UTF-8 -t CP866 "$f/echo866.txt"; } >"$work/echo866"
fido_write "Jane Roe" 2:240/7 "$work/echo866" TONAME All AREA RU.LINUX ORIGIN "Jane's point" \
  SUBJECT "$(printf 'Тоссер для маленького узла' | iconv -f UTF-8 -t CP866)"
{ printf '\001CHRS: UTF-8 4\n'; cat "$f/utf8net.txt"; } >"$work/utf8net"
fido_write "Jane Roe" 2:240/7 "$work/utf8net" TONAME UUCP TOADDR 2:240/5 \
  SUBJECT "Re: Zażółć gęślą jaźń – привет"
crashmail SETTINGS "$f/prefs" TOSS >/dev/null
rm -rf "$work"
