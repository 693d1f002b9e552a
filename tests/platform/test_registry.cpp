/*
 * Exercises the registry store against real hive files in a temporary directory: typed values,
 * case-insensitive names, key paths, moves and deletes, nested transactions, and access from
 * several threads and processes. The fixture points TRegistry at that directory before each test
 * and clears the setting afterwards. StartChild starts this same executable again with KVREG_CHILD
 * set, and the static ChildRunner then sends it into ChildMain instead of the tests. Sqlite opens
 * the current-user hive with the sqlite3 command-line tool, so several tests check the keys and
 * vals tables directly as well as through the API.
 */
#include <gtest/gtest.h>

#include "platform/Exception.h"
#include "platform/Registry.h"
#include "tests/support/TestServer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

// Child roles: this test program started again by a test, with KVREG_CHILD set.
// They run before main and never return.
namespace {

// Returns the child's exit code: 0 on success, 2 or 3 when a key cannot be opened, 1 for an
// unknown role. For the writer role, arg is the writer's own prefix ("a" or "b"), so its 200 plain
// values never clash with the other writer's.
int ChildMain(const std::string& role, const std::string& arg) {
    TRegistry reg;
    if (role == "writer") {
        // Many single writes plus read-modify-write groups that must not lose updates.
        if (!reg.OpenKey("\\Software\\Test\\Shared", true)) return 2;
        for (int i = 0; i < 200; ++i) {
            // Gives names "a_0" to "a_199" for writer a, each holding its own index.
            reg.WriteInteger(QStringLiteral("%1_%2").arg(QString::fromStdString(arg)).arg(i), i);
            // Makes the read of Counter and the write of Counter + 1 one unit. Without it, both
            // processes could read the same n and one increment would be lost, leaving Counter
            // below 400.
            TRegistryTransaction t(reg);
            int n = reg.ValueExists("Counter") ? reg.ReadInteger("Counter") : 0;
            reg.WriteInteger("Counter", n + 1);
            t.Commit();
        }
        // Both writers also create the same and their own keys.
        for (int i = 0; i < 20; ++i) {
            // Uses a new object for each key, so every path is opened from the root. Both writers
            // create the shared parent Common at the same time, and the test later checks that it
            // exists only once.
            TRegistry k;
            if (!k.OpenKey(QStringLiteral("\\Software\\Test\\Keys\\Common\\%1_%2")
                               .arg(QString::fromStdString(arg)).arg(i), true))
                return 3;
            k.WriteString("Owner", QString::fromStdString(arg));
        }
        return 0;
    }
    if (role == "hang") {
        // Writes inside a transaction, says so, and waits to be killed.
        reg.OpenKey("\\Software\\Test", true);
        // Leaves the transaction open with no EndUpdate, so the kill comes while all of these
        // changes are still uncommitted.
        reg.BeginUpdate();
        reg.WriteString("State", "new");
        // Removes the Keep key that the parent test created, so the parent can see whether this
        // delete outlived the kill.
        reg.DeleteKey("Keep");
        for (int i = 0; i < 50; ++i) reg.WriteInteger(QStringLiteral("New%1").arg(i), i);
        // The parent waits for this line with waitForReadyRead. The flush is needed because stdout
        // to a pipe is buffered and the child never exits on its own.
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 1;
}

struct ChildRunner {
    ChildRunner() {
        // Without KVREG_CHILD this is an ordinary test run, and construction does nothing.
        const char* role = std::getenv("KVREG_CHILD");
        if (!role) return;
        const char* arg = std::getenv("KVREG_ARG");
        int rc = 1;
        // Any std::exception in a role becomes exit code 4. Its message goes to stderr, which
        // StartChild forwards to the parent.
        try {
            rc = ChildMain(role, arg ? arg : "");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child failed: %s\n", e.what());
            rc = 4;
        }
        std::fflush(stdout);
        // std::_Exit ends the process at once, without returning to main, so the tests never run
        // in a child. It need not flush stdio, hence the fflush just before it.
        std::_Exit(rc);
    }
} g_childRunner;

class RegistryTest : public ::testing::Test {
protected:
    // Each test gets fresh, empty hive files under its own temporary directory.
    void SetUp() override { TRegistry::SetRegistryDir(QString::fromStdString(dir_.Path() + "/registry")); }
    // Clears the directory set in SetUp, so it does not carry over into later tests.
    void TearDown() override { TRegistry::SetRegistryDir(QString()); }

    // The child inherits the parent's environment plus its role, its argument and
    // KELVANE_REGISTRY_DIR, so its TRegistry opens the very hive files this test checks.
    std::unique_ptr<QProcess> StartChild(const char* role, const QString& arg) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KVREG_CHILD", role);
        env.insert("KVREG_ARG", arg);
        env.insert("KELVANE_REGISTRY_DIR", TRegistry::RegistryDir());
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // On Linux /proc/self/exe names the running executable, so the child is this test program.
        p->start("/proc/self/exe", {});
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }

    // Runs sqlite3 on the current-user hive and returns its standard output, one line per row,
    // hence expectations such as "3\n". The shell wraps the SQL in double quotes, so SQL string
    // literals must use single quotes.
    std::string Sqlite(const std::string& sql) {
        std::string out;
        std::string file = TRegistry::HiveFile(TRegRootKey::HKEY_CURRENT_USER).toStdString();
        EXPECT_EQ(kvtest::Run("sqlite3 '" + file + "' \"" + sql + "\"", &out), 0) << out;
        return out;
    }

    kvtest::TempDir dir_;
};

}  // namespace

