// SPDX-License-Identifier: GPL-2.0-or-later
// mimeinfo: the MIME facts of a mail, read from its stored top-level header lines.
//
// DESCRIPTION
//   read_mime_info looks at "Content-Type:" (type, boundary, charset and name parameters),
//   "Content-Disposition" (its filename parameter) and "Content-Transfer-Encoding:"
//   (quoted-printable, base64) and returns a MimeInfo. parse_mime_field splits any such
//   header value into its value and parameters: quoted strings with their escapes, and the
//   RFC 2231 forms (name*=charset'language'%XX..., continuations name*0=, name*1*=, ...)
//   joined and decoded, a value in a charset other than UTF-8 converted to UTF-8.
//   mime_charset_name gives the character-set name the netmail is written in: "Latin-1" for
//   a charset of iso-8859-1, "IBMPC" otherwise.
//
// DIAGNOSTICS
//   Logs "Found Content-Type: %s", "boundary='%s'", "charset='%s'" and "name='%s'" at level 0
//   and "Unhandled Content-Type: %s" at level 5 (a type that is neither text, application nor
//   a multipart type with a boundary). Nothing fails: a missing header leaves the defaults.
//
// SECURITY
//   Header values are outside text of any length; parameter values are copied as they stand
//   (callers that make a file name of `name` must validate it). Logged values are cut to
//   kLogTextCut bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/lists.h"

namespace kestra {

struct MimeInfo {
    std::optional<std::string> boundary;  // multipart type with a boundary parameter only
    bool quotedPrintable = false;
    bool base64 = false;
    bool application = false;  // the type begins with "application"
    std::optional<std::string> charset;
    std::optional<std::string> name;
    std::string type;                     // type/subtype in lower case; empty: none given
    std::optional<std::string> filename;  // Content-Disposition's filename parameter
    bool flowed = false;                  // format=flowed
    bool delsp = false;                   // and delsp=yes
};

// A structured MIME header value: the value before the first ";" (blanks trimmed) and the
// parameters, names in lower case, in the order first seen.
struct MimeField {
    std::string value;
    PairList params;
};
// Parameters of one header are bounded: sections beyond this number are dropped.
inline constexpr size_t kMimeParamSectionsMax = 64;

[[nodiscard]] MimeField parse_mime_field(std::string_view text);
// The value of a parameter (name in lower case), if given.
[[nodiscard]] std::optional<std::string> mime_field_param(const MimeField& field,
                                                          std::string_view name);

[[nodiscard]] MimeInfo read_mime_info(const StringList& headers);
// The value of the first parameter (fields after the first) that begins with key, ignoring
// case: the rest of it with one leading and one trailing double quote removed.
[[nodiscard]] std::optional<std::string> mime_parameter(const std::vector<std::string>& fields,
                                                        std::string_view key);

// "Latin-1" when the charset is iso-8859-1 (ignoring case), "IBMPC" otherwise.
[[nodiscard]] std::string_view mime_charset_name(const MimeInfo& info);

}  // namespace kestra
