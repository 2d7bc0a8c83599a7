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

MessageEnd convert_article(JobStream& in, std::string& line) {
    RfcMessage msg;
    MessageEnd end = read_rfc_message(in, line, "#! rnews ", msg, false);
    if (completed(end)) ++counters.newsReceived;
    return end;
}

}  // namespace kestra
