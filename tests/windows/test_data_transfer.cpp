// The data-transfer window between two throwaway servers saved as connections: to a
// server and to a file with equal checksums, the checks before a run, profiles saved and
// opened again, and a stopped run.
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmServer.h"
#include "model/ProgramSettings.h"
#include "model/MySQLDumpOptions.h"
#include "platform/Registry.h"
#include "tests/support/CodePageLists.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"
#include "windows/DataTransferWindow.h"
#include "windows/RunningJobs.h"
#include "windows/ShellHooks.h"

namespace {

// Drives the data-transfer window end to end against two live servers: connection A is the suite's
// main server and B is an extra server started once for the whole suite. Each test builds a fresh
// shop database on A and empty targets on B, registers A and B as connections through the shell
// hooks, and opens a window the way the main window would. A message-box responder records every
// box's text and answers it, so a test can assert on exact wording. Results are judged on the
// servers themselves: table checksums, global statement counters and row counts.
const std::string kShop = "kvdt_shop";

// Collects every message box raised while it lives, answering text prompts with input and every
// box with answer (OK unless a test changes it).
struct Boxes {
    Boxes()
        : scope([this](TMsgBoxRequest& r) {
              texts.push_back(r.Text.toStdString());
              if (r.Kind == TMsgBoxKind::InputText) r.Value = input;
              return answer;
          }) {}
    std::vector<std::string> texts;
    QString input;
    int answer = TsDialogs::mrOK;
    // Declared last, so it is built after and destroyed before the fields its callback writes to.
    ScopedMsgBoxResponder scope;
};

// Forwards to the client helper and returns the query output as text; tests compare this output
// verbatim, for example "2000\t2001000\n".
std::string Sql(const kvtest::ServerAddress& a, const std::string& q, const std::string& db = "") {
    return kvtest::ClientSql(a, q, db);
}

class DataTransfer : public ::testing::Test {
protected:
    // One extra server serves every test in the suite; tests reset its databases in SetUp instead
    // of restarting it.
    static void SetUpTestSuite() { target_ = new kvtest::ExtraServer(targetDir_.Path() + "/b"); }
    static void TearDownTestSuite() {
        delete target_;
        target_ = nullptr;
    }

    void SetUp() override {
        // The cipher key is set before settings are initialized and cleared again in TearDown.
        SetCipherKeyText("1234ABCD");
        InitializeSettings();
        a_ = kvtest::MainServer();
        b_ = target_->Address();
        // Dropping and recreating the database means leftovers from an earlier test, such as the
        // table big, never carry over.
        Sql(a_, "drop database if exists " + kShop + "; create database " + kShop);
        // items holds 2000 rows whose names contain a single quote and whose prices are seq/4.
        // `order lines` has a space in its name, a foreign key to items and notes up to 100
        // characters long. The transfer has to carry all of these through.
        Sql(a_, R"(
            create table items (id int primary key, name varchar(40), price decimal(8,2));
            insert into items select seq, concat('item ''', seq), seq / 4 from seq_1_to_2000;
            create table `order lines` (id int primary key auto_increment, item int, note text,
              foreign key (item) references items (id));
            insert into `order lines` (item, note) select seq, repeat('n', seq) from seq_1_to_100;
        )", kShop);
        // Both targets start empty for each test: shop_copy for transfers to the server and
        // from_file for loading the written script.
        Sql(b_, "drop database if exists shop_copy; create database shop_copy; "
                "drop database if exists from_file; create database from_file");
        // Registers connections named A and B, each configured from its server address.
        for (auto [name, addr] : {std::pair{"A", &a_}, std::pair{"B", &b_}}) {
            TAdmServer* s = servers_.Add();
            s->Name = name;
            kvtest::Configure(*s->Server(), *addr);
        }
        // The window gets its connection list through this hook, so it must point at servers_
        // before any window opens.
        ShellHooks().Servers = [this] { return &servers_; };
    }
    void TearDown() override {
        // Resetting the hooks keeps a later test from reaching this fixture's servers_ after it is
        // destroyed.
        ShellHooks() = TShellHooks{};
        FinalizeSettings();
        SetCipherKeyText("");
    }

