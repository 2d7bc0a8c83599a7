// mimebody: the body walk of a mail (see mimebody.h).
#include "toss/mimebody.h"

#include <cstdio>
#include <optional>

#include "driver/gateway.h"
#include "support/regex.h"
#include "toss/charset.h"
#include "toss/mimeinfo.h"
#include "toss/rfcmsg.h"

namespace kestra {

namespace {

constexpr int kLogCut = static_cast<int>(kLogTextCut);

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The text of a netmail. A line that would begin with 0x01 (a control line) begins with "@"
// instead; a NUL would end the message and is dropped. Control lines of the gateway's own go
// through control().
class NetmailText {
  public:
    explicit NetmailText(PktFile& pkt) : pkt_(pkt) {}

    void put(std::string_view text) {
        buffer_.clear();
        for (char c : text) {
            if (c == '\0') continue;
            if (c == '\x01' && atLineStart_) c = '@';
            // A line feed changes nothing for the reader: Fido text ends lines with CR.
            if (c == '\r')
                atLineStart_ = true;
            else if (c != '\n')
                atLineStart_ = false;
            buffer_ += c;
        }
        if (!buffer_.empty()) (void)pkt_write_bytes(&pkt_, buffer_.size(), buffer_.data());
    }

    // A whole control line or note line of the gateway, ended by CR.
    void line(std::string_view text) {
        pkt_write_string(&pkt_, text);
        atLineStart_ = true;
    }

  private:
    PktFile& pkt_;
    bool atLineStart_ = true;
    std::string buffer_;
};

// The value of a part-header line after its name (given with the colon), blanks skipped.
std::string_view header_value(std::string_view line, std::string_view name) {
    return skip_blanks_view(line.substr(name.size()));
}

class BodyWalk {
  public:
    BodyWalk(PktFile& pkt, const MimeInfo& mime, const std::string& charset,
             const RecipientContext& ctx)
        : pkt_(pkt),
          mime_(mime),
          ctx_(ctx),
          target_(fido_iconv_name(charset)),
          topSource_(mime_iconv_name(mime.charset.value_or(""))),
          source_(topSource_),
          text_(pkt),
          application_(mime.application),
          preamble_(mime.boundary.has_value()),
          note_(mime.name) {
        // A single-part file is named by its own name parameter.
        if (!mime.boundary && mime.application) extraName_ = mime.name;
    }

    bool run(const StringList& body) {
        const size_t n = body.size();
        for (size_t i = 0; i < n && ok_;) {
            const std::string& line = body[i];
            if (is_boundary(line)) {
                start_part();
                ++i;
                continue;
            }
            if (headerFollows_) {
                i = part_header(body, i);
                continue;
            }
            content(line);
            ++i;
        }
        end_part();
        return ok_ && !pkt_.failed;
    }

  private:
    bool is_boundary(std::string_view line) const {
        if (!mime_.boundary) return false;
        const std::string& b = *mime_.boundary;
        return line.size() >= 2 + b.size() && line.starts_with("--") &&
               line.substr(2, b.size()) == b;
    }

    // Ends the current part: the rest of its Base64 data, its decoded file.
    void end_part() {
        flush_base64(true);
        if (!carry_.empty()) text_.put(recode_text("", false));
        finish_file();
        softBreak_ = false;
    }

    void start_part() {
        end_part();
        preamble_ = false;
        ignorePart_ = false;
        partQp_ = false;
        partBase64_ = false;
        binaryPart_ = false;
        headerFollows_ = true;
        source_ = topSource_;
        note_.reset();
        extraName_.reset();
    }

    // Handles the part header that starts at body[i]; returns the index of its first content
    // line (after the empty line that ends the header).
    size_t part_header(const StringList& body, size_t i) {
        headerFollows_ = false;
        const size_t n = body.size();
        size_t j = i;
        if (!body[j].empty()) {
            header_line(body[j++]);
            while (j + 1 < n && !body[j].empty()) header_line(body[j++]);
        }
        if (j < n && body[j].empty()) ++j;
        if (!ignorePart_ && note_) {
            if (application_ || binaryPart_) {
                extraName_ = note_;
                text_.line("(extra file " + body_safe_text(*note_) + ")\r");
            } else {
                text_.line("(" + body_safe_text(*note_) + ")\r");
            }
            note_.reset();
        }
        return j;
    }

