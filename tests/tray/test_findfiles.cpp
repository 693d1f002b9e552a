// File search: a folder's own hits before those of its sub-folders, attribute
// masks, hidden folders and directory symlinks never entered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Exception.h"
#include "tests/support/TestServer.h"
#include "tray/FindFiles.h"

namespace fs = std::filesystem;
using namespace brenwick;

namespace {

// Makes the parent folders, then writes one byte by default, hence Size 1 below.
void Touch(const std::string& path, const std::string& text = "x") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// Paths relative to root: substr drops root and the "/" after it, so root "/tmp/a" and
// "/tmp/a/x/mysqld" give "x/mysqld".
std::vector<std::string> Hits(TFindFiles& ff, const std::string& root) {
    std::vector<std::string> r;
    for (int i = 0; i < ff.FileNames().Count(); ++i) r.push_back(ff.FileNames()[i].substr(root.size() + 1));
    return r;
}

// By default the search starts at "/" for every name with mask 33; hidden and directory add 2 and
// 16, and clearing one takes away only its own bit.
TEST(FindFiles, DefaultsAndAttributeMask) {
    TFindFiles ff;
    EXPECT_EQ(ff.SearchDir(), "/");
    EXPECT_EQ(ff.FileMask(), "*.*");
    EXPECT_EQ(ff.AttributeMask(), 33);
    ff.SetfsHidden(true);
    ff.SetfsDirectory(true);
    EXPECT_EQ(ff.AttributeMask(), 33 | 2 | 16);
    ff.SetfsHidden(false);
    EXPECT_EQ(ff.AttributeMask(), 33 | 16);
}

// Files are created deepest first, so the expected order cannot simply follow the order of
// creation.
TEST(FindFiles, FolderFilesBeforeSubfoldersDepthFirst) {
    kvtest::TempDir t;
    const std::string r = t.Path();
    Touch(r + "/x/y/mysqld");
    Touch(r + "/x/mysqld");
    Touch(r + "/mysqld");
    Touch(r + "/z/mysqld");
    Touch(r + "/x/other");
    Touch(r + "/.hidden/mysqld");         // hidden folder: never entered
    Touch(r + "/.mysqld");                // hidden file: no match for the name anyway
    kvtest::TempDir outside;
    Touch(outside.File("mysqld"));
    fs::create_directory_symlink(outside.Path(), r + "/x/link");  // never entered
    TFindFiles ff;
    ff.SetSearchDir(r);
    ff.SetFileMask("mysqld");
    ff.Execute();
    const auto hits = Hits(ff, r);
    // Four hits: the root's, x's, x/y's and z's; the hidden folder and the linked folder add none.
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0], "mysqld");
    // x's own file, then x/y's, kept together; z before or after that subtree.
    const auto x = std::find(hits.begin(), hits.end(), "x/mysqld");
    ASSERT_NE(x, hits.end());
    ASSERT_NE(x + 1, hits.end());
    EXPECT_EQ(*(x + 1), "x/y/mysqld");
    EXPECT_NE(std::find(hits.begin(), hits.end(), "z/mysqld"), hits.end());
    // HitCount, FileNames and FoundFiles all count the same hits.
    EXPECT_EQ(ff.HitCount(), ff.FileNames().Count());
    EXPECT_EQ(ff.FoundFiles().Count(), ff.FileNames().Count());

    const TFoundFile* top = ff.FoundFiles()[0];
    EXPECT_EQ(top->Name, "mysqld");
    EXPECT_EQ(top->FullName, r + "/mysqld");
    EXPECT_EQ(top->Size, 1);
    EXPECT_TRUE(top->Archive);
    EXPECT_FALSE(top->Directory);
    EXPECT_TRUE(top->LastWriteDate.isValid());
    EXPECT_TRUE(top->ShortName.empty());

    // A second run starts afresh.
    ff.Execute();
    // A second Execute gives the same four hits, not eight, so results are cleared before each
    // run.
    EXPECT_EQ(Hits(ff, r), hits);
    EXPECT_EQ(ff.FoundFiles().Count(), 4);
}

