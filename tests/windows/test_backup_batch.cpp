// New backup, restore and the batch runner against the test server: archives, checksums,
// stop, damaged archives, batch files with marks, failures and mariadb-dump scripts.
#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "client/MySQLDataset.h"
#include "client/MySQLLibrary.h"
#include "client/MySQLServer.h"
#include "platform/CodePages.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/STCab.h"
#include "model/AdmFiles.h"
#include "model/AdmLists.h"
#include "model/AdmServer.h"
#include "model/BackupDump.h"
#include "model/MySQLDump.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"
#include "tests/support/TextSets.h"
#include "tests/shell/ShellFixture.h"
#include "windows/BackupWindow.h"
#include "windows/ExecBatchWindow.h"
#include "windows/RestoreWindow.h"
#include "windows/RunningJobs.h"
#include "widgets/MessageBoxForm.h"

namespace {

const std::string kShop = "kvwin_shop";
const std::string kBatch = "kvwin_batch";
const std::string kDumpA = "kvwin_dump_client";
const std::string kDumpB = "kvwin_dump_batch";
const std::string kInto = "kvwin_restore_into";

using Boxes = kvtest::MessageBoxes;

// The work folders of this program's restores: another program's beside it are its own.
QString OwnRestoreFolders() {
    return QStringLiteral("kelvane-restore-%1-*").arg(QCoreApplication::applicationPid());
}

std::string Checksum(const kvtest::ServerAddress& a, const std::string& table) {
    std::string out = kvtest::ClientSql(a, "checksum table " + table);
    return out.substr(out.find('\t') + 1);
}

// One session value read on the server object's own connection.
std::string SessionValue(TMySQLServer& server, const std::string& expr) {
    TMySQLDataset ds;
    ds.SetServer(&server);
    ds.SetShareConnection(true);
    ds.SQL().SetText("select " + expr + " as v");
    ds.Open();
    const std::string v = ds.FieldByName("v")->AsString();
    ds.Close();
    return v;
}

// The backup (listed under db) whose file name ends with name.
TAdmBackup* FindBackup(TAdmDatabase* db, const QString& name) {
    db->RefreshBackups();
    for (TAdmBackup* b : db->Backups())
        if (b->Valid && b->FileName.endsWith(name)) return b;
    return nullptr;
}

// A script written into the folder of the database into as the archive of that stamp,
// where the database lists it.
TAdmBackup* ArchiveScript(TAdmDatabase* into, const QString& stamp, const std::string& text) {
    EXPECT_TRUE(QDir().mkpath(into->Folder()));
    const QString script = into->Folder() + "/" + stamp;
    kvtest::WriteAll(script.toStdString(), text);
    CompressBackupFile(script);
    return FindBackup(into, stamp + ".kvb");
}

// Restores an archive through the window, its question answered OK: the question asked,
// the window's last status (with the last box's text when it failed or stopped), every
// box's text and where the progress bar stands at the end.
struct TRestored {
    std::string question, status;
    std::vector<std::string> boxes;
    int bar = -1, barMaximum = -1;
};
TRestored RestoreThroughWindow(TAdmBackup* backup, const std::string& screenshot = {}) {
    TRestored r;
    EXPECT_NE(backup, nullptr);
    if (!backup) return r;
    Boxes boxes;
    QPointer<TfrmRestore> w = new TfrmRestore;
    w->Backup = backup;
    w->LoadBackupInfo();
    w->show();
    QTest::mouseClick(w->cmdStart, Qt::LeftButton);
    r.status = w->Label1->text().toStdString();
    r.boxes = boxes.texts;
    r.bar = w->ProgressBar1->value();
    r.barMaximum = w->ProgressBar1->maximum();
    if (!screenshot.empty()) kvtest::SaveScreenshot(w, screenshot);
    if (!boxes.texts.empty()) {
        r.question = boxes.texts.front();
        if (r.status == "Restore Finished - Unsuccessfully" || r.status == "Restore Finished - Stopped before completion")
            r.status += ": " + boxes.texts.back();
    }
    w->close();
    QApplication::processEvents();
    return r;
}

class BackupBatch : public ::testing::Test {
protected:
    void SetUp() override {
        addr_ = kvtest::MainServer();
        kvtest::ClientSql(addr_, "drop database if exists " + kShop + "; create database " + kShop +
                                     "; drop database if exists " + kBatch + "; create database " +
                                     kBatch + ";");
        kvtest::ClientSql(addr_, R"(
            create table items (id int primary key, name varchar(40), price decimal(8,2), b blob);
            insert into items select seq, concat('item ', seq, ' O''Brien'), seq / 4, unhex('00FF27')
              from seq_1_to_300;
            create table orders (id int primary key auto_increment, item int,
              foreign key (item) references items (id));
            insert into orders (item) select seq from seq_1_to_50;
        )", kShop);
        conn_ = servers_.Add();
        conn_->Name = "Local";
        conn_->QuerySavePath = DefaultQuerySavePath(conn_->Name);
        TMySQLServer& s = *conn_->Server();
        kvtest::Configure(s, addr_);
        conn_->SetConnected(true);
        db_ = conn_->FindDatabase(kShop);
        ASSERT_NE(db_, nullptr);
        db_->Server()->SetDatabaseName(db_->Name);
        db_->SetConnected(true);
    }

    // Makes a backup of shop through the window; returns its archive.
    TAdmBackup* MakeBackup() {
        QPointer<TfrmBackup> w = new TfrmBackup;
        w->Database = db_;
        w->show();
        w->cmdStartClick();
        EXPECT_EQ("Finished-Successfully", w->Label1->text().toStdString());
        EXPECT_TRUE(w->cmdStart->isVisible());
        w->close();
        QApplication::processEvents();
        for (TAdmBackup* b : db_->Backups())
            if (b->Valid) return b;
        return nullptr;
    }

    // Connects the test's connection anew in a code page: its databases are listed again,
    // their names in the page.
    void UsePage(int page) {
        conn_->SetConnected(false);
        conn_->Server()->SetCodepage(page);
        conn_->SetConnected(true);
        db_ = conn_->FindDatabase(kShop);
    }

    // Statements in the database db (any name) through the command-line client, read in
    // utf8mb4.
    std::string Sql(const std::string& db, const std::string& sql) {
        return kvtest::ClientSql(addr_, "set names utf8mb4;\nuse `" + db + "`;\n" + sql);
    }
    std::string SqlChecksum(const std::string& db, const std::string& table) {
        const std::string out = Sql(db, "checksum table `" + table + "`");
        return out.substr(out.find('\t') + 1);
    }

    kvtest::TempXdg xdg_;
    kvtest::ServerAddress addr_;
    TAdmServers servers_;
    TAdmServer* conn_ = nullptr;
    TAdmDatabase* db_ = nullptr;
};

}  // namespace

TEST_F(BackupBatch, BackupThenRestoreGivesTheSameTables) {
    Boxes boxes;
    const std::string items = Checksum(addr_, kShop + ".items");
    const std::string orders = Checksum(addr_, kShop + ".orders");
    TAdmBackup* backup = MakeBackup();
    ASSERT_NE(backup, nullptr);

    // One archive named by twelve digits, holding one member of the same name; no script.
    const QStringList files = QDir(db_->Folder()).entryList(QDir::Files);
    ASSERT_EQ(1, files.size()) << files.join(",").toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d{12}\\.kvb$").match(files[0]).hasMatch());
    std::string listing;
    ASSERT_EQ(0, kvtest::Run("gcab -l '" + backup->FileName.toStdString() + "'", &listing));
    EXPECT_NE(std::string::npos, listing.find(files[0].left(12).toStdString())) << listing;

    kvtest::ClientSql(addr_, "set foreign_key_checks=0; delete from orders; "
                             "update items set name='changed'; drop table items;", kShop);
    const std::string before = SessionValue(*db_->Server(), "concat(@@foreign_key_checks, @@sql_mode)");
    // The unpacked script of a killed restore goes when the next restore starts.
    QProcess gone;
    gone.start(QStringLiteral("sleep"), {QStringLiteral("0.1")});
    ASSERT_TRUE(gone.waitForStarted());
    const QString left = QDir::tempPath() + QStringLiteral("/kelvane-restore-%1-Kv74Lt").arg(gone.processId());
    ASSERT_TRUE(gone.waitForFinished());
    QDir().mkpath(left);
    kvtest::WriteAll((left + "/260101000000").toStdString(), "select 1;\n");

    QPointer<TfrmRestore> w = new TfrmRestore;
    w->Backup = backup;
    w->LoadBackupInfo();
    EXPECT_EQ(files[0].left(12), w->ScriptName);
    EXPECT_NE(std::string::npos, w->StrLabel2->text().toStdString().find("Local\r\n" + kShop))
        << w->StrLabel2->text().toStdString();
    w->show();
    w->cmdStartClick();
    EXPECT_EQ("Restore Finished - Successfully", w->Label1->text().toStdString());
    EXPECT_FALSE(QFileInfo::exists(left));
    kvtest::SaveScreenshot(w, "restore-backup.png");
    EXPECT_EQ(items, Checksum(addr_, kShop + ".items"));
    EXPECT_EQ(orders, Checksum(addr_, kShop + ".orders"));
    // The script's own session settings do not stay on the shared connection.
    EXPECT_EQ(before, SessionValue(*db_->Server(), "concat(@@foreign_key_checks, @@sql_mode)"));
    EXPECT_EQ("Are you sure?\nWarning: All the existing tables and data will be replaced by the backup.",
              boxes.texts.at(0));
    w->close();
}

TEST_F(BackupBatch, RestoreStoppedOrDamagedOrDeclined) {
    TAdmBackup* backup = nullptr;
    {
        Boxes boxes;
        backup = MakeBackup();
    }
    ASSERT_NE(backup, nullptr);
    kvtest::ClientSql(addr_, "update items set name='kept' where id=1", kShop);

    // Declined: nothing runs.
    {
        Boxes boxes;
        boxes.answer = [](TMsgBoxRequest&) { return int(TsDialogs::mrCancel); };
        QPointer<TfrmRestore> w = new TfrmRestore;
        w->Backup = backup;
        w->LoadBackupInfo();
        w->cmdStartClick();
        EXPECT_EQ("Click Start to restore.", w->Label1->text().toStdString());
        EXPECT_TRUE(QDir::temp().entryList({OwnRestoreFolders()}, QDir::Dirs).isEmpty());
        w->close();
    }
    // Stop pressed at the first statement and confirmed. A click on another window while
    // the restore runs is not taken; once it has ended it is.
    {
        Boxes boxes;
        QPointer<TfrmRestore> w = new TfrmRestore;
        w->Backup = backup;
        w->LoadBackupInfo();
        w->show();
        QPushButton other(QStringLiteral("Elsewhere"));
        other.show();
        int otherClicks = 0;
        QObject::connect(&other, &QPushButton::clicked, [&] { ++otherClicks; });
        QTimer::singleShot(0, w, [w, &other] {
            QTest::mouseClick(&other, Qt::LeftButton);
            QTest::mouseClick(w->cmdStop, Qt::LeftButton);
        });
        w->cmdStartClick();
        EXPECT_EQ(0, otherClicks);
        QTest::mouseClick(&other, Qt::LeftButton);
        EXPECT_EQ(1, otherClicks);
        EXPECT_EQ("Restore Finished - Stopped before completion", w->Label1->text().toStdString());
        ASSERT_EQ(3u, boxes.texts.size());
        EXPECT_EQ("Are you sure to stop?", boxes.texts[1]);
        EXPECT_EQ("Operation aborted", boxes.texts[2]);
        w->close();
    }
    // A damaged archive: its message (before any question, since the archive is read
    // first), nothing run, nothing left in the temporary folder.
    {
        std::string bytes = kvtest::ReadAll(backup->FileName.toStdString());
        for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 40; ++i) bytes[i] ^= 0x5A;
        kvtest::WriteAll(backup->FileName.toStdString(), bytes);
        Boxes boxes;
        QPointer<TfrmRestore> w = new TfrmRestore;
        w->Backup = backup;
        w->LoadBackupInfo();
        w->cmdStartClick();
        ASSERT_EQ(1u, boxes.texts.size());
        EXPECT_EQ(std::string::npos, boxes.texts[0].find("Are you sure")) << boxes.texts[0];
        EXPECT_TRUE(w->cmdStart->isEnabled());
        w->close();
        EXPECT_TRUE(QDir::temp().entryList({OwnRestoreFolders()}, QDir::Dirs).isEmpty());
    }
    EXPECT_EQ("kept\n", kvtest::ClientSql(addr_, "select name from items where id=1", kShop));
}

namespace {

// Runs fn on the next message form that appears (the caller's box blocks, so a timer looks).
void OnNextBox(std::function<void(TFormMsgbox*)> fn) {
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, fn, started] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<TFormMsgbox*>(w);
            if (form && form->isVisible()) {
                timer->stop();
                timer->deleteLater();
                fn(form);
                return;
            }
        }
        if (started->elapsed() > 20000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no message box appeared";
        }
    });
    timer->start(5);
}

// A script placed in into's folder as the archive of that stamp and restored there by the
// window's Start (its question answered OK with a click): the text of the failure box
// that follows, whose picture is kept as screenshot.
std::string RestoreRefusal(TAdmDatabase* into, const QString& stamp, const std::string& text,
                           const std::string& screenshot) {
    TAdmBackup* backup = ArchiveScript(into, stamp, text);
    EXPECT_NE(backup, nullptr);
    if (!backup) return {};
    QPointer<TfrmRestore> w = new TfrmRestore;
    w->Backup = backup;
    w->LoadBackupInfo();
    w->show();
    std::string refusal;
    SetDialogMode(TDialogMode::Interactive);
    OnNextBox([&](TFormMsgbox* box) {
        QTest::mouseClick(box->bOK, Qt::LeftButton);
        OnNextBox([&](TFormMsgbox* failure) {
            refusal = failure->LabelW->text().toStdString();
            kvtest::SaveScreenshot(failure, screenshot);
            QTest::mouseClick(failure->bOK, Qt::LeftButton);
        });
    });
    QTest::mouseClick(w->cmdStart, Qt::LeftButton);
    SetDialogMode(TDialogMode::Auto);
    EXPECT_EQ("Restore Finished - Unsuccessfully", w->Label1->text().toStdString());
    w->close();
    QApplication::processEvents();
    return refusal;
}