    void header_line(std::string_view line) {
        if (starts_with_any_nocase(line, rfcKludgeHeaderNames))
            text_.line("\x01RFC-" + body_safe_text(line) + "\r");
        if (starts_with_nocase(line, "Content-Type:")) {
            std::vector<std::string> fields =
                split_fields_plain(header_value(line, "Content-Type:"), ';', true);
            const std::string type = fields.empty() ? std::string() : fields.front();
            // MIME types ignore case; the sysop's patterns are written in lower case.
            if (regexlist_find(to_lower_ascii(type), cfg.MIMEIgnore)) {
                log_line(0, "Ignore %.*s", kLogCut, type.c_str());
                std::string_view shown = line.substr(0, line.find(';'));
                text_.line("(Ignored " + body_safe_text(shown) + ")\r");
                ignorePart_ = true;
            } else {
                log_line(0, "Found %.*s", kLogCut, type.c_str());
            }
            std::optional<std::string> charset = mime_parameter(fields, "charset=");
            if (starts_with_nocase(type, "text") && charset) {
                log_line(0, "charset='%.*s'", kLogCut, charset->c_str());
                source_ = mime_iconv_name(*charset);
            } else if (starts_with_nocase(type, "application") ||
                       starts_with_nocase(type, "image")) {
                if (!ignorePart_) {
                    binaryPart_ = true;
                    log_line(2, "Expecting binary file next");
                }
            } else if (!starts_with_nocase(type, "text") && !ignorePart_) {
                log_line(5, "Unhandled Content-Type: %.*s", kLogCut, type.c_str());
            }
            if (std::optional<std::string> name = mime_parameter(fields, "name=")) {
                log_line(0, "name='%.*s'", kLogCut, name->c_str());
                note_ = std::move(name);
            }
        } else if (starts_with_nocase(line, "Content-Transfer-Encoding:")) {
            if (ignorePart_) return;
            std::string_view value = header_value(line, "Content-Transfer-Encoding:");
            if (starts_with_nocase(value, "quoted-printable"))
                partQp_ = true;
            else if (starts_with_nocase(value, "base64"))
                partBase64_ = true;
        } else if (starts_with_nocase(line, "Content-Description:")) {
            note_ = std::string(header_value(line, "Content-Description:"));
        }
    }

    void content(std::string_view raw) {
        if (preamble_ || ignorePart_) return;
        if (mime_.base64 || partBase64_) {
            // One stream across the lines: a group may run over a line end.
            for (char c : raw)
                if (is_base64_char(c)) base64Pending_ += c;
            flush_base64(false);
            return;
        }
        std::string line;
        softBreak_ = false;
        if (mime_.quotedPrintable || partQp_) {
            // A soft break is an "=" ending the encoded line; "=3D" at the end is text.
            bool breaks = !raw.empty() && raw.back() == '=';
            if (breaks) raw.remove_suffix(1);
            line = qp_decode_line(raw, nullptr);
            softBreak_ = breaks;
        } else {
            line = std::string(raw);
        }
        line = recode_text(line, softBreak_);
        if (cfg.TabSize >= 2) line = expand_tabs(line, cfg.TabSize);
        text_.put(line);
        if (!softBreak_) text_.put("\r");
    }

    static std::string expand_tabs(std::string_view line, int tabSize) {
        std::string out;
        out.reserve(line.size());
        size_t column = 1;
        for (char c : line) {
            if (c == '\t') {
                size_t blanks = size_t(tabSize) - column % size_t(tabSize);
                out.append(blanks, ' ');
                column += blanks;
            } else {
                out += c;
                ++column;
            }
        }
        return out;
    }

    // Decodes the complete groups of the pending Base64 text; at the end of a part also the
    // rest (a group cut short by a missing padding).
    void flush_base64(bool final) {
        if (base64Pending_.empty()) return;
        size_t whole = base64Pending_.size() / 4 * 4;
        if (final && whole < base64Pending_.size()) {
            base64Pending_.append(4 - base64Pending_.size() % 4, '=');
            whole = base64Pending_.size();
        }
        decoded_.clear();
        (void)base64_decode(decoded_, std::string_view(base64Pending_).substr(0, whole));
        base64Pending_.erase(0, whole);
        if (final) base64Pending_.clear();
        if (!decoded_.empty()) base64_bytes(decoded_);
    }

