// SPDX-License-Identifier: GPL-2.0-or-later
// news: news to echomail (see news.h).
#include "toss/news.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/fidoaddr.h"
#include "address/msgid.h"
#include "driver/gateway.h"
#include "support/gatedlog.h"
#include "support/lists.h"
#include "support/platform.h"
#include "toss/active.h"
#include "toss/attach.h"
#include "toss/cancels.h"
#include "toss/charset.h"
#include "toss/mimebody.h"
#include "toss/mimeinfo.h"
#include "toss/recordkey.h"
#include "toss/rfcaddr.h"
#include "toss/rfcmsg.h"
#include "uucp/newsbatch.h"

namespace kestra {

namespace {

// The subject of a control message begins with this (ignoring case).
constexpr std::string_view kControlPrefix = "cmsg ";
// A subject longer than this is also passed on as an "RFC-Subject:" line.
constexpr size_t kSubjectFieldMax = 70;
// The origin line holds at most this many characters of Origin and address together.
constexpr int kOriginMax = 60;

// Listed only to keep handle_control from logging them as unknown; no action is tied to them
// there. "cancel" is absent because it is handled before this list is searched.
constexpr std::string_view kKnownCommands[] = {"newgroup", "rmgroup", "ihave",      "sendme",
                                               "sendsys",  "version", "checkgroups"};

// With any other end convert_article hands the result straight back, before a packet is opened or
// anything is written.
bool completed(MessageEnd end) {
    return end == MessageEnd::Stop || end == MessageEnd::End;
}

bool is_separator(char c) {
    return c == ' ' || c == ',' || c == ';';
}

// The article, framed by its count, read through the header tables.
MessageEnd read_article(JobStream& in, std::string& line, RfcMessage& msg) {
    RfcMessageParser::Options options;
    options.tabsToSpaces = cfg.TabSize == 1;
    RfcMessageParser parser(msg, options);
    // Summed up from the counts the reader passes for each line, not from the text lengths, which
    // may be smaller.
    msg.bytes = 0;
    const uint64_t limit = in.limit();
    return read_rnews_article(in, line, [&](const std::string& text, uint64_t bytes) {
        msg.bytes += bytes;
        if (parser.line(text, bytes > text.size()) == RfcMessageParser::Step::UnknownHeader)
            log_line(0, "Unknown header %.*s", log_cut(text), text.c_str());
        // Tells the reader whether what the parser holds is still within the job's limit.
        return parser.held() <= limit;
    });
}

// The last word of a References: value.
std::optional<std::string> last_reference(std::optional<std::string_view> refs) {
    if (!refs) return std::nullopt;
    std::string value(*refs);
    unescape_replace(value, ',', ' ');
    tabs_to_spaces(value);
    // Commas and tabs have been turned into blanks by now, so one separator is enough for the
    // split.
    std::vector<std::string> words = split_fields(value, ' ', true, true);
    // A value with no words counts as no reference, and the echomail gets no REPLY line.
    if (words.empty()) return std::nullopt;
    return words.back();
}

// What convert_article learns once and write_echomail uses for each area. fromName, senderAddress,
// subject, charset and target depend on the echomail charset and are set together by
// set_echomail_charset; the other fields do not change from area to area.
struct Article {
    PktDate date;
    std::optional<std::string> lastReference;
    // Kept as received, because the cancel database and the record key are looked up with it; it
    // is cleaned only when written.
    std::string messageId;
    std::string newsgroups;  // trailing separators removed; the RFC-Newsgroups value
    std::string replyAddress;
    std::string fromName;
    std::string senderAddress;
    std::string subject;
    std::string charset;  // CHRS name of the echomail
    std::string target;   // its converter name
    MimeInfo mime;        // the article's MIME facts
    bool control = false;
    std::string command;
    std::string argument;
};

// One control or text line of the echomail, its pieces joined and a CR after them. The
// values are cleaned of control bytes (news_clean_value) or are numbers.
void write_line_of(PktFile* pkt, std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (std::string_view piece : pieces) text += piece;
    text += '\r';
    pkt_write_string(pkt, text);
}

// One echomail message of the article in one area.
// False when the packet or the body could not be written or read completely.
bool write_echomail(PktFile* pkt, const RfcMessage& msg, const Article& a, const std::string& name,
                    std::string_view area) {
    // name is the newsgroup, or the GateControl area, and not the translated tag in area. MSGID,
    // REPLY and ACUPDATE are all derived with this same name, so that references within a group
    // can match.
    const std::string msgid = news_clean_value(message_id_to_msgid(a.messageId, name));
    std::string reply;
    if (a.lastReference) reply = news_clean_value(message_id_to_msgid(*a.lastReference, name));

    pkt_msg_header(pkt, cfg.UUCPaddr, cfg.Tonode, 0, a.date, a.subject, msgid, a.fromName, "All",
                   area, a.charset);
    // Left out both without a reference and when the reference yields no usable id.
    if (!reply.empty()) write_line_of(pkt, {"\x01REPLY: ", reply});
    write_line_of(pkt, {"\x01RFC-Newsgroups: ", news_clean_value(a.newsgroups)});
    write_line_of(pkt, {"\x01REPLYADDR: ", news_clean_value(a.replyAddress)});
    // Names the gateway itself as the Fido addressee for replies, while REPLYADDR above carries
    // the author's address.
    pkt_printf(pkt, "\x01REPLYTO: %s %s %s\r", fidotoa(cfg.UUCPaddr).c_str(),
               news_clean_value(cfg.UUCPname).c_str(), cfg.fullDomain.c_str());
    // Measured on the decoded and cleaned subject: 70 bytes fit, 71 add the RFC-Subject line.
    const bool longSubject = a.subject.size() > kSubjectFieldMax;
    for (const std::string& h : msg.headers) {
        bool kludge = is_rfc_kludge_header(h);
        if (!kludge && !(longSubject && starts_with_nocase(h, "Subject: "))) continue;
        // Decode first, then clean: an encoded word can decode to a CR or another control byte,
        // which would otherwise start a line of its own in the message.
        std::string clean = news_clean_value(decode_words(h, a.target));
        // The From line goes out as visible text; the other headers become hidden lines through
        // the leading 0x01.
        if (starts_with_nocase(h, "From:"))
            write_line_of(pkt, {clean});
        else
            write_line_of(pkt, {"\x01RFC-", clean});
    }
    // An empty line sets the header lines apart from the text.
    pkt_write_string(pkt, "\r");
    if (a.control && starts_with_nocase(a.command, "cancel") && cfg.SquishCancel) {
        // In the format below the literal is split after "\x01" because "A" and "C" are hex digits
        // and would be read as part of the escape.
        std::string target = news_clean_value(message_id_to_msgid(a.argument, name));
        if (!target.empty())
            pkt_printf(pkt,
                       "\x01"
                       "ACUPDATE: DELETE %s\r",
                       target.c_str());
        else
            log_line(3, "No valid MSGID: %.*s", log_cut(a.argument), a.argument.c_str());
    }
    // The body is decoded like a mail's; an article has no recipient for decoded files.
    const RecipientContext noFiles{nullptr, a.fromName, a.date, 0, a.charset};
    // A failure does not stop the message: the closing lines are still written, and the result
    // makes convert_article reject the whole job's output.
    const bool bodyOk = write_mime_body(*pkt, msg.body, a.mime, a.charset, noFiles);

    const std::string address = fidotoa(cfg.UUCPaddr);
    // An address of 10 characters leaves 50 for Origin.
    int originRoom = kOriginMax - int(address.size());
    // A negative precision counts as none in printf and would let the whole Origin through, so it
    // is held at 0.
    if (originRoom < 0) originRoom = 0;
    pkt_write_string(pkt, "---\r");
    pkt_printf(pkt, " * Origin: %.*s (%s)\r", originRoom, cfg.Origin.c_str(), address.c_str());
    write_line_of(pkt, {"SEEN-BY: ", std::to_string(int(cfg.Tonode.net)), "/",
                        std::to_string(int(cfg.Tonode.node))});
    write_line_of(pkt, {"\x01PATH: ", std::to_string(int(cfg.UUCPaddr.net)), "/",
                        std::to_string(int(cfg.UUCPaddr.node))});
    // The zero byte ends the message text in the packet; the next message or the final zero word
    // follows directly.
    pkt_write_char(pkt, 0);
    return bodyOk;
}

// The echomail's charset, and the sender's name and the subject decoded into it.
void set_echomail_charset(Article& a, const RfcMessage& msg, std::string charset) {
    // charset and target must be set before the decoding below, which converts into target. Both
    // texts are decoded afresh from the raw headers, so calling this again for another charset
    // loses nothing to the first conversion.
    a.charset = std::move(charset);
    a.target = fido_iconv_name(a.charset);
    const std::string decoded =
        decode_words(rfc_header_value(msg.headers, "From").value_or(""), a.target);
    RfcAddress parsed = parse_rfc_address(decoded);
    // Without a name in the From value, the whole decoded value stands in for it.
    a.fromName = news_clean_value(parsed.name ? *parsed.name : decoded);
    a.senderAddress = parsed.address;
    a.subject = news_clean_value(
        decode_words(rfc_header_value(msg.headers, "Subject").value_or(""), a.target));
}

// The subject must begin with kControlPrefix, which the caller has checked; the prefix is cut off
// by length alone.
void handle_control(Article& a) {
    std::string text = a.subject.substr(kControlPrefix.size());
    // Leaves the first word in text and returns the remainder: "cmsg cancel <1@x>" gives the
    // command "cancel" and the argument "<1@x>".
    std::optional<std::string> rest = split_word(text);
    a.control = true;
    a.command = text;
    a.argument = rest ? *rest : std::string();
    log_line(0, "Found control msg '%.*s' (%.*s)", log_cut(a.command), a.command.c_str(),
             log_cut(a.argument), a.argument.c_str());
    if (equals_nocase(a.command, "cancel")) {
        // Stored so that an article with this id that arrives later is dropped by the
        // cancel_db_contains check in convert_article. A failed append is logged and the message
        // is still gated.
        if (!cfg.MessageIDfile.empty() && cancel_db_append(a.argument) != 0)
            log_line(4, "Could not append to %s", cfg.MessageIDfile.c_str());
        return;
    }
    for (std::string_view known : kKnownCommands)
        if (equals_nocase(a.command, known)) return;
    log_line(2, "Unknown command");
}

}  // namespace

std::string news_clean_value(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // char may be signed; without the cast, bytes from 0x80 up would be negative, compare
        // below 0x20 and be blanked. Each byte is replaced one for one, so the length stays the
        // same.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

// An article dropped for its headers still returns the reader's end, so the batch goes on with the
// next one. OutputFailed is returned only when the job's packet cannot be opened or written.
MessageEnd convert_article(JobStream& in, std::string& line, NewsJobPacket& job) {
    RfcMessage msg;
    msg.body.spill_into(cfg.StateDir);
    const MessageEnd end = read_article(in, line, msg);
    if (!completed(end)) return end;

    // The first complete article opens the packet, and the later ones of the job add to it.
    if (!job.pkt) job.pkt = pkt_open_to_tonode(job.path);
    msg.body.drop_last_if("--");
    if (!job.pkt) {
        // Nothing of the job is lost: it stays in the spool for the next run.
        log_notify(5, "Could not open output file");
        return MessageEnd::OutputFailed;
    }

    Article a;
    if (std::optional<std::string_view> date = rfc_header_value(msg.headers, "Date")) {
        RfcDate written = parse_rfc_date_zone(*date);
        a.date = PktDate{written.when, written.zone};
    } else {
        log_line(0, "No Date: in message, using current date/time");
        // Only the time is filled in; the zone keeps its default.
        a.date.when = platform_now();
    }
    a.lastReference = last_reference(rfc_header_value(msg.headers, "References"));

    std::optional<std::string_view> mid = rfc_header_value(msg.headers, "Message-Id");
    // A blank value names no article: it would match every entry of the cancel database.
    if (!mid || skip_blanks_view(*mid).empty()) {
        log_notify(4, "No Message-Id: line in message");
        return end;
    }
    a.messageId = std::string(*mid);
    // Checked before the counters and the newsgroup loop, so a cancelled article is neither
    // counted as received nor gated.
    if (cancel_db_contains(a.messageId)) {
        log_line(2, "Found Message-ID '%.*s' in cancel database", log_cut(a.messageId),
                 a.messageId.c_str());
        return end;
    }

    std::optional<std::string_view> groups = rfc_header_value(msg.headers, "Newsgroups");
    if (!groups) {
        log_notify(4, "No Newsgroups: line in message");
        return end;
    }
    a.newsgroups = std::string(*groups);
    while (!a.newsgroups.empty() &&
           (is_separator(a.newsgroups.back()) || a.newsgroups.back() == '\t'))
        a.newsgroups.pop_back();

    std::optional<std::string_view> replyTo = rfc_header_value(msg.headers, "Reply-To");
    std::optional<std::string_view> from = rfc_header_value(msg.headers, "From");
    // Required even when Reply-To is present, because the sender's name is taken from From.
    if (!from) {
        log_notify(4, "No From: line in message");
        return end;
    }
    a.replyAddress = std::string(replyTo ? *replyTo : *from);
    a.mime = read_mime_info(msg.headers);
    // Starts with the general charset; an area with a different one gets its own copy in the loop
    // below. This must come before the control check, which needs the decoded subject.
    set_echomail_charset(a, msg, echomail_charset());
    if (!a.senderAddress.empty()) write_face_file(a.senderAddress, msg);

    if (starts_with_nocase(a.subject, kControlPrefix)) handle_control(a);
    ++counters.newsReceived;

    // The newsgroup loop.
    int examined = 0;
    int gated = 0;
    bool bodyFailed = false;
    // A view into a.newsgroups, which must therefore stay unchanged while the loop runs.
    std::string_view rest = a.newsgroups;
    bool stop = false;
    while (!rest.empty() && !stop) {
        size_t cut = 0;
        while (cut < rest.size() && !is_separator(rest[cut])) ++cut;
        // From "a.b, c.d" the first round takes "a.b", drops the comma and the blank, and leaves
        // "c.d". In "a,,b" the middle name is empty: it is counted as examined and then skipped.
        std::string name(rest.substr(0, cut));
        rest.remove_prefix(cut);
        if (!rest.empty()) rest.remove_prefix(1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);

        ++examined;
        if (name.empty()) continue;
        if (!valid_newsgroup_name(name)) {
            log_line(4, "Bad newsgroup name '%.*s' skipped", log_cut(name), name.c_str());
            continue;
        }
        // A group not in the active list is still taken when subscribe_new_group returns 0.
        if (find_active_group(name) != 0 && subscribe_new_group(name) != 0) continue;
        // GateControl has three cases: unset, control messages are not gated; set but empty, they
        // go to their own newsgroups; set to a name, they go once to that area.
        if (a.control && !cfg.GateControl) continue;
        // Set before the duplicate check, so with crossposting off the first carried group
        // decides, even if the article turns out to have been gated there before.
        if (!cfg.CrosspostNews) stop = true;
        ++gated;
        if (a.control && !cfg.GateControl->empty()) {
            log_line(0, "Area %s for control message", cfg.GateControl->c_str());
            name = *cfg.GateControl;
            stop = true;
        }
        log_line(0, "Want newsgroup %s", name.c_str());
        // The translation is looked up after the GateControl replacement, so it applies to that
        // area name too.
        std::string area = name;
        if (!cfg.TranslateNewsgroups.empty()) {
            if (const Pair* pair = list_find_nocase(name, cfg.newsgroupTranslations)) {
                log_line(0, "Change %s to %s", name.c_str(), pair->value.c_str());
                area = pair->value;
            }
        }
        // An area an earlier run (or this one) gated the article to does not get it again.
        const std::string key = news_record_key(a.messageId, area);
        // The key uses the translated tag: two newsgroups mapped to one area give one message, and
        // the second is counted as a duplicate.
        if (gated_known(key)) {
            ++counters.duplicates;
            // Takes back the count made above, so gated holds only the areas really written to in
            // this run.
            --gated;
            log_line(3, "Article %.*s in %s gated before, not gated again", log_cut(a.messageId),
                     log_text(a.messageId).c_str(), area.c_str());
            continue;
        }
        // Noted before the message is written, so that the next round of this same loop already
        // finds it.
        gated_note(key);
        pkt_add_key(job.pkt.get(), key);
        // An area with a charset of its own gets the names and the subject in it.
        const std::string charset = echomail_charset(area);
        bool written = false;
        if (charset == a.charset) {
            written = write_echomail(job.pkt.get(), msg, a, name, area);
        } else {
            // Works on a copy because a must keep the general charset for the areas that follow.
            Article own = a;
            set_echomail_charset(own, msg, charset);
            written = write_echomail(job.pkt.get(), msg, own, name, area);
        }
        // The loop goes on with the other areas; the failure is reported once after it.
        if (!written) bodyFailed = true;
        ++job.messages;
    }
    // Also catches a write error that earlier articles left on the shared packet.
    if (job.pkt->failed || bodyFailed) {
        log_notify(5, "Could not write %s", job.path.c_str());
        return MessageEnd::OutputFailed;
    }
    if (gated > 0) ++counters.newsGated;
    if (gated > 1 && cfg.CrosspostNews) {
        // newsGated rises by one for the article, this counter by the number of areas: an article
        // in three areas adds 3.
        counters.newsCrossposted += gated;
        log_line(0, "Crossposted to %d of %d areas", gated, examined);
    }
    return end;
}

int news_job_finish(NewsJobPacket& job) {
    if (!job.pkt) return 0;
    if (job.messages == 0) {
        // Must leave before the zero word and pkt_close, which would publish the packet.
        job.pkt.reset();  // nothing was gated: no empty packet for the tosser
        return 0;
    }
    // The zero word stands where the next message would begin and marks the end of the packet, so
    // it has to be written before closing.
    pkt_write_word(job.pkt.get(), 0);
    return pkt_close(job.pkt) == 0 ? 0 : -1;
}

}  // namespace kestra
