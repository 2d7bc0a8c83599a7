// SPDX-License-Identifier: GPL-2.0-or-later
// mailinglist: the mailing lists of the control file (see mailinglist.h).
#include "config/mailinglist.h"

#include <cstdio>
#include <vector>

#include "config/cfgfile.h"
#include "driver/gateway.h"

namespace kestra {

namespace {

// Parses control lines into records in cfg.mailingLists and answers which list a mail or an
// echomail area belongs to. handle_file hands each line to the parser, which appends a record,
// splits the line into fields and fills the record in place. The lookups walk the same container
// in file order, compare without regard to case and return a pointer to the first match, or null.
// Such a pointer refers to an element owned by cfg, so it holds only while that element stays
// where it is.
constexpr const char* kControlFile = "control.ml";

// Fields separated by blanks; double quotes group blanks into a field (and stay in it).
std::vector<std::string> control_fields(std::string_view line) {
    // A quote only switches the grouping on or off, so name="My list" stays one field. An unclosed
    // quote draws the rest of the line into its field.
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        if ((c == ' ' || c == '\t') && !quoted) {
            if (!field.empty()) fields.push_back(std::move(field));
            // The moved-from string has no specified content, so it is emptied before the next
            // field starts.
            field.clear();
            continue;
        }
        field += c;
    }
    if (!field.empty()) fields.push_back(std::move(field));
    return fields;
}

// A leading double quote and one trailing double quote are removed.
std::string unquote(std::string_view value) {
    // The two ends are treated separately: a lone quote at either end goes too, and a value of one
    // quote becomes empty.
    if (!value.empty() && value.front() == '"') value.remove_prefix(1);
    if (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::string(value);
}

void read_sender(MailingList& list, const std::string& value) {
    // Reset first, because a second sender field on the same line replaces the first one,
    // including its header form.
    list.headerFlag = false;
    list.headerName.clear();
    if (value.empty() || value[0] != '!') {
        list.sender = value;
        return;
    }
    size_t colon = value.find(':');
    if (colon == std::string::npos) {
        // Without a colon the value is kept whole, '!' included, and the list counts as one of the
        // plain sender form.
        config_error(4, false, "No RFC header name '%s'", value.c_str() + 1);
        list.sender = value;
        return;
    }
    // Starting at 1 skips the '!', so a count equal to the colon's index ends on the colon: for
    // !X-List:"foo" the index is 7 and the name is "X-List:".
    list.headerName = value.substr(1, colon);  // colon included
    list.headerFlag = true;
    size_t start = colon + 1;
    // Only the opening quote is left here; unquote has already taken the closing one from the end
    // of the field.
    if (start < value.size() && value[start] == '"') ++start;
    list.sender = value.substr(start);
}

// The local user of a list: its own, else the user of the first FidoUser entry.
std::string_view list_local(const MailingList& list) {
    if (!list.local.empty() || cfg.FidoUsers.empty()) return list.local;
    return cfg.FidoUsers.front().user;
}

bool write_stdout(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

}  // namespace

int mailinglist_line(std::string& line) {
    // The record exists before anything is checked, so a line with bad fields still leaves a list
    // behind.
    MailingList& list = cfg.mailingLists.emplace_back();
    for (const std::string& field : control_fields(line)) {
        // Only the first '=' splits, so a value may contain more of them. Without one, the whole
        // field is the key and the value is empty.
        size_t eq = field.find('=');
        std::string key = field.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : unquote(field.substr(eq + 1));
        if (starts_with_nocase(key, "name")) {
            list.name = value;
        } else if (starts_with_nocase(key, "owner")) {
            list.owner = value;
        } else if (starts_with_nocase(key, "local")) {
            list.local = value;
        } else if (starts_with_nocase(key, "userlist")) {
            list.userlist = value;
        } else if (starts_with_nocase(key, "echoarea")) {
            list.echoarea = value;
        } else if (starts_with_nocase(key, "sender")) {
            read_sender(list, value);
        } else if (starts_with_nocase(key, "status")) {
            if (starts_with_any_nocase(value, {"free", "users", "moderated"})) {
                list.status = value;
            } else {
                // A bad word also discards a good status given earlier on the line.
                list.status.clear();
                config_error(4, false, "Bad command status %s", value.c_str());
            }
        } else if (starts_with_nocase(key, "subscribe")) {
            if (starts_with_any_nocase(value, {"free", "owner"})) {
                list.subscribe = value;
            } else {
                list.subscribe.clear();
                config_error(4, false, "Bad command subscribe %s", value.c_str());
            }
        } else {
            config_error(4, false, "Unknown mailinglist command %s %s", key.c_str(), value.c_str());
        }
    }
    // If no user entry has been read yet this stays empty, and list_local supplies the user at
    // lookup time.
    if (list.local.empty() && !cfg.FidoUsers.empty()) list.local = cfg.FidoUsers.front().user;
    // The list is kept all the same: the sender and header lookups pass over it, but its echo area
    // can still match.
    if (list.sender.empty())
        config_error(5, false, "You must define sender=... for %s", list.name.c_str());
    return 0;
}

void mailinglist_read_dir(const std::string& dir) {
    int rc = handle_file(dir + kControlFile, mailinglist_line, true);
    // Counts the whole container, so lists from a directory read earlier are included.
    size_t count = cfg.mailingLists.size();
    if (rc == 0 && count > 0)
        config_error(2, false, "%zu mailing list%s defined", count, count == 1 ? "" : "s");
}

const MailingList* find_list_by_sender(std::string_view sender, std::string_view local) {
    for (const MailingList& list : cfg.mailingLists)
        if (!list.sender.empty() && equals_nocase(list.sender, sender) &&
            equals_nocase(list_local(list), local))
            return &list;
    return nullptr;
}

const MailingList* find_list_by_header(const StringList& headers, std::string_view local) {
    for (const MailingList& list : cfg.mailingLists) {
        // Without the empty-sender test, a header line with a blank value would match a list that
        // has no sender.
        if (!list.headerFlag || list.sender.empty() || !equals_nocase(list_local(list), local))
            continue;
        for (const std::string& header : headers) {
            // The colon in headerName keeps "X-List:" from matching a line such as "X-List-Id:
            // foo".
            if (!starts_with_nocase(header, list.headerName)) continue;
            std::string_view value =
                skip_blanks_view(std::string_view(header).substr(list.headerName.size()));
            if (equals_nocase(value, list.sender)) return &list;
        }
    }
    return nullptr;
}

const MailingList* find_list_by_area(std::string_view area, std::string_view local) {
    // Lists without an echo area are passed over, so an empty area finds nothing.
    for (const MailingList& list : cfg.mailingLists)
        if (!list.echoarea.empty() && equals_nocase(list.echoarea, area) &&
            equals_nocase(list_local(list), local))
            return &list;
    return nullptr;
}

bool print_mlinfo() {
    bool ok = true;
    for (const MailingList& list : cfg.mailingLists) {
        std::string text = list.name + "\n  " + list.sender;
        if (list.headerFlag) text += " (Header " + list.headerName + ")";
        text += "\n---\n";
        // The write stands before ok in the condition, so the remaining lists are still printed
        // after a failure.
        ok = write_stdout(text) && ok;
    }
    // Buffered text may fail only when it is flushed, so the flush is part of the result.
    return std::fflush(stdout) == 0 && ok && !std::ferror(stdout);
}

}  // namespace kestra
