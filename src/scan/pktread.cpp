// SPDX-License-Identifier: GPL-2.0-or-later
// pktread: the packet and message reader (see pktread.h).
#include "scan/pktread.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "driver/gateway.h"
#include "pkt/pktformat.h"
#include "pkt/pktwrite.h"
#include "support/lists.h"
#include "support/numbers.h"
#include "support/platform.h"
#include "support/timematch.h"

namespace kestra {

namespace {

// Bit 0 gives the first name, and bits beyond the table are left out. Each name brings its own
// leading blank, so pkt_read_message can put the result straight after a comma in its log line.
std::string attribute_text(uint16_t attribute) {
    std::string text;
    for (size_t bit = 0; bit < kAttributeNames.size(); ++bit) {
        if (attribute & (1u << bit)) {
            text += ' ';
            text += kAttributeNames[bit];
        }
    }
    return text;
}

// The decimal number after a prefix and any blanks (0 when there is none).
int32_t number_after(std::string_view rest) {
    rest = skip_blanks_view(rest);
    // A "+" is not part of the number; no number, or one beyond 32 bits, counts as 0.
    if (rest.starts_with('+')) return 0;
    auto n = number_read(rest, INT32_MIN, INT32_MAX, NumberForm::Leading);
    return n ? static_cast<int32_t>(n->value) : 0;
}

// The file-name part of a flow line: the text after its last path separator; without one,
// the line less a leading flow-file mark.
std::string_view flow_file_name(std::string_view line) {
    // A leading mark goes with the path when there is a separator: "^/out/ab.zip" and "#ab.zip"
    // both give "ab.zip".
    size_t sep = line.find_last_of("/\\");
    if (sep != std::string_view::npos) return line.substr(sep + 1);
    if (!line.empty() && (line[0] == '#' || line[0] == '^')) line.remove_prefix(1);
    return line;
}

// A name from a subject may only name a file directly inside Outbound.
bool plain_file_name(std::string_view name) {
    // find_attachments appends the name to cfg.Outbound as it stands, so a name such as "../x"
    // would lead out of that directory.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos;
}

// The message's file attaches: the subject is a list of names separated by blanks.
void find_attachments(FidoMessage& msg, const StringList* flowLines, unsigned long& estimate) {
    // The names are taken before the subject is cut at its first blank. With "a.zip b.zip" both
    // files are looked up, while the message keeps "a.zip" as its subject.
    std::vector<std::string> names = split_words(msg.subject);
    size_t blank = msg.subject.find(' ');
    if (blank != std::string::npos) msg.subject.resize(blank);
    long total = 0;
    int files = 0;
    for (const std::string& name : names) {
        std::optional<std::string> entry;
        // When there are flow lines, they alone decide: a name missing from them is refused even
        // if the file lies in Outbound. The directory is consulted only when the list is null or
        // empty. The first matching line wins.
        if (flowLines && !flowLines->empty()) {
            for (const std::string& line : *flowLines) {
                if (equals_nocase(flow_file_name(line), name)) {
                    entry = line;
                    break;
                }
            }
        } else if (plain_file_name(name) && platform_exists(cfg.Outbound + name)) {
            entry = cfg.Outbound + name;
        }
        if (!entry) {
            log_notify(3, "File name mismatch: %.100s not in flowfile", name.c_str());
            continue;
        }
        std::string path = *entry;
        // The mark is removed only for the look at the disk; msg.attachments gets the entry with
        // its mark, so the consumer can still see it.
        if (!path.empty() && (path[0] == '#' || path[0] == '^')) path.erase(0, 1);
        std::optional<int64_t> size =
            platform_is_file(path) ? platform_file_size(path) : std::optional<int64_t>{};
        // No size here also means that the path is not a plain file. Such an entry is logged and
        // skipped, and the remaining names are still tried.
        if (!size || *size == 0) {
            log_notify(4, "File %s does not exist or size 0", path.c_str());
            continue;
        }
        msg.attachments.push_back(*entry);
        log_notify(1, "File attach %.100s: %s (%ld)", name.c_str(), path.c_str(), long(*size));
        // Uuencoding turns 3 bytes into 4 characters and adds a little to each line, hence a
        // factor of about 1.4. The multiplication comes first because 14 / 10 alone would be 1 in
        // integers: 1000 bytes count as 1400.
        total += long(*size) * 14 / 10;
        ++files;
    }
    if (total != 0) {
        log_line(1, "Accounted %ld byte for %d uuencoded file%s", total, files,
                 files == 1 ? "" : "s");
        estimate += static_cast<unsigned long>(total);
    }
}

// The length in bytes of the first count characters of text (bytes, or UTF-8 characters
// when utf8); the text's length when it has fewer.
size_t characters_length(std::string_view text, size_t count, bool utf8) {
    // One character is one byte here, so the width is itself the byte length, limited to the text.
    if (!utf8) return std::min(count, text.size());
    size_t at = 0;
    for (size_t n = 0; n < count && at < text.size(); ++n) {
        // The first byte of a character is stepped over whatever it is, then its continuation
        // bytes (binary 10xxxxxx) follow. For two characters of "a\xC3\xA9b" the result is 1 + 2 =
        // 3. Malformed text still advances by at least one byte a round.
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

// msg.continues grows only when a continuation is added, so it may be shorter than bodyLines, and
// an index beyond its end means "not a continuation". If the fifth body line is the first
// continuation, the resize fills four false entries and the last one is then set. Code that joins
// pieces again has to check the size first.
void add_piece(FidoMessage& msg, std::string_view piece, bool continues) {
    msg.bodyLines.emplace_back(piece);
    if (continues) msg.continues.resize(msg.bodyLines.size(), false);
    if (continues) msg.continues.back() = true;
}

// Body lines of one text line: trailing blanks go (never the first two characters), then the
// line is wrapped at Linebreak characters (UTF-8 text is never cut inside a character).
void append_text_line(FidoMessage& msg, std::string_view line, size_t& lastLine) {
    size_t end = line.size();
    while (end > 2 && is_blank(line[end - 1])) --end;
    std::string_view rest = line.substr(0, end);
    // A Linebreak of 0 or less turns wrapping off, since the loop below runs only while width is
    // above 0.
    size_t width = cfg.Linebreak > 0 ? size_t(cfg.Linebreak) : 0;
    // Only a line longer in bytes than the width can be longer in characters.
    if (rest.size() <= width) width = 0;
    // The charset comes from a CHRS control line already read; text standing before that line is
    // measured in bytes. Only the start is compared, because the value may go on after the
    // charset's name.
    const bool utf8 =
        width > 0 && msg.charset &&
        (starts_with_nocase(*msg.charset, "UTF-8") || starts_with_nocase(*msg.charset, "UTF8"));
    while (width > 0) {
        // limit is a byte offset, even where width counts characters. Past the next check it lies
        // inside rest, so rest[limit] may be read.
        const size_t limit = characters_length(rest, width, utf8);
        if (limit >= rest.size()) break;
        size_t cut = 0;
        // The search starts one position past the width, so a blank just there may end the piece,
        // which is then one longer than the width. The blank stays with the piece, so joining the
        // pieces gives the line back. At width 10, "hello brave world" becomes "hello ", "brave "
        // and "world". Index 0 is not tried, as a cut there would give a piece holding just a
        // blank.
        for (size_t i = limit; i >= 1; --i) {
            if (is_blank(rest[i])) {
                cut = i + 1;
                break;
            }
        }
        // A word longer than the width is cut hard at limit, which characters_length has put on a
        // character boundary. limit is at least 1 here, so rest shrinks each round and the loop
        // ends.
        if (cut == 0) cut = limit;
        // rest still starts where line starts until the first cut, so comparing the two pointers
        // tells the first piece from its continuations.
        add_piece(msg, rest.substr(0, cut), rest.data() != line.data());
        rest.remove_prefix(cut);
    }
    // A piece that took the whole rest (it ended in a blank) leaves no empty piece behind; an
    // empty text line stays one empty body line.
    if (!rest.empty() || rest.data() == line.data())
        add_piece(msg, rest, rest.data() != line.data());
    // At least one piece was added above, so the subtraction cannot wrap below 0. For a wrapped
    // line this is the index of its last piece.
    lastLine = msg.bodyLines.size() - 1;
}

// One state serves all lines of one message. The points wait here until resolve_addresses, because
// control lines and the origin line are read one at a time and the addresses are settled only
// after the last.
struct TextState {
    bool seenText = false;   // a text line, kept or dropped, came before
    bool lastEmpty = false;  // the line before was empty
    std::optional<int32_t> fmpt;
    std::optional<int32_t> topt;
};

// text comes without its leading \x01 byte. Each control line is kept whole in controlLines, also
// when its value is taken out below; if a line is repeated, the last value stands.
void handle_control_line(FidoMessage& msg, std::string_view text, TextState& state) {
    msg.controlLines.emplace_back(text);
    log_line(0, "%.200s", msg.controlLines.back().c_str());
    // A line without a usable number sets the point to 0, which differs from no line at all:
    // resolve_addresses then overwrites the point with 0.
    if (starts_with_nocase(text, "FMPT ")) state.fmpt = number_after(text.substr(5));
    if (starts_with_nocase(text, "TOPT ")) state.topt = number_after(text.substr(5));
    // letters is the length of the keyword with its colon but without the blank, so for "MSGID: "
    // the value starts at offset 6 and the blank is skipped. The result is a string of its own
    // because text only views the stream's buffer.
    auto value = [&text](size_t letters) {
        return std::string(skip_blanks_view(text.substr(letters)));
    };
    if (starts_with_nocase(text, "INTL ")) {
        msg.intl = value(4);
    } else if (starts_with_nocase(text, "MSGID: ")) {
        msg.msgid = value(6);
    } else if (starts_with_nocase(text, "REPLY: ")) {
        msg.reply = value(6);
    } else if (starts_with_nocase(text, "CHRS: ")) {
        msg.charset = value(5);
    } else if (starts_with_nocase(text, "TZUTC:")) {
        msg.tzutc = value(6);
    }
}

// The first byte of every line that may be an area, origin, seen-by or tear line.
bool may_be_marker(char c) {
    // This spares most text lines the prefix tests in handle_line. A new marker tested there needs
    // its first byte added here, or its lines go straight into the body.
    return c == 'A' || c == 'a' || c == ' ' || c == 'S' || c == 's' || c == '-';
}

// lastLine: the index of the body line the last non-empty text line ended in.
void handle_line(FidoMessage& msg, std::string_view line, TextState& state, size_t& lastLine) {
    // The old value is saved before it is overwritten, since the test for a run of empty lines
    // needs to know about the line before.
    bool afterEmpty = state.lastEmpty;
    state.lastEmpty = line.empty();
    // A control line leaves seenText alone, so an AREA: line that follows control lines still
    // counts as the first text line.
    if (!line.empty() && line[0] == '\x01') {
        handle_control_line(msg, line.substr(1), state);
        return;
    }
    // An empty line is added without changing lastLine, so empty lines at the end of a message do
    // not hide its last real line.
    if (line.empty()) {
        // Empty lines before the first text line go; a run of them becomes one.
        if (state.seenText && !afterEmpty) msg.bodyLines.emplace_back();
        return;
    }
    // The marker tests look at no more than this many bytes, and the area tag is taken from this
    // part too.
    std::string_view prefix = line.substr(0, std::min(line.size(), kPktTestPrefix));
    bool first = !state.seenText;
    state.seenText = true;
    if (!may_be_marker(line[0])) {
        append_text_line(msg, line, lastLine);
        return;
    }
    // Only the first text line can name the area. A later line starting with "AREA:" is dropped
    // from the body below without changing msg.area.
    if (first && starts_with_nocase(prefix, "AREA:")) {
        std::string_view tag = skip_blanks_view(prefix.substr(5));
        while (!tag.empty() && is_blank(tag.back())) tag.remove_suffix(1);
        msg.area = std::string(tag);
    }
    bool isOrigin = starts_with_nocase(prefix, " * Origin: ");
    // The whole origin line: the address at its end may stand beyond any fixed width.
    if (isOrigin) msg.origin = std::string(skip_blanks_view(line.substr(11)));
    // "---" must stand alone or be followed by a blank, so a ruler such as "-----" remains
    // ordinary text. With IgnoreTearline set, the tear line goes into the body like other text and
    // can become the last line.
    bool isTear = starts_with_nocase(prefix, "--- ") || line == "---";
    if (isOrigin || starts_with_nocase(prefix, "AREA:") ||
        starts_with_nocase(prefix, "SEEN-BY: ") || (isTear && !cfg.IgnoreTearline))
        return;
    append_text_line(msg, line, lastLine);
}

// Zone, net and node all 0 count as no address, even when a point is given; resolve_addresses then
// keeps what it had.
bool valid_address(const FidoAddress& a) {
    return a.zone != 0 || a.net != 0 || a.node != 0;
}

// Origin line and INTL value decide the addresses; FMPT and TOPT the points.
void resolve_addresses(FidoMessage& msg, const FidoAddress& pktOrig, const TextState& state) {
    std::optional<FidoAddress> orig;
    std::optional<FidoAddress> dest;
    if (msg.origin) {
        // The last "(" is taken, as the origin text may have brackets of its own: "My BBS (home)
        // (2:240/2.1)" gives the address 2:240/2.1 and leaves "My BBS (home)". Without a ")" the
        // address runs to the end.
        size_t open = msg.origin->rfind('(');
        if (open != std::string::npos) {
            size_t close = msg.origin->find(')', open);
            std::string_view inside =
                std::string_view(*msg.origin)
                    .substr(open + 1,
                            close == std::string::npos ? std::string::npos : close - open - 1);
            FidoAddress a = parse_fido_address(inside);
            if (valid_address(a)) orig = a;
            // The bracketed part and one blank before it are cut whether or not an address was
            // found in it.
            size_t cut = open;
            if (cut > 0 && (*msg.origin)[cut - 1] == ' ') --cut;
            msg.origin->resize(cut);
        }
    }
    // INTL names the destination first and the sender second. Its sender is set after the origin
    // line's and so replaces it.
    if (msg.intl) {
        std::vector<std::string> words = split_words(*msg.intl);
        if (!words.empty()) {
            FidoAddress a = parse_fido_address(words[0]);
            if (valid_address(a)) dest = a;
        }
        if (words.size() > 1) {
            FidoAddress a = parse_fido_address(words[1]);
            if (valid_address(a)) orig = a;
        }
    }
    // Without a usable sender address, net and node stay as the message header gave them, and only
    // the zone and point are taken from the packet's sender.
    if (orig) {
        msg.orig = *orig;
    } else {
        msg.orig.zone = pktOrig.zone;
        msg.orig.point = pktOrig.point;
    }
    if (dest) msg.dest = *dest;
    // The points come last because the assignments above replace whole addresses and would
    // otherwise wipe them out.
    if (state.topt) msg.dest.point = *state.topt;
    if (state.fmpt) msg.orig.point = *state.fmpt;
}

}  // namespace

// Text that does not fit the pattern gives none; pkt_read_message then logs it and uses the
// current time.
std::optional<std::time_t> pkt_parse_date(std::string_view s) {
    std::tm tm{};
    if (!time_match(s, "%d %b %y %H:%M:%S", &tm)) return std::nullopt;
    return platform_mktime(tm);
}

// The stream must stand just behind the message's type word, which pkt_read has already taken. msg
// must be fresh, since lines are appended to it. After HeaderDefect it is only partly filled;
// after Truncated it holds everything that could be read.
MsgReadStatus pkt_read_message(PktStream& in, FidoMessage& msg, const FidoAddress& pktOrig,
                               const StringList* flowLines, unsigned long& byteCount,
                               std::string& lastLine) {
    byteCount = 0;
    lastLine.clear();
    std::array<uint16_t, 6> fixed{};
    // The loop fills the words in the order they stand in the packet, which the assignments below
    // rely on.
    for (uint16_t& field : fixed) {
        auto w = in.u16le();
        if (!w) {
            log_notify(4, "Error in PKT, header defect");
            return MsgReadStatus::HeaderDefect;
        }
        field = *w;
    }
    msg.origNode = fixed[0];
    msg.destNode = fixed[1];
    msg.origNet = fixed[2];
    msg.destNet = fixed[3];
    msg.attribute = fixed[4];
    msg.cost = fixed[5];
    // The six words hold no zone or point, so both start at 0 until resolve_addresses fills in
    // what it can.
    msg.orig = FidoAddress{0, msg.origNet, msg.origNode, 0, std::nullopt};
    msg.dest = FidoAddress{0, msg.destNet, msg.destNode, 0, std::nullopt};

    for (std::string* field : {&msg.dateText, &msg.toName, &msg.fromName, &msg.subject}) {
        if (!in.cstr(*field)) {
            log_notify(4, "Error in PKT, header defect");
            return MsgReadStatus::HeaderDefect;
        }
    }
    if (msg.attribute)
        log_line(0, "From %.100s to %.100s,%s", msg.fromName.c_str(), msg.toName.c_str(),
                 attribute_text(msg.attribute).c_str());
    else
        log_line(0, "From %.100s to %.100s", msg.fromName.c_str(), msg.toName.c_str());

    // This runs after byteCount was set to 0 and before the text is read, so the final count is
    // the attachments' estimate plus the text.
    if ((msg.attribute & kAttrFileAttached) && !msg.subject.empty())
        find_attachments(msg, flowLines, byteCount);

    if (auto date = pkt_parse_date(msg.dateText)) {
        msg.date = *date;
    } else {
        log_line(2, "Grunged date/time '%.100s'", msg.dateText.c_str());
        msg.date = platform_now();
    }

    TextState state;
    MsgReadStatus status = MsgReadStatus::Ok;
    std::string spill;
    // SIZE_MAX stands for "no text line yet"; lastLine then stays empty.
    size_t last = SIZE_MAX;
    for (;;) {
        // The line is a view into the stream's buffer: it is handled before the next read.
        std::string_view line;
        std::optional<uint8_t> end = in.line_view(line, spill);
        // The 1 stands for the byte that ended the line. A line feed swallowed after a carriage
        // return is not counted: "ab\r\n" adds 3.
        byteCount += line.size() + 1;
        // The input ended without an end byte. What was read of the line is still handled, so the
        // consumer gets the message as far as it goes.
        if (!end) {
            if (!line.empty()) handle_line(msg, line, state, last);
            status = MsgReadStatus::Truncated;
            break;
        }
        // The zero byte ends the text. Nothing before it means that the last line was already
        // ended, so no empty line is added.
        if (*end == 0) {
            if (!line.empty()) handle_line(msg, line, state, last);
            break;
        }
        handle_line(msg, line, state, last);
        // A line feed directly after a carriage return belongs to the same line end.
        if (*end == '\r' && in.peek() == uint8_t('\n')) (void)in.byte();
    }
    if (last != SIZE_MAX) lastLine = msg.bodyLines[last];

    // This has to wait for the end of the text, because the origin line usually stands near the
    // bottom.
    resolve_addresses(msg, pktOrig, state);
    log_line(0, "From %s", fidotoa(msg.orig).c_str());
    return status;
}

std::optional<PktHeader> pkt_read_header(std::span<const uint8_t> bytes) {
    if (bytes.size() < kPktHeaderSize) return std::nullopt;
    ByteView h(bytes.first(kPktHeaderSize));
    auto w = [&h](size_t offset) -> uint16_t { return h.u16le(offset).value_or(0); };
    auto b = [&h](size_t offset) -> uint8_t { return h.u8(offset).value_or(0); };
    uint16_t auxNet = w(kPktOffAuxNet);
    // A net equal to the marker value means that the real one stands in the auxiliary field; other
    // nets pass through unchanged.
    auto net = [auxNet](uint16_t n) { return int32_t(n == kPktAuxNetUsed ? auxNet : n); };
    PktHeader hdr;
    hdr.orig = FidoAddress{w(kPktOffOrigZone), net(w(kPktOffOrigNet)), w(kPktOffOrigNode),
                           w(kPktOffOrigPoint), std::nullopt};
    hdr.dest = FidoAddress{w(kPktOffDestZone), net(w(kPktOffDestNet)), w(kPktOffDestNode),
                           w(kPktOffDestPoint), std::nullopt};
    hdr.year = w(kPktOffYear);
    hdr.month = w(kPktOffMonth);
    hdr.day = w(kPktOffDay);
    hdr.hour = w(kPktOffHour);
    hdr.minute = w(kPktOffMinute);
    hdr.second = w(kPktOffSecond);
    hdr.baud = w(kPktOffBaud);
    hdr.type = w(kPktOffType);
    hdr.capWord = w(kPktOffCapWord);
    hdr.capValid = w(kPktOffCapValid);
    hdr.productLow = b(kPktOffProductLow);
    hdr.productHigh = b(kPktOffProductHigh);
    hdr.revisionMajor = b(kPktOffRevisionMajor);
    hdr.revisionMinor = b(kPktOffRevisionMinor);
    hdr.productData = h.u32le(kPktOffProductData).value_or(0);
    hdr.passwordSet = b(kPktOffPassword) != 0;
    uint16_t validCleared = hdr.capValid & 0x7FFF;
    // The second capability word is a copy of the first with its bytes swapped, so it is swapped
    // back before the comparison. For capWord 0x0001 and capValid 0x0100 the swap gives 0x0001 and
    // they agree.
    uint16_t validSwapped = uint16_t((validCleared >> 8) | ((validCleared & 0xFF) << 8));
    hdr.capOk = (hdr.capWord & 0x7FFF) == validSwapped;
    return hdr;
}

PktReadStatus pkt_read(const std::string& path, const StringList* flowLines,
                       const FidoMessageConsumer& consumer) {
    FilePtr file = platform_open_regular(path);
    if (!file) return PktReadStatus::CannotOpen;
    PktStream in(file.get());
    std::vector<uint8_t> bytes;
    (void)in.block(kPktHeaderSize, bytes);
    // The result of the block read can be ignored, because a file too short for a header fails the
    // size check in here.
    std::optional<PktHeader> header = pkt_read_header(bytes);
    if (!header) {
        log_notify(4, "Error reading PKT header");
        return PktReadStatus::Damaged;
    }
    const FidoAddress& orig = header->orig;
    const FidoAddress& dest = header->dest;
    bool capOk = header->capOk;
    uint16_t type = header->type;
    // The mark only serves the log line; the decision follows below.
    const char* typeMark = capOk ? "+" : (header->baud == 2 ? ".2" : "");
    log_line(0, "PKT type %d%s from %s to %s (%04x %04x %02x %d.%d %02x %08lx)", type, typeMark,
             fidotoa(orig).c_str(), fidotoa(dest).c_str(), header->capWord, header->capValid,
             unsigned(header->productLow), int(header->revisionMajor), int(header->revisionMinor),
             unsigned(header->productHigh), static_cast<unsigned long>(header->productData));
    if (type != kPktType2 || !capOk) {
        log_notify(4, "Can only handle type 2+ (fsc-48)");
        return PktReadStatus::Damaged;
    }
    // A packet for another address counts as Damaged, so pkt_read_file moves it aside under a .bad
    // name. No message of it has been read by then.
    if (dest.zone != cfg.UUCPaddr.zone || dest.net != cfg.UUCPaddr.net ||
        dest.node != cfg.UUCPaddr.node || dest.point != cfg.UUCPaddr.point) {
        log_notify(5, "Wrong destination aka %s", fidotoa(dest).c_str());
        return PktReadStatus::Damaged;
    }

    int count = 0;
    bool damaged = false;
    bool kept = false;
    for (;;) {
        std::optional<uint8_t> lo = in.byte();
        std::optional<uint8_t> hi = lo ? in.byte() : std::nullopt;
        if (!lo || !hi) {
            // Without its end mark the packet may have lost messages on the way.
            log_notify(4, "PKT %s ends without its end mark", path.c_str());
            damaged = true;
            break;
        }
        // The low byte comes first, so the bytes 02 00 give 2, the start of a message, and 00 00
        // ends the packet.
        uint16_t word = uint16_t(*lo | (*hi << 8));
        if (word == 0) {
            log_line(0, "Finished PKT");
            break;
        }
        if (word != 2) {
            log_notify(4, "PKT %s holds garbage after %d message%s", path.c_str(), count,
                       count == 1 ? "" : "s");
            damaged = true;
            break;
        }
        // Each round needs a new message, as reading only appends to its lines and attachments.
        FidoMessage msg;
        unsigned long bytes = 0;
        std::string lastLine;
        MsgReadStatus status = pkt_read_message(in, msg, orig, flowLines, bytes, lastLine);
        if (status == MsgReadStatus::HeaderDefect) {
            damaged = true;
            break;
        }
        log_line(0, "%lu byte read", bytes);
        // A refusal by the consumer does not stop the loop; the remaining messages are still
        // offered. Without a consumer each message counts as accepted.
        if (consumer && !consumer(msg, orig, lastLine)) kept = true;
        ++count;
        // This check comes after the consumer's call, so a cut-off message is handed over before
        // the packet is given up.
        if (status == MsgReadStatus::Truncated) {
            log_notify(4, "PKT %s ends inside a message", path.c_str());
            damaged = true;
            break;
        }
    }
    log_line(0, "%d message%s in PKT", count, count == 1 ? "" : "s");
    // Damage outweighs a refused message: with both, the caller gets Damaged. Messages handed over
    // before the damage was found stay handed over.
    if (damaged) return PktReadStatus::Damaged;
    if (kept) {
        log_notify(4, "PKT %s kept: a message of it could not be gated", path.c_str());
        return PktReadStatus::Kept;
    }
    return PktReadStatus::Done;
}

PktReadStatus pkt_read_file(const std::string& path, const StringList* flowLines,
                            const FidoMessageConsumer& consumer) {
    PktReadStatus status = pkt_read(path, flowLines, consumer);
    if (status != PktReadStatus::Damaged) return status;
    // FidoNet practice: the damaged packet stays under the same name with ".bad".
    size_t slash = path.rfind('/');
    // A dot counts only in the file name: "/in/ab.pkt" gives the base "/in/ab", while "/in.d/ab"
    // has its only dot in the directory and stays whole.
    size_t dot = path.rfind('.');
    std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? path.substr(0, dot)
                           : path;
    // For "/in/ab.pkt" the tries are "/in/ab.bad" and then "/in/ab.pkt.bad". A rename never
    // replaces a file, so a packet kept earlier survives.
    for (const std::string& bad : {base + ".bad", path + ".bad"}) {
        int err = platform_rename_noreplace(path, bad);
        if (err == 0) {
            log_notify(4, "Damaged PKT %s kept as %s", path.c_str(), bad.c_str());
            return status;
        }
        // Only a taken name is worth a second try; other errors end the attempt. The status stays
        // Damaged however the rename turns out.
        if (err != EEXIST) {
            log_notify(5, "Could not rename damaged PKT %s, err=%d (%s)", path.c_str(), err,
                       platform_strerror(err).c_str());
            return status;
        }
    }
    log_notify(5, "Could not rename damaged PKT %s: its .bad names are taken", path.c_str());
    return status;
}

}  // namespace kestra
