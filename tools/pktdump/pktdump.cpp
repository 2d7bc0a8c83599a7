// SPDX-License-Identifier: GPL-2.0-or-later
// pktdump: prints Type 2+ packets the way a sysop reads them.
//
//   pktdump [-v|--verbose] [-u COMMAND|--unarc COMMAND] path...
//
// DESCRIPTION
//   Each path is a packet, a directory (every "*.pkt" in it, by name) or an arcmail bundle
//   (".su0" ... ".sa9" and the like), which is unpacked by COMMAND (default "unzip -o -qq")
//   into a private directory below TMPDIR (or /tmp) and removed again. For each packet the
//   header (from, to, date, product, type) is printed, then each message: its attributes,
//   from and to with the message's own addresses as a tosser works them out (INTL gives zone,
//   net and node, FMPT/TOPT the points, the origin line the sender of echomail; without INTL
//   the message stays in its sender's zone) and, beside them, the packet header's address
//   where it differs (the next hop) and the fixed fields where INTL overrides them; subject,
//   date, area, the charset of the text, every kludge line with its ^A made visible, and the
//   first lines of the text. --verbose prints the whole text, every line with its ending (^M,
//   ^J) and every control byte as ^X.
//
//   Names, subject and text are printed in UTF-8, converted from the charset the message's
//   CHRS line names (its level cut, the names read as the gateway reads them: "IBMPC" is code
//   page 437, "LATIN-1" ISO 8859-1 and so on). Without a CHRS line, or with one that names a
//   charset the C library cannot convert, the text is read as code page 437, as the gateway
//   and Fido software read it.
//
// DIAGNOSTICS
//   A damaged packet is reported on standard error with the byte offset and the reason, after
//   whatever of it could be printed. Exit status 0 when every packet was read to its end mark,
//   1 when one was damaged or could not be opened or unpacked, 2 for a usage error.
//
// SECURITY
//   Packets come from outside: bytes go through the bounds-checked packet stream. Control
//   bytes are printed as ^X; a byte that does not start a character of the text's charset and
//   a character that converts to a C1 control are printed as \xNN, so nothing in a packet
//   reaches the terminal as an escape sequence. A charset name from a CHRS line is only handed
//   to the converter. The bundle path goes to the unpack command shell-quoted. No
//   configuration is read and nothing but the private unpack directory is written. The packet
//   password is not printed, only whether one is set.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/fidoaddr.h"
#include "pkt/pktbytes.h"
#include "pkt/pktformat.h"
#include "scan/arcmail.h"
#include "scan/fidorfc.h"
#include "scan/pktread.h"
#include "support/iconvert.h"
#include "support/lists.h"
#include "support/platform.h"
#include "toss/charset.h"

