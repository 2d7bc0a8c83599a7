// SPDX-License-Identifier: GPL-2.0-or-later
// mimebody: the body walk of a mail (see mimebody.h).
#include "toss/mimebody.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "driver/gateway.h"
#include "support/iconvert.h"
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

// The text of a netmail. Every line the walk writes is a whole line ended by CR here; a 0x01
// of the text (the mark of a control line) is written as "@", a NUL (which would end the
// message) is dropped. The gateway's own control and note lines go through line(), which
// first closes a text line left open, so no control line ever starts inside a text line.
class NetmailText {
  public:
    explicit NetmailText(PktFile& pkt) : pkt_(pkt) {}

    // Text without CR or LF; ended as a line when `end`.
    void text(std::string_view text, bool end) {
        if (text.find('\0') == std::string_view::npos &&
            text.find('\x01') == std::string_view::npos) {
            buffer_ += text;
        } else {
            for (char c : text) {
                if (c == '\0') continue;
                // 0x01 marks a control line; in the text it is shown as "@" wherever it stands.
                buffer_ += c == '\x01' ? '@' : c;
            }
        }
        if (!text.empty()) atLineStart_ = false;
        if (end) {
            buffer_ += '\r';
            atLineStart_ = true;
        }
        if (buffer_.size() >= kFlushAt) flush();
    }

    // A whole control line or note line of the gateway, ended by CR.
    void line(std::string_view text) {
        if (!atLineStart_) buffer_ += '\r';
        buffer_ += text;
        atLineStart_ = true;
        if (buffer_.size() >= kFlushAt) flush();
    }

    void flush() {
        if (!buffer_.empty()) (void)pkt_write_bytes(&pkt_, buffer_.size(), buffer_.data());
        buffer_.clear();
    }

  private:
    // The text is handed to the packet in pieces of about this size.
    static constexpr size_t kFlushAt = 65536;

    PktFile& pkt_;
    bool atLineStart_ = true;
    std::string buffer_;
};

// A text line longer than this without a line end is written in pieces of this size.
constexpr size_t kTextPieceMax = 65536;
// An HTML part is handed to the HtmlToText command up to this size (larger ones are written
// with their tags), and its text is taken up to this size; the command gets this long.
constexpr size_t kHtmlMax = size_t(4) << 20;
constexpr int kHtmlSeconds = 60;
// The note before HTML written as it stands.
constexpr std::string_view kHtmlTagsNote = "(HTML text, written with its tags)\r";
int g_htmlSeconds = kHtmlSeconds;

// The text of an HTML part (UTF-8) through the HtmlToText command; none when it failed,
// which is logged.
std::optional<std::string> html_as_text(std::string_view html) {
    FilterResult r = platform_filter(cfg.HtmlToText, html, g_htmlSeconds, kHtmlMax);
    if (r.timedOut) {
        log_line(4, "HtmlToText ran longer than %d seconds, HTML written with its tags",
                 g_htmlSeconds);
        return std::nullopt;
    }
    if (r.status != 0) {
        log_line(4, "HtmlToText failed (rc=%d), HTML written with its tags", r.status);
        return std::nullopt;
    }
    if (r.cut) log_line(3, "HtmlToText gave more than %zu bytes, the rest dropped", kHtmlMax);
    log_line(2, "HTML turned into text by HtmlToText");
    return std::move(r.output);
}

// The decoded text of one part, cut into netmail lines: a CR, an LF or the pair CR LF ends a
// line, whoever produced it (the mail's own line structure or a decoder). Each line is
// converted from the part's charset into the netmail's, joined with its neighbours when the
// part is format=flowed, its tabs expanded, and written.
class TextLines {
  public:
    TextLines(NetmailText& out, std::string target) : out_(out), target_(std::move(target)) {}

    // A new part: its charset label (empty when it has none), its flowed form.
    void start(std::string_view label, bool flowed, bool delsp) {
        finish();
        label_ = std::string(label);
        flowed_ = flowed;
        delsp_ = delsp;
    }

    // A text/html part that goes through the HtmlToText command when it ends.
    void start_html(std::string_view label) {
        start(label, false, false);
        html_ = true;
    }

    void data(std::string_view bytes) {
        if (html_) {
            collect(bytes);
            return;
        }
        for (char c : bytes) {
            if (c == '\r' || (c == '\n' && !lastWasCr_)) {
                complete_line();
            } else if (c != '\n') {
                line_ += c;
                if (line_.size() >= kTextPieceMax) piece();
            }
            lastWasCr_ = c == '\r';
        }
    }

