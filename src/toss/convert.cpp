// convert: the converters of `toss` (see convert.h).
#include "toss/convert.h"

#include "driver/gateway.h"
#include "toss/rfcmsg.h"

namespace kestra {

namespace {

bool completed(MessageEnd end) {
    return end == MessageEnd::Stop || end == MessageEnd::End;
}

}  // namespace

MessageEnd convert_mail(JobStream& in, std::string& line, const std::string& recipients,
                        bool dotMode) {
    (void)recipients;
    RfcMessage msg;
    MessageEnd end = read_rfc_message(in, line, std::nullopt, msg, dotMode);
    if (completed(end)) ++counters.mailReceived;
    return end;
}

}  // namespace kestra