    // A window for a new transfer from A.shop (or another connection's, or another
    // database), as the main window opens it.
    TfrmDump* Open(TMySQLDumpOptions* profile = nullptr, const QString& source = QStringLiteral("A"),
                   const std::string& database = kShop) {
        // Profile, source connection and source database are set before LoadProfile, and the tests
        // then check the controls LoadProfile filled, such as the source connection and the ticked
        // tables.
        auto* w = new TfrmDump;
        w->Profile = profile;
        w->SourceConnection = source;
        w->SourceDatabase = QString::fromStdString(database);
        w->LoadProfile();
        w->show();
        return w;
    }
    // Ticks the server target, picks connection B by its text and calls TargetConnChange itself
    // before typing the database name into the editable combo.
    static void Target(TfrmDump* w, const QString& db) {
        w->chkDumpServer->setChecked(true);
        w->TargetConn->setCurrentIndex(w->TargetConn->findText("B"));
        w->TargetConnChange();
        w->TargetDB->setEditText(db);
    }
    // Polls for up to 6000 × 10 ms, or 60 s. The final processEvents lets pending events run
    // before the caller reads the status.
    static void RunToEnd(TfrmDump* w) {
        w->DoDump();
        for (int i = 0; i < 6000 && w->Running(); ++i) QTest::qWait(10);
        EXPECT_FALSE(w->Running());
        QApplication::processEvents();
    }
    // CHECKSUM TABLE prefixes each table with its database, so callers pass the result through
    // Strip before comparing two databases.
    std::string Checksums(const kvtest::ServerAddress& s, const std::string& db) {
        return Sql(s, "checksum table items, `order lines`", db);
    }

    // Static storage for the suite server's directory, which exists before SetUpTestSuite builds
    // the server inside it.
    static inline kvtest::TempDir targetDir_;
    static inline kvtest::ExtraServer* target_ = nullptr;
    // A per-test configuration home; the registry database read in the profile test lives under
    // it.
    kvtest::TempXdg xdg_;
    // A per-test folder for dump scripts and log files.
    kvtest::TempDir dir_;
    kvtest::ServerAddress a_, b_;
    TAdmServers servers_;
};

// Removes every "db." prefix; for example, "kvdt_shop.items\t42\n" with db "kvdt_shop" becomes
// "items\t42\n". Each pass erases the occurrence it found, so the search moves forward until none
// is left.
std::string Strip(std::string checksums, const std::string& db) {
    for (std::size_t p; (p = checksums.find(db + ".")) != std::string::npos;)
        checksums.erase(p, db.size() + 1);
    return checksums;
}

}  // namespace

TEST_F(DataTransfer, ToServerAndToFileGiveEqualTables) {
    Boxes boxes;
    QPointer<TfrmDump> w = Open();
    // Opened from a database: connection and database chosen, every table ticked.
    EXPECT_EQ("A", w->SourceConn->currentText().toStdString());
    // Both tables of the shop are listed and ticked without the user touching anything.
    ASSERT_EQ(2, w->SourceTable->count());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Qt::Checked, w->SourceTable->item(i)->checkState());
    kvtest::SaveScreenshot(w, "data-transfer.png");

    // One run goes to server B, to a script file and to a log file all at once.
    Target(w, "shop_copy");
    w->chkDumpFile->setChecked(true);
    const std::string file = dir_.File("shop.sql");
    w->edtDumpFile->setText(QString::fromStdString(file));
    w->chkLogToFile->setChecked(true);
    w->edtLogFileName->setText(QString::fromStdString(dir_.File("shop.log")));
    // The run counts as one running job only while it lasts, which the next checks bracket.
    const int jobs = RunningJobs();
    w->DoDump();
    EXPECT_EQ(jobs + 1, RunningJobs());
    EXPECT_FALSE(w->close());  // refused while the transfer runs
    // Up to 60 s of polling. The confirmation question was answered OK by the default responder,
    // so the run went ahead.
    for (int i = 0; i < 6000 && w->Running(); ++i) QTest::qWait(10);
    QApplication::processEvents();
    EXPECT_EQ(jobs, RunningJobs());
    EXPECT_EQ("Do you want to continue with the Data Transfer from A." + kShop + " to B.shop_copy ?",
              boxes.texts.at(0));
    EXPECT_EQ("Finished-Successfully", w->Status->toPlainText().toStdString());

    const std::string source = Strip(Checksums(a_, kShop), kShop);
    EXPECT_EQ(source, Strip(Checksums(b_, "shop_copy"), "shop_copy"));
    // substr(12) skips the first output column, the table name "order lines" (11 characters) plus
    // its tab, so only the CREATE statements are compared.
    EXPECT_EQ(Sql(a_, "show create table `order lines`", kShop).substr(12),
              Sql(b_, "show create table `order lines`", "shop_copy").substr(12));

    const std::string log = kvtest::ReadAll(dir_.File("shop.log"));
    EXPECT_NE(std::string::npos, log.find("Dump completed successfully.")) << log;

    // A script of its own, loaded by the client into a database of the user's choice.
    w->chkDumpServer->setChecked(false);
    w->chkLogToFile->setChecked(false);
    RunToEnd(w);
    const std::string script = kvtest::ReadAll(file);
    EXPECT_NE(std::string::npos, script.find("MySQL Backup")) << script.substr(0, 300);
    EXPECT_NE(std::string::npos, script.find("Source Host:           " + a_.host));
    // The script is loaded by the command-line client into from_file, proving it stands alone
    // without the window.
    ASSERT_EQ(0, kvtest::Run("mariadb --no-defaults --protocol=tcp -h" + b_.host + " -P" +
                             std::to_string(b_.port) + " -u" + b_.user + " from_file < '" + file + "'"));
    EXPECT_EQ(source, Strip(Checksums(b_, "from_file"), "from_file"));
    EXPECT_TRUE(w->close());
}

