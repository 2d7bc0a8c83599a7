#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""System calls per message of each timed phase of a benchmark, from an strace log.

Usage: calls_bench.py TRACE_DIR -- the files TRACE_DIR/t.PID that `strace -f -ff -o
TRACE_DIR/t BENCH ...` wrote. The benchmark marks its phases on standard error
("bench: begin NAME", "bench: end NAME UNITS", see bench_mark.h); a phase counts the calls its
process makes between the two lines and every call of the processes it starts meanwhile (a
shell, kestra, cat, rm), and divides them by its UNITS.
"""
import collections
import os
import re
import sys

CALL = re.compile(r"^(?:\d+\s+)?([a-z_0-9]+)\(")
CHILD = re.compile(r"^(?:\d+\s+)?(?:clone3?|v?fork)\(.*\)\s*=\s*(\d+)")
MARK = re.compile(r'^(?:\d+\s+)?write\(2, "bench: (begin|end) ([^ \\]+) ?(\d*)\\n"')


def read_traces(directory):
    traces = {}
    for name in os.listdir(directory):
        if name.startswith("t."):
            with open(os.path.join(directory, name), errors="replace") as f:
                traces[int(name[2:])] = f.read().splitlines()
    return traces


def calls_of(lines):
    """The system calls a trace shows, by name (resumed halves are not counted again)."""
    counts = collections.Counter()
    for line in lines:
        m = CALL.match(line)
        if m and "resumed>" not in line:
            counts[m.group(1)] += 1
    return counts


def subtree(pid, traces, children):
    counts = calls_of(traces.get(pid, []))
    for child in children.get(pid, []):
        counts += subtree(child, traces, children)
    return counts


def main():
    traces = read_traces(sys.argv[1])
    children = {pid: [int(m.group(1)) for m in map(CHILD.match, lines) if m]
                for pid, lines in traces.items()}
    marked = [pid for pid, lines in traces.items() if any(MARK.match(l) for l in lines)]
    if not marked:
        print("  no phase marks in the trace")
        return 1
    phases = []
    current = None
    counts = collections.Counter()
    for line in traces[marked[0]]:
        mark = MARK.match(line)
        if mark:
            if mark.group(1) == "begin":
                current, counts = mark.group(2), collections.Counter()
            elif current == mark.group(2):
                phases.append((current, counts, int(mark.group(3) or 0)))
                current = None
            continue
        if current is None:
            continue
        child = CHILD.match(line)
        if child:
            counts += subtree(int(child.group(1)), traces, children)
        m = CALL.match(line)
        if m and "resumed>" not in line:
            counts[m.group(1)] += 1
    for name, counts, units in phases:
        total = sum(counts.values())
        per = total / units if units else float("nan")
        top = ", ".join(f"{call} {n / units:.2f}" if units else f"{call} {n}"
                        for call, n in counts.most_common(8))
        print(f"  calls {name:<22} {total:>9} in all, {per:8.2f} per message ({units}): {top}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
