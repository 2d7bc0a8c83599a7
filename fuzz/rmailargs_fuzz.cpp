// SPDX-License-Identifier: GPL-2.0-or-later
// rmailargs_fuzz: the words a mail system gives "kestra rmail" and the sendmail command line
// that scan builds from a sender and recipients.
//
// Input: NUL-separated words. Asserts that every sender and recipient rmail_arguments accepts
// is a valid envelope address (no control byte or blank, no leading "-"), that a refusal
// carries an exit code and no address, and that a sendmail command built from the accepted
// words keeps each address one single-quoted shell word after the command text. Build with
// clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/fuzz/rmailargs_fuzz fuzz/corpus/rmailargs
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/direct.h"
#include "support/platform.h"
#include "uucp/mtaout.h"

using namespace kestra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }
    RmailArguments a = rmail_arguments(words);
    if (a.code != kExOk) {
        if (a.error.empty() || a.sender || !a.recipients.empty()) std::abort();
        return 0;
    }
    if (a.recipients.empty()) std::abort();
    if (a.sender && !direct_address_ok(*a.sender)) std::abort();
    for (const std::string& r : a.recipients)
        if (!direct_address_ok(r)) std::abort();

    std::string why;
    const std::string text = "sendmail -oi -f %s";
    std::optional<std::string> command =
        mta_sendmail_command(text, a.sender.value_or("MAILER-DAEMON"), a.recipients, &why);
    if (!command) std::abort();
    std::string want = "sendmail -oi -f " + shell_quote(a.sender.value_or("MAILER-DAEMON"));
    for (const std::string& r : a.recipients) want += " " + shell_quote(r);
    if (*command != want) std::abort();
    return 0;
}