TEST_F(DataTransfer, ChecksBeforeARun) {
    // This window has no source set, so each check can be reached in turn.
    QPointer<TfrmDump> w = new TfrmDump;
    w->LoadProfile();
    // A step that changes the window and the first message DoDump must then show.
    struct Case {
        std::function<void()> setUp;
        std::string message;
    };
    // The cases build on one another: each step fixes the previous complaint and exposes the next
    // one, so their order matters.
    const std::vector<Case> cases = {
        {[&] { w->SourceDB->setEditText("   "); }, "The Source database name must be provided."},
        {[&] { w->SourceDB->setEditText("shop"); },
         "Please choose at least one from \"Transfer directly to server\" or \"Transfer to file\"."},
        {[&] { w->chkDumpServer->setChecked(true); }, "The target server must be provided."},
        {[&] {
             // "[Custom]" is chosen as the target connection for this step.
             w->TargetConn->setCurrentIndex(w->TargetConn->findText("[Custom]"));
             w->chkDumpFile->setChecked(true);
         },
         "The Transfer file must be provided."},
        {[&] { w->edtDumpFile->setText("/tmp/x.sql"); }, "The Target database name must be provided."},
        {[&] {
             w->TargetDB->setEditText("t");
             w->chkLogToFile->setChecked(true);
         },
         "Please input the log file."},
    };
    for (const Case& c : cases) {
        Boxes boxes;
        // Cancel declines the question should a step ever pass every check, so no run starts.
        boxes.answer = TsDialogs::mrCancel;
        c.setUp();
        w->DoDump();
        ASSERT_FALSE(boxes.texts.empty());
        EXPECT_EQ(c.message, boxes.texts[0]);
    }
    // The rules between the boxes.
    w->chkRecordsDelayedInsert->setChecked(true);
    EXPECT_FALSE(w->chkRecordsLock->isEnabled());
    w->chkRecordsCreate->setChecked(false);
    EXPECT_FALSE(w->chkRecordsDelayedInsert->isChecked());
    EXPECT_FALSE(w->chkTextHex->isEnabled());
    w->chkRecordsCreate->setChecked(true);
    EXPECT_TRUE(w->chkTextHex->isEnabled());
    EXPECT_FALSE(w->chkTextHex->isChecked());
    // Unticking the file target also empties the file path.
    w->chkDumpFile->setChecked(false);
    EXPECT_TRUE(w->edtDumpFile->text().isEmpty());
    w->close();
}

