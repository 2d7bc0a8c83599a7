// regex: the pattern language of the configuration (see regex.h).
#include "support/regex.h"

namespace kestra {

struct Regex {
    std::string program;
};

void RegexDeleter::operator()(Regex* r) const { delete r; }

void regexlist_free(RegexList& list) { list.clear(); }

}  // namespace kestra
