#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what is missing, builds a release build, lays the sample site under
# build/sample-site (see scripts/sample-site.sh: a UUCP spool with a mail carrying an
# attachment, two news batches, a batched-SMTP job, a UTF-8 mail and a KOI8-R article; a Fido
# outbound that crashmail left with a netmail to an Internet address, an echomail, a file
# attach, a netmail from a stranger, a CP866 echomail and a UTF-8 netmail), runs
# "kestra -k toss scan" from another directory and prints what happened.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh sample
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target kestra tovak skeltrip
site="$PWD/build/sample-site"
bash scripts/sample-site.sh "$build" "$site"
echo "== Site laid in $site"
echo "   spool: $(find "$site/spool" -type f | wc -l) files of 6 UUCP jobs from hub"
echo "   outbound: $(cd "$site/out" && ls | tr '\n' ' ')"

export TMP="$site/tmp"
echo "== (cd / && $site/kestra -k toss scan)"
set +e
(cd / && "$site/kestra" -k toss scan)
rc=$?
set -e
echo "== exit code $rc; log: $site/kestra.log"
python3 scripts/sample-summary.py "$site"
exit $rc
