#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs with apt-get whatever the build, the tests and the sample need and is missing.
# Usage: scripts/deps.sh [build|sample|test]
set -euo pipefail
want=(g++ cmake make pkg-config libcompfaceg1-dev)
if [ "${1:-build}" = sample ]; then
  # The sample site: crashwrite and crashmail make its Fido outbound, python3 prints the summary.
  want+=(crashmail gzip python3)
fi
if [ "${1:-build}" = test ]; then
  # Programs the tests run: crashmail and crashwrite (packets), gzip, bzip2 and compress (news
  # batches), flock from util-linux (the instance lock), uuencode/uudecode from sharutils,
  # compface and uncompface (X-Face pictures), uustat from uucp (the jobs the writer queues),
  # exim (batched SMTP), zip/unzip (arcmail bundles), python3 (its email package judges the
  # mail and news the scan side writes), inn2 (a private innd judges the articles), groff
  # (checks the manual pages), clang (the fuzz targets and their regression run),
  # libpython3.11-testsuite (python's own test mails, read where the package installs them),
  # w3m (the HTML filter of HtmlToText).
  want+=(libgtest-dev googletest crashmail sharutils gzip bzip2 ncompress util-linux compface
         uucp exim4-daemon-light zip unzip python3 inn2 groff-base clang libpython3.11-testsuite
         w3m)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # inn2's setup fails where the host name has no domain: name one in its configuration
  # (the tests run a private innd of their own) and finish the setup.
  if ! apt-get install -y -qq "${missing[@]}"; then
    if [ -f /etc/news/inn.conf ] && ! grep -q '^domain:' /etc/news/inn.conf; then
      echo "domain: localdomain" >>/etc/news/inn.conf
      dpkg --configure -a
    else
      exit 1
    fi
  fi
fi