TEST_F(DataTransfer, ProfilesSavedAndOpenedAgain) {
    Boxes boxes;
    QPointer<TfrmDump> w = Open();
    Target(w, "shop_copy");
    w->chkTablesCreate->setChecked(false);
    w->chkRecordsExtendedInsert->setChecked(true);
    // The second row is unticked so the saved profile's table list can be checked.
    w->SourceTable->item(1)->setCheckState(Qt::Unchecked);  // "order lines" sorts after "items"

    // The refusal message says the name is either invalid or already exists; either way, nothing
    // is added to DumpProfiles.
    boxes.input = "1abc";
    w->SaveProfile();
    EXPECT_EQ("The Profile name 1abc is either invalid or already exist", boxes.texts.back());
    EXPECT_EQ(nullptr, DumpProfiles.FindByName("1abc"));

    boxes.input = "nightly";
    w->SaveProfile();
    TMySQLDumpOptions* p = DumpProfiles.FindByName("nightly");
    ASSERT_NE(nullptr, p);
    EXPECT_EQ("[Data Transfer] nightly", w->HeadCaption->text().toStdString());
    // Only the table still ticked is stored in the profile.
    EXPECT_EQ("items", p->SourceTables.toStdString());
    EXPECT_EQ("B", p->TargetConn.toStdString());
    EXPECT_EQ(b_.host, p->TargetServer);
    w->close();

    // Reopening with the stored profile restores its target, options and ticks; table options stay
    // disabled because creating tables is off.
    QPointer<TfrmDump> again = Open(p);
    EXPECT_EQ("shop_copy", again->TargetDB->currentText().toStdString());
    EXPECT_FALSE(again->chkTablesCreate->isChecked());
    EXPECT_FALSE(again->chkTableOptions->isEnabled());
    EXPECT_TRUE(again->chkRecordsExtendedInsert->isChecked());
    EXPECT_TRUE(again->chkDumpServer->isChecked());
    ASSERT_EQ(2, again->SourceTable->count());
    EXPECT_EQ(Qt::Checked, again->SourceTable->item(0)->checkState());
    EXPECT_EQ(Qt::Unchecked, again->SourceTable->item(1)->checkState());
    // Saving an opened profile asks nothing.
    const std::size_t asked = boxes.texts.size();
    again->SaveProfile();
    EXPECT_EQ(asked, boxes.texts.size());
    again->close();

    // Stored at the program's end, the password enciphered.
    p->SourcePwd = "s3cret";
    SaveSettings();
    std::string rows;
    // Reads name=value pairs of the key named nightly straight from the registry's SQLite file. A
    // stored SourcePwd entry that lacks the plain text shows the password was enciphered.
    kvtest::Run("sqlite3 '" + xdg_.ConfigHome() + "/registry/HKEY_CURRENT_USER.db' "
                "\"select v.name || '=' || coalesce(v.data, '') from vals v join keys k on k.id = v.key_id "
                "where k.name = 'nightly'\"",
                &rows);
    EXPECT_NE(std::string::npos, rows.find("TargetConn=B")) << rows;
    EXPECT_NE(std::string::npos, rows.find("SourcePwd=")) << rows;
    EXPECT_EQ(std::string::npos, rows.find("s3cret")) << rows;
}

// A profile saved in the window is in the store at once: the program run as cron runs
// it finds the profile and transfers while the window is still open.
TEST_F(DataTransfer, SavedProfileIsFoundByTheCommandLineWhileTheWindowIsOpen) {
    Boxes boxes;
    boxes.input = "nightly_copy";
    QPointer<TfrmDump> w = Open();
    // Clicks 8 pixels from the left edge at half height, as the other tests do.
    QTest::mouseClick(w->chkDumpServer, Qt::LeftButton, {}, QPoint(8, w->chkDumpServer->height() / 2));
    ASSERT_TRUE(w->chkDumpServer->isChecked());
    w->TargetConn->setFocus();
    // Typing "B" into the focused combo selects the connection by its text.
    QTest::keyClicks(w->TargetConn, "B");
    ASSERT_EQ("B", w->TargetConn->currentText().toStdString());
    QTest::keyClicks(w->TargetDB->lineEdit(), "shop_copy");
    QTest::mouseClick(w->cmdSave, Qt::LeftButton);
    EXPECT_EQ("[Data Transfer] nightly_copy", w->HeadCaption->text().toStdString());
    // The test expects this upper-case lookup to find the profile saved under a lower-case name.
    EXPECT_TRUE(DumpProfileStored("NIGHTLY_COPY"));

    const std::string program = std::string(KV_BINARY_DIR) + "/app/kelvane/kelvane";
    std::string out;
    // The program runs with no display variables and no input. The test expects exit status 1 from
    // this run, then judges the transfer by the checksums on B.
    EXPECT_EQ(1, kvtest::Run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + program +
                                 "' /dump x=nightly_copy < /dev/null 2>&1",
                             &out))
        << out;
    // The command-line run leaves the open window alone.
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(Strip(Checksums(a_, kShop), kShop), Strip(Checksums(b_, "shop_copy"), "shop_copy"));

    // A new name that another process stored meanwhile is refused too.
    {
        // The registry object lives only inside this block, so it is gone before the second window
        // saves.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(DumpProfilesKey + "\\elsewhere", true));
    }
    QPointer<TfrmDump> other = Open();
    boxes.input = "Elsewhere";
    QTest::mouseClick(other->cmdSave, Qt::LeftButton);
    // "Elsewhere" is refused because of the key "elsewhere" stored outside the window, which the
    // test expects to match despite the different case.
    EXPECT_EQ("The Profile name Elsewhere is either invalid or already exist", boxes.texts.back());
    EXPECT_EQ(nullptr, DumpProfiles.FindByName("Elsewhere"));
    other->close();
    w->close();
}

