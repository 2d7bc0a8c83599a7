// SPDX-License-Identifier: GPL-2.0-or-later
// crashmail_peer: a private crashmail tosser for judging the packets the gateway writes, and
// a reader of the stored messages (*.msg) it leaves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/testutil.h"

namespace kestra::test {

// One stored message: 190-byte header, then the text up to its NUL.
struct StoredMsg {
    std::string fromName;
    std::string toName;
    std::string subject;
    std::string dateText;
    uint16_t destNode = 0, origNode = 0, origNet = 0, destNet = 0;
    uint16_t destZone = 0, origZone = 0, destPoint = 0, origPoint = 0;
    uint16_t attribute = 0;
    std::string text;
};

inline uint16_t le16(const std::string& b, size_t off) {
    return uint16_t(uint8_t(b[off]) | (uint8_t(b[off + 1]) << 8));
}

inline std::string cfield(const std::string& b, size_t off, size_t len) {
    std::string s = b.substr(off, len);
    return s.substr(0, s.find('\0'));
}

inline StoredMsg read_stored_msg(const std::string& path) {
    std::string b = read_file(path);
    StoredMsg m;
    if (b.size() < 190) return m;
    m.fromName = cfield(b, 0, 36);
    m.toName = cfield(b, 36, 36);
    m.subject = cfield(b, 72, 72);
    m.dateText = cfield(b, 144, 20);
    m.destNode = le16(b, 166);
    m.origNode = le16(b, 168);
    m.origNet = le16(b, 172);
    m.destNet = le16(b, 174);
    m.destZone = le16(b, 176);
    m.origZone = le16(b, 178);
    m.destPoint = le16(b, 180);
    m.origPoint = le16(b, 182);
    m.attribute = le16(b, 186);
    m.text = b.substr(190);
    m.text = m.text.substr(0, m.text.find('\0'));
    return m;
}

// A crashmail installation whose own address is aka. crashmail cuts the paths of its settings
// (and of the area directories it makes from "%a") at about 80 bytes, which a deep build tree
// exceeds, so the installation lives in a short directory of its own under /tmp.
class CrashmailSite {
  public:
    explicit CrashmailSite(const std::string& aka)
        : home_("/tmp", "kestra-cm-"), root_(home_.path()), aka_(aka) {
        for (const char* d : {"", "/in", "/out", "/tmp", "/pkt", "/net", "/bad", "/areas"})
            run_program("/bin/mkdir", {"-p", root_ + d});
    }
    void add_node(const std::string& address) { nodes_.push_back(address); }
    std::string root() const { return root_; }
    std::string inbound() const { return root_ + "/in"; }

    // Tosses what lies in the inbound; the tosser's log text.
    std::string toss() {
        std::string p;
        p += "SYSOP \"Sysop\"\nAKA " + aka_ + "\n";
        p += "INBOUND \"" + root_ + "/in\"\nOUTBOUND \"" + root_ + "/out\"\n";
        p += "TEMPDIR \"" + root_ + "/tmp\"\nCREATEPKTDIR \"" + root_ + "/tmp\"\n";
        p += "PACKETDIR \"" + root_ + "/pkt\"\nLOGFILE \"" + root_ + "/log\"\nLOGLEVEL 6\n";
        p += "DUPEFILE \"" + root_ + "/dupes\" 200\nDUPEMODE BAD\nNOROUTE\nIMPORTEMPTYNETMAIL\n";
        p += "CHECKPKTDEST\n";
        for (const auto& n : nodes_) p += "NODE " + n + " \"\" \"\" AUTOADD\n";
        p += "NETMAIL \"NETMAIL\" " + aka_ + " MSG \"" + root_ + "/net\"\n";
        p += "AREA \"BAD\" " + aka_ + " MSG \"" + root_ + "/bad\"\n";
        p += "AREA \"DEFAULT\" " + aka_ + " MSG \"" + root_ + "/areas/%a\"\n";
        write_file(root_ + "/prefs", p);
        last_ = run_program("crashmail", {"SETTINGS", root_ + "/prefs", "TOSS"});
        return read_file(root_ + "/log");
    }
    const RunResult& last() const { return last_; }

    // Files the tosser refused (renamed to .bad) in its inbound.
    std::vector<std::string> bad_packets() const {
        std::vector<std::string> bad;
        for (const auto& n : list_dir(root_ + "/in"))
            if (n.size() > 4 && n.substr(n.size() - 4) == ".bad") bad.push_back(n);
        return bad;
    }
    // Stored messages of a directory in number order.
    std::vector<StoredMsg> messages(const std::string& sub) const {
        std::vector<std::pair<int, std::string>> numbered;
        for (const auto& n : list_dir(root_ + "/" + sub))
            if (n.size() > 4 && n.substr(n.size() - 4) == ".msg")
                numbered.emplace_back(std::stoi(n), n);
        std::sort(numbered.begin(), numbered.end());
        std::vector<StoredMsg> out;
        for (const auto& [num, n] : numbered)
            out.push_back(read_stored_msg(root_ + "/" + sub + "/" + n));
        return out;
    }
    std::vector<StoredMsg> netmail() const { return messages("net"); }
    std::vector<StoredMsg> bad_messages() const { return messages("bad"); }
    // An echomail area's messages (crashmail turns dots of the tag into underscores).
    std::vector<StoredMsg> area(std::string tag) const {
        for (char& c : tag)
            if (c == '.') c = '_';
        return messages("areas/" + tag);
    }

  private:
    TempDir home_;
    std::string root_;
    std::string aka_;
    std::vector<std::string> nodes_;
    RunResult last_;
};

}  // namespace kestra::test
