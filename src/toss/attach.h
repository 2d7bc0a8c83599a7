// SPDX-License-Identifier: GPL-2.0-or-later
// attach: files carried inside a mail -- uuencoded blocks, Base64 parts, the X-Face picture.
//
// DESCRIPTION
//   extract_uuencoded_files finds every uuencoded block of a mail body ("begin" line, encoded
//   lines, "end" line), decodes it into a file in AttachDir with uudecode_lines and removes its
//   encoded lines from the body (the "begin" line stays as an empty line). The caller owns the
//   resulting DecodedFile list for the conversion of that mail: announce_decoded_files writes
//   one file-attach netmail per file into each known recipient's packet, and
//   remove_decoded_files deletes the files when no recipient announces them (postmaster
//   delivery). open_decoded_file creates the file for a Base64 part of the body walk, and
//   announce_base64_file writes its file-attach netmail into a packet of its own once the part
//   is complete. write_face_file (xface.h) writes the X-Face picture.
//
// DIAGNOSTICS
//   Each function logs what it does and what fails ("Decoding file %s", "Could not open %s for
//   write", "uudecode: Bad prefix line %d", "Error UUdecoding data", ...). A block that does not
//   decode cleanly is never announced: its partial file is removed and its text stays in the
//   body. The announcers return false when a packet could not be written completely; the
//   caller then keeps the job.
//
// SECURITY
//   The file name of a "begin" line comes from outside. attach_safe_name reduces it to its
//   last path component (after the last "/" or "\"), refuses "", "." and "..", turns control
//   bytes and blanks into "_" (a file-attach subject separates its files by blanks) and keeps it
//   short enough, numeric suffix included, for the 71-character subject of the file-attach netmail.
//   Files are created with O_EXCL; a name that is taken gets a numeric suffix, so no mail can
//   overwrite another file or write outside AttachDir.
#pragma once

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "pkt/pktwrite.h"
#include "support/lists.h"
#include "support/platform.h"
#include "toss/rfcmsg.h"

namespace kestra {

struct RecipientContext;  // mimebody.h

struct DecodedFile {
    std::string path;  // AttachDir + name
    std::string name;  // the name alone
};

// Tries for a unique name: the name itself, then "stem-1.ext" up to this many suffixes.
inline constexpr int kAttachMaxSuffix = 9999;

// The file name that a "begin" line's name stands for in AttachDir, or none when nothing
// usable is left.
[[nodiscard]] std::optional<std::string> attach_safe_name(std::string_view name);

// Creates a new file in dir (ending with "/") named name, or name with a numeric suffix when
// that is taken, exclusively. The open file and *file are set; none when no name could be
// created (*error receives the errno value of the last attempt).
[[nodiscard]] FilePtr attach_create_unique(const std::string& dir, const std::string& name,
                                           DecodedFile* file, int* error);

// Decodes uuencoded lines from body[index] on into out. 0 with index set to the "end" line;
// -1 on a bad line, a short write, no output file or a body that ends without "end".
[[nodiscard]] int uudecode_lines(const StringList& body, size_t& index, std::FILE* out);

// Decodes every uuencoded block of body into AttachDir; appends each decoded file to files.
void extract_uuencoded_files(StringList& body, std::vector<DecodedFile>& files);
// The same for a body that may lie in a spill file; then every line that stays in the body
// passes through keep (for a body in memory keep runs over the lines afterwards). A spilled
// body is written anew without the decoded blocks; failed() on it tells of a read or write
// error.
void extract_uuencoded_files(BodyLines& body, std::vector<DecodedFile>& files,
                             void (*keep)(std::string&));

// One file-attach netmail per file into pkt. False when a write into the packet failed.
[[nodiscard]] bool announce_decoded_files(PktFile& pkt, const std::vector<DecodedFile>& files,
                                          const FidoUser& user, const std::string& fromName,
                                          const PktDate& date, int recipientCount,
                                          const std::string& charset);

// Deletes the decoded files (none of them was announced).
void remove_decoded_files(const std::vector<DecodedFile>& files);

// Creates the file for a Base64 part in AttachDir: named by the AttachSequencefile counter, or
// a fresh temporary name. None when it cannot be created ("Could not write %s (disabled)").
// plainName: a readable unique name ("attachment.bin", "attachment-1.bin", ...) instead.
[[nodiscard]] FilePtr open_decoded_file(DecodedFile* file, bool plainName = false);

// Creates the file for a Base64 part: by the AttachSequencefile counter when that is set, else
// under the part's own name (made safe as for a "begin" line, unique by a suffix), else as
// "attachment.bin". None when it cannot be created ("Could not write %s (disabled)").
[[nodiscard]] FilePtr open_part_file(const std::optional<std::string>& name, DecodedFile* file);

// Announces a completed Base64 file in a packet of its own for ctx's user; extraName is the
// part's name or description. False (the file is then removed) when the packet could not be
// written.
[[nodiscard]] bool announce_base64_file(const DecodedFile& file, const RecipientContext& ctx,
                                        const std::optional<std::string>& extraName);

// Writes the "X-Face:" picture of msg as an XBM file into FaceDir, named after the sender
// address (implemented in xface.cpp).
void write_face_file(const std::string& senderAddress, const RfcMessage& msg);

}  // namespace kestra