    // The end of an encoded line (a raw body line, a quoted-printable line without soft break).
    void end_line() { data("\n"); }

    // One whole line of the mail as it stands (no transfer encoding).
    void plain_line(std::string_view line) {
        if (html_) {
            collect(line);
            collect("\n");
            return;
        }
        if (line_.empty() && !pieceWritten_ && !flowed_ && !lastWasCr_ &&
            line.find('\r') == std::string_view::npos) {
            emit(line);
            return;
        }
        data(line);
        end_line();
    }

    // The end of the part: a line still open is closed.
    void finish() {
        if (html_) finish_html();
        if (!line_.empty() || pieceWritten_) complete_line();
        if (haveFlow_) emit(flow_);
        haveFlow_ = false;
        lastWasCr_ = false;
    }

  private:
    void collect(std::string_view bytes) {
        if (htmlText_.size() + bytes.size() <= kHtmlMax) {
            htmlText_ += bytes;
            return;
        }
        // Too large to hand over: written as it stands, like HTML without the command.
        out_.line(kHtmlTagsNote);
        html_ = false;
        std::string held = std::move(htmlText_);
        htmlText_.clear();
        data(held);
        data(bytes);
    }

    // The collected HTML, in UTF-8, through the command; its text is read by the rule for
    // unlabelled text (UTF-8 when valid). When the command fails the HTML is written instead.
    void finish_html() {
        html_ = false;
        std::string html = std::move(htmlText_);
        htmlText_.clear();
        Recoded utf8 = recode(html, text_source_charset(label_, html), "UTF-8");
        if (!utf8.converted) utf8 = recode(html, text_source_charset("", html), "UTF-8");
        if (std::optional<std::string> text = html_as_text(utf8.text)) {
            label_.clear();
            data(*text);
            return;
        }
        out_.line(kHtmlTagsNote);
        data(html);
    }

    // Writes the open line's head without ending the line (a line of no end in sight).
    void piece() {
        size_t keep = 0;
        // A character cut at the piece's end waits for its rest.
        for (size_t k = 1; k <= 3 && k <= line_.size(); ++k) {
            unsigned char b = static_cast<unsigned char>(line_[line_.size() - k]);
            if ((b & 0xC0) == 0x80) continue;
            size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (need > k) keep = k;
            break;
        }
        const size_t cut = line_.size() - keep;
        std::string rest = line_.substr(cut);
        line_.resize(cut);
        out_.text(convert(line_), false);
        pieceWritten_ = true;
        line_ = std::move(rest);
    }

    void complete_line() {
        std::string line = std::move(line_);
        line_.clear();
        if (pieceWritten_) {
            pieceWritten_ = false;
            out_.text(convert(line), true);
            return;
        }
        if (!flowed_) {
            emit(line);
            return;
        }
        // format=flowed: a line ending in a blank goes on in the next line of the same quote
        // depth; the signature separator "-- " never flows.
        size_t depth = 0;
        while (depth < line.size() && line[depth] == '>') ++depth;
        std::string_view content = std::string_view(line).substr(depth);
        if (!content.empty() && content.front() == ' ') content.remove_prefix(1);
        bool soft = !content.empty() && content.back() == ' ' && content != "-- ";
        if (haveFlow_ && depth != flowDepth_) {
            emit(flow_);
            haveFlow_ = false;
        }
        if (!haveFlow_) {
            flow_.assign(depth, '>');
            if (depth > 0) flow_ += ' ';
            flowDepth_ = depth;
            haveFlow_ = true;
        }
        if (soft && delsp_) content.remove_suffix(1);
        flow_ += content;
        if (!soft || flow_.size() >= kTextPieceMax) {
            emit(flow_);
            haveFlow_ = false;
        }
    }

    void emit(std::string_view line) {
        if (is_ascii(line) && (cfg.TabSize < 2 || line.find('\t') == std::string_view::npos)) {
            out_.text(line, true);
            return;
        }
        std::string text = convert(line);
        if (cfg.TabSize >= 2 && text.find('\t') != std::string::npos)
            text = expand_tabs(text, cfg.TabSize);
        out_.text(text, true);
    }

