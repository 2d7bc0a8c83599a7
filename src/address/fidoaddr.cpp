// SPDX-License-Identifier: GPL-2.0-or-later
// fidoaddr: FidoNet addresses (zone:net/node.point@domain) in their text forms.
#include "address/fidoaddr.h"

#include <charconv>

#include "driver/gateway.h"
#include "support/lists.h"
#include "support/numbers.h"

namespace kestra {

namespace {

// Wildcard marker: a zone, net, node or point of -1 stands for All. It is stored like any number,
// so compare_fido_address matches it only with another -1, and fidotoa writes it as -1.
constexpr int32_t kAll = -1;

bool is_all(std::string_view part) {
    return equals_nocase(part, "All");
}

// A signed decimal number at the start of part; the characters after its digits are ignored.
// None when part is empty, does not start with a number or the number leaves 32 bits.
std::optional<int32_t> leading_number(std::string_view part) {
    auto n = number_read(part, INT32_MIN, INT32_MAX, NumberForm::Leading);
    if (!n) return std::nullopt;
    return static_cast<int32_t>(n->value);
}

// The fields below a wildcard level follow it.
void set_all_from_zone(FidoAddress& a) {
    a.zone = a.net = a.node = a.point = kAll;
}
void set_all_from_net(FidoAddress& a) {
    a.net = a.node = a.point = kAll;
}
void set_all_from_node(FidoAddress& a) {
    a.node = a.point = kAll;
}

// Copies the view because %s needs a terminating NUL, which a slice of a longer text lacks. The
// format must take exactly one string.
void log_parse_error(const char* format, std::string_view readSoFar) {
    std::string shown(readSoFar);
    log_line(5, format, shown.c_str());
}

// "node" or "node.point"; text is the whole address for the messages, rest starts at offset.
void parse_node_point(std::string_view text, size_t offset, FidoAddress& a) {
    std::string_view rest = text.substr(offset);
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos) {
        // Set before the wildcard test, because All has to overwrite this 0: 2:240/All ends with
        // node and point -1, 2:240/5 with point 0.
        a.point = 0;
        if (is_all(rest)) {
            set_all_from_node(a);
        } else if (auto n = leading_number(rest)) {
            a.node = *n;
        } else {
            a.node = 0;
            log_parse_error("No node in %s", text);
        }
        return;
    }
    std::string_view nodePart = rest.substr(0, dot);
    std::string_view pointPart = rest.substr(dot + 1);
    std::string_view readSoFar = text.substr(0, offset + dot);
    // The node part goes first, since its wildcard also sets the point and the point part then
    // replaces that: All.0 gives node -1 and point 0, 5.All gives node 5 and point -1.
    if (is_all(nodePart)) {
        set_all_from_node(a);
    } else if (auto n = leading_number(nodePart)) {
        a.node = *n;
    } else {
        a.node = 0;
        log_parse_error(". without node in %s", readSoFar);
    }
    if (is_all(pointPart)) {
        a.point = kAll;
    } else if (auto n = leading_number(pointPart)) {
        a.point = *n;
    } else {
        a.point = 0;
        log_parse_error(". without point in %s", readSoFar);
    }
}

}  // namespace

// Reads from left to right, each level filling its own field and a wildcard also presetting those
// below it. A malformed part is only logged and parsing goes on, so the caller gets an address in
// any case. 2:240/5.1@fidonet gives zone 2, net 240, node 5, point 1.
void parse_fido_address(std::string_view input, FidoAddress& address) {
    address = FidoAddress{};

    // The views below point into this copy, so it must stay unchanged once they are taken.
    std::string buffer(input.substr(0, kFidoAddressTextMax));
    tabs_to_spaces(buffer);
    std::string_view text = skip_blanks_view(buffer);
    if (size_t blank = text.find(' '); blank != std::string_view::npos)
        text = text.substr(0, blank);

    // A domain is accepted and not kept.
    if (size_t at = text.find('@'); at != std::string_view::npos) {
        if (at + 1 == text.size()) log_parse_error("No domainname after @ in %s", text);
        text = text.substr(0, at);
    }

    size_t offset = 0;
    if (size_t colon = text.find(':'); colon != std::string_view::npos) {
        std::string_view zonePart = text.substr(0, colon);
        if (is_all(zonePart)) {
            set_all_from_zone(address);
        } else if (auto n = leading_number(zonePart)) {
            address.zone = *n;
        } else {
            address.zone = 0;
            log_parse_error(": without zone in %s", zonePart);
        }
        offset = colon + 1;
    } else if (is_all(text)) {
        // The bare wildcard stands for every address.
        set_all_from_zone(address);
        return;
    } else {
        // The zone keeps its default here, and with offset 0 the whole text is read on as net and
        // node.
        log_parse_error("No zone in %s", text);
    }

    std::string_view rest = text.substr(offset);
    if (size_t slash = rest.find('/'); slash != std::string_view::npos) {
        std::string_view netPart = rest.substr(0, slash);
        if (is_all(netPart)) {
            set_all_from_net(address);
        } else if (auto n = leading_number(netPart)) {
            address.net = *n;
        } else {
            address.net = 0;
            log_parse_error("/ without net in %s", text.substr(0, offset + slash));
        }
        parse_node_point(text, offset + slash + 1, address);
        return;
    }
    if (is_all(rest)) {
        set_all_from_net(address);
        return;
    }
    // Without a slash the remainder counts as the node: 2:5 gives zone 2 and node 5, while net
    // keeps its default or the -1 of a wildcard zone.
    log_parse_error("No net in %s", text);
    parse_node_point(text, offset, address);
}

FidoAddress parse_fido_address(std::string_view text) {
    FidoAddress address;
    parse_fido_address(text, address);
    return address;
}

std::string fidotoa(const FidoAddress& address) {
    std::string out = std::to_string(address.zone) + ":" + std::to_string(address.net) + "/" +
                      std::to_string(address.node);
    // Point 0 is left out, so 2:240/5.0 is written as 2:240/5.
    if (address.point != 0) out += "." + std::to_string(address.point);
    if (address.domain) {
        if (address.domain->empty()) {
            log_line(5, "Programmiererfehler in fidotoa");
        } else {
            out += "@" + *address.domain;
        }
    }
    return out;
}

std::string fidotoa(const FidoAddress* address) {
    return address ? fidotoa(*address) : std::string("<null>");
}

// Tests equality only and gives no order for sorting: 0 is equal, 1 different, -1 a null argument,
// even when both are null.
int compare_fido_address(const FidoAddress* a, const FidoAddress* b) {
    if (!a || !b) return -1;
    if (a == b) return 0;
    if (a->zone != b->zone || a->net != b->net || a->node != b->node || a->point != b->point)
        return 1;
    // Domains count only when both sides have one, so an address without a domain equals the same
    // numbers in any domain.
    if (a->domain && b->domain && !equals_nocase(*a->domain, *b->domain)) return 1;
    return 0;
}

}  // namespace kestra
