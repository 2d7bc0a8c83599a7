// SPDX-License-Identifier: GPL-2.0-or-later
// fuzz_common: pieces several fuzz targets share.
//
// DESCRIPTION
//   ReadingSink reads every message of a job through the RFC message reader, as the
//   converters do, and converts nothing. scan_gateway_set_up configures the gateway 2:240/5
//   (gw.dom) with one known Fido user, Joe Sender at 2:240/6, its spool and inbound below
//   work, as the scan-side targets need it. mime_input turns the input of a body-walk target
//   into its body lines and MIME facts.
//
// DIAGNOSTICS
//   None: the targets assert what they check themselves.
//
// SECURITY
//   Test code only; it writes nothing outside the directories it is given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "toss/mimeinfo.h"
#include "toss/rfcmsg.h"
#include "uucp/batches.h"
#include "uucp/spoolwalk.h"

namespace kestra::fuzz {

class ReadingSink : public MessageSink {
  public:
    MessageEnd mail(JobStream& in, std::string& line, const std::string&, bool dotMode) override {
        RfcMessage msg;
        return read_rfc_message(in, line,
                                dotMode ? std::nullopt : std::optional<std::string_view>("From "),
                                msg, dotMode);
    }
    MessageEnd article(JobStream& in, std::string& line) override {
        RfcMessage msg;
        return read_rfc_message(in, line, "#! rnews ", msg, false);
    }
};

inline void scan_gateway_set_up(const std::filesystem::path& work) {
    gateway_reset();
    cfg.Nodename = "gw";
    cfg.Domain = "dom";
    cfg.fullDomain = "gw.dom";
    cfg.UUCPaddr = FidoAddress{2, 240, 5, 0, std::nullopt};
    cfg.Tonode = FidoAddress{2, 240, 1, 0, std::nullopt};
    cfg.UUCPname = "Gate Keeper";
    cfg.SpoolDir = (work / "spool").string() + "/";
    cfg.Inbound = (work / "in").string() + "/";
    cfg.Outbound = cfg.Inbound;
    cfg.UnknownUsernameTemplate = "%C.%L@f%F.n%N.z%Z.%H.%D";
    FidoUser joe;
    joe.fidoName = "Joe Sender";
    joe.user = "joe";
    joe.host = "gw.dom";
    joe.address = FidoAddress{2, 240, 6, 0, std::nullopt};
    cfg.FidoUsers.push_back(joe);
    pkt_seed_counters();
}

// The body lines (split at line feeds) and MIME facts of a body-walk target's input. With bit
// 3 of flags the text holds the mail's own header lines up to the first empty line; otherwise
// bits 0 to 2 give quoted-printable, Base64 and application.
struct MimeInput {
    MimeInfo mime;
    StringList body;
};

// The text cut at its line feeds (a text that ends with one ends with an empty line).
inline StringList split_lines(std::string_view text) {
    StringList lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        lines.emplace_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

inline MimeInput mime_input(uint8_t flags, std::string_view text) {
    StringList lines = split_lines(text);
    MimeInput in;
    if (flags & 8) {
        StringList headers;
        size_t i = 0;
        for (; i < lines.size() && !lines[i].empty(); ++i) headers.push_back(lines[i]);
        in.body.assign(lines.begin() + std::ptrdiff_t(std::min(i + 1, lines.size())), lines.end());
        in.mime = read_mime_info(headers);
    } else {
        in.mime.quotedPrintable = flags & 1;
        in.mime.base64 = flags & 2;
        in.mime.application = flags & 4;
        in.body = std::move(lines);
    }
    return in;
}

// A body-walk target's set-up: nothing logged, attachments refused (AttachDir missing), bits 5
// to 7 of the first byte giving TabSize, and the rest of the input as mime_input reads it
// with the first byte's flags. The input holds one byte at least.
inline MimeInput body_walk_input(const uint8_t* data, size_t size) {
    cfg.logFile.use_stream(nullptr);
    cfg.NotifyLevel = -1;
    cfg.AttachDir = "/nonexistent/kestra-fuzz/";
    cfg.TabSize = (data[0] >> 5) & 7;
    return mime_input(data[0], std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
}

}  // namespace kestra::fuzz
