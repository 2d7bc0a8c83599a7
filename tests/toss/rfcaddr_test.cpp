// SPDX-License-Identifier: GPL-2.0-or-later
// Name and address of RFC 822 address texts.
#include "toss/rfcaddr.h"

#include <gtest/gtest.h>

namespace kestra {
namespace {

struct Case {
    const char* input;
    const char* name;  // nullptr: no name
    const char* address;
};

TEST(RfcAddress, Forms) {
    const Case cases[] = {
        {"John Doe <jd@example.org>", "John Doe", "jd@example.org"},
        {"  \"Doe, John\" <jd@example.org>", "Doe, John", "jd@example.org"},
        {"jd@example.org (John Doe)", "John Doe", "jd@example.org"},
        {"\"jd@example.org\" (John Doe)", "John Doe", "jd@example.org"},
        {"jd@example.org", nullptr, "jd@example.org"},
        {"   jd@example.org", nullptr, "jd@example.org"},
        {"<jd@example.org>", nullptr, "jd@example.org"},
        {"<>", nullptr, ""},
        {"jd@example.org (John Doe", "John Doe", "jd@example.org"},
        {"jd@example.org ()", nullptr, "jd@example.org"},
        // Angle brackets outside quotes and parentheses win over the parenthesis form.
        {"John (Work) <john@x>", "John (Work)", "john@x"},
        {"Joe (home) <ADDR>", "Joe (home)", "ADDR"},
        // Brackets inside quotes or a comment are not the address.
        {"\"a <b@c>\" <real@x>", "a <b@c>", "real@x"},
        {"real@x (says <fake@y>)", "says <fake@y>", "real@x"},
        // A double quote never closed quotes nothing.
        {"\"Doe <john@x>", "Doe", "john@x"},
        {"\"Doe \"x <john@x>", "Doe \"x", "john@x"},
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        RfcAddress got = parse_rfc_address(c.input);
        EXPECT_EQ(got.address, c.address);
        if (c.name) {
            ASSERT_TRUE(got.name.has_value());
            EXPECT_EQ(*got.name, c.name);
        } else {
            EXPECT_FALSE(got.name.has_value()) << *got.name;
        }
    }
}

}  // namespace
}  // namespace kestra