namespace kestra {
namespace {

constexpr int kShownLines = 10;

struct Options {
    bool verbose = false;
    std::string unarc = "unzip -o -qq";
};

void out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void escape_byte(std::string& shown, unsigned char b) {
    if (b < 0x20 || b == 0x7F) {
        shown += '^';
        shown += char(b == 0x7F ? '?' : b + '@');
        return;
    }
    constexpr char kHex[] = "0123456789abcdef";
    shown += "\\x";
    shown += kHex[b >> 4];
    shown += kHex[b & 0xF];
}

// The charset a message's text is shown in: the converter's name and what the "Charset"
// line says about where it comes from.
struct TextCharset {
    std::string name = "CP437";
    std::string why = "no CHRS line";
};

// The charset of a message as the gateway reads it: the one its CHRS line names (level cut),
// code page 437 when it has none or names one the C library cannot convert.
TextCharset message_charset(const FidoMessage& msg) {
    TextCharset cs;
    if (!msg.charset) return cs;
    std::string name = fido_iconv_name(charset_name(*msg.charset));
    cs.why = "CHRS: " + *msg.charset;
    if (equals_nocase(name, "UTF-8") || equals_nocase(name, "CP437") || charset_known(name))
        cs.name = name;
    else
        cs.why += ", which cannot be converted";
    return cs;
}

// How the text of one message is shown: its charset (the converter's name) and, for each
// byte of 0x80 or above, what it gives on its own, found the first time the byte is met.
struct TextView {
    enum class Single : uint8_t { Unknown, Character, NotAlone };
    std::string charset;
    bool utf8 = false;
    std::array<Single, 128> kind{};
    std::array<std::string, 128> form;
};

TextView text_view(const std::string& charset) {
    TextView view;
    view.charset = charset;
    view.utf8 = equals_nocase(charset, "UTF-8");
    return view;
}

// The UTF-8 form of bytes when they are exactly one character of the charset that is
// neither a control nor a question mark (the converter's mark for what it cannot read).
std::optional<std::string> one_character(std::string_view bytes, const TextView& view) {
    if (view.utf8) {
        if (!utf8_valid(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    std::optional<std::string> out = text_convert(bytes, view.charset, "UTF-8");
    if (!out || out->empty() || !utf8_valid(*out)) return std::nullopt;
    for (char c : *out) {
        auto u = static_cast<unsigned char>(c);
        if (c == '?' || u < 0x20 || u == 0x7F) return std::nullopt;
    }
    return out;
}

// Whether a UTF-8 character is a C1 control (U+0080 to U+009F).
bool is_c1(std::string_view utf8) {
    return utf8.size() == 2 && static_cast<unsigned char>(utf8[0]) == 0xC2 &&
           static_cast<unsigned char>(utf8[1]) < 0xA0;
}

// Text from a packet in UTF-8 for the terminal: the characters of its charset converted,
// every control byte shown as ^X, every byte that does not start a character of the charset
// and every C1 control as \xNN, so nothing reaches the terminal as an escape sequence. A
// character is the shortest run of one to four bytes that converts, so a byte that is not
// valid never swallows the bytes behind it.
std::string visible(std::string_view text, TextView& view) {
    std::string shown;
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) {
            escape_byte(shown, b);
            ++i;
            continue;
        }
        if (b < 0x80) {
            shown += char(b);
            ++i;
            continue;
        }
        TextView::Single& kind = view.kind[b - 0x80];
        if (kind == TextView::Single::Unknown) {
            std::optional<std::string> alone = one_character(text.substr(i, 1), view);
            kind = alone ? TextView::Single::Character : TextView::Single::NotAlone;
            if (alone) view.form[b - 0x80] = std::move(*alone);
        }
        size_t length = 0;
        std::string character;
        if (kind == TextView::Single::Character) {
            length = 1;
            character = view.form[b - 0x80];
        } else {
            for (size_t n = 2; n <= std::min<size_t>(4, text.size() - i); ++n) {
                if (std::optional<std::string> c = one_character(text.substr(i, n), view)) {
                    length = n;
                    character = std::move(*c);
                    break;
                }
            }
        }
        if (length == 0 || is_c1(character)) {
            // The byte that starts no character, or every byte of the control.
            length = std::max<size_t>(length, 1);
            for (size_t k = 0; k < length; ++k)
                escape_byte(shown, static_cast<unsigned char>(text[i + k]));
        } else {
            shown += character;
        }
        i += length;
    }
    return shown;
}

std::string attribute_names(uint16_t attribute) {
    std::string names;
    for (size_t bit = 0; bit < kAttributeNames.size(); ++bit) {
        if (attribute & (1u << bit)) {
            if (!names.empty()) names += ' ';
            names += kAttributeNames[bit];
        }
    }
    return names.empty() ? "(none)" : names;
}

// One line of message text as it stood in the packet, with its ending: CR, LF, NUL, or
// none when the file ended inside it.
struct RawLine {
    std::string text;
    std::optional<uint8_t> end;
};

struct RawMessage {
    std::string date, to, from, subject;
    std::vector<RawLine> lines;
};

// Reads raw bytes from a packet stream and counts them, so that damage can be located.
class RawReader {
  public:
    explicit RawReader(PktStream& in) : in_(in) {}
    std::optional<uint8_t> byte() {
        auto b = in_.byte();
        if (b) ++offset_;
        return b;
    }
    std::optional<uint16_t> word() {
        auto lo = byte();
        if (!lo) return std::nullopt;
        auto hi = byte();
        if (!hi) return std::nullopt;
        return uint16_t(*lo | (*hi << 8));
    }
    // Bytes up to the next NUL; false when the file ends first.
    bool cstr(std::string& text) {
        text.clear();
        for (;;) {
            auto b = byte();
            if (!b) return false;
            if (*b == 0) return true;
            text += char(*b);
        }
    }
    void skip(uint64_t n) { offset_ += n; }
    uint64_t offset() const { return offset_; }

  private:
    PktStream& in_;
    uint64_t offset_ = 0;
};

// The message behind its type word: fixed fields, header strings and text. The reason of a
// defect, or none.
[[nodiscard]] std::optional<std::string> read_raw(RawReader& in, RawMessage& msg) {
    for (int i = 0; i < 6; ++i)
        if (!in.word()) return "the message header is cut short";
    const char* names[] = {"date", "to name", "from name", "subject"};
    std::string* fields[] = {&msg.date, &msg.to, &msg.from, &msg.subject};
    for (int i = 0; i < 4; ++i)
        if (!in.cstr(*fields[i]))
            return std::string("the file ends inside the ") + names[i] + " field";
    RawLine line;
    for (;;) {
        auto b = in.byte();
        if (!b) {
            if (!line.text.empty()) msg.lines.push_back(line);
            return "the file ends inside the message text (no NUL)";
        }
        if (*b == '\r' || *b == '\n' || *b == 0) {
            line.end = *b;
            if (*b != 0 || !line.text.empty()) msg.lines.push_back(line);
            line = RawLine{};
            if (*b == 0) return std::nullopt;
        } else {
            line.text += char(*b);
        }
    }
}

void print_line(const RawLine& line, bool verbose, TextView& view) {
    out("    ");
    out(visible(line.text, view));
    if (verbose) {
        if (!line.end)
            out("<end of file>");
        else if (*line.end == '\r')
            out("^M");
        else if (*line.end == '\n')
            out("^J");
    }
    out("\n");
}

bool same_address(const FidoAddress& a, const FidoAddress& b) {
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

// A message's own address, then in parentheses what a reader should not mistake for it: the
// fixed fields of the message header when an INTL line names another net/node, and the
// packet header's address when the packet is addressed elsewhere (the next hop).
std::string address_shown(const FidoAddress& own, int32_t fixedNet, int32_t fixedNode, bool intl,
                          const FidoAddress& packet, std::string_view packetWords) {
    std::string notes;
    if (intl && (own.net != fixedNet || own.node != fixedNode))
        notes = "fixed fields " + std::to_string(fixedNet) + "/" + std::to_string(fixedNode);
    if (!same_address(own, packet)) {
        if (!notes.empty()) notes += "; ";
        notes += std::string(packetWords) + " " + fidotoa(packet);
    }
    std::string shown = fidotoa(own);
    return notes.empty() ? shown : shown + " (" + notes + ")";
}

void print_message(int number, uint64_t offset, const RawMessage& raw, const FidoMessage& msg,
                   const PktHeader& hdr, const Options& opt) {
    // The addresses as a tosser takes them: INTL gives zone, net and node, FMPT and TOPT the
    // points; without INTL the message stays in the zone it comes from.
    FidoAddress dest = msg.dest;
    if (dest.zone == 0) dest.zone = msg.orig.zone;
    const bool intl = msg.intl.has_value();
    TextCharset cs = message_charset(msg);
    TextView view = text_view(cs.name);

    std::printf("Message %d (byte %llu)\n", number, static_cast<unsigned long long>(offset));
    std::printf("  Attributes: %s\n", attribute_names(msg.attribute).c_str());
    std::printf(
        "  From:       %s, %s\n", visible(raw.from, view).c_str(),
        address_shown(msg.orig, msg.origNet, msg.origNode, intl, hdr.orig, "packet from").c_str());
    std::printf(
        "  To:         %s, %s\n", visible(raw.to, view).c_str(),
        address_shown(dest, msg.destNet, msg.destNode, intl, hdr.dest, "packet to").c_str());
    std::printf("  Subject:    %s\n", visible(raw.subject, view).c_str());
    std::printf("  Date:       %s%s\n", visible(raw.date, view).c_str(),
                pkt_parse_date(raw.date) ? "" : " (unreadable)");
    std::printf("  Area:       %s\n",
                msg.area ? visible(*msg.area, view).c_str() : "(none: netmail)");
    std::printf("  Charset:    %s (%s)\n", cs.name.c_str(), visible(cs.why, view).c_str());
    int textLines = 0;
    for (const RawLine& line : raw.lines)
        if (line.text.empty() || line.text[0] != '\x01') ++textLines;
    if (opt.verbose) {
        std::printf("  Text (%zu lines):\n", raw.lines.size());
        for (const RawLine& line : raw.lines) print_line(line, true, view);
        return;
    }
    for (const RawLine& line : raw.lines) {
        if (line.text.empty() || line.text[0] != '\x01') continue;
        std::printf("  Kludge:     %s\n", visible(line.text, view).c_str());
    }
    std::printf("  Text (%d lines):\n", textLines);
    int shown = 0;
    for (const RawLine& line : raw.lines) {
        if (!line.text.empty() && line.text[0] == '\x01') continue;
        if (shown == kShownLines) {
            std::printf("    [%d more lines]\n", textLines - shown);
            break;
        }
        print_line(line, false, view);
        ++shown;
    }
}

void damaged(const std::string& path, uint64_t offset, const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "pktdump: %s: damaged at byte %llu: %s\n", path.c_str(),
                 static_cast<unsigned long long>(offset), why.c_str());
}

// Prints one packet; true when it was read to its end mark.
[[nodiscard]] bool dump_packet(const std::string& path, const Options& opt) {
    FilePtr file = platform_fopen(path, "rb");
    FilePtr twin = platform_fopen(path, "rb");
    if (!file || !twin) {
        int err = platform_errno();
        std::fprintf(stderr, "pktdump: %s: cannot open: %s\n", path.c_str(),
                     platform_strerror(err).c_str());
        return false;
    }
    std::printf("== %s\n", path.c_str());
    // The raw reader prints the bytes as they stand; the gateway's message reader, fed the
    // same bytes through a second stream in step, works out addresses and area.
    PktStream rawStream(file.get());
    PktStream msgStream(twin.get());
    RawReader in(rawStream);
    std::vector<uint8_t> header;
    size_t got = rawStream.block(kPktHeaderSize, header);
    in.skip(got);
    std::vector<uint8_t> twinHeader;
    (void)msgStream.block(kPktHeaderSize, twinHeader);

    std::optional<PktHeader> hdr = pkt_read_header(header);
    if (!hdr) {
        damaged(path, got, "the packet header needs 58 bytes");
        return false;
    }
    const FidoAddress& orig = hdr->orig;
    uint16_t type = hdr->type;
    bool capOk = hdr->capOk;
    std::printf("Packet from %s to %s\n", fidotoa(orig).c_str(), fidotoa(hdr->dest).c_str());
    std::printf("  Date:     %04u-%02u-%02u %02u:%02u:%02u\n", unsigned(hdr->year), hdr->month + 1u,
                unsigned(hdr->day), unsigned(hdr->hour), unsigned(hdr->minute),
                unsigned(hdr->second));
    std::printf("  Product:  %04x, revision %u.%u\n",
                unsigned(hdr->productHigh << 8 | hdr->productLow), unsigned(hdr->revisionMajor),
                unsigned(hdr->revisionMinor));
    std::printf("  Type:     %u%s (capability word %04x)\n", unsigned(type), capOk ? "+" : "",
                unsigned(hdr->capWord));
    std::printf("  Password: %s\n", hdr->passwordSet ? "set" : "none");
    if (type != kPktType2 || !capOk) {
        damaged(path, kPktOffType, "not a Type 2+ packet (type word or capability word)");
        return false;
    }

    int count = 0;
    for (;;) {
        uint64_t at = in.offset();
        auto word = in.word();
        (void)msgStream.u16le();
        if (!word) {
            damaged(path, at, "the packet ends without its end mark");
            return false;
        }
        if (*word == 0) break;
        if (*word != 2) {
            char why[96];
            std::snprintf(why, sizeof why, "type word %04x where a message or the end mark belongs",
                          *word);
            damaged(path, at, why);
            return false;
        }
        RawMessage raw;
        std::optional<std::string> defect = read_raw(in, raw);
        FidoMessage msg;
        unsigned long bytes = 0;
        std::string lastLine;
        MsgReadStatus status = pkt_read_message(msgStream, msg, orig, nullptr, bytes, lastLine);
        ++count;
        if (status != MsgReadStatus::HeaderDefect) print_message(count, at, raw, msg, *hdr, opt);
        if (defect) {
            damaged(path, in.offset(), "message " + std::to_string(count) + ": " + *defect);
            return false;
        }
    }
    std::printf("End of packet: %d message%s\n\n", count, count == 1 ? "" : "s");
    return true;
}

std::string join(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

[[nodiscard]] bool dump_directory(const std::string& dir, const Options& opt) {
    bool ok = true;
    for (const DirEntry& e : platform_list_dir(dir, "*.pkt", ListOrder::NameAscending))
        if (!e.isDir && !dump_packet(join(dir, e.name), opt)) ok = false;
    return ok;
}

// Unpacks a bundle into a private directory, prints its packets and removes them again.
[[nodiscard]] bool dump_bundle(const std::string& path, const Options& opt) {
    std::string tmp = platform_getenv("TMPDIR").value_or("");
    if (tmp.empty()) tmp = "/tmp";
    std::optional<std::string> marker = platform_make_temp(tmp, "pktdump");
    if (!marker) {
        std::fprintf(stderr, "pktdump: cannot make a file in %s\n", tmp.c_str());
        return false;
    }
    // The marker file is ours, so its name with ".d" is not an existing path of anyone else.
    std::string work = *marker + ".d";
    if (int err = platform_mkdir(work); err != 0) {
        std::fprintf(stderr, "pktdump: cannot make %s: %s\n", work.c_str(),
                     platform_strerror(err).c_str());
        (void)platform_remove(*marker);
        return false;
    }
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/')
        absolute = join(platform_current_dir().value_or("."), absolute);
    std::fflush(stdout);
    int rc = platform_system_in(work, opt.unarc + " " + shell_quote(absolute));
    bool ok = true;
    if (rc != 0) {
        std::fprintf(stderr, "pktdump: %s: '%s' failed (exit status %d)\n", path.c_str(),
                     opt.unarc.c_str(), rc);
        ok = false;
    }
    std::vector<DirEntry> entries = platform_list_dir(work, "*", ListOrder::NameAscending);
    if (ok) {
        std::printf("== bundle %s\n", path.c_str());
        for (const DirEntry& e : entries)
            if (!e.isDir && is_packet_name(e.name) && !dump_packet(join(work, e.name), opt))
                ok = false;
    }
    for (const DirEntry& e : entries)
        if (!e.isDir) (void)platform_remove(join(work, e.name));
    if (platform_rmdir(work) != 0)
        std::fprintf(stderr, "pktdump: %s is left behind (not empty)\n", work.c_str());
    (void)platform_remove(*marker);
    return ok;
}

int usage() {
    std::fputs(
        "usage: pktdump [-v|--verbose] [-u COMMAND|--unarc COMMAND] path...\n"
        "  path: a packet, a directory of packets or an arcmail bundle\n",
        stderr);
    return 2;
}

}  // namespace
}  // namespace kestra

int main(int argc, char** argv) {
    using namespace kestra;
    Options opt;
    std::vector<std::string> paths;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options && (arg == "-v" || arg == "--verbose")) {
            opt.verbose = true;
        } else if (options && (arg == "-u" || arg == "--unarc")) {
            if (++i == argc) return usage();
            opt.unarc = argv[i];
        } else if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help")) {
            (void)usage();
            return 0;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "pktdump: unknown option %s\n", argv[i]);
            return usage();
        } else {
            paths.emplace_back(arg);
        }
    }
    if (paths.empty()) return usage();
    bool ok = true;
    for (const std::string& path : paths) {
        bool done = platform_is_dir(path)     ? dump_directory(path, opt)
                    : is_arcmail_bundle(path) ? dump_bundle(path, opt)
                                              : dump_packet(path, opt);
        if (!done) ok = false;
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
