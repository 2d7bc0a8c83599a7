// attach: files carried in a mail -- uuencoded blocks, their announcements, the X-Face file.
//
// DESCRIPTION
//   extract_uuencoded_files decodes the uuencoded blocks of a body into AttachDir and takes
//   their lines out of the body; announce_decoded_files writes one file-attach netmail per
//   decoded file; remove_decoded_files removes files that no recipient received;
//   write_face_file writes the sender's X-Face picture into FaceDir.
//
// DIAGNOSTICS
//   announce_decoded_files returns false when a write into the packet failed.
//
// SECURITY
//   Names and data come from outside mail; no file is written outside AttachDir and FaceDir.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "config/records.h"
#include "pkt/pktwrite.h"
#include "support/lists.h"
#include "toss/rfcmsg.h"

namespace kestra {

// One decoded file.
struct DecodedFile {
    std::string path;
    std::string name;
};

void extract_uuencoded_files(StringList& body, std::vector<DecodedFile>& files);
[[nodiscard]] bool announce_decoded_files(PktFile& pkt, const std::vector<DecodedFile>& files,
                                          const FidoUser& user, const std::string& fromName,
                                          std::time_t date, int recipientCount,
                                          const std::string& charset);
// For a mail no recipient announces.
void remove_decoded_files(const std::vector<DecodedFile>& files);
void write_face_file(const std::string& senderAddress, const RfcMessage& msg);

}  // namespace kestra
