// killfile: the one place where a processed input file is removed.
//
// DESCRIPTION
//   kill_file logs "Kill %s" and deletes the file only when option -k (killFiles) is set;
//   without -k every input stays and the next run processes it again. A leaf module: the spool
//   walk and the outbound walk include it without pulling in the rest of the driver.
//
// DIAGNOSTICS
//   A failed deletion is logged through log_notify at level 4 with the error number and text;
//   the result is 0 (deleted, or -k off) or that error number.
//
// SECURITY
//   The path is built by the caller from a directory listing; nothing here interprets it.
#pragma once

#include <string>

namespace kestra {

int kill_file(const std::string& path);

}  // namespace kestra
