// SPDX-License-Identifier: GPL-2.0-or-later
// spoolwalk: the front end of `toss` -- the walk over one neighbour's spool, its execute files
// and the dispatch of each job's data to the message framing and the converters.
//
// DESCRIPTION
//   walk_spool lists the execute files of one neighbour where the spool layout keeps them
//   (mapped names: the "X/" subdirectory of the site directory; true names: "X.*" in the site
//   directory; Taylor UUCP: "X./X.*"; ImportSoup: every "*.bag" in the site directory is a
//   news job of its own), oldest first, and carries out
//   each job. The listing is held in chunks of the oldest jobs not yet carried out (names in
//   one buffer), so a spool of any size costs the same memory; a spool beyond one chunk is
//   listed again for the next, up to the newest job the first listing found. process_execute_file
//   reads one execute file, checks its sender, finds the data file and runs dispatch_job, which
//   opens the data (directly, or as a pipe from Unbatch, ImportSoup or UnpackMail) and hands it to
//   read_job_messages. Handlers return a disposition; only the walk loop removes files, through
//   kill_file: a carried-out job's data file, then its execute file. The messages go to the sink
//   the caller passes in.
//
// DIAGNOSTICS
//   Every refusal is logged once with the texts of the gateway ("%s defect", "Bad sender %s,
//   not %s", "Cannot access %s", "Could not open %s", ...). A refused or failed job leaves its
//   files for the next run. A stop request (hang-up, interrupt, termination) ends the walk
//   between files; a job interrupted between messages is kept.
//
// SECURITY
//   Execute files and data come from the UUCP neighbour. The F line is outside input: with
//   true names a data name holding a "/" (or "\") or naming "." or ".." is refused, with
//   Taylor's layout anything but such a plain "D." name, so no execute file can make the
//   gateway read, hand to a command or delete a file outside the site's spool; with mapped
//   names the local name is built by importpath from characters of its own set. Paths appended to
//   the sysop's commands are shell-quoted. The U line's system must be the neighbour (SecureHosts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <string_view>
#include <vector>
#include "support/platform.h"

namespace kestra {

// What a job asks for, decided by the beginning of its command.
enum class JobKind { Mail, News, Bsmtp, CompressedBsmtp, Unknown };

// What the walk does with a job's files: Done -- carried out, kill_file removes them; Keep --
// not carried out this time (missing data, a failed command, a stop request), tried again
// by the next run; Reject -- refused (defective or foreign execute file); its files stay too.
enum class JobDisposition { Done, Keep, Reject };

// The lines of an execute file that the gateway uses; the last of each kind counts.
struct ExecuteFile {
    std::string dataName;  // F line
    std::string command;   // C line
    std::string user;      // U line, first word
    std::string system;    // U line, the word after the user
};

// Takes one execute-file line (leading blanks allowed, no line end) into *x.
void execute_file_line(std::string_view line, ExecuteFile* x);
// The job kind of a command ("rmail ...", "rnews", "rsmtp" or "bsmtp", "rcsmtp", ...).
[[nodiscard]] JobKind job_kind(std::string_view command);
// The recipients of an rmail command: the text after "rmail" and its blanks.
[[nodiscard]] std::string rmail_recipients(std::string_view command);
// The 8.3 form of the last component of a mapped name: unchanged up to 12 characters, else
// its first 8 characters, a dot and its characters 11 to 13.
[[nodiscard]] std::string spool_short_component(std::string_view mapped);

class MessageSink;

// Carries out every job of one neighbour; each message of a job goes to sink (the toss
// command passes the converters).
void walk_spool(const std::string& host, MessageSink& sink);
// One execute file of the site. *dataPath receives the path of the job's data file once it
// is known; the walk removes it (and then the execute file) when the result is Done.
[[nodiscard]] JobDisposition process_execute_file(const std::string& xpath, const std::string& site,
                                                  std::string* dataPath, MessageSink& sink);
// Opens the data (or the command's output) and reads its messages. recipients: the rmail
// recipients text, mail jobs only. opened: the data file when the caller has opened it
// already (it is read instead of opening path again).
[[nodiscard]] JobDisposition dispatch_job(const std::string& path, JobKind kind,
                                          const std::string* recipients, MessageSink& sink,
                                          InputFile opened = InputFile());

// The largest message a job may hold in memory (tests lower it; 0 restores kJobMessageMax).
void spool_set_message_limit(uint64_t limit);
// For tests: the walk holds between `jobs` and twice as many execute files at a time and lists
// the spool again for the rest (0 restores the default).
void spool_set_listing_chunk(size_t jobs);
// For tests: every job's data reports a read error once this many bytes were read (0: never).
void spool_set_read_fault(uint64_t afterBytes);

}  // namespace kestra