TEST_F(RegistryTest, DwordAndStringAreKeptApart) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\ostrel\\Kelvane", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\ostrel\\Kelvane");
    reg.WriteInteger("PPriority", 4);
    reg.WriteString("NoOfRows", "1000");
    reg.WriteInteger("Negative", -2);
    reg.WriteBool("AutoConnect", true);
    // Passes the length 3 explicitly, so the QByteArray keeps the bytes after the leading zero
    // byte.
    reg.WriteBinaryData("Blob", QByteArray("\x00\x01\xff", 3));
    reg.WriteBinaryData("Empty", QByteArray());

    EXPECT_EQ(reg.ReadInteger("PPriority"), 4);
    EXPECT_EQ(reg.ReadString("NoOfRows"), "1000");
    EXPECT_EQ(reg.ReadInteger("Negative"), -2);
    EXPECT_TRUE(reg.ReadBool("AutoConnect"));
    EXPECT_EQ(reg.ReadBinaryData("Blob"), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(reg.GetDataType("PPriority"), TRegDataType::rdInteger);
    EXPECT_EQ(reg.GetDataType("NoOfRows"), TRegDataType::rdString);
    EXPECT_EQ(reg.GetDataType("Blob"), TRegDataType::rdBinary);
    EXPECT_EQ(reg.GetDataType("Missing"), TRegDataType::rdUnknown);
    // An integer counts as 4 bytes, Blob as its 3 bytes, and a missing value reports -1.
    EXPECT_EQ(reg.GetDataSize("PPriority"), 4);
    EXPECT_EQ(reg.GetDataSize("Blob"), 3);
    EXPECT_EQ(reg.GetDataSize("Missing"), -1);

    // Missing string reads empty; a zero-length value of any type too.
    EXPECT_EQ(reg.ReadString("Missing"), "");
    EXPECT_EQ(reg.ReadString("Empty"), "");
    // Each case reads a value as a type it does not hold; every one must throw with the same
    // message. A missing value read as an integer throws, although a missing string read returns
    // empty.
    struct Case { const char* name; bool asInteger; };
    for (Case c : {Case{"NoOfRows", true}, Case{"Missing", true}, Case{"Blob", true},
                   Case{"PPriority", false}, Case{"Blob", false}}) {
        try {
            if (c.asInteger) reg.ReadInteger(c.name);
            else reg.ReadString(c.name);
            // Reached only when the read did not throw.
            ADD_FAILURE() << c.name << " read without error";
        } catch (const ERegistryException& e) {
            EXPECT_EQ(e.Message(), std::string("Invalid data type for '") + c.name + "'");
        }
    }
    EXPECT_THROW(reg.ReadBinaryData("NoOfRows"), ERegistryException);
    char small[2];
    // A 2-byte buffer cannot hold the 3-byte Blob, so the read throws.
    EXPECT_THROW(reg.ReadBinaryData("Blob", small, 2), ERegistryException);

    // Rewriting a value with another type changes its type.
    reg.WriteString("PPriority", "high");
    EXPECT_EQ(reg.GetDataType("PPriority"), TRegDataType::rdString);
    EXPECT_THROW(reg.ReadInteger("PPriority"), ERegistryException);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirCase) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Servers\\Prod", true));
    reg.WriteString("Host", "a");
    reg.WriteString("HOST", "b");  // same value; keeps its first spelling and place
    reg.WriteString("user", "u");
    reg.WriteString("Äpfel", "x");
    // The list follows the order of first creation, not alphabetical order; the second write to
    // "HOST" did not add an entry.
    EXPECT_EQ(reg.GetValueNames(), QStringList({"Host", "user", "Äpfel"}));
    EXPECT_EQ(reg.ReadString("host"), "b");
    EXPECT_TRUE(reg.ValueExists("äPFEL"));

    EXPECT_TRUE(reg.KeyExists("\\SOFTWARE\\servers\\PROD"));
    // CurrentPath keeps the caller's spelling but drops the leading separator.
    ASSERT_TRUE(reg.OpenKey("\\software\\SERVERS", false));
    EXPECT_EQ(reg.CurrentPath(), "software\\SERVERS");  // as the caller spelled it
    ASSERT_TRUE(reg.OpenKey("prod", true));             // no second key
    EXPECT_EQ(reg.ReadString("Host"), "b");
    ASSERT_TRUE(reg.OpenKey("\\Software\\Servers", false));
    for (const char* name : {"zeta", "Alpha", "beta", "_query", "Gamma"}) reg.CreateKey(name);
    // "_" (0x5F) sorts after the upper-cased letters, as in the upper-cased names.
    EXPECT_EQ(reg.GetKeyNames().join(","), "Alpha,beta,Gamma,Prod,zeta,_query");
    EXPECT_TRUE(reg.HasSubKeys());

    // Value names holding the separator are refused.
    EXPECT_THROW(reg.WriteString("a\\b", "x"), ERegistryException);
    // The refused write left no value behind.
    EXPECT_FALSE(reg.ValueExists("a\\b"));
}