    void base64_bytes(const std::string& bytes) {
        if (application_ || binaryPart_) {
            if (!file_) {
                file_ = open_decoded_file(&decoded_file_);
                if (!file_) {
                    // This part goes on as text; the bytes of this line are dropped.
                    application_ = false;
                    binaryPart_ = false;
                    return;
                }
                fileBytes_ = 0;
                fileFailed_ = false;
            }
            size_t n = std::fwrite(bytes.data(), 1, bytes.size(), file_.get());
            fileBytes_ += long(n);
            if (n < bytes.size()) {
                log_line(5, "Problem writing %d byte", int(bytes.size() - n));
                fileFailed_ = true;
            }
            return;
        }
        // Text: CR LF and a bare LF both end a netmail line.
        std::string out;
        out.reserve(bytes.size());
        for (char c : bytes) {
            if (c == '\n') {
                if (!lastWasCr_) out += '\r';
            } else {
                out += c;
            }
            lastWasCr_ = c == '\r';
        }
        text_.put(recode_text(out, true));
    }

    // Text of the part's charset in the netmail's. A UTF-8 character that a soft line break
    // or a Base64 line end cuts in two waits for its rest when more is to come.
    std::string recode_text(std::string_view bytes, bool more) {
        std::string text = carry_;
        text += bytes;
        carry_.clear();
        if (more && equals_nocase(source_, "UTF-8")) {
            size_t keep = 0;
            for (size_t k = 1; k <= 3 && k <= text.size(); ++k) {
                unsigned char b = static_cast<unsigned char>(text[text.size() - k]);
                if ((b & 0xC0) == 0x80) continue;
                size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
                if (need > k) keep = k;
                break;
            }
            carry_ = text.substr(text.size() - keep);
            text.resize(text.size() - keep);
        }
        Recoded r = recode(text, source_, target_);
        if (!r.converted && !unsupportedLogged_) {
            log_line(4, "Unsupported charset %.*s", kLogCut, source_.c_str());
            unsupportedLogged_ = true;
        }
        return std::move(r.text);
    }

    void finish_file() {
        if (!file_) return;
        std::FILE* f = file_.release();
        bool written = std::ferror(f) == 0 && !fileFailed_;
        written = std::fclose(f) == 0 && written;
        if (!written) {
            log_line(5, "Could not write %s", decoded_file_.path.c_str());
            (void)platform_remove(decoded_file_.path);
            ok_ = false;
            return;
        }
        if (fileBytes_ > 0)
            log_line(2, "File finished, %ld byte.", fileBytes_);
        else
            log_line(4, "Filesize 0?");
        if (!announce_base64_file(decoded_file_, ctx_, extraName_)) ok_ = false;
    }

    PktFile& pkt_;
    const MimeInfo& mime_;
    const RecipientContext& ctx_;
    const std::string target_;     // the netmail's charset
    const std::string topSource_;  // the mail's charset
    std::string source_;           // the current part's charset
    std::string carry_;
    bool unsupportedLogged_ = false;
    NetmailText text_;
    bool ok_ = true;

    bool application_;
    bool preamble_;
    bool headerFollows_ = false;
    bool ignorePart_ = false;
    bool partQp_ = false;
    bool partBase64_ = false;
    bool binaryPart_ = false;
    bool softBreak_ = false;
    std::optional<std::string> note_;
    std::optional<std::string> extraName_;

    std::string base64Pending_;
    std::string decoded_;
    bool lastWasCr_ = false;

    FilePtr file_;
    DecodedFile decoded_file_;
    long fileBytes_ = 0;
    bool fileFailed_ = false;
};

}  // namespace

std::string body_safe_text(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0' || c == '\x01') c = ' ';
    return out;
}

bool write_mime_body(PktFile& pkt, const StringList& body, const MimeInfo& mime,
                     const std::string& charset, const RecipientContext& ctx) {
    BodyWalk walk(pkt, mime, charset, ctx);
    return walk.run(body);
}

}  // namespace kestra
