#!/usr/bin/env bash
# Installs what is missing, builds a release build and runs kestra on the bundled sample site.
# Everything the run writes stays under build/sample-site/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target kestra
site=build/sample-site
rm -rf "$site"
mkdir -p "$site"
cp -r examples/sample/. "$site/"
cp "$build/kestra" "$site/kestra"
export TMP="$PWD/$site/tmp"
mkdir -p "$TMP"
echo "== kestra -v 5 -c kestra.cfg toss scan (site: $site)"
set +e
(cd "$site" && ./kestra -v 5 -c kestra.cfg toss scan)
rc=$?
set -e
echo "== exit code $rc; log: $site/kestra.log"
exit $rc