// A port typed into a connection's settings panel that is not a port is refused, the
// panel kept open and the connection left as it was.
TEST_F(DataTransfer, SettingsPanelRefusesAPortThatIsNotOne) {
    Boxes boxes;
    QPointer<TfrmDump> w = Open();
    QTest::mouseClick(w->chkDumpServer, Qt::LeftButton, {}, QPoint(8, w->chkDumpServer->height() / 2));
    w->TargetConn->setFocus();
    QTest::keyClicks(w->TargetConn, "B");
    ASSERT_EQ(b_.port, w->TargetSrv()->Port());
    QTest::mouseClick(w->btnTargetSetting, Qt::LeftButton);
    ASSERT_TRUE(w->TSPanel->isVisible());
    // 99999 is above the range, 0 is below it, x3306 is not a number and "" is empty. Each is
    // typed into a cleared field through Ctrl+A and Delete.
    for (const char* typed : {"99999", "0", "x3306", ""}) {
        SCOPED_TRACE(typed);
        w->edtConnTargetPort->setFocus();
        QTest::keyClick(w->edtConnTargetPort, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w->edtConnTargetPort, Qt::Key_Delete);
        QTest::keyClicks(w->edtConnTargetPort, typed);
        boxes.texts.clear();
        QTest::mouseClick(w->JfTSOK, Qt::LeftButton);
        // Exactly one box per attempt, while the panel, the port and the chosen connection stay
        // unchanged.
        ASSERT_EQ(1u, boxes.texts.size());
        EXPECT_EQ("The port \"" + std::string(typed) + "\" is not valid: enter a whole number from 1 to 65535.",
                  boxes.texts[0]);
        EXPECT_TRUE(w->TSPanel->isVisible());
        EXPECT_EQ(b_.port, w->TargetSrv()->Port());
        EXPECT_EQ("B", w->TargetConn->currentText().toStdString());
    }
    // The right port goes through.
    QTest::keyClicks(w->edtConnTargetPort, QString::number(b_.port));
    boxes.texts.clear();
    QTest::mouseClick(w->JfTSOK, Qt::LeftButton);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_FALSE(w->TSPanel->isVisible());
    w->close();
}

// The connection panels offer the pages that have a server character set; a connection
// whose page has none says so when it is chosen, its panel shows and keeps the page, and
// "Default" picked there connects.
TEST_F(DataTransfer, SettingsPanelsOfferThePagesThatHaveACharacterSet) {
    // Code page 1253 is set on B before the window opens, so choosing B meets it.
    servers_[1]->Server()->SetCodepage(1253);
    Boxes boxes;
    QPointer<TfrmDump> w = Open();
    QTest::mouseClick(w->chkDumpServer, Qt::LeftButton, {}, QPoint(8, w->chkDumpServer->height() / 2));
    w->TargetConn->setFocus();
    QTest::keyClicks(w->TargetConn, "B");
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Code page 1253 (ANSI - Greek) has no character set on this server; "
                                                    "choose Default (UTF-8) in the connection's properties."});
    // No database list is filled for B while its page has no character set.
    EXPECT_EQ(w->TargetDB->count(), 0);

    QTest::mouseClick(w->btnTargetSetting, Qt::LeftButton);
    ASSERT_TRUE(w->TSPanel->isVisible());
    // The target panel lists the usual connection pages plus B's own page, which is selected.
    EXPECT_EQ(kvtest::ItemsShown(w->cbbConnTargetCodepage, "data-transfer-encoding-list.png"),
              kvtest::ConnectionCodePageItems() + QStringList{"1253  (ANSI - Greek)"});
    EXPECT_EQ(w->cbbConnTargetCodepage->currentText(), "1253  (ANSI - Greek)");
    w->cbbConnTargetCodepage->setFocus();
    // Home moves to the first entry; after OK the test expects code page 0, no message, and B's
    // databases listed.
    QTest::keyClick(w->cbbConnTargetCodepage, Qt::Key_Home);
    boxes.texts.clear();
    QTest::mouseClick(w->JfTSOK, Qt::LeftButton);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_EQ(w->TargetSrv()->Codepage(), 0);
    EXPECT_GE(w->TargetDB->findText("shop_copy"), 0);

    QTest::mouseClick(w->btnSourceSetting, Qt::LeftButton);
    ASSERT_TRUE(w->SSPanel->isVisible());
    // A has no page of its own, so its panel lists only the usual entries, with Default selected.
    EXPECT_EQ(kvtest::ItemsShown(w->cbbConnSourceCodepage), kvtest::ConnectionCodePageItems());
    EXPECT_EQ(w->cbbConnSourceCodepage->currentText(), "Default");
    w->close();
}