TEST_F(RegistryTest, OpenKeyPathsAndAccess) {
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey("\\Nope", false));
    EXPECT_FALSE(reg.HasOpenKey());
    EXPECT_THROW(reg.WriteString("x", "y"), ERegistryException);  // no key open
    // A trailing separator is accepted here and opens A\B. DeleteKey below refuses the same shape.
    ASSERT_TRUE(reg.OpenKey("A\\B\\", true));
    ASSERT_TRUE(reg.OpenKey("C", true));  // relative to A\B
    EXPECT_EQ(reg.CurrentPath(), "A\\B\\C");
    EXPECT_TRUE(reg.KeyExists("\\A\\B\\C"));
    EXPECT_FALSE(reg.OpenKey("Missing", false));
    EXPECT_EQ(reg.CurrentPath(), "A\\B\\C");  // a failed open keeps the key
    reg.WriteString("v", "1");

    // A read-only open allows reads. Writes throw, and DeleteValue returns false instead of
    // throwing.
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\A\\B\\C"));
    EXPECT_EQ(reg.ReadString("v"), "1");
    EXPECT_THROW(reg.WriteString("v", "2"), ERegistryException);
    EXPECT_FALSE(reg.DeleteValue("v"));
    reg.CloseKey();
    EXPECT_EQ(reg.CurrentPath(), "");

    // Other hives are other files.
    TRegistry lm(TRegRootKey::HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(lm.KeyExists("\\A"));
    ASSERT_TRUE(lm.OpenKey("\\A", true));
    EXPECT_TRUE(QFileInfo::exists(TRegistry::HiveFile(TRegRootKey::HKEY_LOCAL_MACHINE)));

    // The store is private to the user.
    struct stat st {};
    ASSERT_EQ(stat(TRegistry::HiveFile(TRegRootKey::HKEY_CURRENT_USER).toLocal8Bit().constData(), &st), 0);
    // The hive file must be 0600 and its directory 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(TRegistry::RegistryDir().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RegistryTest, MoveAndRecursiveDelete) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\S\\prod", true));
    reg.WriteString("Host", "h");
    reg.WriteInteger("Port", 3306);
    ASSERT_TRUE(reg.OpenKey("shop\\_query\\q1", true));
    reg.WriteString("_left", "10");
    ASSERT_TRUE(reg.OpenKey("\\S\\other", true));
    reg.WriteString("Host", "o");

    ASSERT_TRUE(reg.OpenKey("\\S", false));
    // Each of these four moves is refused without throwing, and the check below shows the key list
    // unchanged.
    reg.MoveKey("prod", "Prod", true);  // differs only in case: the target exists
    reg.MoveKey("missing", "x", true);
    reg.MoveKey("prod", "other", true);  // target exists
    reg.MoveKey("prod", "prod\\shop\\inner", true);  // inside itself
    EXPECT_EQ(reg.GetKeyNames(), QStringList({"other", "prod"}));

    // A real move renames prod to main and takes its values and its whole subtree with it.
    reg.MoveKey("prod", "main", true);
    EXPECT_EQ(reg.GetKeyNames(), QStringList({"main", "other"}));
    ASSERT_TRUE(reg.OpenKey("\\S\\main", false));
    EXPECT_EQ(reg.GetValueNames(), QStringList({"Host", "Port"}));
    EXPECT_EQ(reg.ReadInteger("Port"), 3306);
    ASSERT_TRUE(reg.OpenKey("shop\\_query\\q1", false));
    EXPECT_EQ(reg.ReadString("_left"), "10");

    ASSERT_TRUE(reg.OpenKey("\\S", false));
    reg.MoveKey("main", "copy", false);  // copy only
    EXPECT_EQ(reg.GetKeyNames(), QStringList({"copy", "main", "other"}));

    // Key names match without regard to case. The second call returns false because main is
    // already gone.
    EXPECT_TRUE(reg.DeleteKey("MAIN"));
    EXPECT_FALSE(reg.DeleteKey("main"));
    EXPECT_FALSE(reg.KeyExists("main\\shop"));
    EXPECT_TRUE(reg.KeyExists("copy\\shop\\_query\\q1"));
    // An empty name is refused.
    EXPECT_FALSE(reg.DeleteKey(""));
    // A path made with an empty name would name its parent: refused, nothing deleted.
    EXPECT_FALSE(reg.DeleteKey("copy\\"));
    EXPECT_FALSE(reg.DeleteKey("\\S\\\\copy"));
    EXPECT_TRUE(reg.KeyExists("copy\\shop"));
    // Only the copy's shop, _query and q1 rows remain; if main's subtree had survived, the count
    // would be 6.
    EXPECT_EQ(Sqlite("select count(*) from keys where name_upper in ('SHOP','_QUERY','Q1');"), "3\n");
    // Counts value rows whose key_id matches no key; 0 means the recursive delete left no orphan
    // values.
    EXPECT_EQ(Sqlite("select count(*) from vals v left join keys k on k.id=v.key_id where k.id is null;"), "0\n");

    // Deleting the open key leaves the object on a dead key: reads find nothing, writes fail.
    ASSERT_TRUE(reg.OpenKey("\\S\\other", false));
    // A second object deletes the key that reg still has open.
    TRegistry other;
    EXPECT_TRUE(other.DeleteKey("\\S\\other"));
    EXPECT_FALSE(reg.ValueExists("Host"));
    EXPECT_THROW(reg.WriteString("Host", "x"), ERegistryException);
    EXPECT_FALSE(other.KeyExists("\\S\\other"));
}

