#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Checks the layering of the sources: each folder of src/ includes only its own headers, the
# folders below it and the leaves it may use; every folder may include driver/gateway.h (and
# the generated kestra_version.h it names). Platform headers appear only in the platform
# module. Prints every offending include and exits non-zero when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

below_uucp="support/ pkt/ address/ config/ uucp/"
declare -A allowed=(
  [support]="support/"
  [pkt]="support/ pkt/ address/fidoaddr.h"
  [address]="support/ address/ config/records.h toss/charset.h"
  [config]="support/ address/ config/ pkt/pktformat.h"
  [uucp]="$below_uucp"
  [toss]="$below_uucp toss/"
  [scan]="$below_uucp scan/ toss/charset.h toss/rfcaddr.h toss/rfcheaders.h"
  [driver]="*"
)
always="driver/gateway.h kestra_version.h"

bad=0
for dir in src/*/; do
  folder=$(basename "$dir")
  rules=${allowed[$folder]:-}
  if [ -z "$rules" ]; then
    echo "check-includes: src/$folder has no layer rule" >&2
    bad=1
    continue
  fi
  [ "$rules" = "*" ] && continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    inc=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$hit")
    ok=0
    for rule in $rules $always; do
      case $rule in
        */) [[ $inc == "$rule"* ]] && ok=1 ;;
        *) [[ $inc == "$rule" ]] && ok=1 ;;
      esac
    done
    if [ $ok = 0 ]; then
      echo "check-includes: $file includes $inc (src/$folder may include: $rules $always)" >&2
      bad=1
    fi
  done < <(grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir"*.h "$dir"*.cpp 2>/dev/null || true)
done

# The tools link only what they name: tovak the spool-name mapping, pktdump the packet reader
# and what it stands on (with the charset names the gateway reads CHRS lines by), skeltrip
# nothing of the gateway.
declare -A tool_allowed=(
  [tovak]="uucp/spoolmap.h"
  [skeltrip]=""
  [pktdump]="support/ pkt/ address/ scan/pktread.h scan/arcmail.h scan/fidorfc.h toss/charset.h"
)
for dir in tools/*/; do
  tool=$(basename "$dir")
  if [ -z "${tool_allowed[$tool]+set}" ]; then
    echo "check-includes: tools/$tool has no rule" >&2
    bad=1
    continue
  fi
  rules=${tool_allowed[$tool]}
  while IFS= read -r hit; do
    file=${hit%%:*}
    inc=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$hit")
    ok=0
    for rule in $rules; do
      case $rule in
        */) [[ $inc == "$rule"* ]] && ok=1 ;;
        *) [[ $inc == "$rule" ]] && ok=1 ;;
      esac
    done
    if [ $ok = 0 ]; then
      echo "check-includes: $file includes $inc (tools/$tool may include: ${rules:-nothing})" >&2
      bad=1
    fi
  done < <(grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir"*.h "$dir"*.cpp 2>/dev/null || true)
done

platform_headers='<(unistd|fcntl|dirent|signal|poll|termios|pwd|grp|glob|fnmatch|getopt)\.h>|<sys/'
while IFS= read -r hit; do
  file=${hit%%:*}
  [ "$file" = src/support/platform.cpp ] && continue
  echo "check-includes: platform header outside the platform module: $hit" >&2
  bad=1
done < <(grep -rHE "^[[:space:]]*#[[:space:]]*include[[:space:]]*($platform_headers)" src tools || true)

[ $bad = 0 ] && echo "check-includes: layering holds"
exit $bad
