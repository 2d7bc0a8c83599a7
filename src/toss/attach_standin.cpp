// Stand-ins for the body walk and the attachment functions: the body as plain text lines,
// no decoding, no files.
#include "toss/attach.h"
#include "toss/mimebody.h"

namespace kestra {

// Sends each body line to the packet with a closing CR and reports failure through pkt.failed,
// while the attachment calls leave body and file list as they are, so uuencoded blocks go out as
// text.
bool write_mime_body(PktFile& pkt, const StringList& body, const MimeInfo& mime,
                     const std::string& charset, const RecipientContext& ctx) {
    (void)mime;
    (void)charset;
    (void)ctx;
    for (const std::string& line : body) {
        std::string text = line;
        // A leading 0x01 byte would make a Fido reader take the line as a control line: "\x01PID"
        // goes out as "@PID", and later 0x01 bytes stay.
        if (!text.empty() && text.front() == '\x01') text.front() = '@';
        pkt_write_string(&pkt, text);
        pkt_write_string(&pkt, "\r");
    }
    return !pkt.failed;
}

void extract_uuencoded_files(StringList& body, std::vector<DecodedFile>& files) {
    (void)body;
    (void)files;
}

bool announce_decoded_files(PktFile& pkt, const std::vector<DecodedFile>& files,
                            const FidoUser& user, const std::string& fromName, std::time_t date,
                            int recipientCount, const std::string& charset) {
    (void)files;
    (void)user;
    (void)fromName;
    (void)date;
    (void)recipientCount;
    (void)charset;
    // Nothing is written here, so false means an earlier write into pkt failed.
    return !pkt.failed;
}

void remove_decoded_files(const std::vector<DecodedFile>& files) {
    (void)files;
}

void write_face_file(const std::string& senderAddress, const RfcMessage& msg) {
    (void)senderAddress;
    (void)msg;
}

}  // namespace kestra
