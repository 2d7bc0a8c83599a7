// spoollayout: true-name and mapped-name spool layouts (see spoollayout.h).
#include "uucp/spoollayout.h"

#include "driver/gateway.h"
#include "support/fsutil.h"
#include "support/platform.h"
#include "uucp/spoolnames.h"

namespace kestra {

std::string SpoolLayout::site_dir(std::string_view site) const {
    std::string dir = cfg.SpoolDir;
    dir += site;
    dir += '/';
    return dir;
}

namespace {

class TrueNameLayout final : public SpoolLayout {
  public:
    std::string local_path(std::string_view site, std::string_view canonical) const override {
        return site_dir(site) + std::string(canonical);
    }
    bool make_dirs(std::string_view) const override { return true; }
    std::vector<SpoolCommandFile> command_files(std::string_view site) const override {
        std::vector<SpoolCommandFile> found;
        for (const DirEntry& e : platform_list_dir(site_dir(site), "C.*", ListOrder::None)) {
            if (e.isDir) continue;
            found.push_back(SpoolCommandFile{e.name, e.name, false});
        }
        return found;
    }
    std::string execute_dir(std::string_view site) const override { return site_dir(site); }
    std::string execute_mask() const override { return "X.*"; }
};

class MappedNameLayout final : public SpoolLayout {
  public:
    std::string local_path(std::string_view site, std::string_view canonical) const override {
        return cfg.SpoolDir + importpath(canonical, site);
    }
    bool make_dirs(std::string_view site) const override {
        bool ok = true;
        for (const char* sub : {"D", "X", "C", "XQT"})
            if (make_dir_path(site_dir(site) + sub) != 0) ok = false;
        return ok;
    }
    std::vector<SpoolCommandFile> command_files(std::string_view site) const override {
        std::string dir = site_dir(site) + "C/";
        std::vector<DirEntry> entries = platform_list_dir(dir, "*", ListOrder::MtimeAscending);
        // Plain files before directories, newest first.
        const DirEntry* newest = nullptr;
        for (const DirEntry& e : entries)
            if (!e.isDir) newest = &e;
        if (!newest) return {};
        std::string local = dir + newest->name;
        std::string canonical = exportpath(local, site);
        size_t cut = canonical.find_last_of("/\\");
        if (cut != std::string::npos) canonical.erase(0, cut + 1);
        return {SpoolCommandFile{local, canonical, true}};
    }
    std::string execute_dir(std::string_view site) const override { return site_dir(site) + "X/"; }
    std::string execute_mask() const override { return "*"; }
};

}  // namespace

const SpoolLayout& spool_layout() {
    static const TrueNameLayout trueNames;
    static const MappedNameLayout mappedNames;
    if (cfg.UUCPTruenames) return trueNames;
    return mappedNames;
}

}  // namespace kestra
