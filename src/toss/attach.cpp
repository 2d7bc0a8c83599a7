// SPDX-License-Identifier: GPL-2.0-or-later
// attach: decoded files and their file-attach netmails (see attach.h).
#include "toss/attach.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "driver/gateway.h"
#include "support/durable.h"
#include "toss/mimebody.h"
#include "uucp/attachseq.h"

namespace kestra {

namespace {

constexpr int kLogCut = static_cast<int>(kLogTextCut);

// Longest name kept: the file-attach subject holds the name alone (AttachInbound).
constexpr size_t kAttachNameMax = kPktSubjectMax;
// Longest extension kept whole when a name is shortened.
constexpr size_t kAttachExtensionMax = 16;

constexpr int kInvalid = -1;

// The name of a decoded part that names no file.
constexpr const char* kUnnamedPart = "attachment.bin";

constexpr std::array<int, 256> make_uu_table() {
    std::array<int, 256> t{};
    for (int& v : t) v = kInvalid;
    for (int c = 0x20; c <= 0x5F; ++c) t[size_t(c)] = c - 0x20;
    t['`'] = 0;
    t['~'] = '^' - 0x20;
    return t;
}
constexpr std::array<int, 256> kUuTable = make_uu_table();

int uu_value(char c) {
    return kUuTable[static_cast<unsigned char>(c)];
}

// name shortened to at most limit bytes, its extension kept when it is short.
std::string shorten_name(const std::string& name, size_t limit) {
    if (name.size() <= limit) return name;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= kAttachExtensionMax &&
        name.size() - dot < limit)
        return name.substr(0, limit - (name.size() - dot)) + name.substr(dot);
    return name.substr(0, limit);
}

// name with "-n" before its extension, the whole within kAttachNameMax bytes.
std::string suffixed_name(const std::string& name, int n) {
    std::string suffix = "-" + std::to_string(n);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) dot = name.size();
    std::string stem = name.substr(0, dot);
    std::string ext = name.substr(dot);
    size_t room = kAttachNameMax > suffix.size() + ext.size()
                      ? kAttachNameMax - suffix.size() - ext.size()
                      : 1;
    if (stem.size() > room) stem.resize(room);
    return stem + suffix + ext;
}

bool is_octal_word(std::string_view word) {
    if (word.empty()) return false;
    for (char c : word)
        if (c < '0' || c > '7') return false;
    return true;
}

// The subject of a file-attach netmail: the name alone with AttachInbound, else the path.
const std::string& attach_subject(const DecodedFile& file) {
    return cfg.AttachInbound ? file.name : file.path;
}

void write_attach_header(PktFile& pkt, const DecodedFile& file, const FidoUser& user,
                         const std::string& fromName, const PktDate& date, int recipientCount,
                         const std::string& charset) {
    pkt_msg_header(&pkt, cfg.UUCPaddr, user.address,
                   uint16_t(cfg.NetmailAttr | kAttrFileAttached | kAttrLocal), date,
                   attach_subject(file), "", fromName, user.fidoName, "", charset);
    // The Fido mailer removes the file after sending it; with several recipients it must
    // stay for the others.
    if (recipientCount == 1)
        pkt_write_string(&pkt,
                         "\x01"
                         "FLAGS FIL KFS\r");
}

