#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Whole-run benchmark (see whole_bench.py): builds a release kestra and runs it over a site of
# 2,000 mails, 2,000 articles, 2,000 netmails and 2,000 echomails under build/whole-bench.
# Usage: bench/whole_bench.sh [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target kestra tovak skeltrip >/dev/null
python3 bench/whole_bench.py "$build" build/whole-bench "${1:-2000}"