// A real /backup of db from the command line (a saved connection on the same server), its
// archive then copied into the folder of the database `into`, where the Restore window lists it.
struct TCopiedBackup {
    TAdmDatabase* Source = nullptr;
    TAdmDatabase* Into = nullptr;
    QString Name;
    TAdmBackup* Listed = nullptr;
};
void BackUpIntoAnotherFolder(const kvtest::ServerAddress& addr, TAdmServer* conn, const std::string& db,
                             const std::string& into, TCopiedBackup* r, std::string* said = nullptr) {
    // The saved connection has the code page of conn, in which conn lists the names.
    const int page = conn->Server()->Codepage();
    shelltest::SeedProfile("Local", "Local", addr, false, page);
    std::string out;
    ASSERT_EQ(1, kvtest::Run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + std::string(KV_BINARY_DIR) +
                                 "/app/kelvane/kelvane' /backup Local '" + db + "' < /dev/null 2>&1",
                             &out))
        << out;
    if (said) *said = out;
    conn->RefreshDatabases();
    r->Source = conn->FindDatabase(AdmEncodeName(QString::fromStdString(db), page));
    r->Into = conn->FindDatabase(AdmEncodeName(QString::fromStdString(into), page));
    ASSERT_NE(r->Source, nullptr);
    ASSERT_NE(r->Into, nullptr);
    r->Source->SetConnected(true);
    r->Source->RefreshBackups();
    ASSERT_EQ(1, r->Source->Backups().Count());
    const QString made = r->Source->Backups().GetItem(0)->FileName;
    r->Into->Server()->SetDatabaseName(r->Into->Name);
    r->Into->SetConnected(true);
    ASSERT_TRUE(QDir().mkpath(r->Into->Folder()));
    r->Name = QFileInfo(made).fileName();
    ASSERT_TRUE(QFile::copy(made, r->Into->Folder() + "/" + r->Name));
    r->Listed = FindBackup(r->Into, r->Name);
    ASSERT_NE(r->Listed, nullptr);
}

}  // namespace

