// SPDX-License-Identifier: GPL-2.0-or-later
// spoollayout: the mapped-name, true-name and Taylor spool layouts (see spoollayout.h).
#include "uucp/spoollayout.h"

#include "driver/gateway.h"
#include "support/fsutil.h"
#include "support/platform.h"
#include "uucp/spoolnames.h"
#include "uucp/spoolwalk.h"

namespace kestra {

// SpoolDir is joined to the site without a separator, so the setting has to end with one. The
// result ends with "/" and callers append names or subdirectories directly.
std::string SpoolLayout::site_dir(std::string_view site) const {
    std::string dir = cfg.SpoolDir;
    dir += site;
    dir += '/';
    return dir;
}

namespace {

// A spool name as it may stand in the F line of an execute file: one plain name in the site's
// spool, no separator of any kind and no "." or "..".
bool plain_spool_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Both separators are refused whatever the platform. A NUL is refused because a C file call
    // would end the path there and open another name than the one checked.
    return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Local and canonical names are the same here, so nothing is encoded and no subdirectory is used.
class TrueNameLayout final : public SpoolLayout {
  public:
    std::string local_path(std::string_view site, std::string_view canonical) const override {
        return site_dir(site) + std::string(canonical);
    }
    // The files lie directly in the site directory, so there is nothing below it to make.
    bool make_dirs(std::string_view) const override { return true; }
    std::vector<SpoolCommandFile> command_files(std::string_view site) const override {
        std::vector<SpoolCommandFile> found;
        // The order does not matter, since init_spool_sequence compares all the entries and keeps
        // the highest.
        for (const DirEntry& e : platform_list_dir(site_dir(site), "C.*", ListOrder::None)) {
            if (e.isDir) continue;
            // The local name is the bare entry name here, while the other two layouts give a path.
            found.push_back(SpoolCommandFile{e.name, e.name, false});
        }
        return found;
    }
    std::string execute_dir(std::string_view site) const override { return site_dir(site); }
    std::string execute_mask() const override { return "X.*"; }
    std::optional<std::string> data_path(std::string_view site,
                                         std::string_view dataName) const override {
        if (!plain_spool_name(dataName)) return std::nullopt;
        return site_dir(site) + std::string(dataName);
    }
};

class MappedNameLayout final : public SpoolLayout {
  public:
    std::string local_path(std::string_view site, std::string_view canonical) const override {
        // importpath's result already begins with the site's directory, so it is joined to
        // SpoolDir and not to site_dir, which would name the site twice.
        return cfg.SpoolDir + importpath(canonical, site);
    }
    bool make_dirs(std::string_view site) const override {
        bool ok = true;
        // A failure does not end the loop: the remaining directories are still tried, and the
        // result tells that one is lacking.
        for (const char* sub : {"D", "X", "C", "XQT"})
            if (make_dir_path(site_dir(site) + sub) != 0) ok = false;
        return ok;
    }
    std::vector<SpoolCommandFile> command_files(std::string_view site) const override {
        std::string dir = site_dir(site) + "C/";
        // Only one file is mapped back, so the recovered sequence rests on the file times and not
        // on a comparison of all names.
        std::vector<DirEntry> entries = platform_list_dir(dir, "*", ListOrder::MtimeAscending);
        // Plain files before directories, newest first.
        const DirEntry* newest = nullptr;
        // The list runs from oldest to newest, so the last plain file seen is the newest. The
        // pointer refers into entries, which must stay unchanged while it is used.
        for (const DirEntry& e : entries)
            if (!e.isDir) newest = &e;
        if (!newest) return {};
        std::string local = dir + newest->name;
        std::string canonical = exportpath(local, site);
        // Only the part after the last separator of either kind is kept, because
        // spool_sequence_part counts its offset from the "C." at the start of the name.
        size_t cut = canonical.find_last_of("/\\");
        if (cut != std::string::npos) canonical.erase(0, cut + 1);
        return {SpoolCommandFile{local, canonical, true}};
    }
    std::string execute_dir(std::string_view site) const override { return site_dir(site) + "X/"; }
    std::string execute_mask() const override { return "*"; }
    // The name mapped for the site, its 8.3 form, the name mapped for this node, its 8.3 form:
    // the first that exists, else the last.
    std::optional<std::string> data_path(std::string_view site,
                                         std::string_view dataName) const override {
        std::string mapped = importpath(dataName, site);
        // The 8.3 forms are tried because a spool without long file names holds shortened names.
        // The last candidate is returned without a check that it exists, so a caller can get the
        // path of a file that is not there.
        if (!platform_is_file(cfg.SpoolDir + mapped)) {
            std::string shortName = spool_short_component(mapped);
            if (platform_is_file(cfg.SpoolDir + shortName)) {
                mapped = shortName;
            } else {
                mapped = importpath(dataName, cfg.Nodename);
                if (!platform_is_file(cfg.SpoolDir + mapped))
                    mapped = spool_short_component(mapped);
            }
        }
        return cfg.SpoolDir + mapped;
    }
};

// Taylor UUCP: "C./C.<grade><site><seq>" for the canonical "C.<site><grade><seq>" (its
// command files begin with the grade), "D./D.*" and "X./X.*" under their own names.
class TaylorLayout final : public SpoolLayout {
  public:
    std::string local_path(std::string_view site, std::string_view canonical) const override {
        std::string dir = site_dir(site);
        // A name without a type letter and dot belongs to no subdirectory and goes directly into
        // the site directory.
        if (canonical.size() < 2 || canonical[1] != '.') return dir + std::string(canonical);
        const char type = canonical[0];
        // The length test guarantees that a grade character follows the site name, so the index
        // and the substr below stay in range.
        if (type == 'C' && canonical.size() > site.size() + 2 &&
            canonical.substr(2, site.size()) == site) {
            // The grade moves in front of the site: for the site "site", "C.siteA1234" becomes
            // "C./C.Asite1234". command_files turns this round again, so the two must change
            // together.
            std::string name = "C.";
            name += canonical[2 + site.size()];
            name += site;
            name += canonical.substr(3 + site.size());
            return dir + "C./" + name;
        }
        // Other names keep their form below the directory of their type: "D.siteA0001" becomes
        // "D./D.siteA0001". A "C." name that does not carry this site also ends here.
        return dir + type + "./" + std::string(canonical);
    }
    bool make_dirs(std::string_view site) const override {
        bool ok = true;
        // As with mapped names, each directory is tried even when an earlier one failed.
        for (const char* sub : {"C.", "D.", "X."})
            if (make_dir_path(site_dir(site) + sub) != 0) ok = false;
        return ok;
    }
    // The gateway's own command files ("C.<grade><site><seq>") under their canonical names;
    // those of other programs (Taylor's uux) do not take part in the gateway's sequence.
    std::vector<SpoolCommandFile> command_files(std::string_view site) const override {
        std::vector<SpoolCommandFile> found;
        const std::string dir = site_dir(site) + "C./";
        for (const DirEntry& e : platform_list_dir(dir, "C.*", ListOrder::None)) {
            const std::string& n = e.name;
            // The name needs "C.", a grade, the site and at least one sequence character. The
            // length is tested first because compare throws when its start lies beyond the end of
            // the name.
            if (e.isDir || n.size() <= site.size() + 3 || n.compare(3, site.size(), site) != 0)
                continue;
            // For the site "site", "C.Asite1234" gives "C.siteA1234", the form whose sequence
            // spool_sequence_part can cut out.
            std::string canonical = "C." + std::string(site) + n[2] + n.substr(3 + site.size());
            found.push_back(SpoolCommandFile{dir + n, canonical, false});
        }
        return found;
    }
    std::string execute_dir(std::string_view site) const override { return site_dir(site) + "X./"; }
    std::string execute_mask() const override { return "X.*"; }
    std::optional<std::string> data_path(std::string_view site,
                                         std::string_view dataName) const override {
        // The length test refuses a bare "D.", which has the prefix but names no file.
        if (!plain_spool_name(dataName) || dataName.size() < 3 || !dataName.starts_with("D."))
            return std::nullopt;
        return site_dir(site) + "D./" + std::string(dataName);
    }
    std::string send_options() const override { return "-C"; }
};

}  // namespace

// The three objects hold no state of their own and live until the program ends, so the reference
// stays valid. The settings are read on each call, so a change of them shows at the next call.
const SpoolLayout& spool_layout() {
    static const TrueNameLayout trueNames;
    static const MappedNameLayout mappedNames;
    static const TaylorLayout taylor;
    // True names win when both settings are on; mapped names are the default when neither is.
    if (cfg.UUCPTruenames) return trueNames;
    if (cfg.UUCPTaylorSpool) return taylor;
    return mappedNames;
}

}  // namespace kestra