// Closes a decoded file; false when the close reported an error.
bool close_file(FilePtr& fp) {
    std::FILE* f = fp.release();
    bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

std::optional<std::string> attach_safe_name(std::string_view name) {
    size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::string safe(name);
    for (char& c : safe) {
        unsigned char u = static_cast<unsigned char>(c);
        // A blank would split the name: a file-attach subject lists its files by blanks.
        if (u <= 0x20 || u == 0x7F) c = '_';
    }
    return shorten_name(safe, kAttachNameMax);
}

FilePtr attach_create_unique(const std::string& dir, const std::string& name, DecodedFile* file,
                             int* error) {
    int err = 0;
    for (int n = 0; n <= kAttachMaxSuffix; ++n) {
        std::string candidate = n == 0 ? name : suffixed_name(name, n);
        std::string path = dir + candidate;
        // "x": O_EXCL, so an existing file (or a planted link) is never opened.
        if (FilePtr fp = platform_fopen(path, "wbx")) {
            file->path = std::move(path);
            file->name = std::move(candidate);
            return fp;
        }
        err = platform_errno();
        if (err != EEXIST) break;
    }
    if (error) *error = err;
    return nullptr;
}

namespace {

// Decodes uuencoded lines, as next(line) hands them out, into out up to the "end" line. 0 when
// "end" was read; -1 on a bad line, a short write, no output file or lines that end without
// "end". *used receives the count of lines read.
template <typename NextLine>
int uudecode_from(NextLine next, std::FILE* out, size_t* used) {
    *used = 0;
    if (!out) return -1;
    int count = 0;
    std::string bytes;
    std::string_view line;
    while (next(line)) {
        ++*used;
        ++count;
        if (line.empty()) continue;
        int length = uu_value(line[0]);
        if (length == kInvalid) {
            if (line == "end") {
                log_line(0, "Decoded %d line%s", count - 1, plural_suffix(count - 1).c_str());
                return 0;
            }
            log_line(4, "uudecode: Bad prefix line %d", count);
            return -1;
        }
        bytes.clear();
        // Characters missing at the end of a short line count as zero bits.
        for (size_t pos = 1; int(bytes.size()) < length; pos += 4) {
            std::array<int, 4> v{};
            for (size_t k = 0; k < 4; ++k) {
                if (pos + k >= line.size()) break;
                v[k] = uu_value(line[pos + k]);
                if (v[k] == kInvalid) {
                    log_line(4, "uudecode: Bad character line %d", count);
                    return -1;
                }
            }
            std::array<char, 3> group = {char((v[0] << 2) | (v[1] >> 4)),
                                         char((v[1] << 4) | (v[2] >> 2)), char((v[2] << 6) | v[3])};
            bytes.append(group.data(), std::min<size_t>(3, size_t(length) - bytes.size()));
        }
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
            log_line(4, "uudecode: Error on writing decoded file.");
            return -1;
        }
    }
    // The body ended without "end": the block is incomplete.
    log_line(4, "uudecode: No end line after line %d", count);
    return -1;
}

// The file name of a "begin" line of a uuencoded block, made safe; none (logged where the
// line looked like one) when the line begins no block.
std::optional<std::string> uu_begin_name(std::string_view line) {
    if (!starts_with_nocase(line, "begin ")) return std::nullopt;
    std::string_view rest = skip_blanks_view(line.substr(6));
    size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::string_view mode = rest.substr(0, blank);
    if (!is_octal_word(mode)) {
        log_line(0, "'begin %.*s' is no UUencode header", log_cut(mode), mode.data());
        return std::nullopt;
    }
    std::string_view raw = rest.substr(blank + 1);
    // The name is the rest of the line: names with blanks are common.
    raw = trim_blanks(raw);
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::optional<std::string> name = attach_safe_name(raw);
    if (!name) log_line(4, "UUencoded file name '%.*s' refused", log_cut(raw), raw.data());
    return name;
}

// Decodes the block after a "begin" line for name into AttachDir, reading its lines through
// next; the decoded file, or none (logged, nothing left behind) when it did not decode cleanly.
// *used receives the count of lines read after the "begin" line.
template <typename NextLine>
std::optional<DecodedFile> uu_decode_block(const std::string& dir, const std::string& name,
                                           NextLine next, size_t* used) {
    *used = 0;
    log_line(2, "Decoding file %s%.*s", dir.c_str(), kLogCut, name.c_str());
    DecodedFile file;
    int err = 0;
    FilePtr fp = attach_create_unique(dir, name, &file, &err);
    if (!fp) {
        log_notify(5, "Could not open %s%.*s for write", dir.c_str(), kLogCut, name.c_str());
        return std::nullopt;
    }
    bool ok = uudecode_from(next, fp.get(), used) == 0;
    if (!close_file(fp) && ok) {
        log_line(4, "uudecode: Error on writing decoded file.");
        ok = false;
    }
    if (!ok) {
        // Never announce a partial file; the block stays in the text.
        log_line(1, "Error UUdecoding data");
        (void)platform_remove(file.path);
        return std::nullopt;
    }
    if (std::optional<int64_t> size = platform_file_size(file.path))
        log_notify(0, "File is %ld bytes", long(*size));
    else
        log_line(3, "Error stat(%s)", platform_strerror(platform_errno()).c_str());
    return file;
}

std::string attach_dir() {
    std::string dir = cfg.AttachDir;
    ensure_trailing(dir, '/');
    return dir;
}

}  // namespace