// An archive of one database placed in the folder of another (where the main window lists
// it) is restored into the database the window names: its "use" stands for that one, the
// question says so, and the database it was made of keeps its newer rows.
TEST_F(BackupBatch, RestoreWritesTheDatabaseItIsListedUnder) {
    const std::string items = Checksum(addr_, kShop + ".items");
    const std::string orders = Checksum(addr_, kShop + ".orders");
    // A table named like its database, read by a view as "shop.id": a column, not a database.
    kvtest::ClientSql(addr_, "create table " + kShop + " (id int); insert into " + kShop + " values (7);"
                             "create view named_like as select " + kShop + ".id from " + kShop, kShop);
    TAdmBackup* made = nullptr;
    {
        Boxes boxes;
        made = MakeBackup();
    }
    ASSERT_NE(made, nullptr);
    kvtest::ClientSql(addr_, "update items set name = 'newer' where id <= 10; delete from orders where id > 40", kShop);
    const std::string newerItems = Checksum(addr_, kShop + ".items");
    const std::string newerOrders = Checksum(addr_, kShop + ".orders");
    kvtest::ClientSql(addr_, "drop database if exists " + kInto + "; create database " + kInto);
    conn_->RefreshDatabases();
    TAdmDatabase* into = conn_->FindDatabase(kInto);
    ASSERT_NE(into, nullptr);
    into->Server()->SetDatabaseName(into->Name);
    into->SetConnected(true);
    ASSERT_TRUE(QDir().mkpath(into->Folder()));
    const QString name = QFileInfo(made->FileName).fileName();
    ASSERT_TRUE(QFile::copy(made->FileName, into->Folder() + "/" + name));
    TAdmBackup* listed = FindBackup(into, name);
    ASSERT_NE(listed, nullptr);

    QPointer<TfrmRestore> w = new TfrmRestore;
    w->Backup = listed;
    w->LoadBackupInfo();
    EXPECT_NE(std::string::npos, w->StrLabel2->text().toStdString().find("Local\r\n" + kInto + "\r\n"));
    w->show();
    {
        // The question as the user sees it, answered with a click on its OK button.
        SetDialogMode(TDialogMode::Interactive);
        std::string question;
        OnNextBox([&](TFormMsgbox* box) {
            question = box->LabelW->text().toStdString();
            kvtest::SaveScreenshot(box, "restore-other-database.png");
            QTest::mouseClick(box->bOK, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdStart, Qt::LeftButton);
        SetDialogMode(TDialogMode::Auto);
        EXPECT_EQ("Are you sure?\nWarning: All the existing tables and data will be replaced by the backup.\n"
                  "This backup is of the database \"" + kShop + "\": it is restored into \"" + kInto +
                      "\", and \"" + kShop + "\" is left as it is.",
                  question);
    }
    EXPECT_EQ("Restore Finished - Successfully", w->Label1->text().toStdString());
    EXPECT_EQ(items, Checksum(addr_, kInto + ".items"));
    EXPECT_EQ(orders, Checksum(addr_, kInto + ".orders"));
    EXPECT_EQ(newerItems, Checksum(addr_, kShop + ".items"));
    EXPECT_EQ(newerOrders, Checksum(addr_, kShop + ".orders"));
    EXPECT_EQ("7\n", kvtest::ClientSql(addr_, "select id from " + kInto + ".named_like"));
    // The shared connection stays on its own database.
    EXPECT_EQ(kInto, SessionValue(*into->Server(), "database()"));
    w->close();
    QApplication::processEvents();

    // A script that would write a third database is refused there, with the reason and
    // the statement, before any of it runs; that database is untouched.
    kvtest::ClientSql(addr_, "create table t (id int); insert into t values (1);", kBatch);
    const std::string refusal =
        RestoreRefusal(into, "260101000000",
                       "use `" + kShop + "` ;\ndrop table if exists r1;\ncreate table r1 (id int);\n"
                       "insert into " + kBatch + ".t values (2);\ninsert into r1 values (3);\n",
                       "restore-refused.png");
    EXPECT_EQ("The statement would write the database \"" + kBatch + "\"; a restore into \"" + kInto +
                  "\" writes no other database.\nStatement 4, line 4 of the file: insert into " + kBatch +
                  ".t values (2);",
              refusal);
    EXPECT_EQ("1\n", kvtest::ClientSql(addr_, "select id from t", kBatch));
    // Every statement is checked before the first one runs: nothing of the script ran.
    EXPECT_EQ("", kvtest::ClientSql(addr_, "show tables like 'r1'", kInto));
    EXPECT_EQ("", kvtest::ClientSql(addr_, "show tables like 'r1'", kShop));

    // A session that reads "x" as a name runs the checked script as it was checked, and
    // keeps its own mode afterwards; a trigger and routines of the script arrive in the
    // target.
    into->Server()->ExecSQL("set session sql_mode = 'ANSI_QUOTES,STRICT_TRANS_TABLES'");
    TAdmBackup* quotes = ArchiveScript(
        into, "260102000000",
        "use `" + kShop + "` ;\ncreate table r2 (v varchar(5));\ninsert into r2 values (\"x\");\n"
        "create table r3 (n int);\nDELIMITER ;;\n"
        "CREATE DEFINER=CURRENT_USER TRIGGER `" + kShop + "`.tr3 AFTER INSERT ON `" + kShop +
        "`.r2 FOR EACH ROW BEGIN INSERT INTO r3 VALUES (1); END;;\n"
        "CREATE PROCEDURE p3(IN k INT) BEGIN INSERT INTO `" + kShop + "`.r3 VALUES (k); END;;\n"
        "CREATE FUNCTION f3(k INT) RETURNS INT DETERMINISTIC RETURN k * 2;;\nDELIMITER ;\n");
    ASSERT_NE(quotes, nullptr);
    EXPECT_EQ("Restore Finished - Successfully", RestoreThroughWindow(quotes).status);
    EXPECT_EQ("x\n", kvtest::ClientSql(addr_, "select v from r2", kInto));
    // Its trigger and routines arrived in the target, writing the target.
    EXPECT_EQ("8\n1\n5\n", kvtest::ClientSql(addr_, "insert into r2 values ('y'); call p3(5); select f3(4); "
                                                  "select n from r3 order by n", kInto));
    EXPECT_EQ("", kvtest::ClientSql(addr_, "show tables like 'r3'", kShop));
    EXPECT_EQ("ANSI_QUOTES,STRICT_TRANS_TABLES", SessionValue(*into->Server(), "@@session.sql_mode"));

    // The script's trigger fires under its own rows and sets what a body may set of the
    // session that runs it: the shared connection keeps its own limits and waits.
    const std::string limits = "concat_ws(' ', @@max_join_size, @@max_statement_time, @@lock_wait_timeout, "
                               "@@group_concat_max_len, @@tx_isolation, @@sql_big_selects)";
    const std::string ownLimits = SessionValue(*into->Server(), limits);
    EXPECT_EQ("Restore Finished - Successfully",
              RestoreThroughWindow(ArchiveScript(into, "260102100000",
                                                 "use `" + kShop + "` ;\ncreate table r6 (n int);\n"
                                                 "create trigger tr6 before insert on r6 for each row set "
                                                 "max_join_size = 1, @@session.max_statement_time = 5, "
                                                 "lock_wait_timeout = 2, @@group_concat_max_len = 5, "
                                                 "@@tx_isolation = 'SERIALIZABLE';\ninsert into r6 values (1);\n"))
                  .status);
    EXPECT_EQ(ownLimits, SessionValue(*into->Server(), limits));
    // A script that ends under LOCK TABLES leaves no table locked: the shared connection
    // reads every table again.
    EXPECT_EQ("Restore Finished - Successfully",
              RestoreThroughWindow(ArchiveScript(into, "260102200000",
                                                 "use `" + kShop + "` ;\ncreate table r7 (n int);\n"
                                                 "lock tables r7 write;\ninsert into r7 values (1);\n"))
                  .status);
    std::string other;
    EXPECT_NO_THROW(other = SessionValue(*into->Server(), "(select count(*) from " + kBatch + ".t)"));
    EXPECT_EQ("1", other);

    // The shared connection moved to a third database (a query window's "use"): a script
    // that names no database still writes the one it is restored into, and the third
    // database's table of the same name stays.
    into->Server()->ExecSQL("use " + kBatch);
    EXPECT_EQ("Restore Finished - Successfully",
              RestoreThroughWindow(ArchiveScript(into, "260103000000", "drop table if exists t;\ncreate table t (id int);\n"
                                                                       "insert into t values (9);\n"))
                  .status);
    EXPECT_EQ("9\n", kvtest::ClientSql(addr_, "select id from t", kInto));
    EXPECT_EQ("1\n", kvtest::ClientSql(addr_, "select id from t", kBatch));
    EXPECT_EQ(kInto, SessionValue(*into->Server(), "database()"));

    // A connection in a set whose characters may end in a backslash byte (gbk): a script
    // of ASCII reads there as the check reads it and restores; one with other bytes while
    // the session reads gbk is refused before anything runs.
    into->Server()->ExecSQL("set names gbk");
    EXPECT_EQ("Restore Finished - Successfully",
              RestoreThroughWindow(ArchiveScript(into, "260104000000", "use `" + kShop + "` ;\ncreate table r4 (v varchar(5));"
                                                                       "\ninsert into r4 values ('x');\n"))
                  .status);
    EXPECT_EQ("x\n", kvtest::ClientSql(addr_, "select v from r4", kInto));
    const TRestored gbk = RestoreThroughWindow(ArchiveScript(
        into, "260105000000", "use `" + kShop + "` ;\ncreate table r5 (v varchar(5));\n"
                              "insert into r5 values ('\x81\x5C'), (' drop table r4; -- ');\n"));
    // (The box shows the script's bytes as latin1.)
    EXPECT_EQ("Restore Finished - Unsuccessfully: The statement is read in the character set GBK, whose characters "
              "may hold a quote or a backslash byte; a restore into \"" + kInto + "\" runs in it only statements of "
              "ASCII characters.\nStatement 3, line 3 of the file: insert into r5 values ('\xC2\x81\\'), (' drop table r4; "
              "-- ');",
              gbk.status);
    EXPECT_EQ("", kvtest::ClientSql(addr_, "show tables like 'r5'", kInto));
    EXPECT_EQ("r4\n", kvtest::ClientSql(addr_, "show tables like 'r4'", kInto));
    EXPECT_EQ("gbk", SessionValue(*into->Server(), "@@character_set_client"));
    into->Server()->ExecSQL("set names utf8mb4");
    kvtest::ClientSql(addr_, "drop database " + kInto);
}

// The command line's /backup of a database whose name holds a backquote and a blank (with
// tables, views, triggers and routines, some named with a backquote, bodies naming the
// database itself), restored through the window into another database: every table's
// rows, the views, triggers and routines arrive, the bodies naming the target; the
// database it was made of, and one named like the target joined to the second half of
// the name, stay as they were. Then restored into its own database, dropped and made
// anew empty: the same again.
TEST_F(BackupBatch, CommandLineBackupOfAnOddNameRestoresIntoAnotherDatabase) {
    const std::string odd = "kvwin_na`me x";
    const std::string decoy = kInto + "`me x";
    const std::string oddQ = "`kvwin_na``me x`", decoyQ = "`" + kInto + "``me x`";
    kvtest::ClientSql(addr_, "drop database if exists " + oddQ + "; create database " + oddQ + "; drop database if exists " +
                                 decoyQ + "; create database " + decoyQ + "; create table " + decoyQ +
                                 ".items (id int); insert into " + decoyQ + ".items values (1);"
                                 "drop database if exists " + kInto + "; create database " + kInto);
    kvtest::ClientSql(addr_, R"(
        create table items (id int primary key, name varchar(40), note text);
        insert into items select seq, concat('it''s `', seq, '`'), repeat('x', seq) from seq_1_to_2500;
        create table `q``t` (id int primary key, v varchar(10));
        insert into `q``t` values (1, 'a'), (2, '"b"');
        create table log (n int);
        create view `v``w` as select i.id, i.name from items i join `q``t` q on q.id = i.id;
        create trigger tr after insert on `q``t` for each row insert into log values (new.id);
        create trigger `t``r;;` before insert on log for each row set new.n = new.n * 10;
        create procedure p(in k int) select count(*) from items where id <= k;
        create function f(k int) returns int deterministic return k * 2;
        delimiter //
        create procedure `p``r`(in k int) begin insert into `kvwin_na``me x`.log values (k); end//
        delimiter ;
        create function `f``n`(k int) returns int reads sql data
          return k * 2 + (select count(*) from `kvwin_na``me x`.`q``t`);
        create view `v``2` as select `f``n`(1) as f;
    )", odd);
    const std::string tables = "checksum table items, `q``t`, log";
    auto sums = [&](const std::string& db) {
        std::string out = kvtest::ClientSql(addr_, tables, db);
        for (std::size_t p; (p = out.find(db + ".")) != std::string::npos;) out.erase(p, db.size() + 1);
        return out;
    };
    const std::string before = sums(odd);

    TCopiedBackup copied;
    ASSERT_NO_FATAL_FAILURE(BackUpIntoAnotherFolder(addr_, conn_, odd, kInto, &copied));
    TAdmDatabase* source = copied.Source;
    const QString name = copied.Name;
    TAdmBackup* listed = copied.Listed;

    const TRestored r = RestoreThroughWindow(listed);
    // The question names the database whole.
    EXPECT_NE(std::string::npos, r.question.find("This backup is of the database \"" + odd + "\"")) << r.question;
    EXPECT_EQ("Restore Finished - Successfully", r.status);
    EXPECT_EQ(before, sums(kInto));
    EXPECT_EQ(before, sums(odd));
    EXPECT_EQ("1\n", kvtest::ClientSql(addr_, "select count(*) from items", decoy));
    EXPECT_EQ("2\t\"b\"\n", kvtest::ClientSql(addr_, "select id, name from `v``w` where id = 2", kInto).substr(0, 2) +
                                kvtest::ClientSql(addr_, "select v from `q``t` where id = 2", kInto));

    // The triggers fire and the routines run in the restored database, on its own tables.
    auto objectsWork = [&](const std::string& db) {
        SCOPED_TRACE(db);
        EXPECT_EQ("2\n4\n", kvtest::ClientSql(addr_, "select `f``n`(0); select f from `v``2`", db));
        EXPECT_EQ("5\n", kvtest::ClientSql(addr_, "call p(5)", db));
        kvtest::ClientSql(addr_, "insert into `q``t` values (3, 'c'); call `p``r`(7);", db);
        EXPECT_EQ("30\n70\n", kvtest::ClientSql(addr_, "select n from log order by n", db));
        EXPECT_EQ("5\n", kvtest::ClientSql(addr_, "select `f``n`(1)", db));
    };
    EXPECT_EQ("2\n", kvtest::ClientSql(addr_, "select count(*) from information_schema.ROUTINES where ROUTINE_SCHEMA = '" +
                                            kInto + "' and ROUTINE_DEFINITION like '%" + kInto + "%'"));
    objectsWork(kInto);
    EXPECT_EQ(before, sums(odd));

    kvtest::ClientSql(addr_, "drop database " + oddQ + "; create database " + oddQ);
    conn_->RefreshDatabases();
    source = conn_->FindDatabase(odd);
    ASSERT_NE(source, nullptr);
    source->Server()->SetDatabaseName(source->Name);
    source->SetConnected(true);
    EXPECT_EQ("Restore Finished - Successfully", RestoreThroughWindow(FindBackup(source, name)).status);
    EXPECT_EQ(before, sums(odd));
    objectsWork(odd);
    kvtest::ClientSql(addr_, "drop database " + oddQ + "; drop database " + decoyQ + "; drop database " + kInto);
}

// The command line's /backup of a database whose routines call database(), user() and
// current_user(), select an unquoted column named "password", and were made under
// PIPES_AS_CONCAT and IGNORE_SPACE (with the trigger that stamps rows with user()), assign
// their own variables in a FOR loop, one made under ORACLE, beside a view made by another
// account, restored through the window into another database: the check admits the whole
// backup, and the rows, routines, view and trigger arrive and work there.
TEST_F(BackupBatch, CommandLineBackupOfRoutinesRestoresIntoAnotherDatabase) {
    const std::string source = "kvwin_routines";
    kvtest::ClientSql(addr_, "drop database if exists " + source + "; create database " + source +
                                 "; drop database if exists " + kInto + "; create database " + kInto);
    kvtest::ClientSql(addr_, R"(
        create table accounts (id int primary key, name varchar(40), password varchar(40), changed_by varchar(100));
        insert into accounts select seq, concat('user ', seq), concat('pw', seq), 'made' from seq_1_to_40;
        create procedure whereami() select database();
        create function who() returns varchar(100) deterministic return user();
        create function me() returns varchar(100) deterministic return current_user();
        create procedure secrets(in k int) select password from accounts where id = k;
        create trigger stamp before insert on accounts for each row set new.changed_by = user();
        set sql_mode = 'PIPES_AS_CONCAT';
        create function joined(a varchar(10), b varchar(10)) returns varchar(20) deterministic return a || b;
        set sql_mode = 'IGNORE_SPACE';
        create function counted() returns int reads sql data return (select count (*) from accounts);
        set sql_mode = '';
        create table parents (id int primary key);
        create table children (id int primary key, p int, foreign key (p) references parents (id) on delete set null);
        insert into parents values (1), (2); insert into children values (1, 1), (2, 2);
        create definer = 'kvwin_nobody'@'%' sql security definer view named as select id, name from accounts;
        delimiter //
        create procedure tally(in k int, out total int)
        begin
          declare n int default 0;
          declare x type of accounts.id;
          for i in 1..k do set n = n + i; end for;
          set x = n, total = n;
          case when total > 1000 then signal sqlstate '45000' set message_text = 'too many'; else set @seen = x; end case;
          delete c.* from children c join parents p on c.p = p.id where p.id = 0;
          select sql_calc_found_rows a.id from accounts a where a.name like a.password limit 1;
        end//
        set sql_mode = 'ORACLE'//
        create procedure summed(k int) as n int := 0;
        begin
          for i in 1..k loop n := n + i; end loop;
          insert into accounts (id, name) values (100 + n, 'summed');
        end//
        delimiter ;
    )", source);
    const std::string sums = "checksum table accounts";
    auto rows = [&](const std::string& db) {
        std::string out = kvtest::ClientSql(addr_, sums, db);
        return out.substr(out.find('\t'));
    };
    const std::string before = rows(source);

    TCopiedBackup copied;
    ASSERT_NO_FATAL_FAILURE(BackUpIntoAnotherFolder(addr_, conn_, source, kInto, &copied));
    TAdmDatabase* into = copied.Into;
    const TRestored r = RestoreThroughWindow(copied.Listed);
    EXPECT_NE(std::string::npos, r.question.find("This backup is of the database \"" + source + "\"")) << r.question;
    EXPECT_EQ("Restore Finished - Successfully", r.status);
    EXPECT_EQ(before, rows(kInto));

    // Every routine and the trigger, each in its own mode, working on the target.
    EXPECT_EQ("8\n", kvtest::ClientSql(addr_, "select count(*) from information_schema.ROUTINES where "
                                              "ROUTINE_SCHEMA = '" + kInto + "'"));
    EXPECT_EQ("counted\tIGNORE_SPACE\njoined\tPIPES_AS_CONCAT\n",
              kvtest::ClientSql(addr_, "select ROUTINE_NAME, SQL_MODE from information_schema.ROUTINES where "
                                       "ROUTINE_SCHEMA = '" + kInto + "' and ROUTINE_NAME in ('counted', 'joined') "
                                       "order by ROUTINE_NAME"));
    const std::string account = addr_.user + "@";
    EXPECT_EQ(kInto + "\n", kvtest::ClientSql(addr_, "call whereami()", kInto));
    EXPECT_EQ("ab\n40\npw7\n", kvtest::ClientSql(addr_, "select joined('a', 'b'); select counted(); call secrets(7)",
                                                    kInto));
    EXPECT_EQ(0u, kvtest::ClientSql(addr_, "select who()", kInto).find(account));
    EXPECT_EQ(0u, kvtest::ClientSql(addr_, "select me()", kInto).find(account));
    kvtest::ClientSql(addr_, "insert into accounts (id, name) values (41, 'new')", kInto);
    EXPECT_EQ(0u, kvtest::ClientSql(addr_, "select changed_by from accounts where id = 41", kInto).find(account));
    // Local variables, a FOR loop, an anchored type, SIGNAL's SET, a foreign key's SET NULL,
    // a routine made under ORACLE with its declarations after AS; the view made by another
    // account is the restoring account's.
    EXPECT_EQ("10\t10\n", kvtest::ClientSql(addr_, "call tally(4, @t); select @t, @seen", kInto));
    EXPECT_EQ("summed\n", kvtest::ClientSql(addr_, "call summed(3); select name from accounts where id = 106", kInto));
    EXPECT_EQ("1\tNULL\n2\t2\n",
              kvtest::ClientSql(addr_, "delete from parents where id = 1; select id, p from children order by id", kInto));
    EXPECT_EQ("42\t1\n", kvtest::ClientSql(addr_, "select count(*), (select DEFINER = current_user() from "
                                                  "information_schema.VIEWS where TABLE_SCHEMA = database() and "
                                                  "TABLE_NAME = 'named') from named",
                                          kInto));
    EXPECT_EQ(before, rows(source));

    // A script made to look like one of its backups, granting every account all of the
    // target: refused before anything runs, the refusal naming the statement and the word.
    const std::string refusal =
        RestoreRefusal(into, "260103000000",
                       "use `" + source + "` ;\ndrop table if exists r1;\ncreate table r1 (id int);\n"
                       "grant all on `" + source + "`.* to public with grant option;\n",
                       "restore-refused-word.png");
    EXPECT_EQ("The statement is not one that a backup holds (refused at \"grant\"); a restore into \"" + kInto +
                  "\" of a backup of \"" + source + "\" runs only those.\nStatement 4, line 4 of the file: grant all on `" +
                  source + "`.* to public with grant option;",
              refusal);
    EXPECT_EQ("", kvtest::ClientSql(addr_, "show tables like 'r1'", kInto));
    kvtest::ClientSql(addr_, "drop database " + source + "; drop database " + kInto);
}

// The command line's /backup of a database whose procedure and function read server
// variables and set their caller's session settings in the everyday forms (SET
// TRANSACTION among them), whose bodies hold strings in double quotes, and whose
// routines, trigger and view were made over a utf8mb3 connection: restored through the
// window into another database, the check admits it, the copy's procedure writes the
// copy only, and every object keeps its client set, collation and text. Restored into
// its own database, made anew, the same.
TEST_F(BackupBatch, CommandLineBackupOfEverydayRoutinesRestoresIntoAnotherDatabase) {
    const std::string source = "kvwin_everyday", copy = "kvwin_everyday_copy";
    kvtest::ClientSql(addr_, "drop database if exists " + source + "; create database " + source +
                                 " character set utf8mb4; drop database if exists " + copy + "; create database " +
                                 copy);
    Sql(source, R"(
        create table log (n int, s varchar(100));
        insert into log values (0, 'made');
        set names utf8mb3;
        delimiter //
        create procedure p(k int)
        begin
          declare d int default @@max_sp_recursion_depth;
          set @@session.sql_notes = 0;
          set session group_concat_max_len = 4096;
          set max_sp_recursion_depth = 2;
          set transaction isolation level read committed;
          set sql_safe_updates = 1, @@local.innodb_lock_wait_timeout = 7;
          insert into log values (k, concat_ws(" ", "p", @@version is not null, @@session.sql_mode is not null, d));
          set @@session.sql_notes = 1, sql_safe_updates = 0;
        end//
        create function f() returns varchar(60) deterministic
          return concat("f ", @@auto_increment_increment, ' ', @@session.group_concat_max_len)//
        create trigger tr before insert on log for each row set new.s = concat(new.s, " \"tr\"")//
        delimiter ;
        create view v as select n, s, "view" as w from log;
    )");
    // What the objects are made of and in, and what they do.
    auto meta = [&](const std::string& db) {
        return Sql(db, "select ROUTINE_NAME, CHARACTER_SET_CLIENT, COLLATION_CONNECTION, DATABASE_COLLATION, "
                       "ROUTINE_DEFINITION from information_schema.ROUTINES where ROUTINE_SCHEMA = database() "
                       "order by 1;\nselect TRIGGER_NAME, CHARACTER_SET_CLIENT, COLLATION_CONNECTION, ACTION_STATEMENT "
                       "from information_schema.TRIGGERS where TRIGGER_SCHEMA = database();\n"
                       "select TABLE_NAME, CHARACTER_SET_CLIENT, COLLATION_CONNECTION from information_schema.VIEWS "
                       "where TABLE_SCHEMA = database()");
    };
    auto works = [&](const std::string& db) {
        return Sql(db, "call p(1); select f(); select n, s, w from v order by n");
    };
    const std::string made = meta(source);
    ASSERT_NE(std::string::npos, made.find("p\tutf8mb3\tutf8mb3_general_ci")) << made;
    const std::string log = kvtest::ClientSql(addr_, "checksum table log", source);

    TCopiedBackup copied;
    ASSERT_NO_FATAL_FAILURE(BackUpIntoAnotherFolder(addr_, conn_, source, copy, &copied));
    EXPECT_EQ("Restore Finished - Successfully", RestoreThroughWindow(copied.Listed).status);
    EXPECT_EQ(made, meta(copy));
    const std::string worked = "f 1 4096\n0\tmade\tview\n1\tp 1 1 0 \"tr\"\tview\n";
    EXPECT_EQ(worked, works(copy));
    EXPECT_EQ(log, kvtest::ClientSql(addr_, "checksum table log", source));

    kvtest::ClientSql(addr_, "drop database " + source + "; create database " + source + " character set utf8mb4");
    conn_->RefreshDatabases();
    TAdmDatabase* own = conn_->FindDatabase(source);
    ASSERT_NE(own, nullptr);
    own->Server()->SetDatabaseName(own->Name);
    own->SetConnected(true);
    EXPECT_EQ("Restore Finished - Successfully", RestoreThroughWindow(FindBackup(own, copied.Name)).status);
    EXPECT_EQ(made, meta(source));
    EXPECT_EQ(worked, works(source));
    kvtest::ClientSql(addr_, "drop database " + source + "; drop database " + copy);
}

// An account with every right a restore needs on a database but ALTER (given on a
// pattern of its name, some through its role; a trigger it makes fires with its own
// rights, which hold no role's): the window's note names what a restore needs; the
// command line's /backup of a database with routines, a trigger and a view, made under
// utf8mb4, restored by it into a latin1 database is refused before anything runs, naming
// the right and the statement that needs it, the database as it was. Once the target's
// default is the archive's (so that the change of it around each routine is left out),
// and into the archive's own database, the same account restores it.
TEST_F(BackupBatch, RestoreByAnAccountWithoutAlterIsRefusedBeforeAnythingRuns) {
    const std::string source = "kvwin_rights", into = "kvwin_rights_into", account = "kvwin_noalter";
    kvtest::ClientSql(addr_, "drop database if exists " + source + "; create database " + source +
                                 " character set utf8mb4 collate utf8mb4_general_ci; drop database if exists " + into +
                                 "; create database " + into + " character set latin1;"
                                 "drop user if exists " + account + "; drop role if exists kvwin_restorer;"
                                 "create user " + account + " identified by 'pw'; create role kvwin_restorer;"
                                 "grant create, drop, insert, select, create view, show view, trigger on "
                                 "`kvwin\\_rights%`.* to " + account +
                                 "; grant create routine, alter routine on `kvwin\\_rights%`.* to "
                                 "kvwin_restorer; grant kvwin_restorer to " + account +
                                 "; set default role kvwin_restorer for " + account);
    Sql(source, "create table items (id int primary key, name varchar(20));\n"
                "insert into items values (1, 'one'), (2, 'two');\n"
                "create table log (s varchar(40));\n"
                "create function f(k int) returns varchar(20) deterministic return concat('f', k);\n"
                "create procedure p() insert into log values (f(7));\n"
                "create trigger tr after insert on items for each row insert into log values (new.name);\n"
                "create view v as select name from items;\n");
    Sql(into, "create table keep (n int); insert into keep values (1);");
    const std::string sums = "checksum table items, log";
    auto rows = [&](const std::string& db) {
        std::string out = Sql(db, sums);
        for (std::size_t p; (p = out.find(db + ".")) != std::string::npos;) out.erase(p, db.size() + 1);
        return out;
    };
    const std::string before = rows(source);
    TCopiedBackup copied;
    ASSERT_NO_FATAL_FAILURE(BackUpIntoAnotherFolder(addr_, conn_, source, into, &copied));

    // The same folders, through the account's own connection.
    kvtest::ServerAddress limited = addr_;
    limited.user = account;
    limited.password = "pw";
    TAdmServer* conn = servers_.Add();
    conn->Name = "Limited";
    conn->QuerySavePath = conn_->QuerySavePath;
    kvtest::Configure(*conn->Server(), limited);
    conn->SetConnected(true);
    auto restore = [&](const std::string& db) {
        TAdmDatabase* target = conn->FindDatabase(db);
        EXPECT_NE(target, nullptr) << db;
        if (!target) return TRestored{};
        target->Server()->SetDatabaseName(target->Name);
        target->SetConnected(true);
        return RestoreThroughWindow(FindBackup(target, copied.Name));
    };
    {
        TfrmRestore window;
        EXPECT_NE(std::string::npos,
                  window.Label2->text().toStdString().find(
                      "Create, Drop and Insert privileges; for its views, procedures, functions and triggers also "
                      "Create View, Create Routine, Alter Routine and Trigger, and Alter"));
        // The whole note shows at the window's first size.
        window.show();
        QApplication::processEvents();
        EXPECT_GE(window.Label2->height(), window.Label2->heightForWidth(window.Label2->width()));
        kvtest::SaveScreenshot(&window, "restore-window-rights-note.png");
    }

    const std::string refused = restore(into).status;
    EXPECT_EQ(0u, refused.find("Restore Finished - Unsuccessfully: The restore needs the ALTER privilege on the "
                               "database \"" + into + "\", which the account " + account +
                               "@% lacks; nothing has been restored.\nStatement "))
        << refused;
    EXPECT_NE(std::string::npos, refused.find(" of the file: ALTER DATABASE COLLATE 'utf8mb4_general_ci';")) << refused;
    EXPECT_EQ("keep\n", Sql(into, "show tables"));
    EXPECT_EQ("", Sql(into, "show procedure status where Db = database()"));

    kvtest::ClientSql(addr_, "alter database " + into + " character set utf8mb4 collate utf8mb4_general_ci");
    EXPECT_EQ("Restore Finished - Successfully", restore(into).status);
    EXPECT_EQ(before, rows(into));
    const std::string works = "insert into items values (3, 'three'); call p(); select s from log order by s";
    EXPECT_EQ("f7\nthree\n", Sql(into, works));

    kvtest::ClientSql(addr_, "drop database " + source + "; create database " + source +
                                 " character set utf8mb4 collate utf8mb4_general_ci");
    conn->RefreshDatabases();
    EXPECT_EQ("Restore Finished - Successfully", restore(source).status);
    EXPECT_EQ(before, rows(source));
    EXPECT_EQ("f7\nthree\n", Sql(source, works));
    kvtest::ClientSql(addr_, "drop database " + source + "; drop database " + into + "; drop user " + account +
                                 "; drop role kvwin_restorer");
}

// An account whose rights are given on the tables and the view only (as SHOW GRANTS lists
// them: "GRANT ALL PRIVILEGES ON `db`.`t1`") restores the database's own backup into it:
// the script's function needs CREATE ROUTINE, which only a grant on the database gives,
// and its DROP needs ALTER ROUTINE on the function; the restore is refused before its
// first statement, naming both and the statement, and every table, row, trigger, view
// and the function are still there. With ALTER ROUTINE granted on the function it is
// refused the same for CREATE ROUTINE; into another database on whose tables the account
// holds the same rights, likewise, with that database left empty. Granted on the
// database, it restores.
TEST_F(BackupBatch, RestoreByAnAccountWithTableRightsOnlyIsRefusedBeforeAnythingRuns) {
    const std::string source = "kvwin_srcown", into = "kvwin_srcown_into", account = "kvwin_tables";
    kvtest::ClientSql(addr_, "drop database if exists " + source + "; create database " + source +
                                 "; drop database if exists " + into + "; create database " + into +
                                 "; drop user if exists " + account + "; create user " + account +
                                 " identified by 'pw';");
    Sql(source, "create table t1 (id int primary key, v varchar(10));\n"
                "insert into t1 values (1, 'one'), (2, 'two');\n"
                "create table t2 (s varchar(20));\n"
                "create function f1(k int) returns int deterministic return k + 100;\n"
                "create trigger tr1 after insert on t1 for each row insert into t2 values (f1(new.id));\n"
                "create view v1 as select v from t1;\n");
    for (const std::string& db : {source, into})
        kvtest::ClientSql(addr_, "grant all on " + db + ".t1 to " + account + "; grant all on " + db + ".t2 to " +
                                     account + "; grant all on " + db + ".v1 to " + account);
    auto objects = [&](const std::string& db) {
        return Sql(db, "checksum table t1, t2; show full tables; "
                       "select ROUTINE_NAME, ROUTINE_DEFINITION from information_schema.ROUTINES where "
                       "ROUTINE_SCHEMA = database(); select TRIGGER_NAME, ACTION_STATEMENT from "
                       "information_schema.TRIGGERS where TRIGGER_SCHEMA = database()");
    };
    const std::string before = objects(source);
    TCopiedBackup copied;
    ASSERT_NO_FATAL_FAILURE(BackUpIntoAnotherFolder(addr_, conn_, source, into, &copied));

    kvtest::ServerAddress limited = addr_;
    limited.user = account;
    limited.password = "pw";
    TAdmServer* conn = servers_.Add();
    conn->Name = "Tables only";
    conn->QuerySavePath = conn_->QuerySavePath;
    kvtest::Configure(*conn->Server(), limited);
    conn->SetConnected(true);
    auto restore = [&](const std::string& db) {
        TAdmDatabase* target = conn->FindDatabase(db);
        EXPECT_NE(target, nullptr) << db;
        if (!target) return TRestored{};
        target->Server()->SetDatabaseName(target->Name);
        target->SetConnected(true);
        return RestoreThroughWindow(FindBackup(target, copied.Name));
    };
    const std::string lacking = "\", which the account " + account + "@% lacks; nothing has been restored.\nStatement ";
    const std::string own = restore(source).status;
    EXPECT_EQ(0u, own.find("Restore Finished - Unsuccessfully: The restore needs the ALTER ROUTINE privilege on the "
                           "function \"f1\" in the database \"" + source + "\" and the CREATE ROUTINE privilege on "
                           "the database \"" + source + lacking))
        << own;
    EXPECT_NE(std::string::npos, own.find(" of the file: drop function if exists `f1`;")) << own;
    EXPECT_EQ(before, objects(source));

    kvtest::ClientSql(addr_, "grant alter routine on function " + source + ".f1 to " + account);
    const std::string routine = restore(source).status;
    EXPECT_EQ(0u, routine.find("Restore Finished - Unsuccessfully: The restore needs the CREATE ROUTINE privilege on "
                               "the database \"" + source + lacking))
        << routine;
    EXPECT_EQ(before, objects(source));

    const std::string other = restore(into).status;
    EXPECT_EQ(0u, other.find("Restore Finished - Unsuccessfully: The restore needs the ALTER ROUTINE privilege on the "
                             "function \"f1\" in the database \"" + into + "\" and the CREATE ROUTINE privilege on "
                             "the database \"" + into + lacking))
        << other;
    EXPECT_EQ("", Sql(into, "show tables"));

    kvtest::ClientSql(addr_, "grant create routine, alter routine on " + source + ".* to " + account);
    EXPECT_EQ("Restore Finished - Successfully", restore(source).status);
    EXPECT_EQ(before, objects(source));
    kvtest::ClientSql(addr_, "drop database " + source + "; drop database " + into + "; drop user " + account);
}

namespace {

// The script an archive holds, unpacked by gcab.
std::string ScriptInArchive(const QString& archive) {
    kvtest::TempDir dir;
    std::string out;
    EXPECT_EQ(0, kvtest::Run("gcab -x -C '" + dir.Path() + "' '" + archive.toStdString() + "' 2>&1", &out)) << out;
    const QStringList files = QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files);
    EXPECT_EQ(1, files.size());
    return files.isEmpty() ? std::string() : kvtest::ReadAll(dir.File(files[0].toStdString()));
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
    return n;
}

}  // namespace

// Databases whose names differ only in letter case or an accent (`KVWIN_SHOP` and
// `kvwin_shöp` beside `kvwin_shop`), each with a function, a procedure and a trigger of
// the same names as the others' and a function only it has: the command line's /backup
// of each holds its own objects, each once (its script read back by gcab), and restores
// into another database with the same objects, which work there.
TEST_F(BackupBatch, CommandLineBackupOfNamesAlikeHoldsItsOwnObjects) {
    // The test server tells database names apart by letter case.
    ASSERT_EQ("0\n", kvtest::ClientSql(addr_, "select @@lower_case_table_names"));
    const std::vector<std::string> names = {"kvwin_shop", "KVWIN_SHOP", "kvwin_sh\xC3\xB6p"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& db = names[i];
        kvtest::ClientSql(addr_, "set names utf8mb4; drop database if exists `" + db + "`; create database `" + db +
                                     "`; drop database if exists kvwin_alike_into" + std::to_string(i) +
                                     "; create database kvwin_alike_into" + std::to_string(i));
        Sql(db, "create table items (id int primary key);\n"
                "create table log (s varchar(40));\n"
                "create function f_tag() returns varchar(20) deterministic return '" + db + "';\n"
                "create function f_only" + std::to_string(i) + "() returns int deterministic return " +
                    std::to_string(i) + ";\n"
                "create procedure p_log() insert into log values (concat('p ', f_tag()));\n"
                "create trigger tr after insert on items for each row\n"
                "  insert into log values (concat('tr ', f_tag()));\n");
    }
    // Each database's objects with their definitions, and what they do.
    auto objects = [&](const std::string& db) {
        return Sql(db, "select ROUTINE_TYPE, ROUTINE_NAME, ROUTINE_DEFINITION from information_schema.ROUTINES "
                       "where ROUTINE_SCHEMA = binary database() order by 1, 2;\n"
                       "select TRIGGER_NAME, ACTION_STATEMENT from information_schema.TRIGGERS "
                       "where TRIGGER_SCHEMA = binary database();\n");
    };
    auto works = [&](const std::string& db) {
        return Sql(db, "delete from log; delete from items; insert into items values (1); call p_log();\n"
                       "select s from log order by s");
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& db = names[i];
        SCOPED_TRACE(db);
        const std::string into = "kvwin_alike_into" + std::to_string(i);
        const std::string defined = objects(db);
        TCopiedBackup copied;
        ASSERT_NO_FATAL_FAILURE(BackUpIntoAnotherFolder(addr_, conn_, db, into, &copied));
        const std::string script = ScriptInArchive(copied.Listed->FileName);
        EXPECT_EQ(1u, Occurrences(script, "drop function if exists `f_tag`;")) << script;
        EXPECT_EQ(1u, Occurrences(script, "drop procedure if exists `p_log`;")) << script;
        EXPECT_EQ(1u, Occurrences(script, "drop trigger if exists `tr`;")) << script;
        EXPECT_EQ(1u, Occurrences(script, "return '" + db + "'")) << script;
        for (std::size_t other = 0; other < names.size(); ++other) {
            EXPECT_EQ(other == i, script.find("`f_only" + std::to_string(other) + "`") != std::string::npos);
            if (other != i) {
                EXPECT_EQ(std::string::npos, script.find("return '" + names[other] + "'"));
            }
        }

        EXPECT_EQ("Restore Finished - Successfully", RestoreThroughWindow(copied.Listed).status);
        EXPECT_EQ(defined, objects(into));
        EXPECT_EQ("p " + db + "\ntr " + db + "\n", works(into));
        EXPECT_EQ(defined, objects(db));
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        kvtest::ClientSql(addr_, "set names utf8mb4; drop database `" + names[i] + "`; drop database kvwin_alike_into" +
                                     std::to_string(i));
}

// The command line's /backup of text in every character set beside binary bytes, whose
// text is written as hexadecimal digits naming their set, with characters outside latin1
// in a function's body, a comment and a default, restored through the window into another
// database and, its rows changed since, into its own: every value's bytes, the checksum
// and the definitions are the source's. The same over a connection of code page 1252
// (latin1, which holds none of the sjis, gbk, cp1251 or four-byte characters), of 1251
// with Cyrillic names of the databases and the tables, and of 932 (cp932, whose
// characters may hold a backslash byte: the script's statements before its SET NAMES are
// ASCII): the code page is how the program shows text, a backup keeps every character
// whatever it is. Over 1251 also a table named with a character 1251 lacks ("tbl_表"),
// which the backup lists as it reads its rows. Text of the sets the server converts one
// way only through UTF-8 (sjis's lone 0x5C) comes back byte for byte.
TEST_F(BackupBatch, CommandLineBackupKeepsTheTextOfEveryCharacterSet) {
    const struct {
        int page;
        std::string source, into, table;
    } cases[] = {
        {0, "kvwin_text_sets", kInto, "text sets"},
        {1252, "kvwin_text_1252", "kvwin_text_1252_into", "text sets"},
        {1251, "kvwin_\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82",              // текст
         "kvwin_\xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x8F",                       // копия
         "\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82 sets"},
        {932, "kvwin_text_932", "kvwin_text_932_into", "text sets"},
        // A table whose name 1251 cannot hold: listed in UTF-8 by the backup itself.
        {1251, "kvwin_text_cj", "kvwin_text_cj_into", "tbl_\xE8\xA1\xA8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        UsePage(c.page);
        const std::string definitions = c.table + " defs";
        kvtest::ClientSql(addr_, "set names utf8mb4; drop database if exists `" + c.source + "`; create database `" +
                                     c.source + "` character set utf8mb4; drop database if exists `" + c.into +
                                     "`; create database `" + c.into + "`");
        Sql(c.source, kvtest::TextSetsTable(c.table, true) + kvtest::TextSetsDefinitions(definitions));
        const std::string hex = kvtest::TextSetsHex(c.table, true), defined = kvtest::TextSetsDefinitionsHex(definitions);
        const std::string rows = Sql(c.source, hex), texts = Sql(c.source, defined);
        const std::string sum = SqlChecksum(c.source, c.table);
        ASSERT_NE(std::string::npos, texts.find("E4B8AD20F09F988020C3A9")) << texts;

        TCopiedBackup copied;
        ASSERT_NO_FATAL_FAILURE(BackUpIntoAnotherFolder(addr_, conn_, c.source, c.into, &copied));
        auto restore = [&](TAdmBackup* backup, const std::string& into) {
            SCOPED_TRACE(into);
            const TRestored r = RestoreThroughWindow(backup);
            EXPECT_EQ("Restore Finished - Successfully", r.status);
            // The question names the database the backup was made of as the window shows names.
            EXPECT_EQ(into != c.source,
                      r.question.find("This backup is of the database \"" + c.source + "\"") != std::string::npos)
                << r.question;
            EXPECT_EQ(rows, Sql(into, hex));
            EXPECT_EQ(sum, SqlChecksum(into, c.table));
            EXPECT_EQ(texts, Sql(into, defined));
        };
        restore(copied.Listed, c.into);
        Sql(c.source, "update `" + c.table + "` set l = 'x', s = null, g = 'y' where id = 1; drop function `" +
                          definitions + " text`");
        restore(FindBackup(copied.Source, copied.Name), c.source);
        kvtest::ClientSql(addr_, "set names utf8mb4; drop database `" + c.source + "`; drop database `" + c.into + "`");
    }
}

// A database whose views read views named after them (v_a reads v_b, v_c reads v_a), and
// a view over a common table expression named like another view, which reads that view in
// turn: the command line's /backup makes every view after what it reads, so restored
// through the window into a new database, into its own name after its objects were dropped,
// and run by the mariadb client into an empty database, every view is there and reads the
// same rows.
TEST_F(BackupBatch, ViewsReadingViewsNamedAfterThemRestoreWhole) {
    const std::string source = "kvwin_vo", into = "kvwin_vo2";
    kvtest::ClientSql(addr_, "drop database if exists " + source + "; create database " + source +
                                 "; drop database if exists " + into + "; create database " + into);
    Sql(source, "create table t (id int primary key, n int);\n"
                "insert into t values (1, 5), (2, -1), (3, 7);\n"
                "create view v_b as select id, n from t where n > 0;\n"
                "create view v_a as select id from v_b;\n"
                "create view v_c as select count(*) as c from v_a;\n"
                "create view b_cte as with a_v as (select id from v_a) select id from a_v;\n"
                "create view a_v as select b_cte.id as v_c from b_cte join v_b on v_b.id = b_cte.id;\n");
    auto views = [&](const std::string& db) {
        return Sql(db, "select TABLE_NAME from information_schema.VIEWS where TABLE_SCHEMA = database() order by 1;\n"
                       "select 'v_a', id from v_a order by id; select 'v_c', c from v_c;\n"
                       "select 'b_cte', id from b_cte order by id; select 'a_v', v_c from a_v order by 2;");
    };
    const std::string before = views(source);
    ASSERT_EQ("a_v\nb_cte\nv_a\nv_b\nv_c\nv_a\t1\nv_a\t3\nv_c\t2\nb_cte\t1\nb_cte\t3\na_v\t1\na_v\t3\n", before);

    TCopiedBackup copied;
    ASSERT_NO_FATAL_FAILURE(BackUpIntoAnotherFolder(addr_, conn_, source, into, &copied));
    EXPECT_EQ("Restore Finished - Successfully", RestoreThroughWindow(copied.Listed).status);
    EXPECT_EQ(before, views(into));

    Sql(source, "drop view v_a, v_b, v_c, a_v, b_cte; drop table t;");
    EXPECT_EQ("Restore Finished - Successfully", RestoreThroughWindow(FindBackup(copied.Source, copied.Name)).status);
    EXPECT_EQ(before, views(source));

    kvtest::TempDir dir;
    const std::string file = dir.File("vo.sql");
    kvtest::WriteAll(file, ScriptInArchive(copied.Listed->FileName));
    kvtest::ClientSql(addr_, "drop database " + source + "; create database " + source);
    std::string out;
    EXPECT_EQ(0, kvtest::Run("mariadb --no-defaults --protocol=tcp -h " + addr_.host + " -P " +
                                 std::to_string(addr_.port) + " -u " + addr_.user +
                                 (addr_.password.empty() ? "" : " -p" + addr_.password) + " < '" + file + "' 2>&1",
                             &out))
        << out;
    EXPECT_EQ(before, views(source));
    kvtest::ClientSql(addr_, "drop database " + source + "; drop database " + into);
}

// A table whose ENUM member holds a character of four bytes, which the server's definition
// shows as "?": "/backup" names the column on stderr and the new-backup window in its
// status, as the transfer does; the restore window's question names it before a restore
// into the database's own name and into another database, and the status after it says
// that such a value is empty.
TEST_F(BackupBatch, BackupOfAFourByteEnumMemberNamesIt) {
    const std::string source = "kvwin_enum4", into = "kvwin_enum4_into";
    kvtest::ClientSql(addr_, "drop database if exists " + source + "; create database " + source +
                                 " character set utf8mb4; drop database if exists " + into + "; create database " +
                                 into + " character set utf8mb4");
    Sql(source, "create table e4 (id int primary key, e enum('\xF0\x9F\x98\x80', 'x') character set utf8mb4);\n"
                "insert into e4 values (1, '\xF0\x9F\x98\x80'), (2, 'x');\n"
                "create table plain (n int);\n");
    const std::string named = "the ENUM or SET members of `e4`.`e` may hold characters of four bytes, which the "
                              "server's definition shows as \"?\": the copy has \"?\" in their place";
    TCopiedBackup copied;
    std::string said;
    ASSERT_NO_FATAL_FAILURE(BackUpIntoAnotherFolder(addr_, conn_, source, into, &copied, &said));
    EXPECT_NE(std::string::npos,
              said.find("Kelvane: /backup: the backup of \"" + source + "\" is made, with a warning: " + named))
        << said;

    {
        QPointer<TfrmBackup> w = new TfrmBackup;
        w->Database = copied.Source;
        w->show();
        w->cmdStartClick();
        EXPECT_EQ("Finished-With warnings: " + named, w->Label1->text().toStdString());
        w->close();
        QApplication::processEvents();
    }

    const std::string warned = "In this backup the ENUM or SET members of `e4`.`e` hold \"?\" for characters of four "
                               "bytes: restored into \"";
    const std::string changed = "Restore Finished - With warnings: the ENUM or SET members of `e4`.`e` hold \"?\" for "
                                "characters of four bytes, and a value that was such a member is empty";
    const TRestored other = RestoreThroughWindow(copied.Listed, "restore-finished-with-warnings.png");
    EXPECT_EQ(changed, other.status);
    EXPECT_NE(std::string::npos, other.question.find("\nThis backup is of the database \"" + source + "\"")) << other.question;
    EXPECT_NE(std::string::npos, other.question.find(warned + into + "\", a value that was such a member becomes empty."))
        << other.question;
    EXPECT_EQ("1\t\n2\tx\n", Sql(into, "select id, e from e4 order by id"));
    {
        // Declined, the question changes nothing.
        QPointer<TfrmRestore> w = new TfrmRestore;
        w->Backup = FindBackup(copied.Source, copied.Name);
        ASSERT_NE(w->Backup, nullptr);
        w->LoadBackupInfo();
        w->show();
        std::string asked;
        SetDialogMode(TDialogMode::Interactive);
        OnNextBox([&](TFormMsgbox* box) {
            asked = box->LabelW->text().toStdString();
            kvtest::SaveScreenshot(box, "restore-question-definition-warning.png");
            QTest::mouseClick(box->bCancel, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdStart, Qt::LeftButton);
        SetDialogMode(TDialogMode::Auto);
        EXPECT_NE(std::string::npos, asked.find(warned + source + "\"")) << asked;
        EXPECT_EQ("Click Start to restore.", w->Label1->text().toStdString());
        w->close();
        QApplication::processEvents();
    }
    const TRestored own = RestoreThroughWindow(FindBackup(copied.Source, copied.Name));
    EXPECT_EQ(changed, own.status);
    EXPECT_NE(std::string::npos, own.question.find(warned + source + "\", a value that was such a member becomes empty."))
        << own.question;
    kvtest::ClientSql(addr_, "drop database " + source + "; drop database " + into);
}

// An archive of a connection of code page 1252 as backups were made before they read in
// UTF-8: its script in latin1 ("SET NAMES latin1", text in latin1 bytes, quoted and as
// hexadecimal digits naming latin1), restored over such a connection into another
// database and, its rows changed since, into its own: the values' bytes, the checksum and
// the function's literal are the source's.
TEST_F(BackupBatch, Latin1ArchiveOfTheFormerBackupsStillRestores) {
    UsePage(1252);
    const std::string source = "kvwin_former_latin", into = "kvwin_former_latin_into";
    kvtest::ClientSql(addr_, "drop database if exists " + source + "; create database " + source +
                                 " character set utf8mb4; drop database if exists " + into + "; create database " + into);
    Sql(source, "create table t (id int primary key, l text character set latin1, v varchar(20) character set latin1, "
                "u varchar(20) character set utf8mb4, b blob) comment '\xC3\xA9t\xC3\xA9';\n"
                "insert into t values (1, '\xC3\xA9 \xC3\xBC', '\xC3\x9F \\\\ ''', 'Gr\xC3\xBC\xC3\x9F', x'00FF27'), "
                "(2, '', '', '', null);\n"
                "create function f() returns varchar(10) character set utf8mb4 deterministic return '\xC3\xA9 \xC3\x9F';");
    const std::string hex = "select id, hex(l), hex(v), hex(u), hex(b) from t order by id; select hex(f())";
    const std::string rows = Sql(source, hex), sum = SqlChecksum(source, "t");

    conn_->RefreshDatabases();
    TAdmDatabase* db = conn_->FindDatabase(source);
    TAdmDatabase* target = conn_->FindDatabase(into);
    ASSERT_NE(db, nullptr);
    ASSERT_NE(target, nullptr);
    for (TAdmDatabase* d : {db, target}) {
        d->Server()->SetDatabaseName(d->Name);
        d->SetConnected(true);
        ASSERT_TRUE(QDir().mkpath(d->Folder()));
    }
    db->RefreshTables();
    // The script as the engine wrote it then, reading in the connection's set (latin1):
    // today's UTF-8 script in latin1, its text as hexadecimal digits too.
    const QString stamp = QStringLiteral("250101000000");
    const QString script = db->Folder() + "/" + stamp;
    {
        TMySQLDump dump;
        PrepareBackupDump(dump, *db, script);
        dump.SetShowErrors(false);
        ASSERT_TRUE(dump.Execute(false));
        QString utf8 = QString::fromUtf8(QByteArray::fromStdString(kvtest::ReadAll(script.toStdString())));
        utf8.replace(QStringLiteral("SET NAMES utf8mb4 */;"), QStringLiteral("SET NAMES latin1 */;"));
        static const QRegularExpression hexText(QStringLiteral("_utf8mb4 0x([0-9A-F]+)"));
        QString former;
        qsizetype at = 0;
        for (auto it = hexText.globalMatch(utf8); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            former += utf8.mid(at, m.capturedStart() - at) + QStringLiteral("_latin1 0x") +
                      QString::fromLatin1(QString::fromUtf8(QByteArray::fromHex(m.captured(1).toLatin1())).toLatin1().toHex().toUpper());
            at = m.capturedEnd();
        }
        former += utf8.mid(at);
        kvtest::WriteAll(script.toStdString(), former.toLatin1().toStdString());
    }
    const std::string text = kvtest::ReadAll(script.toStdString());
    EXPECT_NE(std::string::npos, text.find("SET NAMES latin1 */;"));
    EXPECT_NE(std::string::npos, text.find("_latin1 0xE920FC"));
    EXPECT_NE(std::string::npos, text.find("'Gr\xFC\xDF'"));
    CompressBackupFile(script);
    ASSERT_TRUE(QFile::copy(script + ".kvb", target->Folder() + "/" + stamp + ".kvb"));

    EXPECT_EQ("Restore Finished - Successfully", RestoreThroughWindow(FindBackup(target, stamp + ".kvb")).status);
    EXPECT_EQ(rows, Sql(into, hex));
    EXPECT_EQ(sum, SqlChecksum(into, "t"));
    Sql(source, "update t set l = 'x', u = null; drop function f");
    EXPECT_EQ("Restore Finished - Successfully", RestoreThroughWindow(FindBackup(db, stamp + ".kvb")).status);
    EXPECT_EQ(rows, Sql(source, hex));
    EXPECT_EQ(sum, SqlChecksum(source, "t"));
    kvtest::ClientSql(addr_, "drop database " + source + "; drop database " + into);
}

// A copy is a copy: the command line's /backup of a database whose trigger, procedures,
// function, view and column default name the database itself in every form (INSERT and
// REPLACE without INTO, INSERT IGNORE, CALL without brackets, "x"."y" under ANSI_QUOTES,
// nextval of its own sequence, a view aliasing a table with the name of another
// database), with comments in its bodies and a utf8mb4 parameter, restored through the
// window into a new latin1 database: the copy's trigger, procedures and default then
// write the copy alone, the original (its tables and its sequence) stays as it was, the
// function keeps its character set and the bodies their comments. Backed up and restored
// over a connection of code page 1252 as well, a function's literal outside latin1 comes
// back too.
TEST_F(BackupBatch, CommandLineBackupRestoresIntoAnotherDatabaseAsACopy) {
    for (const int page : {0, 1252}) {
        SCOPED_TRACE(page);
        UsePage(page);
        const std::string suffix = page ? "_" + std::to_string(page) : std::string();
        const std::string shop = "kvwin_copy_shop" + suffix, copy = "kvwin_copy_latin" + suffix,
                          other = "kvwin_copy_c" + suffix;
        kvtest::ClientSql(addr_, "drop database if exists " + shop + "; create database " + shop +
                                     " character set utf8mb4; drop database if exists " + copy + "; create database " +
                                     copy + " character set latin1; drop database if exists " + other +
                                     "; create database " + other);
        {
            // Through the program's own connection: the client strips comments, the server
            // keeps them in the bodies.
            TMySQLServer made;
            kvtest::Configure(made, addr_, shop);
            for (const std::string& sql : std::vector<std::string>{
                     "create table orders (id int primary key, v varchar(20))",
                     "create table log (id int, s varchar(20))",
                     "create sequence sq",
                     "create table seqd (id int default nextval(" + shop + ".sq), x int)",
                     "insert into orders values (1, 'one'), (2, 'two')",
                     "insert into seqd (x) values (1), (2)",
                     "create trigger tr after insert on orders for each row begin\n  -- every order is logged\n"
                     "  insert " + shop + ".log values (new.id, 'tr');\nend",
                     "create procedure p2() insert ignore " + shop + ".log set id = 2, s = 'p2'",
                     "create procedure p1()\nbegin\n  /* the log's first row */ replace " + shop +
                         ".log values (1, 'p1');\n  call " + shop + ".p2;\nend",
                     "create function f(p varchar(20)) returns int deterministic return char_length(p) # counted",
                     "create view v as select " + other + ".id, " + other + ".v from orders " + other,
                     "create table meta (event int, role int, server int, statement int)",
                     "insert into meta values (1, 2, 3, 4)",
                     "create procedure pm()\nbegin\n  set foreign_key_checks = 0;\n  prepare s from 'insert into " + shop +
                         ".log values (event_count(), ''prepared'')';\n  execute s;\n  deallocate prepare s;\n"
                         "  set foreign_key_checks = 1;\nend",
                     "create function event_count() returns int reads sql data "
                         "return (select event + role + server + statement from meta)",
                     "set sql_mode = 'ANSI_QUOTES'",
                     "create procedure pa() insert into \"" + shop + "\".\"log\" values (5, 'ansi')",
                     "set sql_mode = 'NO_BACKSLASH_ESCAPES'",
                     "create function folder() returns varchar(10) deterministic return 'C:\\'",
                     "set sql_mode = default",
                     "create function label() returns varchar(10) character set utf8mb4 deterministic return "
                     "'\xE4\xB8\xAD\xF0\x9F\x98\x80'"})
                made.ExecSQL(sql);
        }
        const std::string sums = "checksum table orders, log, seqd; select next_not_cached_value from sq";
        auto original = [&] {
            std::string out = kvtest::ClientSql(addr_, sums, shop);
            for (std::size_t p; (p = out.find(shop + ".")) != std::string::npos;) out.erase(p, shop.size() + 1);
            return out;
        };
        const std::string before = original();

        TCopiedBackup copied;
        ASSERT_NO_FATAL_FAILURE(BackUpIntoAnotherFolder(addr_, conn_, shop, copy, &copied));
        EXPECT_EQ("Restore Finished - Successfully", RestoreThroughWindow(copied.Listed).status);
        EXPECT_EQ(before, original());

        // The copy's objects write the copy.
        kvtest::ClientSql(addr_, "insert into orders values (3, 'three'); call p1(); call pa(); call pm(); "
                                 "insert into seqd (x) values (3)",
                          copy);
        EXPECT_EQ("1\tp1\n2\tp2\n3\ttr\n5\tansi\n10\tprepared\n",
                  kvtest::ClientSql(addr_, "select id, s from log order by id", copy));
        EXPECT_EQ("C:\\\\\n", kvtest::ClientSql(addr_, "select folder()", copy));
        EXPECT_EQ("E4B8ADF09F9880\n", kvtest::ClientSql(addr_, "select hex(label())", copy));
        // (The copy's sequence goes on from the value the backup read, past the original's cache.)
        EXPECT_EQ("1\t1\n2\t2\n1001\t3\n", kvtest::ClientSql(addr_, "select id, x from seqd order by x", copy));
        EXPECT_EQ("1\n2\n3\n", kvtest::ClientSql(addr_, "select id from v order by id", copy));
        EXPECT_EQ(before, original());
        EXPECT_EQ("", kvtest::ClientSql(addr_, "show tables", other));

        // The function and the sequence keep the character set they had; the copy keeps its own.
        EXPECT_EQ("utf8mb4\n", kvtest::ClientSql(addr_, "select CHARACTER_SET_NAME from information_schema.PARAMETERS "
                                                       "where SPECIFIC_SCHEMA = '" + copy + "' and SPECIFIC_NAME = 'f' "
                                                       "and PARAMETER_NAME = 'p'"));
        EXPECT_EQ("utf8mb4_general_ci\n", kvtest::ClientSql(addr_, "select TABLE_COLLATION from information_schema.TABLES "
                                                                "where TABLE_SCHEMA = '" + copy + "' and TABLE_NAME = 'sq'"));
        EXPECT_EQ("latin1_swedish_ci\n", kvtest::ClientSql(addr_, "select DEFAULT_COLLATION_NAME from "
                                                                "information_schema.SCHEMATA where SCHEMA_NAME = '" + copy + "'"));
        // The bodies keep their comments and lines.
        EXPECT_EQ("begin\\n  /* every order is logged */\\n  insert `" + copy + "`.log values (new.id, 'tr');\\nend\n",
                  kvtest::ClientSql(addr_, "select ACTION_STATEMENT from information_schema.TRIGGERS where "
                                           "TRIGGER_SCHEMA = '" + copy + "'"));
        EXPECT_EQ("1\n", kvtest::ClientSql(addr_, "select count(*) from information_schema.ROUTINES where ROUTINE_SCHEMA = '" +
                                                 copy + "' and ROUTINE_DEFINITION like '%/* the log''s first row */%' "
                                                 "and ROUTINE_DEFINITION like '%\n  call `" + copy + "`.p2;\n%'"));

        // Restored into its own database, made anew empty: the bodies come back as written.
        const std::string trigger = kvtest::ClientSql(addr_, "select ACTION_STATEMENT from information_schema.TRIGGERS "
                                                             "where TRIGGER_SCHEMA = '" + shop + "'");
        kvtest::ClientSql(addr_, "drop database " + shop + "; create database " + shop + " character set utf8mb4");
        conn_->RefreshDatabases();
        TAdmDatabase* own = conn_->FindDatabase(shop);
        ASSERT_NE(own, nullptr);
        own->Server()->SetDatabaseName(own->Name);
        own->SetConnected(true);
        TAdmBackup* ownBackup = FindBackup(own, copied.Name);
        ASSERT_NE(ownBackup, nullptr);
        EXPECT_EQ("Restore Finished - Successfully", RestoreThroughWindow(ownBackup).status);
        EXPECT_EQ(before, original());
        EXPECT_EQ(trigger, kvtest::ClientSql(addr_, "select ACTION_STATEMENT from information_schema.TRIGGERS where "
                                                    "TRIGGER_SCHEMA = '" + shop + "'"));
        EXPECT_EQ("begin\\n  -- every order is logged\\n  insert " + shop + ".log values (new.id, 'tr');\\nend\n", trigger);
        EXPECT_EQ("E4B8ADF09F9880\n", kvtest::ClientSql(addr_, "select hex(label())", shop));
        kvtest::ClientSql(addr_, "drop database " + shop + "; drop database " + copy + "; drop database " + other);
    }
}

// A line comment runs to a line feed, as the server reads it: a carriage return alone
// does not end it, in a statement or a routine's body. Restored into the script's own
// database (sent as the script holds it) and into another (checked and written back),
// the script does what `mariadb <` does with it.
TEST_F(BackupBatch, RestoreEndsLineCommentsWhereTheServerDoes) {
    const std::string body = "drop table if exists r;\ncreate table r (n int);\n"
                             "# one\rinsert into r values (1);\n"
                             "insert into r values (2); -- three\rinsert into r values (3);\n"
                             "delimiter ;;\ncreate procedure rp() begin # four\r insert into r values (4); end\n"
                             " insert into r values (5); end;;\ndelimiter ;\n"
                             // The mode that reads the rows after it is the one before the CR.
                             "drop table if exists s;\ncreate table s (v varchar(5));\n"
                             "set sql_mode = 'NO_BACKSLASH_ESCAPES' # six\r, sql_mode = ''\n;\n"
                             "insert into s values ('a\\');\ninsert into s values ('b');\n";
    const std::string done = "call rp(); select n from r order by n; select v from s order by v";
    kvtest::ClientSql(addr_, "drop database if exists " + kInto + "; create database " + kInto +
                                 "; drop database if exists kvwin_cr_client; create database kvwin_cr_client");
    kvtest::ClientSql(addr_, body, "kvwin_cr_client");
    const std::string client = kvtest::ClientSql(addr_, done, "kvwin_cr_client");
    EXPECT_EQ("2\n5\na\\\\\nb\n", client);
    conn_->RefreshDatabases();
    TAdmDatabase* into = conn_->FindDatabase(kInto);
    ASSERT_NE(into, nullptr);
    into->Server()->SetDatabaseName(into->Name);
    into->SetConnected(true);
    for (TAdmDatabase* db : {db_, into}) {
        SCOPED_TRACE(db->Name);
        EXPECT_EQ("Restore Finished - Successfully",
                  RestoreThroughWindow(ArchiveScript(db, "260101000000", "use `" + kShop + "` ;\n" + body)).status);
        EXPECT_EQ(client, kvtest::ClientSql(addr_, done, db->Name));
    }
    kvtest::ClientSql(addr_, "drop database " + kInto + "; drop database kvwin_cr_client");
}

// A script that switches big5 to cp932 inside a compound statement, after its first inner
// statement or in a branch, then writes a row and a name in cp932, restored through the
// window on a code page 950 connection: into its own database it runs as it stands, each
// statement ending where the server ends it (the characters after the switch hold 0x5C
// as second bytes, which big5 reads as a backslash), and stores what the server reads;
// into another database it is refused at the compound statement before anything runs.
TEST_F(BackupBatch, RestoreFollowsASwitchInsideACompoundStatement) {
    const char* blocks[] = {
        "BEGIN NOT ATOMIC DECLARE i INT DEFAULT 0; SET NAMES cp932; END",
        "IF 0 THEN SET @x = 1; ELSE SET NAMES cp932; END IF",
        "/*!50000 BEGIN NOT ATOMIC SET @x = 1; SET NAMES cp932; END */",
    };
    const auto cp932 = [](const char* text) { return UnicodeToCodePage(932, QString::fromUtf8(text)); };
    // ソ ends in 0x5C after a byte that is no lead byte of big5: a backslash before the
    // string's closing quote, read in big5.
    const std::string value = cp932("鷭輿形ソ");
    kvtest::ClientSql(addr_, "drop database if exists " + kInto + "; create database " + kInto);
    UsePage(950);
    TAdmDatabase* into = conn_->FindDatabase(kInto);
    for (TAdmDatabase* db : {db_, into}) {
        ASSERT_NE(db, nullptr);
        db->Server()->SetDatabaseName(db->Name);
        db->SetConnected(true);
    }
    int n = 0;
    for (const char* block : blocks) {
        SCOPED_TRACE(block);
        ++n;
        const std::string name = "r" + std::to_string(n) + "申";
        const std::string script = "use `" + kShop + "` ;\ncreate table if not exists r (n int, v varbinary(20));\n"
                                   "SET NAMES big5;\nDELIMITER $$\n" + std::string(block) + "$$\nDELIMITER ;\n"
                                   "INSERT INTO r VALUES (" + std::to_string(n) + ", '" + value + "');\n"
                                   "CREATE TABLE `" + cp932(name.c_str()) + "` (a int);\n";
        const QString stamp = QStringLiteral("2601010000%1").arg(n, 2, 10, QLatin1Char('0'));
        EXPECT_EQ("Restore Finished - Successfully", RestoreThroughWindow(ArchiveScript(db_, stamp, script)).status);
        EXPECT_EQ(std::to_string(n) + "\t" + QByteArray::fromStdString(value).toHex().toUpper().toStdString() + "\n",
                  Sql(kShop, "select n, hex(v) from r where n = " + std::to_string(n)));
        EXPECT_EQ(name + "\n", Sql(kShop, "show tables like 'r" + std::to_string(n) + "%'"));

        const TRestored other = RestoreThroughWindow(ArchiveScript(into, stamp, script));
        EXPECT_EQ(0u, other.status.find("Restore Finished - Unsuccessfully: The statement is not one that a backup "
                                        "holds"))
            << other.status;
        EXPECT_EQ("", Sql(kInto, "show tables"));
    }
    kvtest::ClientSql(addr_, "drop database " + kInto);
}

// A script restored into its own database that ends in another one (its USE) leaves the
// database's connection in its own: a table dropped there afterwards is its own.
TEST_F(BackupBatch, RestoreLeavesTheConnectionInItsDatabase) {
    kvtest::ClientSql(addr_, "create table t (id int); insert into t values (1);", kBatch);
    kvtest::ClientSql(addr_, "create table t (id int);", kShop);
    EXPECT_EQ("Restore Finished - Successfully",
              RestoreThroughWindow(ArchiveScript(db_, "260101000000",
                                                 "use `" + kShop + "` ;\ninsert into t values (2);\nuse `" +
                                                     kBatch + "` ;\n"))
                  .status);
    Boxes boxes;
    EXPECT_TRUE(db_->DropTable("t"));
    EXPECT_EQ("1\n", kvtest::ClientSql(addr_, "select id from t", kBatch));
    EXPECT_EQ("", kvtest::ClientSql(addr_, "show tables like 't'", kShop));
}

// A restore into its own database stopped while it fills a large table makes that table
// again whole from the backup. The window says so while it does, stays painted (the event
// loop turns) and keeps Stop off meanwhile, so a click there cannot leave the table half
// made; the stop's message names what was made again, and the table is as it was.
TEST_F(BackupBatch, RestoreStoppedPartWayMakesTheTableAgainInTheWindow) {
    const int statements = 200, rows = 500;
    kvtest::ClientSql(addr_, "create table big (id int primary key, v varchar(64));"
                             "insert into big select seq, concat('row ', seq, ' of the large table') from seq_1_to_" +
                                 std::to_string(statements * rows),
                      kShop);
    const std::string before = Checksum(addr_, kShop + ".big");
    // As a backup writes it.
    std::string script = "/*!40101 SET NAMES utf8mb4 */;\nuse `" + kShop +
                         "`;\ndrop table if exists `big`;\ncreate table `big` (id int primary key, v varchar(64));\n";
    for (int k = 0, id = 1; k < statements; ++k) {
        script += "insert into `big` values ";
        for (int r = 0; r < rows; ++r, ++id)
            script += (r ? ",(" : "(") + std::to_string(id) + ",'row " + std::to_string(id) + " of the large table')";
        script += ";\n";
    }
    TAdmBackup* backup = ArchiveScript(db_, "260101000000", script);
    ASSERT_NE(backup, nullptr);

    Boxes boxes;
    QPointer<TfrmRestore> w = new TfrmRestore;
    w->Backup = backup;
    w->LoadBackupInfo();
    w->show();
    QApplication::processEvents();
    // Below the archive's information the note of the rights is whole.
    EXPECT_GE(w->Label2->height(), w->Label2->heightForWidth(w->Label2->width()));
    bool stopped = false, stopOff = true;
    int remakeTurns = 0, rowsSeen = -1;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!w) return;
        const QString status = w->Label1->text();
        if (status.startsWith("Making again what the restore dropped... ")) {
            if (++remakeTurns == 2) kvtest::SaveScreenshot(w, "restore-window-making-again.png");
            stopOff = stopOff && !w->cmdStop->isEnabled();
            QTest::mouseClick(w->cmdStop, Qt::LeftButton);
        } else if (!stopped && w->ExecutedCount >= 6 && status.startsWith("Restore database... ")) {
            // The table dropped, made and part filled.
            stopped = true;
            rowsSeen = std::stoi(kvtest::ClientSql(addr_, "select count(*) from big", kShop));
            QTest::mouseClick(w->cmdStop, Qt::LeftButton);
        }
    });
    watch.start();
    QTest::mouseClick(w->cmdStart, Qt::LeftButton);
    watch.stop();
    ASSERT_TRUE(stopped);
    EXPECT_GT(rowsSeen, 0);
    EXPECT_LT(rowsSeen, statements * rows);
    EXPECT_GE(remakeTurns, 2);
    EXPECT_TRUE(stopOff);
    EXPECT_EQ("Restore Finished - Stopped before completion", w->Label1->text().toStdString());
    ASSERT_EQ(3u, boxes.texts.size()) << ::testing::PrintToString(boxes.texts);
    EXPECT_EQ("Are you sure to stop?", boxes.texts[1]);
    EXPECT_EQ(0u, boxes.texts[2].find("Operation aborted")) << boxes.texts[2];
    EXPECT_NE(std::string::npos, boxes.texts[2].find("made again from the backup: `big`.")) << boxes.texts[2];
    EXPECT_EQ(before, Checksum(addr_, kShop + ".big"));
    EXPECT_TRUE(w->cmdStart->isEnabled());
    // The bar stands at the statements the run ran before its stop.
    EXPECT_EQ(statements + 2, w->ProgressBar1->maximum());
    EXPECT_GE(w->ProgressBar1->value(), 2 + rowsSeen / rows);
    EXPECT_LT(w->ProgressBar1->value(), w->ProgressBar1->maximum());
    w->close();
    QApplication::processEvents();
}

// A statement of the backup that fails is named by its number and its line in the
// script, beside the server's own "at line 1".
TEST_F(BackupBatch, RestoreNamesTheFailingStatement) {
    const TRestored r = RestoreThroughWindow(
        ArchiveScript(db_, "260101000000", "use " + kShop + ";\ndrop table if exists r1;\ncreate table r1 (id int);\n"
                                           "lock tables r1 write;\ninsert into r1 values (1),\n(2);\n\n"
                                           "insert into r1 valuez (3);\ninsert into r1 values (4);\nunlock tables;\n"
                                           "insert into r1 values (6);\ninsert into r1 values (7);\n"));
    EXPECT_EQ(0u, r.status.find("Restore Finished - Unsuccessfully: ")) << r.status;
    // The bar stands at the five statements that ran, of the seven lines counted.
    EXPECT_EQ(7, r.barMaximum);
    EXPECT_EQ(5, r.bar);
    ASSERT_EQ(2u, r.boxes.size());
    const std::string& text = r.boxes[1];
    EXPECT_EQ(0u, text.find("1064 - You have an error in your SQL syntax")) << text;
    EXPECT_NE(std::string::npos, text.find("at line 1\nStatement 6, line 8 of the file: insert into r1 valuez (3);"))
        << text;
    // The run that ended between the script's LOCK and UNLOCK TABLES holds no lock: the
    // shared connection reads other tables, and other sessions write the table.
    EXPECT_NO_THROW(db_->Server()->ExecSQL("select count(*) from items"));
    EXPECT_EQ("1\n2\n5\n", kvtest::ClientSql(addr_, "set session lock_wait_timeout = 5; insert into r1 values (5); "
                                                  "select id from r1 order by id",
                                            kShop));
}

// The database's link dropped by the server after the Restore window opened (a kill), so
// that the restore's first statement would meet a lost connection: Start makes the link
// again, nothing having been sent on it, and the restore runs whole.
TEST_F(BackupBatch, RestoreMakesALinkDroppedBeforeStartAgain) {
    TAdmBackup* backup = nullptr;
    {
        Boxes boxes;
        backup = MakeBackup();
    }
    ASSERT_NE(backup, nullptr);
    const std::string items = Checksum(addr_, kShop + ".items");
    kvtest::ClientSql(addr_, "set foreign_key_checks = 0; delete from orders; delete from items", kShop);
    Boxes boxes;
    QPointer<TfrmRestore> w = new TfrmRestore;
    w->Backup = backup;
    w->LoadBackupInfo();
    w->show();
    const std::string session = SessionValue(*db_->Server(), "connection_id()");
    kvtest::ClientSql(addr_, "kill " + session);
    QTest::mouseClick(w->cmdStart, Qt::LeftButton);
    EXPECT_EQ("Restore Finished - Successfully", w->Label1->text().toStdString()) << ::testing::PrintToString(boxes.texts);
    EXPECT_EQ(1u, boxes.texts.size()) << ::testing::PrintToString(boxes.texts);
    EXPECT_EQ(items, Checksum(addr_, kShop + ".items"));
    EXPECT_NE(session, SessionValue(*db_->Server(), "connection_id()"));
    w->close();
    QApplication::processEvents();
}

// True once the window has been deleted (a mnemonic clicks its button after a short delay).
bool Gone(const QPointer<TfrmBackup>& w) {
    for (int i = 0; i < 200 && w; ++i) {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (w) QTest::qWait(10);
    }
    return w.isNull();
}

// Close, Alt+C, Esc and the title bar all close the idle window; Close during a run asks
// the engine's stop question, leaves no archive and then closes the window.
TEST_F(BackupBatch, EveryWayOutClosesTheBackupWindow) {
    const std::vector<std::pair<const char*, std::function<void(TfrmBackup*)>>> ways = {
        {"Close", [](TfrmBackup* w) { QTest::mouseClick(w->JfBitClose, Qt::LeftButton); }},
        {"Alt+C", [](TfrmBackup* w) { QTest::keyClick(w, Qt::Key_C, Qt::AltModifier); }},
        {"Esc", [](TfrmBackup* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"title bar", [](TfrmBackup* w) { w->close(); }},
    };
    for (const auto& [what, act] : ways) {
        QPointer<TfrmBackup> w = new TfrmBackup;
        w->Database = db_;
        w->show();
        QApplication::setActiveWindow(w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(w)) << what;
        if (std::string(what) == "Close") kvtest::SaveScreenshot(w, "new-backup.png");
        act(w);
        EXPECT_TRUE(Gone(w)) << what;
        delete w.data();
    }

    // Rows enough for the engine to let events through while it dumps: it does every 50 ms,
    // and an idle machine dumps 100,000 such rows in less.
    kvtest::ClientSql(addr_, "create table big (id int primary key, t varchar(40)) "
                             "select seq id, repeat('x', 40) t from seq_1_to_500000", kShop);
    Boxes boxes;
    QPointer<TfrmBackup> w = new TfrmBackup;
    w->Database = db_;
    w->show();
    // Fires inside the run: the engine lets events through between its steps.
    QTimer::singleShot(0, w, [w] { QTest::mouseClick(w->JfBitClose, Qt::LeftButton); });
    QTest::mouseClick(w->cmdStart, Qt::LeftButton);
    EXPECT_TRUE(Gone(w));
    delete w.data();
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_EQ("Do you want to stop the dump process?", boxes.texts[0]);
    EXPECT_TRUE(QDir(db_->Folder()).entryList({"*.kvb", "*"}, QDir::Files).isEmpty());
}

// A backup whose archive cannot be written (here a file-size limit, as "ulimit -f" sets
// it) ends as a failure with the reason, and leaves nothing that looks like a backup: no
// archive, no part of one, no script. What a killed run left is removed at the start.
TEST_F(BackupBatch, NewBackupThatCannotBeWrittenFailsAndLeavesNothing) {
    kvtest::ClientSql(addr_, "create table big (id int primary key, t char(64)) "
                             "select seq id, concat(md5(seq), md5(seq + 1)) t from seq_1_to_20000", kShop);
    QDir().mkpath(db_->Folder());
    QProcess gone;
    gone.start(QStringLiteral("sleep"), {QStringLiteral("0.1")});
    ASSERT_TRUE(gone.waitForStarted());
    const QString dead = QString::number(gone.processId());
    ASSERT_TRUE(gone.waitForFinished());
    for (const QString& name : {".260101000000.kvb." + dead + ".part", QStringLiteral("260101000000")})
        kvtest::WriteAll(JoinPath(db_->Folder(), name).toStdString(), "select 1;\n");

    Boxes boxes;
    QPointer<TfrmBackup> w = new TfrmBackup;
    w->Database = db_;
    w->show();
    // The program ignores SIGXFSZ (its start-up does); the limit then fails the write.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QTest::mouseClick(w->cmdStart, Qt::LeftButton);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_EQ("Finished-Unsuccessfully", w->Label1->text().toStdString());
    EXPECT_TRUE(w->cmdStart->isVisible());
    kvtest::SaveScreenshot(w, "new-backup-failed.png");
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("File too large"), std::string::npos) << boxes.texts[0];
    EXPECT_EQ(QDir(db_->Folder()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(), "");
    db_->RefreshBackups();
    for (TAdmBackup* b : db_->Backups()) EXPECT_FALSE(b->Valid) << b->FileName.toStdString();

    // Without the limit the same window makes the backup.
    boxes.texts.clear();
    QTest::mouseClick(w->cmdStart, Qt::LeftButton);
    EXPECT_EQ("Finished-Successfully", w->Label1->text().toStdString());
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(QDir(db_->Folder()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    w->close();
    QApplication::processEvents();
}

namespace {

// Runs a batch file on the connection (and database, when given) and waits for its end.
std::pair<std::string, std::string> RunBatch(TAdmServer* conn, const std::string& database,
                                             const std::string& file, int codePage,
                                             const std::string& screenshot = "") {
    QPointer<TfrmExecBatch> w = new TfrmExecBatch;
    w->ServerItem = conn;
    w->BatchFileName = QString::fromStdString(file);
    w->CodePage = codePage;
    EXPECT_TRUE(w->PrepareBatch());
    if (!database.empty()) w->Server()->SetDatabaseName(database);
    w->show();
    const int jobs = RunningJobs();
    w->StartBatch();
    EXPECT_EQ(jobs + 1, RunningJobs());
    // Closing during the run is refused.
    EXPECT_FALSE(w->close());
    for (int i = 0; i < 6000 && w->Running(); ++i) QTest::qWait(10);
    EXPECT_FALSE(w->Running());
    QApplication::processEvents();
    EXPECT_EQ(jobs, RunningJobs());
    auto result = std::make_pair(w->Label1->text().toStdString(), w->StrLabel2->text().toStdString());
    if (!screenshot.empty()) kvtest::SaveScreenshot(w, screenshot);
    EXPECT_TRUE(w->close());
    QApplication::processEvents();
    return result;
}

}  // namespace

TEST_F(BackupBatch, BatchFilesRunStatementByStatement) {
    kvtest::TempDir dir;
    // A UTF-8 mark wins over the 1251 chosen in the dialog.
    kvtest::WriteAll(dir.File("ok.sql"),
                     "\xEF\xBB\xBF-- three statements\ncreate table t (id int, s varchar(10)) charset utf8mb4;\n"
                     "insert into t values (1, '\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82');\n"
                     "insert into t values (2, 'a;b');\n");
    auto [status, info] = RunBatch(conn_, kBatch, dir.File("ok.sql"), 1251);
    EXPECT_EQ("Finished - 3 queries executed successfully", status);
    EXPECT_NE(std::string::npos, info.find("\r\n3\r\n")) << info;
    EXPECT_NE(std::string::npos, info.find("s\r\n")) << info;
    EXPECT_EQ("D09FD180D0B8D0B2D0B5D182\n",
              kvtest::ClientSql(addr_, "select hex(s) from t where id=1", kBatch));

    // The failing statement is named by its number and the line where it begins.
    kvtest::WriteAll(dir.File("bad.sql"),
                     "insert into t values (3, 'x');\n-- the next one fails\n\nselect *\n  from nope;\n"
                     "insert into t values (4, 'y');\n");
    std::tie(status, info) = RunBatch(conn_, kBatch, dir.File("bad.sql"), 0, "batch-failed-statement.png");
    EXPECT_EQ("Error 1146 - Table '" + kBatch + ".nope' doesn't exist\n"
              "Statement 2, line 4 of the file: select *",
              status);
    // The one statement that ran, and the time until the failure.
    EXPECT_NE(std::string::npos, info.find("\r\n1\r\n")) << info;
    EXPECT_TRUE(info.ends_with("s\r\n")) << info;
    EXPECT_EQ("1\n2\n3\n", kvtest::ClientSql(addr_, "select id from t order by id", kBatch));

    // From a connection alone the database shows as N/A and the file must name it.
    kvtest::WriteAll(dir.File("conn.sql"), "select 1;");
    std::tie(status, info) = RunBatch(conn_, "", dir.File("conn.sql"), 0);
    EXPECT_EQ("Finished - 1 queries executed successfully", status);
    EXPECT_EQ(0u, info.find("Local\r\nN/A\r\n")) << info;
}

// Statements with rows (a SELECT, a CALL giving two results) between INSERTs have their
// results read, so the statements after them run; a failure thousands of statements in
// still names its own number and line, and which statements of its group ran.
TEST_F(BackupBatch, BatchReadsResultsAndNamesALateFailure) {
    kvtest::TempDir dir;
    std::string script =
        "create table t (id int primary key, s varchar(20));\n"
        "delimiter //\ncreate procedure two() begin select 1; select id from t; end //\ndelimiter ;\n";
    for (int i = 1; i <= 3000; ++i) {
        script += "insert into t values (" + std::to_string(i) + ", 'row " + std::to_string(i) + "');\n";
        if (i % 1000 == 0) script += "select * from t;\ncall two();\nshow tables;\n";
    }
    kvtest::WriteAll(dir.File("rows.sql"), script);
    auto [status, info] = RunBatch(conn_, kBatch, dir.File("rows.sql"), 0);
    EXPECT_EQ("Finished - 3011 queries executed successfully", status);
    EXPECT_EQ("3000\t3000\n", kvtest::ClientSql(addr_, "select count(*), max(id) from t", kBatch));

    // The table, 2500 inserts a line each, then the duplicate spanning two lines.
    std::string bad = "create table u (id int primary key);\n";
    for (int i = 1; i <= 2500; ++i) bad += "insert into u values (" + std::to_string(i) + ");\n";
    bad += "insert into u values\n  (7);\ninsert into u values (9999);\n";
    kvtest::WriteAll(dir.File("late.sql"), bad);
    std::tie(status, info) = RunBatch(conn_, kBatch, dir.File("late.sql"), 0);
    EXPECT_EQ("Error 1062 - Duplicate entry '7' for key 'PRIMARY'\n"
              "Statement 2502, line 2502 of the file: insert into u values\n"
              "Statements 2002 to 2503 went to the server as one group: it ran statements 2002 to 2501, statement "
              "2502 failed, and statement 2503 did not run.",
              status);
    EXPECT_EQ("2500\n", kvtest::ClientSql(addr_, "select count(*) from u", kBatch));
}

// Runs of INSERTs go to the server as one text, so the server must split it where the
// script's reader did: a string the two read alike joins (its value stored whole, rows
// from an INSERT ... RETURNING read). Once the script's own SET stops the session reading
// backslash escapes, the reader reads the same bytes as the server (a backslash ends
// nothing, the statement after it is one of its own) and each goes alone: the table is
// the one `mariadb <` makes of the file.
TEST_F(BackupBatch, JoinedInsertsRunWhatTheReaderRead) {
    kvtest::TempDir dir;
    std::string script = "create table h (s varchar(100));\ncreate table victim (id int);\n";
    for (int i = 0; i < 5; ++i) script += "insert into h values ('x\\'); drop table victim; -- ');\n";
    script += "insert into h values ('r') returning s;\ninsert into h values ('after');\n";
    script += "set sql_mode = 'NO_BACKSLASH_ESCAPES';\n";
    for (int i = 0; i < 5; ++i) script += "insert into h values ('y\\'); insert into h values ('z'); -- ');\n";
    kvtest::WriteAll(dir.File("hostile.sql"), script);
    const auto [status, info] = RunBatch(conn_, kBatch, dir.File("hostile.sql"), 0);
    EXPECT_EQ("Finished - 20 queries executed successfully", status);
    const std::string rows = "select s, count(*) from h group by s order by s desc";
    EXPECT_EQ("z\t5\ny\\\\\t5\nx'); drop table victim; -- \t5\nr\t1\nafter\t1\n", kvtest::ClientSql(addr_, rows, kBatch));
    EXPECT_EQ("0\n", kvtest::ClientSql(addr_, "select count(*) from victim", kBatch));
    const std::string peer = kBatch + "_peer";
    kvtest::ClientSql(addr_, "drop database if exists " + peer + "; create database " + peer);
    kvtest::ClientSql(addr_, kvtest::ReadAll(dir.File("hostile.sql")), peer);
    EXPECT_EQ(kvtest::ClientSql(addr_, rows, peer), kvtest::ClientSql(addr_, rows, kBatch));
    kvtest::ClientSql(addr_, "drop database " + peer);
}

// Statements the server would read otherwise than the script's reader go alone, so what
// the server splits off them fails instead of running: an executable comment holding a
// ';'. A comment begun by "--" and a control byte reads as the server reads it, and so do
// bytes that a multi-byte set named by the script itself reads as one character with the
// backslash after them (which go alone, being no ASCII). Each statement stands five
// times, enough for a group.
TEST_F(BackupBatch, StatementsReadOtherwiseByTheServerNeverJoin) {
    const struct {
        const char* name;
        std::string before, statement, status;
        const char* rows;
    } cases[] = {
        {"executable comment", "", "insert into h2 values ('e') /*! ; drop table victim */;\n",
         "Error 1064 - ", "0\n"},
        // A quote inside an executable comment: the server reads the comment's text, where a
        // reader that passed over comments would see a string run on past the ";".
        {"executable comment with a quote inside", "",
         "insert into h2 values ('g') /*!, ('it''s'), (' */ ; drop table victim; -- ') */;\n",
         "Finished - 5 queries executed successfully", "15\n"},
        {"control byte after --", "", "insert into h2 values ('f') --\x01 ; drop table victim\n;\n",
         "Finished - 5 queries executed successfully", "5\n"},
        {"character set of the script", "set names gbk;\n",
         "insert into h2 values ('\xBF\\'); insert into h2 values ('n'); -- ');\n",
         "Finished - 11 queries executed successfully", "10\n"},
    };
    kvtest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::ClientSql(addr_, "drop table if exists h2, victim; create table h2 (s varchar(100)) charset utf8mb4; "
                                 "create table victim (id int)", kBatch);
        std::string script = c.before;
        for (int i = 0; i < 5; ++i) script += c.statement;
        kvtest::WriteAll(dir.File("read-otherwise.sql"), script);
        const auto [status, info] = RunBatch(conn_, kBatch, dir.File("read-otherwise.sql"), 0);
        EXPECT_EQ(0u, status.find(c.status)) << status;
        EXPECT_EQ(c.rows, kvtest::ClientSql(addr_, "select count(*) from h2", kBatch));
        EXPECT_EQ("0\n", kvtest::ClientSql(addr_, "select count(*) from victim", kBatch));
    }
}

// A batch file in UTF-8 on a connection of code page 932: each statement ends where the
// server ends it, with Shift-JIS characters whose second byte is a backslash and after the
// file's own SET of NO_BACKSLASH_ESCAPES. ASCII INSERTs still go in groups before the SET;
// after it each goes alone, the server reading no backslash escapes.
TEST_F(BackupBatch, BatchOnAShiftJisConnectionEndsEachStatementAsTheServerDoes) {
    std::string script = "create table j1 (id int primary key, s varchar(20)) charset utf8mb4;\n";
    for (int i = 1; i <= 6; ++i) script += "insert into j1 values (" + std::to_string(i) + ",'a');\n";
    script += "insert into j1 values (7,'\xE8\xA1\xA8'); insert into j1 values (8,'after');\n"
              "SET sql_mode='NO_BACKSLASH_ESCAPES';\ninsert into j1 values (13,'dir C:\\');\n";
    for (int i = 20; i <= 25; ++i) script += "insert into j1 values (" + std::to_string(i) + ",'b\\');\n";
    kvtest::TempDir dir;
    kvtest::WriteAll(dir.File("sjis.sql"), script);
    conn_->Server()->SetCodepage(932);
    const auto [status, info] = RunBatch(conn_, kBatch, dir.File("sjis.sql"), 0);
    EXPECT_EQ("Finished - 17 queries executed successfully", status);
    EXPECT_EQ("1:61,2:61,3:61,4:61,5:61,6:61,7:E8A1A8,8:6166746572,13:64697220433A5C,20:625C,21:625C,22:625C,"
              "23:625C,24:625C,25:625C\n",
              kvtest::ClientSql(addr_, "select group_concat(id, ':', hex(s) order by id) from j1", kBatch));
}

// The count follows the run while it goes, without laying the window out again: the
// values keep one size during the run and are free again after it (the window then
// closes by its Close button).
TEST_F(BackupBatch, BatchProgressCountsWithoutNewLayout) {
    kvtest::TempDir dir;
    kvtest::WriteAll(dir.File("slow.sql"),
                     "create table p (id int);\ninsert into p values (1);\nselect sleep(0.6);\n"
                     "insert into p values (2);\nselect sleep(0.6);\ninsert into p values (3);\n");
    QPointer<TfrmExecBatch> w = new TfrmExecBatch;
    w->ServerItem = conn_;
    w->BatchFileName = QString::fromStdString(dir.File("slow.sql"));
    ASSERT_TRUE(w->PrepareBatch());
    w->Server()->SetDatabaseName(kBatch);
    w->show();
    QApplication::processEvents();
    struct LayoutCount : QObject {
        int requests = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::LayoutRequest) ++requests;
            return false;
        }
    } layouts;
    w->StartBatch();
    // The first lines and the running status are up once the worker has opened the file.
    for (int i = 0; i < 1000 && (w->StrLabel2->text().isEmpty() || w->Label1->text() != "Execute batch file..."); ++i)
        QTest::qWait(10);
    QTest::qWait(20);
    const QSize pinned = w->StrLabel2->maximumSize();
    EXPECT_EQ(pinned, w->StrLabel2->minimumSize());
    w->installEventFilter(&layouts);
    std::vector<std::string> seen;
    const auto look = [&] {
        const QStringList lines = w->StrLabel2->text().split(QStringLiteral("\r\n"));
        if (lines.size() > 3 && (seen.empty() || seen.back() != lines[3].toStdString()))
            seen.push_back(lines[3].toStdString());
    };
    for (int i = 0; i < 1000 && w->Running(); ++i) {
        look();
        if (w->Running()) {
            EXPECT_EQ(pinned, w->StrLabel2->maximumSize());
        }
        QTest::qWait(10);
    }
    w->removeEventFilter(&layouts);
    ASSERT_FALSE(w->Running());
    QApplication::processEvents();
    look();
    // Counts shown on the way: 2 and 4 while the sleeps run, then the last.
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), "2")) << ::testing::PrintToString(seen);
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), "4")) << ::testing::PrintToString(seen);
    EXPECT_EQ("6", seen.back());
    // Only the end (the values set free, the final lines) lays the window out.
    EXPECT_LE(layouts.requests, 2);
    EXPECT_EQ(QWIDGETSIZE_MAX, w->StrLabel2->maximumWidth());
    EXPECT_EQ("Finished - 6 queries executed successfully", w->Label1->text().toStdString());
    EXPECT_EQ(1000, w->ProgressBar1->value());
    kvtest::SaveScreenshot(w, "batch-finished-progress.png");
    QTest::mouseClick(w->cmdClose, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(w.isNull() || !w->isVisible());
}

