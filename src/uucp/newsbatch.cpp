// SPDX-License-Identifier: GPL-2.0-or-later
// newsbatch: news batch forms and article framing by count (see newsbatch.h).
#include "uucp/newsbatch.h"

#include <charconv>
#include <utility>
#include <vector>

#include "support/platform.h"

namespace kestra {

namespace {

// The first line of a batch is read only this far to tell its form.
constexpr size_t kBatchHeaderMax = 64;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

NewsBatchForm news_batch_form(std::string_view firstLine) {
    if (!firstLine.starts_with("#!")) return NewsBatchForm::Plain;
    std::string_view word = trim_blanks(firstLine.substr(2));
    if (word == "cunbatch") return NewsBatchForm::Compress;
    if (word == "gunbatch") return NewsBatchForm::Gzip;
    if (word == "bunbatch") return NewsBatchForm::Bzip2;
    if (firstLine.starts_with(kRnewsPrefix)) return NewsBatchForm::Plain;
    return NewsBatchForm::Unknown;
}

std::optional<std::string> news_batch_command(const std::string& path, std::string* header) {
    FilePtr file = platform_open_regular(path);
    if (!file) return std::string();
    std::string first;
    int c = 0;
    while (first.size() < kBatchHeaderMax && (c = std::fgetc(file.get())) != EOF && c != '\n')
        first += char(c);
    NewsBatchForm form = news_batch_form(first);
    // The data begins after the header line and its line feed.
    const std::string skip =
        "tail -c +" + std::to_string(first.size() + 2) + " -- " + shell_quote(path) + " | ";
    switch (form) {
        case NewsBatchForm::Plain:
            return std::string();
        case NewsBatchForm::Compress:
        case NewsBatchForm::Gzip:
            // gzip also reads the data of compress.
            return skip + "gzip -dc";
        case NewsBatchForm::Bzip2:
            return skip + "bzip2 -dc";
        case NewsBatchForm::Unknown:
            break;
    }
    if (header) *header = first;
    return std::nullopt;
}

std::optional<uint64_t> rnews_count(std::string_view line) {
    if (!line.starts_with(kRnewsPrefix)) return std::nullopt;
    std::string_view rest = trim_blanks(line.substr(kRnewsPrefix.size()));
    if (rest.empty()) return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return value;
}

MessageEnd read_rnews_article(JobStream& in, std::string& line, const ArticleLineConsumer& take) {
    std::optional<uint64_t> given = rnews_count(line);
    if (given && *given > in.limit()) given.reset();
    const uint64_t count = given.value_or(0);
    // While the count is open: the bytes framed so far, and the lines held back from the
    // first "#! rnews " line inside the count on (they belong to this article only when
    // the count turns out right).
    bool counting = count > 0;
    uint64_t sum = 0;
    std::vector<JobStream::Pending> held;

    auto release_held = [&]() -> bool {
        for (const JobStream::Pending& p : held)
            if (!take(p.text, p.bytes)) return false;
        held.clear();
        return true;
    };
    // The count was wrong: the article ended at its first held line, which becomes the next
    // article's "#! rnews " line; the held lines after it and `extra` go back to the stream.
    auto reframe = [&](std::optional<JobStream::Pending> extra) {
        std::vector<JobStream::Pending> back(std::make_move_iterator(held.begin() + 1),
                                             std::make_move_iterator(held.end()));
        if (extra) back.push_back(std::move(*extra));
        line = std::move(held.front().text);
        held.clear();
        in.unread(std::move(back));
        return MessageEnd::Stop;
    };

    for (;;) {
        uint64_t n = 0;
        const JobStream::Read read = in.next(line, &n);
        if (read == JobStream::Read::End && !held.empty()) {
            if (sum != count) return reframe(std::nullopt);
            if (!release_held()) return MessageEnd::TooLarge;
        }
        if (std::optional<MessageEnd> end = message_end_of(read, line)) return *end;
        const bool header = line.starts_with(kRnewsPrefix);
        if (counting && sum == count) {
            // The count ends before this line: it is right when the next article starts here.
            counting = false;
            if (header) return release_held() ? MessageEnd::Stop : MessageEnd::TooLarge;
            if (!held.empty()) return reframe(JobStream::Pending{std::move(line), n});
        }
        if (counting) {
            sum += n;
            if (header || !held.empty()) {
                held.push_back(JobStream::Pending{line, n});
                if (sum > count) return reframe(std::nullopt);
                continue;
            }
            if (sum > count) counting = false;
        } else if (header) {
            return MessageEnd::Stop;
        }
        if (!take(line, n)) return MessageEnd::TooLarge;
    }
}

}  // namespace kestra
