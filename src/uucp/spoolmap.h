// SPDX-License-Identifier: GPL-2.0-or-later
// spoolmap: the mapping between canonical UUCP spool names and local spool file names.
//
// DESCRIPTION
//   UUCP names spool files canonically ("D.hostaB1234"); the local spool, shared with the UUCP
//   transport, stores each one under the remote system's name (at most 8 characters), the type
//   letter and an encoded name: "hosta/D/1r(au~'". importpath computes the local name (relative
//   to the spool directory) from a canonical name, exportpath computes the canonical name back
//   from a local name and checks that it maps back to the same local name. Every constant here
//   is part of the spool's on-disk format and shared with the transport.
//
//   Each mapping runs with a SpoolNameVariant: the gateway's (spoolnames.h, from its
//   settings) or the spool name tool's (no node name, its own spool directory and panic
//   text). This module knows no settings and no log, so the tool links it alone.
//
// DIAGNOSTICS
//   Failures are not logged. They show as the mapping's panic texts ("Panic!\n", or the
//   variant's text for a missing remote name) and the "exportpath: **mapping error**" report;
//   the spool_ forms append them to a string the caller passes (and also return whether the
//   mapping was clean). The result always
//   holds what was computed before the failure.
//
// SECURITY
//   Canonical names come from outside (the F lines of execute files, command files). The local
//   name importpath builds holds the remote name (cut to 8 bytes), a "/", an optional type
//   letter A-Z with "/", and characters of kSpoolLocalChars only; the remote name is the
//   caller's configured neighbour and must itself be a safe single path component. Every
//   number lives in a fixed 160-bit value; no input can make the computation grow or overrun.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestra {

// The local character set; a character's position is its digit value (radix 52).
inline constexpr std::string_view kSpoolLocalChars =
    "!#$%&'()-0123456789@^_`abcdefghijklmnopqrstuvwxyz{}~";
inline constexpr unsigned kSpoolLocalRadix = 52;
// Canonical digit of a character: its code minus kSpoolCanonicalBase ('#' is 0, 'z' is 87).
inline constexpr unsigned kSpoolCanonicalRadix = 88;
inline constexpr unsigned kSpoolCanonicalBase = 35;
// The mapping number: 20 bytes, most significant first.
inline constexpr size_t kSpoolNumberBytes = 20;
// System and node names take part with at most this many characters.
inline constexpr size_t kSpoolSystemMax = 8;
// Encoded names longer than this are shortened to 8.3 form on short-name file systems.
inline constexpr size_t kSpoolShortBase = 8;

inline constexpr std::string_view kSpoolPanic = "Panic!\n";
inline constexpr std::string_view kSpoolToolPanic = "Panic in importpath()!\n";

// One way of mapping: the gateway's (from cfg) or the spool name tool's.
struct SpoolNameVariant {
    // Directory probed for long-name support; exportpath strips it from full paths.
    std::string spoolDir;
    // The local UUCP node name; empty: no node name takes part.
    std::string nodeName;
    // Printed when the remote name is missing (empty).
    std::string_view missingRemotePanic = kSpoolPanic;
    // Long names on the spool directory: none asks long_names_supported(spoolDir).
    std::optional<bool> longNames;
};

// The tool's variant: the given spool directory, no node name, "Panic in importpath()!\n".
[[nodiscard]] SpoolNameVariant spool_tool_variant(std::string spoolDir);

// Local name relative to the spool directory for a canonical name and remote system:
// system part, "/", optional type letter and "/", encoded name. Appends to *out; messages
// are appended to *errors. True when no panic arose.
[[nodiscard]] bool spool_import(const SpoolNameVariant& variant, std::string_view canonical,
                                std::string_view remote, std::string* out, std::string* errors);

// Canonical name for a local name (relative, or a full path below the spool directory, with
// slashes or backslashes). Appends to *out; messages (panic, mapping-error report) are
// appended to *errors. True when the name was mapped and maps back to the same local name.
[[nodiscard]] bool spool_export(const SpoolNameVariant& variant, std::string_view local,
                                std::string_view remote, std::string* out, std::string* errors);

// The 8.3 shortening of an encoded name: unchanged with long names or at most 8 characters,
// else its first 8 characters, a dot, and its characters from max(length - 3, 8) on.
[[nodiscard]] std::string spool_shorten_name(std::string_view encoded, bool longNames);

// True when the file system holding dir accepts names beyond 8.3 (probe ".DUMB.TEST.NAME").
// The answer is kept per directory for the run.
[[nodiscard]] bool long_names_supported(const std::string& dir);
// Forgets the kept answers (tests).
void spool_forget_long_names();

}  // namespace kestra
