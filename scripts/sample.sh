#!/usr/bin/env bash
# Installs what is missing, builds a release build and runs kestra on the bundled sample site.
# Everything the run writes stays under build/sample-site/.
#
# The site's UUCP neighbour "hub" has left three jobs in the spool: a mail for john with a
# uuencoded agenda (decoded into attach/), a news article in a gzip batch and one in a plain
# batch; the gateway reads the batch headers itself (no Unbatch is set). The active file lists
# the carried group. The local file names come from tovak, as the UUCP transport would have
# chosen them (or Taylor UUCP, with UUCPSpoolLayout taylor in kestra.cfg).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target kestra tovak skeltrip
site=build/sample-site
rm -rf "$site"
mkdir -p "$site"
cp -r examples/sample/. "$site/"
cp "$build/kestra" "$build/tovak" "$build/skeltrip" "$site/"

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
  echo "   spool: $1 -> spool/$local_name"
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'U uucp hub\nF D.hubA0001\nC rmail john\n' >"$work/x1"
put_job D.hubA0001 "$site/traffic/mail.txt"
put_job X.hubX0001 "$work/x1"
for a in "$site"/traffic/news1.txt; do
  printf '#! rnews %d\n' "$(wc -c <"$a")"
  cat "$a"
done | gzip -9c >"$work/batch.gz"
{ printf '#! gunbatch\n'; cat "$work/batch.gz"; } >"$work/d2"
printf 'U news hub\nF D.hubB0002\nC rnews\n' >"$work/x2"
put_job D.hubB0002 "$work/d2"
put_job X.hubX0002 "$work/x2"
# The second article as a plain batch.
a="$site/traffic/news2.txt"
{ printf '#! rnews %d\n' "$(wc -c <"$a")"; cat "$a"; } >"$work/d3"
printf 'U news hub\nF D.hubB0003\nC rnews\n' >"$work/x3"
put_job D.hubB0003 "$work/d3"
put_job X.hubX0003 "$work/x3"

export TMP="$PWD/$site/tmp"
mkdir -p "$TMP"
echo "== kestra -v 5 -c kestra.cfg userinfo 2:240/5.1 mlinfo toss scan (site: $site)"
set +e
(cd "$site" && ./kestra -v 5 -c kestra.cfg userinfo 2:240/5.1 mlinfo toss scan)
rc=$?
set -e
echo "== exit code $rc; log: $site/kestra.log; packets in $site/in:"
ls -l "$site/in"
exit $rc
