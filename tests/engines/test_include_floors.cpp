// The floors of the source tree: a folder includes only its own headers and those of the
// folders below it, so the engines never reach a widget and the ground stays the ground;
// and every source file has a name of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "tests/support/TestServer.h"

namespace fs = std::filesystem;

namespace {

using Folders = std::set<std::string>;

// Every engine folder, the set that the GUI folders may include in full.
const Folders kEngines = {"platform", "client", "model", "report", "export", "import"};

Folders With(Folders base, const Folders& more) {
    base.insert(more.begin(), more.end());
    return base;
}

// What each folder may include besides itself.
const std::map<std::string, Folders>& Floors() {
    static const std::map<std::string, Folders> floors = [] {
        std::map<std::string, Folders> f;
        f["platform"] = {};
        f["client"] = {"platform"};
        f["model"] = {"platform", "client"};
        f["report"] = {"platform", "client", "model"};
        f["export"] = {"platform", "client", "model"};
        f["import"] = {"platform", "client", "model", "export"};
        f["widgets"] = {"platform"};
        // Each GUI folder may include every engine folder and the GUI floors below it.
        f["export/gui"] = With(kEngines, {"widgets"});
        f["import/gui"] = With(kEngines, {"widgets", "export/gui"});
        f["windows"] = With(kEngines, {"widgets", "export/gui", "import/gui"});
        f["shell"] = With(kEngines, {"widgets", "export/gui", "import/gui", "windows"});
        f["tray"] = {"platform"};
        return f;
    }();
    return floors;
}

// "export/gui/ExportSetupDialog.h" -> "export/gui"; "model/AdmTable.h" -> "model".
std::string FolderOf(const std::string& path) {
    // The GUI subfolders are floors of their own, so they are tested before the first path segment
    // is taken; the string built here drops the trailing slash, so "import/gui/X.h" gives
    // "import/gui" and "import/Reader.h" gives "import".
    for (const char* gui : {"export/gui/", "import/gui/"})
        if (path.rfind(gui, 0) == 0) return std::string(gui, std::string(gui).size() - 1);
    return path.substr(0, path.find('/'));
}

}  // namespace

TEST(IncludeFloors, EveryFolderIncludesOnlyItselfAndTheFloorsBelow) {
    const fs::path root = kvtest::SourceDir();
    // Only quoted includes are captured; angle-bracket includes never match.
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    int files = 0;
    for (const auto& [folder, allowed] : Floors()) {
        ASSERT_TRUE(fs::is_directory(root / folder)) << folder;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".h" && ext != ".cpp" && ext != ".c") continue;
            const std::string rel = fs::relative(entry.path(), root).generic_string();
            // Scanning export also visits export/gui, whose files are checked under their own
            // floor, so each file is checked once.
            if (FolderOf(rel) != folder) continue;  // export/gui under export
            ++files;
            std::ifstream in(entry.path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n) {
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                const std::string target = m[1];
                if (target.find('/') == std::string::npos) continue;  // a neighbour or a library
                const std::string to = FolderOf(target);
                // Paths whose folder has no floor, such as the tests' own headers, are not
                // checked.
                if (!Floors().count(to)) continue;  // not one of our folders
                EXPECT_TRUE(to == folder || allowed.count(to))
                    << rel << ":" << n << " includes " << target << " from a higher floor";
            }
        }
    }
    // A wrong source folder would find no files and pass, so a minimum count is required.
    EXPECT_GT(files, 300);
}

TEST(IncludeFloors, NoTwoSourceFilesShareAName) {
    const fs::path root = kvtest::SourceDir();
    std::map<std::string, std::string> seen;
    Folders top = {"app", "tests", "bench"};
    // The top-level folders come from the floor keys, so export/gui adds export again and the set
    // keeps one.
    for (const auto& [folder, allowed] : Floors()) top.insert(folder.substr(0, folder.find('/')));
    for (const std::string& folder : top) {
        for (auto it = fs::recursive_directory_iterator(root / folder); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            // disable_recursion_pending stops the iterator from descending into that build folder.
            if (it->is_directory() && name.rfind("build", 0) == 0) {  // a build folder of a benchmark
                it.disable_recursion_pending();
                continue;
            }
            const std::string ext = it->path().extension().string();
            if (ext != ".h" && ext != ".cpp" && ext != ".c") continue;
            const std::string rel = fs::relative(it->path(), root).generic_string();
            // emplace fails for a name already seen, and where then points at the first file with
            // it.
            const auto [where, fresh] = seen.emplace(name, rel);
            EXPECT_TRUE(fresh) << rel << " and " << where->second << " share a name";
        }
    }
    // A minimum count, so that an empty scan cannot pass.
    EXPECT_GT(seen.size(), 400u);
}
