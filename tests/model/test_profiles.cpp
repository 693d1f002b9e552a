// Data-transfer profiles: saved and loaded through the settings' start and end, renamed
// and deleted, legacy clear passwords converted once, defaults and bad stored values.
#include <gtest/gtest.h>

#include <QVariant>

#include "platform/UserPrompts.h"
#include "model/ProgramSettings.h"
#include "model/MySQLDumpOptions.h"
#include "platform/Exception.h"
#include "platform/Registry.h"
#include "tests/support/TestServer.h"

namespace {

// Checks how dump profiles in DumpProfiles are kept in the settings store under kProfiles, with
// one subkey per profile name. InitializeSettings loads the stored profiles into DumpProfiles and
// FinalizeSettings writes the list back. Each test therefore seeds or edits values between those
// two calls and then reads the raw stored values through the fixture helpers. The fixture sets a
// cipher key text before every test, and the stored passwords and EncryptPassword both depend on
// that key.
const QString kProfiles = DumpProfilesKey;

class Profiles : public ::testing::Test {
protected:
    // Passwords are enciphered with this key text, so every test starts from the same key;
    // TearDown replaces it so no later test inherits it.
    void SetUp() override { SetCipherKeyText("1234ABCD"); }
    void TearDown() override { SetCipherKeyText(""); }

    // Writes values into the profile key name (strings, or DWORDs for ints).
    static void Seed(const QString& name, const std::vector<std::pair<QString, QVariant>>& values) {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kProfiles + "\\" + name, true));
        for (const auto& [k, v] : values) {
            // QVariant ints are written as integer values and everything else as strings, which
            // lets a test store a number where the loader expects text.
            if (v.typeId() == QMetaType::Int) reg.WriteInteger(k, v.toInt());
            else reg.WriteString(k, v.toString());
        }
    }
    static QStringList ValueNames(const QString& name) {
        TRegistry reg;
        // The sentinel text marks an absent key, so a failed assertion shows it rather than an
        // empty result that would look like an empty value.
        if (!reg.OpenKeyReadOnly(kProfiles + "\\" + name)) return {"<no key>"};
        return reg.GetValueNames();
    }
    static QString Read(const QString& name, const QString& value) {
        TRegistry reg;
        if (!reg.OpenKeyReadOnly(kProfiles + "\\" + name)) return "<no key>";
        return reg.ReadString(value);
    }
    // Gives the subkey names, that is the profile names as stored, and an empty list when the
    // profiles key itself is absent.
    static QStringList StoredProfiles() {
        TRegistry reg;
        if (!reg.OpenKeyReadOnly(kProfiles)) return {};
        return reg.GetKeyNames();
    }

    // Kept as a member so it lives exactly as long as each test.
    kvtest::TempXdg xdg;
};