// A connection killed from another session while a group of INSERTs runs (its 500th
// statement waits for a row the other session holds): while it waits, the count and the
// bar stand at the statements whose replies came, not at the group's end; the message
// then names the statements the server is known to have run and leaves the rest's outcome
// open, and the count is the rows on the server.
TEST_F(BackupBatch, BatchCutInsideAGroupSaysWhichStatementsRan) {
    kvtest::ClientSql(addr_, "create table cut (id int primary key) engine=InnoDB", kBatch);
    std::string script;
    for (int i = 1; i <= 3000; ++i) script += "insert into cut values (" + std::to_string(i) + ");\n";
    kvtest::TempDir dir;
    kvtest::WriteAll(dir.File("cut.sql"), script);
    TMySQLServer holder;
    kvtest::Configure(holder, addr_, kBatch);
    holder.ExecSQL("start transaction");
    holder.ExecSQL("insert into cut values (1500)");

    QPointer<TfrmExecBatch> w = new TfrmExecBatch;
    w->ServerItem = conn_;
    w->BatchFileName = QString::fromStdString(dir.File("cut.sql"));
    ASSERT_TRUE(w->PrepareBatch());
    w->Server()->SetDatabaseName(kBatch);
    w->show();
    w->StartBatch();
    const auto count = [&] {
        const QStringList lines = w->StrLabel2->text().split(QStringLiteral("\r\n"));
        return lines.size() > 3 ? lines[3].toStdString() : std::string();
    };
    for (int i = 0; i < 3000 && count() != "1499"; ++i) QTest::qWait(10);
    EXPECT_EQ("1499", count());
    EXPECT_EQ(499, w->ProgressBar1->value());
    ASSERT_TRUE(w->Running());
    holder.ExecSQL("kill " + std::to_string(MySQLFunctions().mysql_thread_id(w->Server()->Handle())));
    for (int i = 0; i < 3000 && w->Running(); ++i) QTest::qWait(10);
    ASSERT_FALSE(w->Running());
    holder.ExecSQL("rollback");
    QApplication::processEvents();
    const std::string status = w->Label1->text().toStdString();
    EXPECT_EQ(0u, status.find("Error 2013 - ")) << status;
    EXPECT_NE(std::string::npos,
              status.find("\nStatements 1001 to 2000 went to the server as one group: it is known to have run statements "
                          "1001 to 1499; whether it ran statements 1500 to 2000 is unknown.\n"
                          "The first not known to have run: Statement 1500, line 1500 of the file: insert into cut values "
                          "(1500);"))
        << status;
    EXPECT_EQ("1499", count());
    EXPECT_EQ("1499\t1499\n", kvtest::ClientSql(addr_, "select count(*), max(id) from cut", kBatch));
    kvtest::SaveScreenshot(w, "batch-cut-inside-a-group.png");
    EXPECT_TRUE(w->close());
    QApplication::processEvents();
}