int uudecode_lines(const StringList& body, size_t& index, std::FILE* out) {
    size_t i = index;
    auto next = [&](std::string_view& line) {
        if (i >= body.size()) return false;
        line = body[i++];
        return true;
    };
    size_t used = 0;
    int rc = uudecode_from(next, out, &used);
    if (rc == 0) index += used - 1;
    return rc;
}

void extract_uuencoded_files(StringList& body, std::vector<DecodedFile>& files) {
    const std::string dir = attach_dir();
    for (size_t i = 0; i < body.size(); ++i) {
        std::optional<std::string> name = uu_begin_name(body[i]);
        if (!name) continue;
        size_t k = i + 1;
        auto next = [&](std::string_view& line) {
            if (k >= body.size()) return false;
            line = body[k++];
            return true;
        };
        size_t used = 0;
        std::optional<DecodedFile> file = uu_decode_block(dir, *name, next, &used);
        if (!file) continue;
        files.push_back(std::move(*file));
        body[i].clear();
        body.erase(body.begin() + std::ptrdiff_t(i + 1),
                   body.begin() + std::ptrdiff_t(i + 1 + used));
    }
}

void extract_uuencoded_files(BodyLines& body, std::vector<DecodedFile>& files,
                             void (*keep)(std::string&)) {
    if (!body.spilled()) {
        const bool begins = std::any_of(body.begin(), body.end(), [](std::string_view line) {
            return starts_with_nocase(line, "begin ");
        });
        if (begins) {
            // The blocks are cut out of a list of the lines.
            StringList lines = body.take_lines();
            extract_uuencoded_files(lines, files);
            for (std::string& line : lines) keep(line);
            body.put_lines(lines);
            return;
        }
        body.edit_lines(keep);
        return;
    }
    // The body is copied into a new spill file without its decoded blocks.
    const std::string dir = attach_dir();
    BodyLines out = body.empty_like();
    BodyCursor in = body.cursor();
    std::string line;
    std::string_view view;
    bool readOk = true;
    while (in.next(view)) {
        line.assign(view);
        std::optional<std::string> name = uu_begin_name(line);
        if (name) {
            const BodyPosition after = in.position();
            size_t used = 0;
            std::optional<DecodedFile> file = uu_decode_block(
                dir, *name, [&in](std::string_view& l) { return in.next(l); }, &used);
            if (file) {
                files.push_back(std::move(*file));
                out.add("");
                continue;
            }
            // The block stays in the text: the lines after its "begin" line are read again.
            readOk = readOk && !in.failed();
            in = in.at(after);
        }
        keep(line);
        out.add(line);
    }
    if (!readOk || in.failed()) out.mark_failed();
    body = std::move(out);
}