TEST_F(Profiles, SaveLoadRenameDelete) {
    InitializeSettings();
    // Every field gets a value other than its default, so the round trip shows that each one is
    // written and read back; SourcePwd and SourceDatabase carry non-ASCII text.
    TMySQLDumpOptions* p = DumpProfiles.Add("Nightly copy");
    p->SourceConn = "local";
    p->SourceServer = "db1";
    p->SourcePort = "3307";
    p->SourceUserName = "admin";
    p->SourcePwd = "s\xc3\xa9" "cret";
    p->SourceDatabase = QString::fromUtf8("sh\xc3\xb6p");
    p->SourceSSL = true;
    p->SourceClientKey = "/k.pem";
    p->SourceClientCert = "/c.pem";
    p->SourceCACert = "/ca.pem";
    p->SourceCipher = "AES256-SHA";
    p->SourceCompression = true;
    p->SourceCodepage = 1252;
    p->TargetConn = "remote";
    p->TargetServer = "db2";
    p->TargetPort = "3308";
    p->TargetUserName = "copy";
    p->TargetPwd = "pw2";
    p->TargetDatabase = "shop_copy";
    p->TargetCompression = true;
    p->TargetCodepage = 65001;
    p->SourceTables = "orders,\"order items\"";
    p->DumpFile = "/tmp/nightly.sql";
    p->LogFileName = "/tmp/nightly.log";
    p->SourceOptions = Bit(TMySQLDumpSrcOption::soLockTables);
    p->TargetOptions = DumpTrgBackup;
    DumpProfiles.Add("Spare");
    // An unattached copy made with Assign, so the checks after saving and reloading compare
    // against values taken before FinalizeSettings rather than going through p.
    const TMySQLDumpOptions saved = [&] { TMySQLDumpOptions c; c.Assign(*p); return c; }();
    FinalizeSettings();

    // Passwords are stored as EncryptPassword output and never as typed, so the stored TargetPwd
    // differs from pw2.
    EXPECT_EQ(Read("Nightly copy", "SourcePwd"), QString::fromStdString(EncryptPassword(saved.SourcePwd)));
    EXPECT_EQ(Read("Nightly copy", "TargetPwd"), QString::fromStdString(EncryptPassword("pw2")));
    EXPECT_NE(Read("Nightly copy", "TargetPwd"), "pw2");
    // The option set is stored as the bracketed names of its members, and booleans are stored as
    // Yes or No.
    EXPECT_EQ(Read("Nightly copy", "TargetOptions"),
              "[toCreateTables,toTableCreateOptions,toDropTables,toCreateRecords,toExtendedInsert,toTextHex,"
              "toBlobHex,toDumpToFile]");
    EXPECT_EQ(Read("Nightly copy", "SourceSSL"), "Yes");
    EXPECT_EQ(Read("Nightly copy", "TargetSSL"), "No");

    InitializeSettings();
    ASSERT_EQ(DumpProfiles.Count(), 2);
    // The lookup ignores letter case: the lower-case query finds the profile, which keeps its
    // stored spelling.
    const TMySQLDumpOptions* q = DumpProfiles.FindByName("nightly COPY");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->Name, "Nightly copy");
    EXPECT_EQ(q->SourceConn, saved.SourceConn);
    EXPECT_EQ(q->SourceServer, saved.SourceServer);
    EXPECT_EQ(q->SourcePort, saved.SourcePort);
    EXPECT_EQ(q->SourceUserName, saved.SourceUserName);
    EXPECT_EQ(q->SourcePwd, saved.SourcePwd);
    EXPECT_EQ(q->SourceDatabase, saved.SourceDatabase);
    EXPECT_TRUE(q->SourceSSL);
    EXPECT_EQ(q->SourceClientKey, saved.SourceClientKey);
    EXPECT_EQ(q->SourceClientCert, saved.SourceClientCert);
    EXPECT_EQ(q->SourceCACert, saved.SourceCACert);
    EXPECT_EQ(q->SourceCipher, saved.SourceCipher);
    EXPECT_TRUE(q->SourceCompression);
    EXPECT_EQ(q->SourceCodepage, 1252);
    EXPECT_EQ(q->TargetConn, saved.TargetConn);
    EXPECT_EQ(q->TargetServer, saved.TargetServer);
    EXPECT_EQ(q->TargetPort, saved.TargetPort);
    EXPECT_EQ(q->TargetUserName, saved.TargetUserName);
    // The password comes back deciphered.
    EXPECT_EQ(q->TargetPwd, "pw2");
    EXPECT_EQ(q->TargetDatabase, saved.TargetDatabase);
    EXPECT_FALSE(q->TargetSSL);
    EXPECT_TRUE(q->TargetCompression);
    EXPECT_EQ(q->TargetCodepage, 65001);
    EXPECT_EQ(q->SourceTables, saved.SourceTables);
    EXPECT_EQ(q->DumpFile, saved.DumpFile);
    EXPECT_EQ(q->LogFileName, saved.LogFileName);
    EXPECT_EQ(q->SourceOptions, saved.SourceOptions);
    EXPECT_EQ(q->TargetOptions, DumpTrgBackup);

    // Rename one, delete the other: the store follows at exit.
    DumpProfiles.FindByName("Nightly copy")->Name = "Weekly copy";
    // Edits to the list reach the store only at FinalizeSettings; afterwards the renamed profile
    // sits under its new key, and both the old key and the removed profile's key are gone.
    DumpProfiles.Remove(DumpProfiles.FindByName("Spare"));
    FinalizeSettings();
    EXPECT_EQ(StoredProfiles(), QStringList{"Weekly copy"});
    EXPECT_EQ(Read("Weekly copy", "TargetServer"), "db2");

    // A rename of the letter case only reaches the store as well.
    InitializeSettings();
    // Only the letter case changes. The stored name takes the new case, and reading with the old
    // spelling still finds the key, so key names here match regardless of case.
    DumpProfiles.GetItem(0)->Name = "WEEKLY COPY";
    FinalizeSettings();
    EXPECT_EQ(StoredProfiles(), QStringList{"WEEKLY COPY"});
    EXPECT_EQ(Read("Weekly copy", "TargetPwd"), QString::fromStdString(EncryptPassword("pw2")));
}

