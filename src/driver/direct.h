// SPDX-License-Identifier: GPL-2.0-or-later
// direct: deliveries on standard input -- `kestra rmail`, `kestra rsmtp` and `kestra rnews`,
// as a mail system's pipe transport or a news server's batcher runs them beside the gateway.
//
// DESCRIPTION
//   direct_run reads one delivery from the stream it is given and gates it at once with the
//   converters of `toss`: rmail one mail for the recipients on the command line (with or
//   without a leading "From " line; the envelope sender from -f, else that line, else the
//   Return-Path header), rsmtp a batched-SMTP stream of many mails, rnews a news batch in
//   any form the spool walk reads ("#! rnews", cunbatch, gunbatch, bunbatch). Everything
//   written is synced to the disk before the result says done, so the caller may forget the
//   delivery. rmail_arguments reads the words after "rmail" (no I/O).
//
// DIAGNOSTICS
//   The result is a sysexits code, which mail systems understand: 0 done; 64 (EX_USAGE) bad
//   arguments; 65 (EX_DATAERR) input that is no mail or news batch, or a refused address;
//   67 (EX_NOUSER) a recipient nobody in the user table takes while no postmaster is
//   configured; 75 (EX_TEMPFAIL) output that could not be written or synced, a read error or
//   a stop signal, so the caller tries again later. The reason of a failure goes to standard
//   error (a mail system puts it into its bounce or log) and into the log.
//
// SECURITY
//   The input and the arguments come from the mail or news system, that is from outside. The
//   sender and recipients must be single words of printable characters without a leading
//   "-", at most kDirectAddressMax bytes; anything else is refused before it is used. A news
//   batch is copied to a temporary file in StateDir first; its first line only selects an
//   unpacker and never reaches a command.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestra {

// sysexits.h
inline constexpr int kExOk = 0;
inline constexpr int kExUsage = 64;
inline constexpr int kExDataErr = 65;
inline constexpr int kExNoUser = 67;
inline constexpr int kExTempFail = 75;
inline constexpr int kExConfig = 78;

// The longest envelope address taken (the limit of an SMTP path).
inline constexpr size_t kDirectAddressMax = 256;

enum class DirectKind { Rmail, Rsmtp, Rnews };

// The kind a command word names (rmail, rsmtp, rnews in any letter case).
[[nodiscard]] std::optional<DirectKind> direct_kind(std::string_view word);

// The words after "rmail": [-f SENDER | -fSENDER] [--] RECIPIENT... An empty sender or "<>"
// (a bounce) is MAILER-DAEMON. error is set (and the rest unset) when the words are refused.
struct RmailArguments {
    std::optional<std::string> sender;
    std::vector<std::string> recipients;
    std::string error;
    int code = kExOk;  // the exit code of the refusal
};
[[nodiscard]] RmailArguments rmail_arguments(const std::vector<std::string>& words);

// True when the text may stand as an envelope address: 1 to kDirectAddressMax bytes, no
// byte below 0x21 or 0x7F, and no leading "-" (it could pass as an option of a command).
[[nodiscard]] bool direct_address_ok(std::string_view address);

// Carries out the delivery on in. args: the words after the command word.
[[nodiscard]] int direct_run(DirectKind kind, const std::vector<std::string>& args, std::FILE* in);

}  // namespace kestra