    std::string convert(std::string_view line) {
        if (is_ascii(line)) return std::string(line);
        std::string source = text_source_charset(label_, line);
        Recoded r = recode(line, source, target_);
        if (!r.converted) {
            if (!unsupportedLogged_)
                log_line(4, "Unsupported charset %.*s", kLogCut, source.c_str());
            unsupportedLogged_ = true;
            r = recode(line, text_source_charset("", line), target_);
        }
        return std::move(r.text);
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

    NetmailText& out_;
    const std::string target_;
    std::string label_;
    bool flowed_ = false;
    bool delsp_ = false;
    std::string line_;
    bool lastWasCr_ = false;
    bool pieceWritten_ = false;
    std::string flow_;
    size_t flowDepth_ = 0;
    bool haveFlow_ = false;
    bool unsupportedLogged_ = false;
    bool html_ = false;
    std::string htmlText_;
};

// How deep multiparts nest and how many parts a mail has before the walk gives up on the
// structure and writes the rest as plain text.
constexpr size_t kMimeDepthMax = 16;
constexpr size_t kMimePartsMax = 1000;
// The header of one part is read up to this many bytes; the rest of it is dropped.
constexpr size_t kPartHeaderMax = 65536;

// The facts of one part, from its header.
struct Part {
    std::string type = "text/plain";  // lower case
    std::string typeLine;             // the Content-Type line as written, if any
    std::string charset;
    bool qp = false;
    bool base64 = false;
    bool flowed = false;
    bool delsp = false;
    std::optional<std::string> boundary;
    std::optional<std::string> fileName;  // Content-Disposition filename, else name
    std::optional<std::string> description;
};

// One multipart being walked.
struct Frame {
    std::string boundary;
    std::string subtype;  // "mixed", "alternative", "digest", ...
    int index = -1;       // the part being walked, counted from 0
    int chosen = -1;      // for an alternative: the part that is the text
};

enum class Mode {
    Header,         // reading a part's header
    MessageHeader,  // reading the header of a forwarded message
    Text,           // text content
    File,           // Base64 content into a decoded file
    Skip,           // preamble, epilogue, ignored part
};

// The header lines of a part, continuation lines joined.
void add_header_line(std::vector<std::string>& lines, size_t& bytes, std::string_view line) {
    if (bytes + line.size() > kPartHeaderMax) return;
    bytes += line.size();
    if (is_blank(line.front()) && !lines.empty()) {
        lines.back() += ' ';
        lines.back() += trim_blanks(line);
    } else if (!is_blank(line.front())) {
        lines.emplace_back(line);
    }
}

std::string_view header_value(std::string_view line, std::string_view name) {
    return skip_blanks_view(line.substr(name.size()));
}

// The part that the header lines describe; defaultType for a part without Content-Type.
Part read_part(const std::vector<std::string>& lines, std::string_view defaultType) {
    Part p;
    p.type = std::string(defaultType);
    std::optional<std::string> name;
    std::optional<std::string> filename;
    for (const std::string& h : lines) {
        if (starts_with_nocase(h, "Content-Type:")) {
            MimeField f = parse_mime_field(header_value(h, "Content-Type:"));
            if (!f.value.empty()) p.type = to_lower_ascii(f.value);
            p.typeLine = h;
            p.charset = mime_field_param(f, "charset").value_or("");
            p.boundary = mime_field_param(f, "boundary");
            if (p.boundary && p.boundary->empty()) p.boundary.reset();
            name = mime_field_param(f, "name");
            p.flowed = equals_nocase(mime_field_param(f, "format").value_or(""), "flowed");
            p.delsp = equals_nocase(mime_field_param(f, "delsp").value_or(""), "yes");
        } else if (starts_with_nocase(h, "Content-Transfer-Encoding:")) {
            std::string_view v = header_value(h, "Content-Transfer-Encoding:");
            p.qp = starts_with_nocase(v, "quoted-printable");
            p.base64 = starts_with_nocase(v, "base64");
        } else if (starts_with_nocase(h, "Content-Disposition:")) {
            filename = mime_field_param(parse_mime_field(header_value(h, "Content-Disposition:")),
                                        "filename");
        } else if (starts_with_nocase(h, "Content-Description:")) {
            p.description = std::string(header_value(h, "Content-Description:"));
        }
    }
    p.fileName = filename && !filename->empty() ? filename : name;
    return p;
}

bool is_multipart(const Part& p) {
    return p.type.starts_with("multipart/");
}
bool is_message(const Part& p) {
    return p.type == "message/rfc822" || p.type == "message/global";
}
bool is_text(const Part& p) {
    return p.type.starts_with("text/") || (p.type.starts_with("message/") && !is_message(p));
}

// Whether line is a delimiter of boundary: "--" boundary, "--" again for the closing one, and
// nothing after it but blanks.
bool boundary_line(std::string_view line, const std::string& boundary, bool& closing) {
    if (line.size() < 2 + boundary.size() || line[0] != '-' || line[1] != '-') return false;
    if (line.substr(2, boundary.size()) != boundary) return false;
    std::string_view rest = line.substr(2 + boundary.size());
    closing = rest.starts_with("--");
    if (closing) rest.remove_prefix(2);
    for (char c : rest)
        if (c != ' ' && c != '\t' && c != '\r') return false;
    return true;
}

class BodyWalk {
  public:
    BodyWalk(PktFile& pkt, const MimeInfo& mime, const std::string& charset,
             const RecipientContext& ctx)
        : mime_(mime),
          ctx_(ctx),
          target_(fido_iconv_name(charset)),
          text_(pkt),
          lines_(text_, target_),
          pkt_(pkt) {}

