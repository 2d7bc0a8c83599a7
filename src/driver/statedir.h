// SPDX-License-Identifier: GPL-2.0-or-later
// statedir: the directory where a run keeps what it leaves for the next one.
//
// DESCRIPTION
//   A run keeps small files of its own: the MSGID reservation "kestra.msgid", the unpacking
//   area "kestra.unarc" of arcmail bundles, the temporary batch files handed to BatchMail and
//   BatchNews, and, unless the configuration names them elsewhere, the active file "active" and
//   the decoded attachments ("attach/"). They all lie in one directory, StateDir.
//   state_dir_settle fills the settings that depend on it once the configuration is read:
//   StateDir unset becomes the directory of the configuration file, made absolute (never the
//   working directory, which for a scheduler is any directory at all); ActiveFile unset becomes
//   StateDir "active"; AttachDir unset (no keyword and no TMP) becomes StateDir "attach/".
//   state_dir_adopt takes over, once, what earlier versions kept in the working directory: the
//   MSGID reservation (the higher of the old and the new one stays, so no serial repeats), the
//   packets left in the old unpacking area, and the old default active file when ActiveFile is
//   the default and the state directory has none yet.
//
// DIAGNOSTICS
//   Every file taken over is logged at level 3. One that cannot be moved is logged at level 5
//   through log_notify and stays where it is, for the next run to try again.
//
// SECURITY
//   The paths are the sysop's (configuration) and the process's (working directory). An old
//   MSGID reservation is read as 8 hexadecimal digits, nothing more; files are moved by rename,
//   or copied, synced and renamed into place before the old one is removed.
#pragma once

#include <string>

namespace kestra {

inline constexpr const char* kActiveDefaultName = "active";
inline constexpr const char* kAttachDefaultName = "attach/";

struct StateDefaults {
    bool activeFile = false;  // ActiveFile was unset and now lies in StateDir
};

// cfg.configPath must be set; workingDir is the absolute working directory ("" when unknown).
[[nodiscard]] StateDefaults state_dir_settle(const std::string& workingDir);

// StateDir must exist. workingDir as above; nothing is done when it is StateDir itself.
void state_dir_adopt(const std::string& workingDir, const StateDefaults& defaults);

}  // namespace kestra