// One entry of each kind matching "*.txt": plain, read-only, dot-named, a folder, a dangling
// symlink and a socket; the four cases show which kinds each flag lets in.
TEST(FindFiles, MasksDecideWhichEntriesAreHits) {
    kvtest::TempDir t;
    const std::string r = t.Path();
    Touch(r + "/plain.txt");
    Touch(r + "/ro.txt");
    fs::permissions(r + "/ro.txt", fs::perms::owner_read);
    Touch(r + "/.dot.txt");
    fs::create_directory(r + "/dir.txt");
    fs::create_symlink(r + "/nowhere", r + "/dangling.txt");
    {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string p = r + "/sock.txt";
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
        // Binding creates the socket file, which stays after the descriptor is closed.
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(s);
    }
    struct Case {
        bool hidden, sys, dir;
        std::vector<std::string> expected;  // sorted
    };
    // The dangling link is a hit in no case; the socket only with system files, the folder only
    // with directories.
    const std::vector<Case> cases = {
        {false, false, false, {"plain.txt", "ro.txt"}},
        {true, false, false, {".dot.txt", "plain.txt", "ro.txt"}},
        {false, true, false, {"plain.txt", "ro.txt", "sock.txt"}},
        {false, false, true, {"dir.txt", "plain.txt", "ro.txt"}},
    };
    for (const Case& c : cases) {
        TFindFiles ff;
        ff.SetSearchDir(r + "/");  // a trailing "/" is not doubled
        ff.SetFileMask("*.txt");
        ff.SetfsHidden(c.hidden);
        ff.SetfsSysFiles(c.sys);
        ff.SetfsDirectory(c.dir);
        ff.Execute();
        auto hits = Hits(ff, r);
        std::sort(hits.begin(), hits.end());
        EXPECT_EQ(hits, c.expected) << "hidden " << c.hidden << " sys " << c.sys << " dir " << c.dir;
        // Each found entry's flags follow the file itself, whichever mask let it in.
        for (int i = 0; i < ff.FoundFiles().Count(); ++i) {
            const TFoundFile* f = ff.FoundFiles()[i];
            EXPECT_EQ(f->ROnly, f->Name == "ro.txt") << f->Name;
            EXPECT_EQ(f->Directory, f->Name == "dir.txt") << f->Name;
            EXPECT_EQ(f->Hidden, f->Name == ".dot.txt") << f->Name;
        }
    }
    // "*.*" takes every name, also one without a dot.
    Touch(r + "/sub/README");
    // Only the folder is set; the file mask stays the default "*.*".
    TFindFiles all;
    all.SetSearchDir(r);
    all.Execute();
    auto hits = Hits(all, r);
    EXPECT_NE(std::find(hits.begin(), hits.end(), "sub/README"), hits.end());
}

// A missing folder raises nothing and leaves zero hits.
TEST(FindFiles, MissingFolderGivesNoHits) {
    TFindFiles ff;
    ff.SetSearchDir("/nonexistent/folder");
    ff.Execute();
    EXPECT_EQ(ff.HitCount(), 0);
}

// Assign replaces b's single item with copies of a's three in order; clearing a then leaves b
// intact, and an index past the end throws EListError.
TEST(FoundFileList, AssignCopiesEveryItemInOrder) {
    TFoundFileList a, b;
    for (const char* n : {"one", "two", "three"}) {
        auto f = std::make_unique<TFoundFile>();
        f->Name = n;
        f->Size = 7;
        a.Add(std::move(f));
    }
    b.Add(std::make_unique<TFoundFile>());
    b.Assign(a);
    ASSERT_EQ(b.Count(), 3);
    EXPECT_EQ(b[2]->Name, "three");
    EXPECT_NE(b[0], a[0]);  // copies, not shared items
    a.Clear();
    EXPECT_EQ(b[1]->Name, "two");
    EXPECT_THROW(b.Items(3), EListError);
}

}  // namespace