    bool run(BodyCursor& body) {
        body_ = &body;
        begin_part(top_part(), body.position(), false);
        std::string_view line;
        while (ok_ && body.next(line)) {
            if (!frames_.empty() && !flat_ && line.starts_with("--") && delimiter(line)) continue;
            switch (mode_) {
                case Mode::Header:
                case Mode::MessageHeader:
                    if (line.empty() || line == "\r")
                        header_done(body.position());
                    else
                        add_header_line(header_, headerBytes_, line);
                    break;
                case Mode::Text:
                    text_content(line);
                    break;
                case Mode::File:
                    file_content(line);
                    break;
                case Mode::Skip:
                    break;
            }
        }
        end_part();
        text_.flush();
        return ok_ && !pkt_.failed && !body.failed();
    }

  private:
    // The top-level part, from the mail's own header.
    Part top_part() const {
        Part p;
        if (!mime_.type.empty()) p.type = mime_.type;
        if (mime_.application && !p.type.starts_with("application"))
            p.type = "application/octet-stream";
        p.charset = mime_.charset.value_or("");
        p.qp = mime_.quotedPrintable;
        p.base64 = mime_.base64;
        p.flowed = mime_.flowed;
        p.delsp = mime_.delsp;
        p.boundary = mime_.boundary;
        if (p.boundary && !is_multipart(p)) p.type = "multipart/mixed";
        if (!p.boundary && is_multipart(p)) p.type = "text/plain";  // already logged
        p.fileName = mime_.filename && !mime_.filename->empty() ? mime_.filename : mime_.name;
        return p;
    }

    // A delimiter line of one of the multiparts being walked: ends the current part.
    bool delimiter(std::string_view line) {
        for (size_t k = frames_.size(); k-- > 0;) {
            bool closing = false;
            if (!boundary_line(line, frames_[k].boundary, closing)) continue;
            end_part();
            if (frames_.size() > k + 1) {
                log_line(4, "MIME part without closing boundary");
                frames_.resize(k + 1);
            }
            if (closing) {
                frames_.pop_back();  // the epilogue is not written
                mode_ = Mode::Skip;
                return true;
            }
            Frame& f = frames_.back();
            ++f.index;
            if (++parts_ > kMimePartsMax) {
                log_line(4, "More than %zu MIME parts; the rest is written as text", kMimePartsMax);
                fall_back_to_text();
                text_content(line);
                return true;
            }
            mode_ = Mode::Header;
            header_.clear();
            headerBytes_ = 0;
            return true;
        }
        return false;
    }

    void fall_back_to_text() {
        flat_ = true;
        frames_.clear();
        current_ = Part{};
        qp_ = base64_ = false;
        lines_.start("", false, false);
        mode_ = Mode::Text;
    }

    void header_done(BodyPosition next) {
        if (mode_ == Mode::MessageHeader) {
            forwarded_header();
            Part p = read_part(header_, "text/plain");
            header_.clear();
            begin_part(std::move(p), next, false);
            return;
        }
        const Frame& f = frames_.back();
        for (const std::string& h : header_)
            if (is_rfc_kludge_header(h)) text_.line("\x01RFC-" + control_text(h) + "\r");
        Part p = read_part(header_, f.subtype == "digest" ? "message/rfc822" : "text/plain");
        header_.clear();
        begin_part(std::move(p), next, true);
    }