TEST_F(RegistryTest, Sqlite3ToolReadsAndSeeds) {
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\ostrel\\Kelvane", true));
        reg.WriteString("DateFormat", "yyyy-mm-dd ü");
        // Both numbers are checked below: 0xFF0000 is positive and reads back as 16711680, while
        // -1 reads back as 4294967295, so the data column holds the 32-bit pattern as an unsigned
        // number.
        reg.WriteInteger("CommonColor", int(0xFF0000));
        reg.WriteInteger("Minus", -1);
    }
    // Finds a value by joining it to its key and the key to its parent, matching each by its
    // upper-cased name.
    const std::string value =
        "select v.data from vals v join keys k on k.id=v.key_id join keys p on p.id=k.parent"
        " where p.name_upper='OSTREL' and k.name_upper='KELVANE' and v.name_upper=";
    EXPECT_EQ(Sqlite(value + "'DATEFORMAT';"), "yyyy-mm-dd ü\n");
    EXPECT_EQ(Sqlite(value + "'COMMONCOLOR';"), "16711680\n");
    EXPECT_EQ(Sqlite(value + "'MINUS';"), "4294967295\n");

    // Seed a key and values by hand and read them back.
    Sqlite("insert into keys(parent,name,name_upper) select id,'Seeded','SEEDED' from keys where name='Kelvane';"
           "insert into vals(key_id,name,name_upper,type,data,seq) select id,'n','N',4,7,1 from keys where name='Seeded';"
           "insert into vals(key_id,name,name_upper,type,data,seq) select id,'s','S',1,'text',2 from keys where name='Seeded';");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\software\\OSTREL\\kelvane\\seeded"));
    EXPECT_EQ(reg.ReadInteger("N"), 7);
    EXPECT_EQ(reg.ReadString("S"), "text");
    EXPECT_EQ(reg.GetValueNames(), QStringList({"n", "s"}));
}