// A transfer from a database into itself is refused, naming both, before anything
// reaches the target: by the same connection, and by another one whose address is
// written another way (the server's own host name, port and data folder tell). The
// shop lies on the suite's own server B: its statement counters move only by this test.
TEST_F(DataTransfer, TransferOntoItsOwnSourceIsRefused) {
    // The shop on B gets 2000 rows so any write into it would show in the row count and the id
    // sum.
    Sql(b_, "drop database if exists " + kShop + "; create database " + kShop + "; use " + kShop +
                "; create table items (id int primary key, name varchar(40)); "
                "insert into items select seq, concat('item ', seq) from seq_1_to_2000;");
    TAdmServer* alias = servers_.Add();
    alias->Name = "B2";
    // B2 reaches the same server as B through the host name "localhost" instead of B's address.
    kvtest::ServerAddress byName = b_;
    byName.host = "localhost";
    kvtest::Configure(*alias->Server(), byName);
    // Global counters of drops, creates, inserts, loads and deletes on B. The selects this test
    // runs move none of them, so equal readings mean no write reached the target.
    const auto writes = [this] {
        return Sql(b_, "select variable_name, variable_value from information_schema.global_status where "
                       "variable_name in ('COM_DROP_TABLE', 'COM_CREATE_TABLE', 'COM_INSERT', 'COM_LOAD', "
                       "'COM_DELETE') order by 1");
    };
    const std::string rows = "select count(*), sum(id) from items";
    const std::string before = Sql(b_, rows, kShop);
    // The id sum is 1 + 2 + … + 2000 = 2000 × 2001 / 2 = 2001000.
    ASSERT_EQ("2000\t2001000\n", before);
    for (const QString connection : {QStringLiteral("B"), QStringLiteral("B2")}) {
        SCOPED_TRACE(connection.toStdString());
        Boxes boxes;
        // The source is always B; only the target connection changes, first to B and then to B2.
        QPointer<TfrmDump> w = Open(nullptr, QStringLiteral("B"));
        QTest::mouseClick(w->chkDumpServer, Qt::LeftButton, {}, QPoint(8, w->chkDumpServer->height() / 2));
        ASSERT_TRUE(w->chkDumpServer->isChecked());
        w->TargetConn->setFocus();
        QTest::keyClicks(w->TargetConn, connection);
        ASSERT_EQ(connection, w->TargetConn->currentText());
        QTest::keyClicks(w->TargetDB->lineEdit(), QString::fromStdString(kShop));
        const std::string writesBefore = writes();
        QTest::mouseClick(w->cmdStart, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_FALSE(w->Running());
        // One box only: the refusal replaces the confirmation question rather than following it.
        ASSERT_EQ(1u, boxes.texts.size()) << "refused before the question";
        const std::string& text = boxes.texts[0];
        EXPECT_NE(std::string::npos,
                  text.find("The Data Transfer from B." + kShop + " to " + connection.toStdString() + "." + kShop +
                            " is refused."))
            << text;
        EXPECT_NE(std::string::npos, text.find("The target is the source itself")) << text;
        EXPECT_EQ(writesBefore, writes()) << "a statement reached the target";
        EXPECT_EQ(before, Sql(b_, rows, kShop));
        EXPECT_TRUE(w->cmdStart->isVisible());
        EXPECT_TRUE(w->close());
    }
    // The shop on B is dropped here because SetUp clears only A's shop and B's two target
    // databases.
    Sql(b_, "drop database " + kShop);
}

TEST_F(DataTransfer, StopEndsTheRunAsStopped) {
    // 400,000 rows in an extra table make the run last long enough to be stopped midway; SetUp's
    // drop of the shop removes the table for later tests.
    Sql(a_, "create table big (id int primary key, v varchar(40)); "
            "insert into big select seq, repeat('v', 40) from seq_1_to_400000", kShop);
    Boxes boxes;
    QPointer<TfrmDump> w = Open();
    w->chkDumpFile->setChecked(true);
    w->edtDumpFile->setText(QString::fromStdString(dir_.File("stopped.sql")));
    w->DoDump();
    // Stop once the run has begun reporting.
    for (int i = 0; i < 3000 && w->Running() && w->Status->toPlainText().isEmpty(); ++i)
        QTest::qWait(5);
    w->cmdStop2Click();
    for (int i = 0; i < 6000 && w->Running(); ++i) QTest::qWait(10);
    QApplication::processEvents();
    EXPECT_EQ("Finished-Stopped before completion", w->Status->toPlainText().toStdString());
    // The script lacks the completion line that a finished run writes.
    EXPECT_EQ(std::string::npos, kvtest::ReadAll(dir_.File("stopped.sql")).find("Dump completed"));
    w->close();
}

// Over a source connection of code page 1251, tables named with characters 1251 lacks
// ("tbl_表", "tbl_é") beside one it holds ("табл") are listed by their whole names (read
// in UTF-8, as the transfer reads the rows), ticked and transferred whole: the same
// tables with the same rows on the target.
TEST_F(DataTransfer, TableNamesThePageCannotHoldAreListedAndTransferredWhole) {
    const std::string db = "kvdt_cj", copy = "kvdt_cj_copy";
    // The three names are given in UTF-8 bytes; the test's comment names them.
    const std::vector<std::string> names = {"tbl_\xC3\xA9", "tbl_\xE8\xA1\xA8", "\xD1\x82\xD0\xB0\xD0\xB1\xD0\xBB"};
    std::string make = "set names utf8mb4; drop database if exists " + db + "; create database " + db +
                       " character set utf8mb4; use " + db + ";";
    for (std::size_t i = 0; i < names.size(); ++i)
        make += "create table `" + names[i] + "` (id int primary key, v varchar(10)); insert into `" + names[i] +
                "` values (" + std::to_string(i) + ", 'r" + std::to_string(i) + "');";
    Sql(a_, make);
    Sql(b_, "drop database if exists " + copy + "; create database " + copy + " character set utf8mb4");
    // Code page 1251 is put on A only after the tables exist, so creating them is unaffected.
    servers_[0]->Server()->SetCodepage(1251);
    Boxes boxes;
    TfrmDump* w = Open(nullptr, QStringLiteral("A"), db);
    QStringList listed;
    for (int i = 0; i < w->SourceTable->count(); ++i) {
        listed << w->SourceTable->item(i)->text();
        EXPECT_EQ(Qt::Checked, w->SourceTable->item(i)->checkState());
    }
    // Both lists are sorted so the check does not depend on the order the window lists tables in.
    listed.sort();
    QStringList expected;
    for (const std::string& n : names) expected << QString::fromStdString(n);
    expected.sort();
    EXPECT_EQ(expected, listed);
    Target(w, QString::fromStdString(copy));
    RunToEnd(w);
    EXPECT_EQ("Finished-Successfully", w->Status->toPlainText().toStdString());
    const std::string tables = "set names utf8mb4; show tables";
    EXPECT_EQ(Sql(a_, tables, db), Sql(b_, tables, copy));
    std::string sums = "set names utf8mb4; checksum table ";
    // Builds the table list as "`n0`, `n1`, `n2`": no comma before the first name.
    for (std::size_t i = 0; i < names.size(); ++i) sums += (i ? ", `" : "`") + names[i] + "`";
    EXPECT_EQ(Strip(Sql(a_, sums, db), db), Strip(Sql(b_, sums, copy), copy));
    w->close();
    Sql(a_, "drop database " + db);
    Sql(b_, "drop database " + copy);
}

// A keyless source table of 4,000 rows in which ids 10 and 20 come twice (right after row
// 49 and row 3000), transferred by the window into an empty InnoDB table with a primary key,
// with and without a BEFORE INSERT trigger writing a MyISAM log, extended inserts on and
// off, errors ignored or not, no log file: the rows the window says arrived are the rows
// the target holds, each refusal is the key's own, and the log table the refused rows'
// trigger wrote is named on screen.
TEST_F(DataTransfer, RowsSaidToHaveArrivedAreTheTargetsAndRefusedRowsTriggerWritesAreNamed) {
    const std::string db = "kvdt_dups", copy = "kvdt_dups_copy";
    // 49 + 1 + 2951 + 1 + 998 = 4000 rows, with the repeated ids 10 and 20 at rows 50 and 3002.
    // These are the positions the status quotes as "rows 50-3002".
    Sql(a_, "drop database if exists " + db + "; create database " + db + "; use " + db + ";"
            "create table big (id int, v varchar(40)) engine=InnoDB;"
            "insert into big select seq, concat('v', seq) from seq_1_to_49;"
            "insert into big values (10, 'again');"
            "insert into big select seq, concat('v', seq) from seq_50_to_3000;"
            "insert into big values (20, 'again');"
            "insert into big select seq, concat('v', seq) from seq_3001_to_3998;");
    ASSERT_EQ("4000\n", Sql(a_, "select count(*) from big", db));
    // Same click point as the other tests: 8 pixels from the left edge, at half height.
    const auto click = [](QWidget* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); };
    // Clicks only when the box differs from the wanted state, then asserts the result and names
    // the box on failure.
    const auto set = [&](QCheckBox* box, bool on) {
        if (box->isChecked() != on) click(box);
        ASSERT_EQ(on, box->isChecked()) << box->objectName().toStdString();
    };
    // All eight mixes of trigger, extended inserts and ignoring errors run in turn, each against a
    // freshly created target.
    for (const bool trigger : {false, true})
        for (const bool extended : {false, true})
            for (const bool ignore : {false, true}) {
                SCOPED_TRACE(std::string(trigger ? "MyISAM log trigger" : "no trigger") +
                             (extended ? ", extended inserts" : ", a row a statement") +
                             (ignore ? ", errors ignored" : ", the run stops"));
                // The target table has a primary key, so both repeated ids are refused. The BEFORE
                // INSERT trigger logs into a MyISAM table, which a refused statement does not
                // undo.
                Sql(b_, "drop database if exists " + copy + "; create database " + copy + "; use " + copy + ";"
                        "create table big (id int primary key, v varchar(40)) engine=InnoDB;" +
                        (trigger ? std::string("create table lg (id int) engine=MyISAM;"
                                               "create trigger bl before insert on big for each row "
                                               "insert into lg values (new.id);")
                                 : std::string()));
                Boxes boxes;
                TfrmDump* w = Open(nullptr, QStringLiteral("A"), db);
                click(w->chkDumpServer);
                ASSERT_TRUE(w->chkDumpServer->isChecked());
                w->TargetConn->setFocus();
                QTest::keyClicks(w->TargetConn, "B");
                QTest::keyClicks(w->TargetDB->lineEdit(), QString::fromStdString(copy));
                QTabBar* tabs = w->Pages->tabBar();
                // The click on the second tab makes its options reachable before they are set.
                QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
                ASSERT_EQ(1, w->Pages->currentIndex());
                set(w->chkTablesCreate, false);  // into the table the target has
                set(w->chkRecordsExtendedInsert, extended);
                set(w->chkConnTargetIgnoreErrors, ignore);
                ASSERT_FALSE(w->chkLogToFile->isChecked());
                QTest::mouseClick(w->cmdStart, Qt::LeftButton);
                // Polls up to 12000 × 10 ms, or 120 s, since the run inserts 4000 rows one at a
                // time in half the mixes.
                for (int i = 0; i < 12000 && w->Running(); ++i) QTest::qWait(10);
                ASSERT_FALSE(w->Running());
                QApplication::processEvents();
                const std::string status = w->Status->toPlainText().toStdString();
                const long held = std::stol(Sql(b_, "select count(*) from big", copy));
                std::string shown = status;  // what the window and its boxes said
                for (const std::string& text : boxes.texts) shown += "\n" + text;
                // With errors ignored, 2 of 4000 rows are refused and 3998 stay. Otherwise, the
                // count the window reports after the fixed phrase must equal the target's count,
                // whatever insert mode was used.
                if (ignore) {
                    // Both refused, every other row in the table.
                    EXPECT_EQ("Finished-With errors: 2 rows refused" +
                                  std::string(trigger ? "\nTable big: what the table's triggers wrote into " + copy +
                                                            ".lg, outside transactions, for 2 rows the server refused "
                                                            "(rows 50-3002) may stay."
                                                      : ""),
                              status);
                    EXPECT_EQ(3998, held) << shown;
                } else {
                    EXPECT_EQ("Finished-Unsuccessfully", status);
                    const std::string said = "Rows of table big that arrived before it: ";
                    const std::size_t at = shown.find(said);
                    ASSERT_NE(std::string::npos, at) << shown;
                    // std::stol reads the leading digits after the phrase and stops at the first
                    // character that is not one.
                    EXPECT_EQ(held, std::stol(shown.substr(at + said.size()))) << shown;
                    // Id 10 repeats first, so its key error is the one that ends the run.
                    EXPECT_NE(std::string::npos, shown.find("1062 - Duplicate entry '10' for key 'PRIMARY'")) << shown;
                }
                if (trigger) {
                    // The log keeps a row for each refused row, and the screen says where.
                    EXPECT_EQ(ignore ? "2\n" : "1\n",
                              Sql(b_, "select (select count(*) from lg) - (select count(*) from big)", copy));
                    EXPECT_NE(std::string::npos,
                              shown.find("what the table's triggers wrote" + std::string(ignore ? "" : " for it") +
                                         " into " + copy + ".lg, outside transactions, ")) << shown;
                } else {
                    EXPECT_EQ(std::string::npos, shown.find("outside transactions")) << shown;
                }
                w->close();
            }
    Sql(a_, "drop database " + db);
    Sql(b_, "drop database " + copy);
}