    // The header of a forwarded message, as a short quoted block.
    void forwarded_header() {
        static constexpr std::string_view kShown[] = {"From:", "To:", "Cc:", "Date:", "Subject:"};
        lines_.finish();
        for (const std::string& h : header_) {
            for (std::string_view name : kShown) {
                if (!starts_with_nocase(h, name)) continue;
                text_.text("> " + control_text(h), true);
                break;
            }
        }
        text_.text("", true);
    }

    // A header text as it may stand in one line of the netmail, in its charset.
    std::string control_text(std::string_view h) const {
        return body_safe_text(decode_words(h, target_));
    }

    // The note of a part: its description, else its file name.
    std::optional<std::string> note_of(const Part& p) const {
        std::optional<std::string> note = p.description ? p.description : p.fileName;
        if (note) note = decode_words(*note, target_);
        return note;
    }

    void ignore(const Part& p, std::string_view why) {
        std::string_view shown = p.typeLine.empty() ? std::string_view(p.type) : p.typeLine;
        shown = shown.substr(0, shown.find(';'));
        log_line(0, "Ignore %.*s%.*s", kLogCut, p.type.c_str(), int(why.size()), why.data());
        text_.line("(Ignored " + control_text(shown) + ")\r");
        mode_ = Mode::Skip;
    }

    // Starts the content of a part; child: a part of the innermost multipart.
    void begin_part(Part p, BodyPosition next, bool child) {
        current_ = std::move(p);
        qp_ = current_.qp;
        base64_ = current_.base64;
        base64Pending_.clear();
        extraName_.reset();
        const Part& part = current_;
        if (child) log_line(0, "Found %.*s", kLogCut, part.type.c_str());

        if (regexlist_find(part.type, cfg.MIMEIgnore)) {
            ignore(part, "");
            return;
        }
        if (child && frames_.back().subtype == "alternative" &&
            frames_.back().index != frames_.back().chosen) {
            ignore(part, " (an alternative)");
            return;
        }
        if (is_multipart(part) && part.boundary) {
            if (frames_.size() >= kMimeDepthMax) {
                log_line(4, "MIME parts nested deeper than %zu; the rest is written as text",
                         kMimeDepthMax);
                fall_back_to_text();
                return;
            }
            Frame f;
            f.boundary = *part.boundary;
            f.subtype = part.type.substr(part.type.find('/') + 1);
            if (f.subtype == "alternative") f.chosen = choose_alternative(f.boundary, next);
            frames_.push_back(std::move(f));
            mode_ = Mode::Skip;  // the preamble
            return;
        }
        if (is_message(part) && !base64_ && !qp_) {
            header_.clear();
            headerBytes_ = 0;
            mode_ = Mode::MessageHeader;
            return;
        }
        const bool binary = !is_text(part) && !is_multipart(part) && !is_message(part);
        if (binary && base64_) {
            if (!ctx_.user) {
                ignore(part, " (no recipient for a file)");
                return;
            }
            if (!part.type.starts_with("application") && !part.type.starts_with("image"))
                log_line(2, "Content-Type %.*s as a file", kLogCut, part.type.c_str());
            log_line(2, "Expecting binary file next");
            extraName_ = note_of(part);
            if (extraName_ && child)
                text_.line("(extra file " + body_safe_text(*extraName_) + ")\r");
            fileName_ = part.fileName
                            ? std::optional<std::string>(decode_words(*part.fileName, target_))
                            : std::nullopt;
            mode_ = Mode::File;
            return;
        }
        if (!is_text(part) && !part.type.starts_with("application") &&
            !part.type.starts_with("image"))
            log_line(5, "Unhandled Content-Type: %.*s", kLogCut, part.type.c_str());
        if (child) {
            if (std::optional<std::string> note = note_of(part))
                text_.line("(" + body_safe_text(*note) + ")\r");
        }
        if (part.type == "text/html" && !cfg.HtmlToText.empty()) {
            lines_.start_html(part.charset);
        } else {
            if (part.type == "text/html") text_.line(kHtmlTagsNote);
            lines_.start(part.charset, part.flowed && !base64_, part.delsp);
        }
        mode_ = Mode::Text;
    }