TEST_F(RegistryTest, TransactionsGroupAndNest) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\T", true));
    reg.WriteString("a", "old");
    // The exception leaves the transaction's scope without Commit. That undoes both the write and
    // the delete of the open key itself.
    try {
        TRegistryTransaction t(reg);
        reg.WriteString("a", "new");
        reg.DeleteKey("\\T");
        throw std::runtime_error("fails half-way");
    } catch (const std::runtime_error&) {
    }
    TRegistry check;  // another object of the thread sees the same, committed state
    ASSERT_TRUE(check.OpenKey("\\T", false));
    EXPECT_EQ(check.ReadString("a"), "old");

    {
        // Inside one outer group, an inner group without Commit undoes only c, an inner group with
        // Commit keeps d, and a failing write keeps b and d.
        TRegistryTransaction outer(reg);
        reg.WriteString("b", "kept");
        {
            TRegistryTransaction inner(reg);
            reg.WriteString("c", "undone");
        }  // no Commit: only the inner part goes
        {
            TRegistryTransaction inner(reg);
            reg.WriteString("d", "kept");
            inner.Commit();
        }
        // A failing write inside the group does not spoil the rest of it.
        EXPECT_THROW(reg.WriteString("e\\f", "x"), ERegistryException);
        outer.Commit();
    }
    // After the outer commit no update is open, so an extra EndUpdate throws.
    EXPECT_FALSE(reg.InUpdate());
    EXPECT_EQ(check.GetValueNames(), QStringList({"a", "b", "d"}));
    EXPECT_THROW(reg.EndUpdate(), ERegistryException);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    auto a = StartChild("writer", "a");
    auto b = StartChild("writer", "b");
    for (auto* p : {a.get(), b.get()}) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Test\\Shared"));
    // 401 is 200 values from each of the two writers plus Counter.
    EXPECT_EQ(reg.GetValueNames().size(), 401);
    // 400 is two writers times 200 increments; any lost update would show here.
    EXPECT_EQ(reg.ReadInteger("Counter"), 400);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(reg.ReadInteger(QStringLiteral("a_%1").arg(i)), i);
        ASSERT_EQ(reg.ReadInteger(QStringLiteral("b_%1").arg(i)), i);
    }
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Test\\Keys\\Common"));
    // 20 keys from each writer; the query below checks that the shared parent Common exists only
    // once.
    EXPECT_EQ(reg.GetKeyNames().size(), 40);
    EXPECT_EQ(Sqlite("select count(*) from keys where name_upper='COMMON';"), "1\n");
}

