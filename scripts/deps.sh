#!/usr/bin/env bash
# Installs with apt-get whatever the build, the tests and the sample need and is missing.
# Usage: scripts/deps.sh [build|test]
set -euo pipefail
want=(g++ cmake make pkg-config libcompfaceg1-dev)
if [ "${1:-build}" = test ]; then
  # Programs the tests run: crashmail and crashwrite (packets), gzip, bzip2 and compress (news
  # batches), flock from util-linux (the instance lock), uuencode/uudecode from sharutils,
  # compface and uncompface (X-Face pictures), uustat from uucp (the jobs the writer queues),
  # exim (batched SMTP), zip/unzip (arcmail bundles), python3 (its email package judges the
  # mail and news the scan side writes), clang (the fuzz targets and their regression run).
  want+=(libgtest-dev googletest crashmail sharutils gzip bzip2 ncompress util-linux compface
         uucp exim4-daemon-light zip unzip python3 clang)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
