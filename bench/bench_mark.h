// SPDX-License-Identifier: GPL-2.0-or-later
// bench_mark: the phase lines a benchmark writes on standard error, one write each, so that
// bench/calls_bench.sh can count the system calls of every timed phase in an strace log:
// "bench: begin NAME" before the phase, "bench: end NAME UNITS" after it, UNITS being the
// messages (articles, mails, jobs) the phase handled.
#pragma once

#include <cstdio>

namespace kestra::bench {

inline void phase_begin(const char* name) {
    std::fprintf(stderr, "bench: begin %s\n", name);
}

inline void phase_end(const char* name, unsigned long units) {
    std::fprintf(stderr, "bench: end %s %lu\n", name, units);
}

}  // namespace kestra::bench
