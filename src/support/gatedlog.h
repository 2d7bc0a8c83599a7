// SPDX-License-Identifier: GPL-2.0-or-later
// gatedlog: the record of the messages the gateway has gated, which makes delivery exactly
// once across crashes.
//
// DESCRIPTION
//   Every gated message has a key (gated_key: a 128-bit digest, 32 hex digits, of the parts
//   that name the message and its recipient). gated_open reads the record once per run into
//   a hash set, drops the lines older than the keeping time and a torn last line (the record
//   is then written anew, atomically), and opens it for appending. A converter asks
//   gated_known before it gates a message; the writer of the output hands the key with the
//   name of the output that carries it to gated_add, and gated_commit writes and syncs the
//   lines gathered. The writer commits after its output is durable and before it publishes
//   it, so a line on the disk always names output that exists: the start of the next run
//   publishes what a recorded output still lacks (gated_names) and removes the rest.
//
//   A line: "<seconds> <key> <output>\n". A commit ends with a closing line for each output it
//   named ("<seconds> <32 zeros> <output>"): the lines of an output count only once its
//   closing line follows them, so an output whose lines a crash cut short has none of its keys
//   known and is not published by the next start. The record only ever grows within a run.
//
// DIAGNOSTICS
//   Nothing here logs: results are 0 or an errno value; lines that do not parse are skipped.
//
// SECURITY
//   The record lies in the gateway's own state directory and is opened as a regular file
//   only, without following a link. Outputs are spool names the gateway made (no blank or
//   line end); keys are digests, so no text from outside reaches the record.
#pragma once

#include <cstddef>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kestra {

// The record's file name in the state directory.
inline constexpr const char* kGatedRecordName = "kestra.gated";

// The digest of the parts (each part ends with a zero byte in the digested text).
[[nodiscard]] std::string gated_key(std::initializer_list<std::string_view> parts);

// The same digest built part by part, for a text too long to gather first: add(a), add(b)
// then key() equals gated_key({a, b}).
class GatedDigest {
  public:
    void add(std::string_view part);
    [[nodiscard]] std::string key() const;
    // The digest as a number (key() writes it in hexadecimal).
    [[nodiscard]] unsigned __int128 value() const { return hash_; }

  private:
    unsigned __int128 hash_ = (unsigned __int128)(0x6c62272e07bb0142ULL) << 64 |
                              0x62b821756295c58dULL;  // FNV-1a, 128 bits
};

// How gated_open reads the record.
enum class GatedReading {
    // Every line at once, into the sets; lines past their keeping time leave the file once
    // they are a quarter of it, torn lines at once.
    Whole,
    // For a run that asks about a few messages, a delivery on standard input: only the last
    // commit is read at once, to see that no crash cut it short (else the record is read
    // whole). A question then searches the file, so that a delivery does not pay for every
    // message of the keeping time; after a few dozen questions the record is read whole
    // after all, but never written anew. The answers are those of Whole; the lines past
    // their keeping time leave the file at the next run that reads it whole.
    Lookup,
};

// Reads and prunes the record at path and opens it for appending: 0 or the errno value (the
// run then gates without a record). *pruned and *torn receive the lines dropped.
[[nodiscard]] int gated_open(const std::string& path, std::time_t now, int keepDays,
                             size_t* pruned = nullptr, size_t* torn = nullptr,
                             GatedReading reading = GatedReading::Whole);
[[nodiscard]] bool gated_is_open();
[[nodiscard]] bool gated_known(const std::string& key);
// The key counts as known for the rest of the run (a message gated now whose line comes with
// a later round): a second copy read in the same run is a duplicate too.
void gated_note(const std::string& key);
// True when a line of the record names the output.
[[nodiscard]] bool gated_names(const std::string& output);
// Gathers a line; the key counts as known at once (a second copy in the same run is a
// duplicate too).
void gated_add(const std::string& key, const std::string& output, std::time_t now);
// Writes and syncs the lines gathered: 0 or the errno value. After a failure the record
// takes no more lines in this run (gated_broken): the writer then drops the output whose keys
// it could not record and keeps its input, as output published without its keys would be
// gated again by the next run.
[[nodiscard]] int gated_commit();
// True once a commit failed in this run.
[[nodiscard]] bool gated_broken();
// Number of keys known.
[[nodiscard]] size_t gated_size();
// Closes the record without writing what is gathered (end of run, tests).
void gated_close();

}  // namespace kestra