TEST_F(BackupBatch, MariadbDumpScriptRunsAsTheClientRunsIt) {
    kvtest::ClientSql(addr_, R"(
        create trigger items_bi before insert on items for each row set new.name = upper(new.name);
        delimiter //
        create procedure add_item(in n int) begin insert into items (id, name) values (n, 'p;q'); end //
        delimiter ;
        create view cheap as select id, name from items where price < 10;
    )", kShop);
    kvtest::TempDir dir;
    const std::string file = dir.File("shop.sql");
    ASSERT_EQ(0, kvtest::Run("mariadb-dump --no-defaults --protocol=tcp --routines --triggers -h " + addr_.host + " -P " +
                             std::to_string(addr_.port) + " -u " + addr_.user +
                             (addr_.password.empty() ? "" : " -p" + addr_.password) + " " + kShop +
                             " > '" + file + "'"));
    kvtest::ClientSql(addr_, "drop database if exists " + kDumpA + "; create database " + kDumpA +
                                 "; drop database if exists " + kDumpB + "; create database " + kDumpB);
    ASSERT_EQ(0, kvtest::Run("mariadb --no-defaults --protocol=tcp -h " + addr_.host + " -P " + std::to_string(addr_.port) +
                             " -u " + addr_.user +
                             (addr_.password.empty() ? "" : " -p" + addr_.password) + " " + kDumpA +
                             " < '" + file + "'"));
    auto [status, info] = RunBatch(conn_, kDumpB, file, 0);
    EXPECT_EQ(0u, status.find("Finished - ")) << status;
    for (const char* t : {".items", ".orders"})
        EXPECT_EQ(Checksum(addr_, kDumpA + t), Checksum(addr_, kDumpB + t)) << t;
    kvtest::ClientSql(addr_, "call add_item(1000); insert into items (id, name) values (1001, 'low')", kDumpB);
    EXPECT_EQ("P;Q\nLOW\n",
              kvtest::ClientSql(addr_, "select name from items where id >= 1000 order by id", kDumpB));
    EXPECT_EQ("39\n", kvtest::ClientSql(addr_, "select count(*) from cheap", kDumpB));
}