    // The part of an alternative that is the text: the first text/plain part, else the first
    // text part of any kind, else the first part.
    int choose_alternative(const std::string& boundary, BodyPosition next) const {
        BodyCursor ahead = body_->at(next);
        int index = -1;
        int firstText = -1;
        std::string_view line;
        while (ahead.next(line)) {
            bool closing = false;
            if (!line.starts_with("--") || !boundary_line(line, boundary, closing)) continue;
            if (closing) break;
            ++index;
            const BodyPosition header = ahead.position();
            std::vector<std::string> lines;
            size_t bytes = 0;
            while (ahead.next(line) && !line.empty() && line != "\r")
                add_header_line(lines, bytes, line);
            Part p = read_part(lines, "text/plain");
            if (regexlist_find(p.type, cfg.MIMEIgnore)) {
                // The search goes on right after this delimiter, through the ignored header.
                ahead = ahead.at(header);
                continue;
            }
            if (p.type == "text/plain") return index;
            if (firstText < 0 && p.type.starts_with("text/")) firstText = index;
        }
        return firstText >= 0 ? firstText : 0;
    }

    void text_content(std::string_view raw) {
        if (base64_) {
            // One stream across the lines: a group may run over a line end.
            for (char c : raw)
                if (is_base64_char(c)) base64Pending_ += c;
            flush_base64(false);
            return;
        }
        if (qp_) {
            // Blanks at the end of an encoded line are padding; "=" then is a soft break.
            while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r'))
                raw.remove_suffix(1);
            bool soft = !raw.empty() && raw.back() == '=';
            if (soft) raw.remove_suffix(1);
            lines_.data(qp_decode_line(raw, nullptr));
            if (!soft) lines_.end_line();
            return;
        }
        lines_.plain_line(raw);
    }

    void file_content(std::string_view raw) {
        for (char c : raw)
            if (is_base64_char(c)) base64Pending_ += c;
        flush_base64(false);
    }

    // Ends the current part: the rest of its Base64 data, its text, its decoded file.
    void end_part() {
        flush_base64(true);
        lines_.finish();
        finish_file();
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
        if (decoded_.empty()) return;
        if (mode_ == Mode::File)
            file_bytes(decoded_);
        else
            lines_.data(decoded_);
    }

    void file_bytes(const std::string& bytes) {
        if (!file_) {
            file_ = open_part_file(fileName_, &decodedFile_);
            if (!file_) {
                // The rest of this part goes on as text; the bytes of this line are dropped.
                lines_.start(current_.charset, false, false);
                mode_ = Mode::Text;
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
    }

    void finish_file() {
        if (!file_) return;
        std::FILE* f = file_.release();
        bool written = std::ferror(f) == 0 && !fileFailed_;
        written = std::fclose(f) == 0 && written;
        if (!written) {
            log_line(5, "Could not write %s", decodedFile_.path.c_str());
            (void)platform_remove(decodedFile_.path);
            ok_ = false;
            return;
        }
        if (fileBytes_ > 0)
            log_line(2, "File finished, %ld byte.", fileBytes_);
        else
            log_line(4, "Filesize 0?");
        if (!announce_base64_file(decodedFile_, ctx_, extraName_)) ok_ = false;
    }

    const MimeInfo& mime_;
    const RecipientContext& ctx_;
    const std::string target_;  // the netmail's charset
    NetmailText text_;
    TextLines lines_;
    PktFile& pkt_;
    const BodyCursor* body_ = nullptr;
    bool ok_ = true;

    Mode mode_ = Mode::Text;
    std::vector<Frame> frames_;
    size_t parts_ = 0;
    bool flat_ = false;
    std::vector<std::string> header_;
    size_t headerBytes_ = 0;
    Part current_;
    bool qp_ = false;
    bool base64_ = false;
    std::optional<std::string> extraName_;
    std::optional<std::string> fileName_;

    std::string base64Pending_;
    std::string decoded_;

    FilePtr file_;
    DecodedFile decodedFile_;
    long fileBytes_ = 0;
    bool fileFailed_ = false;
};

}  // namespace

void mime_set_html_seconds(int seconds) {
    g_htmlSeconds = seconds > 0 ? seconds : kHtmlSeconds;
}

std::string body_safe_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) c = ' ';
    }
    return out;
}

bool write_mime_body(PktFile& pkt, const StringList& body, const MimeInfo& mime,
                     const std::string& charset, const RecipientContext& ctx) {
    BodyWalk walk(pkt, mime, charset, ctx);
    BodyCursor lines(body);
    return walk.run(lines);
}

bool write_mime_body(PktFile& pkt, const BodyLines& body, const MimeInfo& mime,
                     const std::string& charset, const RecipientContext& ctx) {
    BodyWalk walk(pkt, mime, charset, ctx);
    BodyCursor lines = body.cursor();
    return walk.run(lines);
}

}  // namespace kestra