bool announce_decoded_files(PktFile& pkt, const std::vector<DecodedFile>& files,
                            const FidoUser& user, const std::string& fromName, const PktDate& date,
                            int recipientCount, const std::string& charset) {
    for (const DecodedFile& file : files) {
        durable_written(file.path);
        log_notify(1, "Writing file attach %s", file.path.c_str());
        write_attach_header(pkt, file, user, fromName, date, recipientCount, charset);
        pkt_write_string(&pkt, "UUdecoded file.\r");
        pkt_write_char(&pkt, 0);
    }
    return !pkt.failed;
}

void remove_decoded_files(const std::vector<DecodedFile>& files) {
    for (const DecodedFile& file : files) (void)platform_remove(file.path);
}

FilePtr open_decoded_file(DecodedFile* file, bool plainName) {
    std::string dir = cfg.AttachDir;
    ensure_trailing(dir, '/');
    FilePtr fp;
    int err = 0;
    if (!cfg.AttachSequencefile.empty()) {
        std::string name = next_attach_sequence(cfg.AttachSequencefile);
        log_line(2, "Decoding file %s%s", dir.c_str(), name.c_str());
        fp = attach_create_unique(dir, name, file, &err);
        if (!fp) log_line(5, "Could not write %s%s (disabled)", dir.c_str(), name.c_str());
        return fp;
    }
    if (plainName) {
        // A name of its own, created like every other file of the gateway (0666 under the
        // umask), so that a Fido mailer of another user can read it.
        log_line(2, "Decoding file %s%s", dir.c_str(), kUnnamedPart);
        fp = attach_create_unique(dir, kUnnamedPart, file, &err);
        if (!fp) log_line(5, "Could not write %s%s (disabled)", dir.c_str(), kUnnamedPart);
        return fp;
    }
    // A fresh name that mkstemp has created for us; the file is ours and empty.
    std::optional<std::string> path = platform_make_temp(dir, "");
    if (path) {
        log_line(2, "Decoding file %s", path->c_str());
        fp = platform_fopen(*path, "wb");
        if (fp) {
            file->path = *path;
            file->name = path->substr(dir.size());
            return fp;
        }
        (void)platform_remove(*path);
    }
    log_line(5, "Could not write %s (disabled)", path ? path->c_str() : dir.c_str());
    return nullptr;
}

FilePtr open_part_file(const std::optional<std::string>& name, DecodedFile* file) {
    if (!cfg.AttachSequencefile.empty() || !name) return open_decoded_file(file, true);
    std::string dir = cfg.AttachDir;
    ensure_trailing(dir, '/');
    std::optional<std::string> safe = attach_safe_name(*name);
    if (!safe) {
        log_line(4, "Attachment name '%.*s' refused", log_cut(*name), name->c_str());
        return open_decoded_file(file, true);
    }
    log_line(2, "Decoding file %s%s", dir.c_str(), safe->c_str());
    int err = 0;
    FilePtr fp = attach_create_unique(dir, *safe, file, &err);
    if (!fp) log_line(5, "Could not write %s%s (disabled)", dir.c_str(), safe->c_str());
    return fp;
}

bool announce_base64_file(const DecodedFile& file, const RecipientContext& ctx,
                          const std::optional<std::string>& extraName) {
    if (!ctx.user) {
        (void)platform_remove(file.path);
        return false;
    }
    durable_written(file.path);
    log_notify(1, "Writing file attach %s", file.name.c_str());
    std::string pktPath;
    PktHandle pkt = pkt_open_to_tonode(pktPath);
    if (pkt) {
        write_attach_header(*pkt, file, *ctx.user, ctx.fromName, ctx.date, ctx.recipientCount,
                            ctx.charset);
        if (extraName)
            pkt_printf(pkt.get(), "base64-decoded file %s.\r", extraName->c_str());
        else
            pkt_write_string(pkt.get(), "base64-decoded file.\r");
        pkt_write_char(pkt.get(), 0);
        pkt_write_word(pkt.get(), 0);
        if (pkt_close(pkt) == 0) return true;
    }
    log_line(5, "Could not announce %s", file.path.c_str());
    (void)platform_remove(file.path);
    return false;
}

}  // namespace kestra