TEST_F(Profiles, MissingValuesTakeTheirDefaults) {
    // Bare holds a single value, so every other field must come from the loader; Odd stores values
    // of the wrong type or form next to one good value.
    Seed("Bare", {{"SourceConn", "local"}});
    Seed("Odd", {{"SourceSSL", "yes"}, {"TargetSSL", "Yes"},
                 {"TargetCodepage", "1252"},                          // wrong type
                 {"TargetOptions", "[toCreateTables, toFancyThing]"},  // unknown member
                 {"SourceOptions", 3},                                 // wrong type
                 {"LogFileName", "after.log"}});
    InitializeSettings();
    const TMySQLDumpOptions* bare = DumpProfiles.FindByName("bare");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->SourceConn, "local");
    // Loading fills TargetPort and TargetOptions with defaults, unlike a fresh Add (see
    // ListRules), while ports, options and codepages that have no default stay empty or zero.
    EXPECT_EQ(bare->TargetPort, "3306");
    EXPECT_EQ(bare->SourcePort, "");
    EXPECT_EQ(bare->TargetOptions, 527);
    EXPECT_TRUE(Has(bare->TargetOptions, TMySQLDumpTrgOption::toBlobHex));
    EXPECT_EQ(bare->SourceOptions, 0);
    EXPECT_EQ(bare->SourceCodepage, 0);
    EXPECT_EQ(bare->TargetCodepage, 0);

    const TMySQLDumpOptions* odd = DumpProfiles.FindByName("Odd");
    ASSERT_NE(odd, nullptr);
    EXPECT_FALSE(odd->SourceSSL);  // only "Yes" is true
    EXPECT_TRUE(odd->TargetSSL);
    // A codepage stored as text is not accepted and reads as zero; likewise the integer stored for
    // SourceOptions gives an empty set.
    EXPECT_EQ(odd->TargetCodepage, 0);
    // Unknown member names in a set are dropped and the known ones are kept.
    EXPECT_EQ(odd->TargetOptions, Bit(TMySQLDumpTrgOption::toCreateTables));
    EXPECT_EQ(odd->SourceOptions, 0);
    EXPECT_EQ(odd->LogFileName, "after.log");  // reading went on after the bad values
    FinalizeSettings();
    // Saving rewrites the set without the unknown name.
    EXPECT_EQ(Read("Odd", "TargetOptions"), "[toCreateTables]");
}

TEST_F(Profiles, LegacyClearPasswordIsConvertedOnce) {
    // Only the legacy clear-text value names are seeded, with no enciphered values beside them.
    Seed("Old", {{"TargetPassword", "t-secret"}, {"SourcePassword", "s-secret"}, {"TargetServer", "h"}});
    InitializeSettings();
    const TMySQLDumpOptions* old = DumpProfiles.FindByName("Old");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->TargetPwd, "t-secret");
    EXPECT_EQ(old->SourcePwd, "s-secret");
    // Converted at once, before any save: a process that never saves loses nothing.
    QStringList names = ValueNames("Old");
    // The names are compared ignoring case, so a leftover in any case fails the check; the failure
    // message lists what remains.
    EXPECT_FALSE(names.contains("TargetPassword", Qt::CaseInsensitive)) << names.join(",").toStdString();
    EXPECT_FALSE(names.contains("SourcePassword", Qt::CaseInsensitive));
    EXPECT_EQ(Read("Old", "TargetPwd"), QString::fromStdString(EncryptPassword("t-secret")));
    EXPECT_EQ(Read("Old", "SourcePwd"), QString::fromStdString(EncryptPassword("s-secret")));
    DumpProfiles.Clear();  // ends without saving

    // The reload reads the enciphered values written during the first load, using the same key.
    InitializeSettings();
    EXPECT_EQ(DumpProfiles.FindByName("Old")->TargetPwd, "t-secret");
    FinalizeSettings();
    EXPECT_EQ(Read("Old", "TargetPwd"), QString::fromStdString(EncryptPassword("t-secret")));
}

