// Program settings: first start, stored forms read back with the sqlite3 tool, bad
// stored values, set texts, and two processes saving at once.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QCoreApplication>
#include <QProcess>

#include "model/ProgramSettings.h"
#include "model/SetTypeText.h"
#include "platform/Exception.h"
#include "platform/Registry.h"
#include "tests/support/TestServer.h"

namespace {

// SQL that yields the id of a key path below the root (id 1).
std::string KeyIdSql(const std::string& path) {
    // Each path part wraps the query built so far as its parent, so "A\b" becomes (select id from
    // keys where parent=(select id from keys where parent=1 and name_upper='A') and
    // name_upper='B'). The loop runs while from <= size so the part after the last backslash is
    // handled, and from = size + 1 ends it.
    std::string sql = "1";
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t at = path.find('\\', from);
        if (at == std::string::npos) at = path.size();
        std::string part = path.substr(from, at - from);
        // Parts are upper-cased to match the name_upper column, so the lookup ignores letter case.
        for (char& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        sql = "(select id from keys where parent=" + sql + " and name_upper='" + part + "')";
        from = at + 1;
    }
    return sql;
}

// "type|data" of a value as the hive file holds it, read by the sqlite3 tool.
std::string Stored(const std::string& keyPath, const std::string& value) {
    // The sqlite3 tool reads the same hive file that TRegistry writes for HKEY_CURRENT_USER, so
    // these checks see the stored bytes and not the program's loaded copy.
    const std::string file = TRegistry::HiveFile(TRegRootKey::HKEY_CURRENT_USER).toStdString();
    std::string upper = value;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The value name is upper-cased like the key parts, and the query yields one row of the form
    // "type|data".
    const std::string sql = "select type || '|' || data from vals where key_id=" + KeyIdSql(keyPath) +
                            " and name_upper='" + upper + "'";
    std::string out;
    // EXPECT is used because gtest's ASSERT macros work only in functions returning void, and this
    // one returns the text.
    EXPECT_EQ(kvtest::Run("sqlite3 '" + file + "' \"" + sql + "\"", &out), 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // Trailing newlines from the tool are already stripped, so callers can compare the whole
    // "type|data" text exactly.
    return out;
}

// kSettings holds the plain settings, and kDefault holds the fields of the default dump profile
// below it.
const std::string kSettings = "Software\\ostrel\\Kelvane";
const std::string kDefault = "Software\\ostrel\\Kelvane\\DumpOptions\\Default";

class Settings : public ::testing::Test {
protected:
    // A new one is built for each test in this fixture, and the first-start test expects defaults
    // to be written, so each test relies on it starting with none of these keys stored.
    kvtest::TempXdg xdg;
};

TEST_F(Settings, FirstStartLoadsAndWritesTheDefaults) {
    InitializeSettings();
    // NoOfRows is kept as text, and the check below finds it stored as REG_SZ.
    EXPECT_EQ(NoOfRows, "1000");
    EXPECT_EQ(PPriority, 4);
    for (const std::string* f : {&IntFormat, &FloatFormat, &DateFormat, &TimeFormat, &DateTimeFormat})
        EXPECT_EQ(*f, "");
    EXPECT_TRUE(LimitRecord);
    EXPECT_TRUE(DisplayNull);
    EXPECT_EQ(InterfaceOptions, Bit(TInterfaceOption::ioShowPrimKeyWarning));
    EXPECT_EQ(KeywordList.Count(), 339);
    EXPECT_GE(KeywordList.IndexOf("MD"), 0);
    EXPECT_GE(KeywordList.IndexOf("nul"), 0);  // found without regard to case
    EXPECT_EQ(DumpProfiles.Count(), 0);
    EXPECT_EQ(DefaultDumpOptions.Name, "Default");
    // 527 is 0x20F, bits 0–3 and 9, which matches the five option names stored for TargetOptions
    // below; bit 9 is toBlobHex.
    EXPECT_EQ(DefaultDumpOptions.TargetOptions, 527);
    EXPECT_EQ(DefaultDumpOptions.TargetPort, "3306");
    FinalizeSettings();

    // type 1 is REG_SZ, 4 is REG_DWORD
    const std::pair<const char*, const char*> expected[] = {
        {"NoOfRows", "1|1000"},       {"PPriority", "4|4"},
        {"IntFormat", "1|"},          {"FloatFormat", "1|"},
        {"DateFormat", "1|"},         {"TimeFormat", "1|"},
        {"DateTimeFormat", "1|"},     {"LimitRecord", "1|true"},
        {"DisplayNull", "1|true"},    {"CommonColor", "4|0"},
        {"KeywordsColor", "4|16711680"}, {"CommentsColor", "4|12632256"},
        {"StringsColor", "4|128"},    {"NumbersColor", "4|32768"},
        {"InterfaceOptions", "1|[ioShowPrimKeyWarning]"},
    };
    // The value name goes into the failure message so a mismatch shows which entry failed.
    for (const auto& [name, value] : expected) EXPECT_EQ(Stored(kSettings, name), value) << name;

    // The keyword list is stored as one REG_SZ comma text, so it is split again after the "1|"
    // prefix.
    const std::string keywords = Stored(kSettings, "Keywords");
    ASSERT_EQ(keywords.substr(0, 2), "1|");
    TStringList words;
    words.SetCommaText(keywords.substr(2));
    EXPECT_EQ(words.Count(), 339);
    // The stored list is sorted: ABS comes first and ZEROFILL last.
    EXPECT_EQ(words[0], "ABS");
    EXPECT_EQ(words[338], "ZEROFILL");

    EXPECT_EQ(Stored(kDefault, "TargetOptions"),
              "1|[toCreateTables,toTableCreateOptions,toDropTables,toCreateRecords,toBlobHex]");
    EXPECT_EQ(Stored(kDefault, "SourceOptions"), "1|[]");
    EXPECT_EQ(Stored(kDefault, "TargetPort"), "1|3306");
    EXPECT_EQ(Stored(kDefault, "TargetSSL"), "1|No");
    EXPECT_EQ(Stored(kDefault, "TargetCodepage"), "4|0");
    EXPECT_EQ(Stored(kDefault, "TargetPwd"), "1|");

    // A second start reads what the first wrote and has nothing to write.
    InitializeSettings();
    EXPECT_EQ(KeywordList.Count(), 339);
    // 0xFF0000 is 16711680, the KeywordsColor value the first start stored.
    EXPECT_EQ(KeywordsColor, 0xFF0000u);
    FinalizeSettings();
}

TEST_F(Settings, StoredTextsAndBadValues) {
    {
        // The braces end reg's scope before InitializeSettings, so the raw writes are made before
        // loading.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QString::fromStdString(kSettings), true));
        reg.WriteString("LimitRecord", "TRUE");  // only "true" is true
        reg.WriteString("DisplayNull", "true");
        reg.WriteString("Keywords", "ZEBRA,ABS,ABS");
        reg.WriteString("PPriority", "6");       // wrong type: default
        reg.WriteInteger("NoOfRows", 50);        // wrong type: default
        reg.WriteInteger("StringsColor", 0x123456);
        // The unknown ioFutureThing must be dropped, and " ioshowtext" must still match despite
        // its space and letter case.
        reg.WriteString("InterfaceOptions", "[ioPopOnTop,ioFutureThing, ioshowtext]");
        reg.WriteString("DateFormat", "dd.mm.yyyy");
    }
    // Bad stored values must fall back or be dropped, never throw.
    ASSERT_NO_THROW(InitializeSettings());
    EXPECT_FALSE(LimitRecord);
    EXPECT_TRUE(DisplayNull);
    // "ZEBRA,ABS,ABS" loads sorted and with the duplicate removed.
    ASSERT_EQ(KeywordList.Count(), 2);
    EXPECT_EQ(KeywordList[0], "ABS");
    EXPECT_EQ(KeywordList[1], "ZEBRA");
    EXPECT_EQ(PPriority, 4);
    EXPECT_EQ(NoOfRows, "1000");
    EXPECT_EQ(StringsColor, 0x123456u);
    EXPECT_EQ(DateFormat, "dd.mm.yyyy");
    EXPECT_EQ(InterfaceOptions, Bit(TInterfaceOption::ioPopOnTop) | Bit(TInterfaceOption::ioShowText));
    FinalizeSettings();

    // FinalizeSettings writes back normalised forms: the sorted list, "false" for "TRUE", defaults
    // with the right types, and only the known set names.
    EXPECT_EQ(Stored(kSettings, "Keywords"), "1|ABS,ZEBRA");
    EXPECT_EQ(Stored(kSettings, "LimitRecord"), "1|false");
    EXPECT_EQ(Stored(kSettings, "PPriority"), "4|4");
    EXPECT_EQ(Stored(kSettings, "NoOfRows"), "1|1000");
    EXPECT_EQ(Stored(kSettings, "InterfaceOptions"), "1|[ioPopOnTop,ioShowText]");
    EXPECT_EQ(Stored(kSettings, "DateFormat"), "1|dd.mm.yyyy");
}

TEST_F(Settings, SaveWritesOnlyWhatThisProcessChanged) {
    InitializeSettings();
    FinalizeSettings();

    // The second start finds the key the first one made, so OpenKey below can be called without
    // create.
    InitializeSettings();
    {
        // Another writer changes a value after this process loaded.
        TRegistry other;
        ASSERT_TRUE(other.OpenKey(QString::fromStdString(kSettings), false));
        // This write happens after this process loaded NoOfRows and before it saves.
        other.WriteString("NoOfRows", "50");
    }
    DisplayNull = false;
    FinalizeSettings();
    // NoOfRows keeps the other writer's "50" because this process changed only DisplayNull.
    EXPECT_EQ(Stored(kSettings, "NoOfRows"), "1|50");
    EXPECT_EQ(Stored(kSettings, "DisplayNull"), "1|false");
}

// --- Two processes: this test program started again as a child that changes one thing.

int RunChild(const QString& action) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The environment variable tells the child which single change to make.
    env.insert("KV_SETTINGS_CHILD", action);
    child.setProcessEnvironment(env);
    // Forwarded channels put the child's test output into this process's output.
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SettingsChild.DISABLED_Run", "--gtest_also_run_disabled_tests"});
    // A child still running after 30 s counts as failed, as does a crash, which gives -1 on the
    // next line.
    if (!child.waitForFinished(30000)) return -1;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

// The DISABLED_ prefix keeps this out of normal runs; RunChild starts it with
// --gtest_also_run_disabled_tests.
TEST(SettingsChild, DISABLED_Run) {
    const QString action = qEnvironmentVariable("KV_SETTINGS_CHILD");
    ASSERT_FALSE(action.isEmpty()) << "only run as a child of the two-process tests";
    InitializeSettings();
    if (action == "setting") PPriority = 7;
    if (action == "profile") DumpProfiles.Add("FromChild")->TargetServer = "child-host";
    // The result is dereferenced, so "edit-now" needs a stored profile "Now", which
    // ProfilesSavedAtOnceAndKeptAtTheEnd saves first.
    if (action == "edit-now") DumpProfiles.FindByName("Now")->TargetServer = "child-host";
    FinalizeSettings();
}

TEST_F(Settings, TwoProcessesKeepEachOthersChanges) {
    InitializeSettings();
    FinalizeSettings();

    // The child changes a profile while this process runs and changes a setting.
    InitializeSettings();
    // The child loads, changes and saves while this process is between its own load and save.
    ASSERT_EQ(RunChild("profile"), 0);
    PPriority = 2;
    FinalizeSettings();
    EXPECT_EQ(Stored(kSettings, "PPriority"), "4|2");
    // The parent's save must not remove the profile the child added meanwhile.
    EXPECT_EQ(Stored(kSettings + "\\DumpOptions\\Profiles\\FromChild", "TargetServer"), "1|child-host");

    // And the other way round.
    InitializeSettings();
    ASSERT_EQ(RunChild("setting"), 0);
    DumpProfiles.Add("FromParent")->SourceServer = "parent-host";
    FinalizeSettings();
    EXPECT_EQ(Stored(kSettings, "PPriority"), "4|7");
    EXPECT_EQ(Stored(kSettings + "\\DumpOptions\\Profiles\\FromParent", "SourceServer"), "1|parent-host");
    // The profile from the first round is still kept after the second round.
    EXPECT_EQ(Stored(kSettings + "\\DumpOptions\\Profiles\\FromChild", "TargetServer"), "1|child-host");
}

// A profile saved, renamed or deleted at once is in the store before this process
// ends, and the end's save does not undo what another process did to it meanwhile.
TEST_F(Settings, ProfilesSavedAtOnceAndKeptAtTheEnd) {
    const std::string profiles = kSettings + "\\DumpOptions\\Profiles\\";
    InitializeSettings();
    DumpProfiles.Add("Now")->TargetServer = "first-host";
    DumpProfiles.Add("Gone")->TargetServer = "gone-host";
    // SaveDumpProfiles writes the named profiles at once, before FinalizeSettings.
    SaveDumpProfiles({"Now", "Gone"});
    EXPECT_EQ(Stored(profiles + "Now", "TargetServer"), "1|first-host");
    // The lowercase "gone" shows that DumpProfileStored ignores letter case.
    EXPECT_TRUE(DumpProfileStored("gone"));

    // Another process edits one; this one deletes the other and renames nothing else.
    ASSERT_EQ(RunChild("edit-now"), 0);
    DumpProfiles.Remove(DumpProfiles.FindByName("Gone"));
    // Passing the name of a removed profile deletes its stored key.
    SaveDumpProfiles({"Gone"});
    EXPECT_FALSE(DumpProfileStored("Gone"));
    FinalizeSettings();
    // The final save keeps the child's edit rather than this process's older first-host.
    EXPECT_EQ(Stored(profiles + "Now", "TargetServer"), "1|child-host");
    EXPECT_FALSE(DumpProfileStored("Gone"));

    // A rename is one step: the old key goes as the new one comes, letter case kept.
    InitializeSettings();
    DumpProfiles.FindByName("Now")->Name = "Later";
    // A rename passes both names, the old one to delete and the new one to write.
    SaveDumpProfiles({"Now", "Later"});
    EXPECT_FALSE(DumpProfileStored("Now"));
    EXPECT_EQ(Stored(profiles + "Later", "TargetServer"), "1|child-host");
    DumpProfiles.FindByName("Later")->Name = "LATER";
    // A rename that changes only letter case must leave exactly one key, spelled the new way.
    SaveDumpProfiles({"Later", "LATER"});
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(QString::fromStdString(kSettings) + "\\DumpOptions\\Profiles"));
    EXPECT_EQ(reg.GetKeyNames(), QStringList{"LATER"});
    reg.CloseKey();
    // A name that cannot be a key is refused before anything is written.
    EXPECT_THROW(SaveDumpProfiles({"LATER", "a\\b"}), EInvalidArgument);
    FinalizeSettings();
    ASSERT_TRUE(reg.OpenKeyReadOnly(QString::fromStdString(kSettings) + "\\DumpOptions\\Profiles"));
    EXPECT_EQ(reg.GetKeyNames(), QStringList{"LATER"});
}

// --- Set texts

TEST(SetText, ToAndFromText) {
    const TSetTypeInfo& io = InterfaceOptionsType();
    // An empty set becomes "[]".
    EXPECT_EQ(SetToString(io, 0), "[]");
    EXPECT_EQ(SetToString(io, Bit(TInterfaceOption::ioShowPrimKeyWarning) | Bit(TInterfaceOption::ioPopOnTop)),
              "[ioShowPrimKeyWarning,ioPopOnTop]");
    // 0x81 is bits 0 and 7; the separator and brackets can be chosen.
    EXPECT_EQ(SetToString(io, 0x81, "; ", "<", ">"), "<ioShowTableProps; ioShowLongText>");
    // 3 is bits 0 and 1, and names come in bit order.
    EXPECT_EQ(SetToString(MySQLDumpSrcOptionsType(), 3), "[soFlushLogs,soLockTables]");
    // 1807 is 0x70F, bits 0–3 and 8–10, giving seven names.
    EXPECT_EQ(SetToString(MySQLDumpTrgOptionsType(), 1807),
              "[toCreateTables,toTableCreateOptions,toDropTables,toCreateRecords,toTextHex,toBlobHex,toDumpToFile]");
    EXPECT_EQ(OrdToString(io, 5), "ioShowText");

    struct Case { const char* text; std::uint32_t value; };
    // Empty or blank texts give 0; spaces also separate names; letter case, order and duplicates
    // do not matter.
    const Case cases[] = {
        {"[]", 0}, {"", 0}, {"  ,  ", 0},
        {"[ioshowtext]", Bit(TInterfaceOption::ioShowText)},
        {"ioShowText ioPopOnTop", Bit(TInterfaceOption::ioShowText) | Bit(TInterfaceOption::ioPopOnTop)},
        {"[ioShowText,ioPopOnTop]", Bit(TInterfaceOption::ioShowText) | Bit(TInterfaceOption::ioPopOnTop)},
        {"[ioShowLongText,ioShowTableProps,ioShowTableProps]", 0x81},
    };
    for (const Case& c : cases) EXPECT_EQ(StringToSet(c.text, io), c.value) << c.text;
    // Each value turned into text and back comes out unchanged; 0xFF covers bits 0–7.
    for (std::uint32_t v : {0u, 1u, 0x5Au, 0xFFu}) EXPECT_EQ(StringToSet(SetToString(io, v), io), v);
    EXPECT_EQ(StringToSet(SetToString(MySQLDumpTrgOptionsType(), 0x7FFF), MySQLDumpTrgOptionsType()), 0x7FFFu);

    try {
        // Strict parsing throws EConvertError naming the first unknown literal.
        StringToSet("[ioShowTxt]", io);
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "StringToSet: 'ioShowTxt' is not a valid literal for the set type");
    }
    std::vector<std::string> unknown;
    // Lenient parsing keeps the known bits and collects unknown names in the vector.
    EXPECT_EQ(StringToSetLenient("[ioPopOnTop,ioX]", io, &unknown), Bit(TInterfaceOption::ioPopOnTop));
    EXPECT_EQ(unknown, std::vector<std::string>{"ioX"});
}

}  // namespace
