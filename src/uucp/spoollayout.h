// SPDX-License-Identifier: GPL-2.0-or-later
// spoollayout: where the files of a UUCP neighbour lie in the local spool.
//
// DESCRIPTION
//   The spool is shared with the UUCP transport, and the transport decides its layout. Two
//   layouts are known: true names (UUCPTruenames: every file under its canonical name directly
//   in the neighbour's directory, "SITE/C.siteA1234") and mapped names (the canonical name
//   encoded by importpath into "SITE/C/<encoded>", with the subdirectories C, D, X and XQT).
//   Taylor UUCP, the UUCP of Linux systems, keeps a third: "SITE/C./" holds command files,
//   "SITE/D./" data files, "SITE/X./" the execute files received from the neighbour; its
//   command files carry the grade right after "C." and name spool files to send with the
//   option "C" (the file is in the spool).
//   SpoolLayout is the one place that knows the difference: the job writer asks it for the
//   local path of a canonical name and for the subdirectories to make, the sequence recovery
//   for the command files in the spool, the spool walk for the execute files. spool_layout()
//   gives the layout the settings choose. A further layout is one more subclass.
//
// DIAGNOSTICS
//   Nothing here logs. The mapping's own messages (importpath, exportpath) go to standard
//   error; results tell the caller what could not be made.
//
// SECURITY
//   The site name is the configured neighbour (one path component). Canonical names given to
//   local_path are built by the gateway itself; names read back from the spool directory are
//   returned as they are for the caller to check. data_path takes the F line of an execute
//   file, which is outside input: with true names and Taylor's layout only a plain name is
//   taken (Taylor: a "D." name), so no execute file reaches a file outside the site's spool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestra {

// A command file found in a neighbour's spool: its local name and its canonical name.
struct SpoolCommandFile {
    std::string local;      // the directory entry (path for mapped names)
    std::string canonical;  // "C.siteG1234"
    bool decoded = false;   // the canonical name was mapped back from the local one
};

class SpoolLayout {
  public:
    virtual ~SpoolLayout() = default;
    // The neighbour's directory: SpoolDir + site + "/".
    [[nodiscard]] std::string site_dir(std::string_view site) const;
    // The local path of a canonical spool name ("D.siteA0001") of the neighbour.
    [[nodiscard]] virtual std::string local_path(std::string_view site,
                                                 std::string_view canonical) const = 0;
    // Makes the subdirectories the layout keeps below the site directory; false when one of
    // them cannot be made.
    [[nodiscard]] virtual bool make_dirs(std::string_view site) const = 0;
    // The command files the sequence recovery takes into account: with true names every
    // "C.*" file, with mapped names the newest one mapped back.
    [[nodiscard]] virtual std::vector<SpoolCommandFile> command_files(
        std::string_view site) const = 0;
    // The directory and the mask under which the neighbour's execute files lie.
    [[nodiscard]] virtual std::string execute_dir(std::string_view site) const = 0;
    [[nodiscard]] virtual std::string execute_mask() const = 0;
    // The local path of the data file an execute file of the neighbour names in its F line;
    // none when the layout refuses the name (it would lie outside the site's spool).
    [[nodiscard]] virtual std::optional<std::string> data_path(std::string_view site,
                                                               std::string_view dataName) const = 0;
    // The options field of the send lines of a command file ("-": the file named, "-C": the
    // file is in the spool).
    [[nodiscard]] virtual std::string send_options() const { return "-"; }
};

// The layout the settings choose (UUCPSpoolLayout, UUCPTruenames).
[[nodiscard]] const SpoolLayout& spool_layout();

}  // namespace kestra
