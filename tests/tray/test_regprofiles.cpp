// Brenwick's settings profile over the registry store: key path, stored forms of
// Booleans and integers, defaults, sections.
#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "tests/support/TestServer.h"
#include "tray/RegProfiles.h"

using namespace brenwick;

namespace {

// Each test gets a fresh config home; the registry folder is set inside it before any store is
// opened, and the program name gives the key path Software\brenwick\1.0\.
struct Profiles : ::testing::Test {
    kvtest::TempXdg xdg;
    TRegProfiles rp;
    Profiles() {
        TRegistry::SetRegistryDir(QString::fromStdString(xdg.ConfigHome() + "/registry"));
        rp.SetProgramName("brenwick");
    }
    ~Profiles() override { TRegistry::SetRegistryDir({}); }
    // Opens the section key straight through TRegistry, with true as the second argument, so tests
    // can write or inspect raw values beside the profile layer.
    TRegistry Options(TRegRootKey root = TRegRootKey::HKEY_CURRENT_USER) {
        TRegistry reg(root);
        EXPECT_TRUE(reg.OpenKey("\\Software\\brenwick\\1.0\\Options", true));
        return reg;
    }
};

TEST(ProfileKey, PathFollowsCompanyAndProgramName) {
    TRegProfiles rp;
    // With no program name set the path is empty; a company name goes before the program name, and
    // clearing the program name leaves company and version.
    EXPECT_EQ(rp.KeyPath(), "");
    rp.SetProgramName("brenwick");
    EXPECT_EQ(rp.KeyPath(), "Software\\brenwick\\1.0\\");
    rp.SetCompanyName("ostrel");
    EXPECT_EQ(rp.KeyPath(), "Software\\ostrel\\brenwick\\1.0\\");
    rp.SetProgramName("");
    EXPECT_EQ(rp.KeyPath(), "Software\\ostrel\\1.0\\");

    // The settings name is the file name without its folder, cut at the first dot: "/opt/a.b.c"
    // gives "a", and "/x/.y" gives nothing before its dot.
    struct { const char* file; const char* name; } cases[] = {
        {"/usr/bin/brenwick", "brenwick"}, {"brenwick.exe", "brenwick"}, {"/opt/a.b.c", "a"}, {"/x/.y", ""}};
    for (const auto& c : cases) EXPECT_EQ(ProgramSettingsName(c.file), c.name) << c.file;
}

TEST_F(Profiles, BooleansAreStoredAsTextAndReadThroughIntegers) {
    rp.WriteBool("Options", "AutoRun", true);
    rp.WriteBool("Options", "AutoStart", false);
    EXPECT_TRUE(rp.ReadBool("Options", "AutoRun", false));
    EXPECT_FALSE(rp.ReadBool("Options", "AutoStart", true));

    // What lies in the store, read by the sqlite3 tool: REG_SZ "1".
    std::string out;
    ASSERT_EQ(kvtest::Run("sqlite3 '" + xdg.ConfigHome() +
                              "/registry/HKEY_CURRENT_USER.db' \"select type, data from vals where name='AutoRun'\"",
                          &out), 0) << out;
    // sqlite3 joins the two selected columns with a bar, so the row reads type, bar, data.
    EXPECT_EQ(out, "1|1\n");

    TRegistry reg = Options();
    reg.WriteInteger("ByHand", 1);
    reg.WriteString("Yes", "yes");
    // A value written as an integer by hand reads as true; "yes" is no integer, so ReadBool gives
    // back whichever default it is passed.
    EXPECT_TRUE(rp.ReadBool("Options", "ByHand", false));
    EXPECT_TRUE(rp.ReadBool("Options", "Yes", true));
    EXPECT_FALSE(rp.ReadBool("Options", "Yes", false));
}

TEST_F(Profiles, IntegersKeepTheFormTheyHave) {
    rp.WriteInteger("Options", "Frequence", 20);
    TRegistry reg = Options();
    EXPECT_EQ(reg.GetDataType("Frequence"), TRegDataType::rdInteger);
    EXPECT_EQ(rp.ReadInteger("Options", "Frequence", 10), 20);

    reg.WriteString("Server", "3");
    // A numeric string reads as its number, and writing an integer over it keeps the string type,
    // storing the text "-1".
    EXPECT_EQ(rp.ReadInteger("Options", "Server", -1), 3);
    rp.WriteInteger("Options", "Server", -1);
    EXPECT_EQ(reg.GetDataType("Server"), TRegDataType::rdString);
    EXPECT_EQ(reg.ReadString("Server"), "-1");

    reg.WriteString("Bad", "12abc");
    reg.WriteBinaryData("Blob", QByteArray("\x01\x02", 2));
    // Text with trailing letters and binary data both fall back to the default 7.
    EXPECT_EQ(rp.ReadInteger("Options", "Bad", 7), 7);
    EXPECT_EQ(rp.ReadInteger("Options", "Blob", 7), 7);
    EXPECT_EQ(rp.ReadString("Options", "Frequence", "dflt"), "dflt");  // a number is no string
}

TEST_F(Profiles, MissingDataGivesDefaultsAndSectionsNeedValues) {
    EXPECT_FALSE(rp.HasSection("Options"));
    EXPECT_EQ(rp.ReadInteger("Options", "Server", -1), -1);
    EXPECT_EQ(rp.ReadString("Nowhere", "BaseDir", "none"), "none");
    EXPECT_FALSE(rp.ReadBool("Options", "AutoRun", false));
    // Reads create the key path, not the section.
    TRegistry reg;
    EXPECT_TRUE(reg.KeyExists("\\Software\\brenwick\\1.0"));
    EXPECT_FALSE(reg.KeyExists("\\Software\\brenwick\\1.0\\Options"));

    reg.CreateKey("\\Software\\brenwick\\1.0\\Empty");
    // A key with no values is not a section; one written value makes Options count.
    EXPECT_FALSE(rp.HasSection("Empty"));
    rp.WriteString("Options", "BaseDir", "/usr/sbin");
    EXPECT_TRUE(rp.HasSection("Options"));
    EXPECT_EQ(rp.ReadString("Options", "BaseDir", ""), "/usr/sbin");
}

TEST_F(Profiles, BaseKeyChoosesTheRoot) {
    rp.SetBaseKey(TBaseKey::rbkHKEY_LOCAL_MACHINE);
    rp.WriteInteger("Options", "Frequence", 30);
    // The local-machine base key sends the write to that root's store only; back on the current
    // user, the read finds nothing and gives the default 10.
    EXPECT_EQ(Options(TRegRootKey::HKEY_LOCAL_MACHINE).ReadInteger("Frequence"), 30);
    EXPECT_FALSE(Options().ValueExists("Frequence"));
    rp.SetBaseKey(TBaseKey::rbkHKEY_CURRENT_USER);
    EXPECT_EQ(rp.ReadInteger("Options", "Frequence", 10), 10);
}

}  // namespace