// Scripts with old Mac line ends (CR alone) and form feeds or vertical tabs between words
// reach the server with their words apart, from a batch file and from a backup archive
// (the server's general log shows what arrived).
TEST(ScriptSeparators, OldLineEndsAndControlBytesKeepWordsApart) {
    kvtest::TempXdg xdg;
    kvtest::TempDir dir;
    kvtest::ExtraServer logged(dir.File("srv"), "--general-log=1 --log-output=TABLE");
    const kvtest::ServerAddress& addr = logged.Address();
    const std::string db = "kvwin_separators";
    kvtest::ClientSql(addr, "create database " + db);
    TAdmServers servers;
    TAdmServer* conn = servers.Add();
    conn->Name = "Logged";
    conn->QuerySavePath = QString::fromStdString(dir.File("files"));
    kvtest::Configure(*conn->Server(), addr);
    conn->SetConnected(true);

    kvtest::WriteAll(dir.File("mac.sql"), "-- old line ends\rselect 1 as a,\r2 as b\rfrom dual;\rselect\f1\vas\fx;\r");
    const auto [status, info] = RunBatch(conn, db, dir.File("mac.sql"), 0);
    EXPECT_EQ("Finished - 2 queries executed successfully", status);

    TAdmDatabase* target = conn->FindDatabase(db);
    ASSERT_NE(target, nullptr);
    target->Server()->SetDatabaseName(target->Name);
    target->SetConnected(true);
    EXPECT_EQ("Restore Finished - Successfully",
              RestoreThroughWindow(ArchiveScript(target, "260102000000",
                                                 "use `" + db + "` ;\rcreate table t (a int,\rb int);\r"
                                                 "insert into t\rvalues (1,\f2),\v(3,\r4);\r"))
                  .status);
    EXPECT_EQ("1\t2\n3\t4\n", kvtest::ClientSql(addr, "select a, b from t order by a", db));

    // (The log shows a statement without its closing ";" and the blank before it. The
    // batch sends a blank for each run of separators; the restore into the backup's own
    // database sends the script's bytes as they stand, which the server reads alike.)
    EXPECT_EQ("select 1 as a, 2 as b from dual\nselect 1 as x\nuse `" + db +
                  "`\ncreate table t (a int,\rb int)\ninsert into t\rvalues (1,\f2),\v(3,\r4)\n",
              kvtest::ClientSql(addr, "select argument from mysql.general_log where command_type = 'Query' and "
                                      "(argument like 'select 1 as%' or argument like 'use%' or argument like "
                                      "'create table t%' or argument like 'insert into t%') order by event_time"));
}
