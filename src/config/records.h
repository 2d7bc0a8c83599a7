// SPDX-License-Identifier: GPL-2.0-or-later
// records: the plain records of the configuration that the settings record holds: user-table
// entries, mailing lists and AutoSubscribe entries. Their readers and lookups live in
// fidouser.h and mailinglist.h; this header only defines the records so that the settings
// record can hold them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "address/fidoaddr.h"
#include "support/lists.h"
#include "support/regex.h"

namespace kestra {

// One entry of the user table.
struct FidoUser {
    std::string fidoName;  // underscores of the configuration turned into blanks
    std::string user;      // local part, or local part "@" host (host without Domain)
    std::string host;      // the host part when the entry has one; fullDomain otherwise
    bool ownHost = false;  // host came from the entry itself (not filled in from fullDomain)
    FidoAddress address;
    bool allUsers = false;  // -A
    bool noDomain = false;  // -N
    bool statsUsed = false;
    uint32_t bytesIn = 0;
    uint32_t bytesOut = 0;
};

// One mailing list of the control file.
struct MailingList {
    std::string name;
    std::string sender;
    std::string owner;
    std::string local;
    std::string status;
    std::string echoarea;
    std::string subscribe;
    std::string userlist;
    std::string headerName;  // colon included
    bool headerFlag = false;
    StringList members;  // never filled
};

// One AutoSubscribe line: the first entry whose pattern matches a newsgroup decides.
struct AutoSubscribeEntry {
    bool yes = false;
    std::string pattern;
    RegexPtr program;  // null when the pattern did not compile
};

}  // namespace kestra