TEST_F(Profiles, ListRules) {
    // A free-standing list rather than DumpProfiles; Add here leaves TargetPort and TargetOptions
    // empty, because defaults are set only by loading.
    TMySQLDumpOptionList list;
    TMySQLDumpOptions* a = list.Add("My Profile");
    EXPECT_EQ(a->TargetPort, "");
    EXPECT_EQ(a->TargetOptions, 0);
    EXPECT_EQ(a->Collection(), &list);
    EXPECT_EQ(list.FindByName("my profile"), a);
    EXPECT_EQ(list.FindByName(QString::fromUtf8("MY PROFILE")), a);
    EXPECT_EQ(list.FindByName("other"), nullptr);
    TMySQLDumpOptions* b = list.Add("MY PROFILE");  // not refused
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(b->Index(), 1);
    EXPECT_EQ(list.FindByName("My profile"), a);  // the first one
    // Index 2 is past the two items, so GetItem throws EListError instead of returning null.
    EXPECT_THROW(list.GetItem(2), EListError);
    const TMySQLDumpOptions copy = *b;  // a copy is in no list
    EXPECT_EQ(copy.Collection(), nullptr);
    EXPECT_EQ(copy.Name, "MY PROFILE");
    // Assign copies Name but the item keeps its own list.
    a->Assign(copy);  // an assigned item stays in its own
    EXPECT_EQ(a->Collection(), &list);
    EXPECT_EQ(a->Name, "MY PROFILE");
    try {
        // A backslash would split the key path, which is built as kProfiles plus a backslash plus
        // the name, so Add rejects it with EInvalidArgument and leaves the count at two.
        list.Add("a\\b");
        FAIL() << "a name with a backslash was taken";
    } catch (const EInvalidArgument& e) {
        EXPECT_STREQ(e.what(), "The Profile name a\\b is either invalid or already exist");
    }
    EXPECT_EQ(list.Count(), 2);
}

TEST_F(Profiles, DuplicateNamesShareOneKeyTheLaterWins) {
    InitializeSettings();
    // Add accepts names that differ only in case, but both map to one stored key, and the item
    // written later in list order overwrites the first one's values.
    DumpProfiles.Add("Twice")->TargetServer = "first";
    DumpProfiles.Add("twice")->TargetServer = "second";
    FinalizeSettings();
    EXPECT_EQ(StoredProfiles().size(), 1);
    EXPECT_EQ(Read("Twice", "TargetServer"), "second");
}

// A new key file cannot read passwords enciphered with the lost one: they count as not
// saved, and the user hears it once, not once a profile.
TEST_F(Profiles, PasswordsOfALostKeyFileAreNotSaved) {
    InitializeSettings();
    // There are two profiles with passwords, so a lost key could otherwise produce one message per
    // profile.
    for (const char* name : {"One", "Two"}) {
        TMySQLDumpOptions* p = DumpProfiles.Add(name);
        p->SourcePwd = "source secret";
        p->TargetPwd = "target secret";
    }
    FinalizeSettings();
    // Each profile with passwords stores a key check value beside them, here 40 characters long.
    EXPECT_FALSE(Read("One", KeyCheckValueName).isEmpty());
    EXPECT_EQ(Read("One", KeyCheckValueName).size(), 40);

    std::vector<QString> told;
    // Answers every message box with OK and records its text, so the test can count the messages.
    ScopedMsgBoxResponder responder([&](TMsgBoxRequest& r) {
        told.push_back(r.Text);
        return TsDialogs::mrOK;
    });
    // A different key text stands for a new key file, and the stored check values no longer match
    // it.
    SetCipherKeyText("FEDC0987");  // the key file was made anew
    InitializeSettings();
    ASSERT_EQ(DumpProfiles.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        // Passwords that cannot be read come back empty rather than as wrong text.
        EXPECT_EQ(DumpProfiles.GetItem(i)->SourcePwd, "");
        EXPECT_EQ(DumpProfiles.GetItem(i)->TargetPwd, "");
    }
    EXPECT_EQ(told, std::vector<QString>{"Saved passwords cannot be read with this key file; enter them again"});
    // A password entered again is saved under the new key and reads back.
    DumpProfiles.FindByName("One")->TargetPwd = "new secret";
    FinalizeSettings();
    InitializeSettings();
    EXPECT_EQ(DumpProfiles.FindByName("One")->TargetPwd, "new secret");
    // One's check value now matches the new key and Two has none, so the second load says nothing.
    EXPECT_EQ(told.size(), 1u);
    FinalizeSettings();
    // The other profile now holds no password, so nothing is told again.
    EXPECT_EQ(Read("Two", "SourcePwd"), "");
    // With no password to store, Two keeps no check value either.
    EXPECT_EQ(Read("Two", KeyCheckValueName), "");
}

}  // namespace