TEST_F(RegistryTest, WriterKilledInsideTransactionLeavesOldState) {
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Test\\Keep", true));
        reg.WriteString("Inner", "v");
        ASSERT_TRUE(reg.OpenKey("\\Software\\Test", false));
        reg.WriteString("State", "old");
    }
    auto p = StartChild("hang", "");
    // Waits until the child has made all its writes inside the open transaction.
    ASSERT_TRUE(p->waitForReadyRead(30000));
    EXPECT_EQ(p->readLine().trimmed(), "ready");
    p->kill();  // SIGKILL
    ASSERT_TRUE(p->waitForFinished(10000));
    // A SIGKILL ends the process abnormally, which QProcess reports as CrashExit.
    EXPECT_EQ(p->exitStatus(), QProcess::CrashExit);

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Test", false));
    // None of the child's changes survived: State is still old, New0 is absent and Keep is still
    // present.
    EXPECT_EQ(reg.ReadString("State"), "old");
    EXPECT_FALSE(reg.ValueExists("New0"));
    EXPECT_EQ(reg.GetKeyNames(), QStringList({"Keep"}));
    reg.WriteString("State", "after");  // the store is writable again at once
    EXPECT_EQ(reg.ReadString("State"), "after");
}

TEST_F(RegistryTest, ThreadsEachUseTheirOwnConnection) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads run their transactions at the same time, each with its own TRegistry and
        // its own key T<t>; all four must commit.
        threads.emplace_back([t] {
            TRegistry reg;
            reg.OpenKey(QStringLiteral("\\Threads\\T%1").arg(t), true);
            TRegistryTransaction tx(reg);
            for (int i = 0; i < 50; ++i) reg.WriteInteger(QStringLiteral("v%1").arg(i), i);
            tx.Commit();
        });
    }
    for (auto& th : threads) th.join();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Threads", false));
    // Names come back in sorted order, whatever order the threads finished in.
    EXPECT_EQ(reg.GetKeyNames(), QStringList({"T0", "T1", "T2", "T3"}));
    ASSERT_TRUE(reg.OpenKey("T3", false));
    EXPECT_EQ(reg.GetValueNames().size(), 50);
}

// Replaces the hive with 4096 bytes of 'x' before anything opens it. The error must name the file,
// so the user can tell which file is damaged.
TEST_F(RegistryTest, DamagedFileGivesAClearError) {
    QDir().mkpath(TRegistry::RegistryDir());
    QFile f(TRegistry::HiveFile(TRegRootKey::HKEY_CURRENT_USER));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    TRegistry reg;
    try {
        reg.OpenKey("\\A", true);
        ADD_FAILURE() << "opened a damaged file";
    } catch (const ERegistryException& e) {
        EXPECT_NE(e.Message().find("HKEY_CURRENT_USER.db"), std::string::npos) << e.Message();
    }
}

// Not a fixture test, so no registry directory is set by SetUp. With KELVANE_REGISTRY_DIR unset,
// the hive path must follow the temporary XDG config home.
TEST(RegistryDir, FollowsXdgConfigHome) {
    kvtest::TempXdg xdg;
    const QByteArray old = qgetenv("KELVANE_REGISTRY_DIR");
    qunsetenv("KELVANE_REGISTRY_DIR");
    EXPECT_EQ(TRegistry::HiveFile(TRegRootKey::HKEY_CURRENT_USER),
              QString::fromStdString(xdg.ConfigHome()) + "/registry/HKEY_CURRENT_USER.db");
    // qgetenv returns a null array for an unset variable, so the variable is put back only if it
    // existed, even when it was set to an empty value.
    if (!old.isNull()) qputenv("KELVANE_REGISTRY_DIR", old);
}
