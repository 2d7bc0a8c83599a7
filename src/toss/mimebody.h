// mimebody: the body walk that writes a mail's body into its netmail.
//
// DESCRIPTION
//   write_mime_body writes the body lines of one mail into a recipient's packet, decoding
//   the transfer encodings and walking the parts of a multipart body.
//
// DIAGNOSTICS
//   Returns false when a write into the packet (or a decoded file) failed.
//
// SECURITY
//   The body is outside text; nothing it holds may start a control line or end the message.
#pragma once

#include <ctime>
#include <string>

#include "config/records.h"
#include "pkt/pktwrite.h"
#include "support/lists.h"
#include "toss/mimeinfo.h"

namespace kestra {

// What the body walk needs of one recipient for the files it decodes.
struct RecipientContext {
    FidoUser* user;
    std::string fromName;
    std::time_t date;
    int recipientCount;
    std::string charset;
};

[[nodiscard]] bool write_mime_body(PktFile& pkt, const StringList& body, const MimeInfo& mime,
                                   const std::string& charset, const RecipientContext& ctx);

}  // namespace kestra
