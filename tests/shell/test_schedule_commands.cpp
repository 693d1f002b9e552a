// The main window's scheduled-backup commands against a stub crontab on PATH: the work
// item a new schedule writes and the command its crontab line starts, the name question,
// and deleting a schedule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTreeWidget>

#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/TaskSchedulerAccess.h"
#include "shell/MainWindow.h"
#include "tests/shell/ShellFixture.h"

using namespace shelltest;

namespace {

const std::string kDb = "kvt_sched_shop";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

QStringList Texts(QTreeWidget* list) {
    QStringList t;
    for (int i = 0; i < list->topLevelItemCount(); ++i) t << list->topLevelItem(i)->text(0);
    return t;
}

class ScheduleCommands : public ::testing::Test {
protected:
    // Setup order matters: the test database is made afresh, the stub crontab is written and put
    // first on PATH, and the scheduler is released before any window opens. The main window is
    // opened last, so everything it reads at start-up already sees the stub.
    void SetUp() override {
        kvtest::ClientSql(kvtest::MainServer(), "drop database if exists " + kDb + "; create database " + kDb + ";");
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        QDir().mkpath(QString::fromStdString(bin_.File("bin")));
        table_ = bin_.File("crontab.txt");
        const std::string stub = bin_.File("bin/crontab");
        // The stub works like this. With -l it prints the table file, or fails as an empty crontab
        // does when there is none. KV_STUB_CRONTAB_FAILS makes every write fail.
        // KV_STUB_CRONTAB_WRITES=N lets N writes through, counted in a ".n" file beside the table,
        // and fails each one after. Any other call replaces the table with standard input.
        std::ofstream(stub) << "#!/bin/sh\n"
                               "if [ \"$1\" = -l ]; then [ -f \"$KV_STUB_CRONTAB\" ] || "
                               "{ echo 'no crontab for you' >&2; exit 1; }; "
                               "cat \"$KV_STUB_CRONTAB\"; exit 0; fi\n"
                               "if [ -n \"$KV_STUB_CRONTAB_FAILS\" ]; then echo 'crontab: cannot write' >&2; exit 1; fi\n"
                               // Writes that succeed before every later one fails.
                               "if [ -n \"$KV_STUB_CRONTAB_WRITES\" ]; then n=$(cat \"$KV_STUB_CRONTAB.n\" 2>/dev/null || echo 0); "
                               "[ \"$n\" -ge \"$KV_STUB_CRONTAB_WRITES\" ] && { echo \"crontab: installing new crontab: "
                               "No space left on device\" >&2; exit 1; }; echo $((n + 1)) > \"$KV_STUB_CRONTAB.n\"; fi\n"
                               "cat > \"$KV_STUB_CRONTAB\"\n";
        // Without the execute bits the PATH lookup could not run the stub.
        chmod(stub.c_str(), 0755);
        setenv("KV_STUB_CRONTAB", table_.c_str(), 1);
        // Prepended, so "crontab" resolves to the stub ahead of any system one; TearDown puts the
        // saved PATH back.
        setenv("PATH", (bin_.File("bin") + ":" + oldPath_).c_str(), 1);
        TaskSchedulerRelease();
        SetCipherKeyText("1A2B3C");
        SeedProfile("main", "Main Server", kvtest::MainServer());
        OpenMainWindow();
    }
    // The main window on the test database's backup list, as at a program's start.
    void OpenMainWindow() {
        // It opens the first connection and selects the child whose caption is kDb. It then opens
        // that database and switches to the backup list, which the tests read through lvBackups.
        w_ = std::make_unique<TfrmInterface>();
        w_->show();
        w_->tvConns->setCurrentItem(w_->tvConns->topLevelItem(0));
        w_->OnOpenConnection();
        QTreeWidgetItem* conn = w_->tvConns->topLevelItem(0);
        for (int i = 0; i < conn->childCount(); ++i)
            if (conn->child(i)->text(0) == Q(kDb)) w_->tvConns->setCurrentItem(conn->child(i));
        w_->OnOpenDatabase(w_->CurrentDatabase);
        ASSERT_TRUE(w_->CurrentDatabase);
        w_->JfbBackupClick();
    }
    // The window goes first, then the scheduler. Both stub switches are unset, so a failing
    // crontab never carries into the next test.
    void TearDown() override {
        w_.reset();
        TaskSchedulerRelease();
        SetCipherKeyText("");
        setenv("PATH", oldPath_.c_str(), 1);
        unsetenv("KV_STUB_CRONTAB_FAILS");
        unsetenv("KV_STUB_CRONTAB_WRITES");
        kvtest::ClientSql(kvtest::MainServer(), "drop database if exists " + kDb + ";");
    }
    // Captions that match no item are skipped rather than failing, and the selection is cleared
    // first, so only the given captions end up selected.
    void Select(const QStringList& captions) {
        w_->lvBackups->clearSelection();
        for (int i = 0; i < w_->lvBackups->topLevelItemCount(); ++i)
            if (captions.contains(w_->lvBackups->topLevelItem(i)->text(0)))
                w_->lvBackups->topLevelItem(i)->setSelected(true);
    }

    kvtest::TempXdg xdg_;
    kvtest::TempDir bin_;
    std::string table_, oldPath_;
    std::unique_ptr<TfrmInterface> w_;
};

TEST_F(ScheduleCommands, NewScheduleStartsThisProgramWithTheBackupArguments) {
    // The edit dialog is cancelled: the item stays as created. A second copy of the item,
    // given a trigger and a printing program, shows what the crontab line runs.
    const std::string printed = bin_.File("args.txt");
    const std::string printer = bin_.File("bin/print-args");
    // The printer writes each argument it gets on a line of its own. That lets the test see where
    // the crontab line splits its words, for example that "Main Server" stays one argument.
    std::ofstream(printer) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << printed << "'\n";
    chmod(printer.c_str(), 0755);
    int edits = 0;
    // This stands in for the edit dialog and counts its calls. The name it sees carries ".job"
    // after the name typed into the prompt.
    w_->OnEditWorkItem = [&](TWorkItem& item) {
        ++edits;
        EXPECT_EQ(QStringLiteral("Nightly.job"), item.Name());
        return SchedResult::Ok;
    };
    {
        // Boxes answers the name prompt with OK and "Nightly", and records the prompt's text.
        Boxes boxes(TsDialogs::mrOK, QStringLiteral("Nightly"));
        w_->OnNewSchedule();
        EXPECT_EQ(std::vector<std::string>({"Enter Schedule Name"}), boxes.texts);
    }
    EXPECT_EQ(1, edits);
    EXPECT_TRUE(Texts(w_->lvBackups).contains(QStringLiteral("Nightly")));

    std::shared_ptr<TWorkItem> item;
    ASSERT_EQ(SchedResult::Ok, TaskScheduler->Activate(QStringLiteral("Nightly"), item));
    EXPECT_EQ(QCoreApplication::applicationFilePath(), item->ApplicationName());
    // Parameters holds one string with the connection and database in double quotes; Arguments
    // gives the same as three separate words.
    EXPECT_EQ(QString::fromStdString("/backup \"Main Server\" \"" + kDb + "\""), item->Parameters());
    EXPECT_EQ(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + "/", item->WorkingDirectory());
    EXPECT_EQ(QStringList({"/backup", "Main Server", Q(kDb)}), item->Arguments());

    // The changed copy keeps the backup arguments. Only the program and one default trigger
    // differ, and saving writes its line to the stub's table file.
    item->SetApplicationName(Q(printer));
    TWorkItemTrigger daily;
    item->SetTriggers({daily});
    ASSERT_EQ(SchedResult::Ok, item->Save());
    QString line;
    for (const QString& l : QString::fromStdString(ReadAll(table_)).split('\n'))
        if (l.contains(Q(printer))) line = l;
    ASSERT_FALSE(line.isEmpty());
    // section(' ', 5) drops the first five space-separated fields, cron's time fields, and keeps
    // the rest of the line as the command for sh.
    const QString command = line.section(QLatin1Char(' '), 5);
    ASSERT_EQ(0, QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command}));
    EXPECT_EQ("/backup\nMain Server\n" + kDb + "\n", ReadAll(printed));
}

TEST_F(ScheduleCommands, QuotesAndBackslashesInNamesReachTheScheduledBackup) {
    // The crontab line of a schedule for such a connection and database starts the real
    // program, which finds both and writes the backup; the list shows the schedule.
    const std::string db = "kvt_sched 5\" $x `y` it's \\";
    const QString conn = QString::fromUtf8("Main 12\" S\xc3\xabrver");
    // Inside a backtick-quoted name each backtick is doubled. The other characters pass to the
    // client as they stand, so the database created is the one named by db.
    const std::string quoted = "`kvt_sched 5\" $x ``y`` it's \\`";
    kvtest::ClientSql(kvtest::MainServer(), "drop database if exists " + quoted + "; create database " + quoted +
                                                "; create table " + quoted + ".t (a int); insert into " + quoted +
                                                ".t values (7);");
    // The program started by cron reads the key file, as the windowed program does.
    SetCipherKeyText("");
    // The odd name serves both as the profile's key and as its caption, so the tree shows it and
    // the crontab line must carry it.
    SeedProfile(conn, conn, kvtest::MainServer());
    w_ = std::make_unique<TfrmInterface>();
    w_->show();
    QTreeWidgetItem* node = nullptr;
    for (int i = 0; i < w_->tvConns->topLevelItemCount(); ++i)
        if (w_->tvConns->topLevelItem(i)->text(0) == conn) node = w_->tvConns->topLevelItem(i);
    ASSERT_TRUE(node);
    w_->tvConns->setCurrentItem(node);
    w_->OnOpenConnection();
    for (int i = 0; i < node->childCount(); ++i)
        if (node->child(i)->text(0) == Q(db)) w_->tvConns->setCurrentItem(node->child(i));
    w_->OnOpenDatabase(w_->CurrentDatabase);
    ASSERT_TRUE(w_->CurrentDatabase);
    ASSERT_EQ(Q(db), w_->CurrentDatabase->GetDisplayName());
    w_->JfbBackupClick();
    w_->OnEditWorkItem = [](TWorkItem&) { return SchedResult::Ok; };
    {
        Boxes boxes(TsDialogs::mrOK, QStringLiteral("Odd"));
        w_->OnNewSchedule();
    }
    // The list finds the schedule by its words.
    EXPECT_EQ(QStringList({"Odd"}), Texts(w_->lvBackups));
    std::shared_ptr<TWorkItem> item;
    ASSERT_EQ(SchedResult::Ok, TaskScheduler->Activate(QStringLiteral("Odd"), item));
    EXPECT_EQ(QStringList({"/backup", conn, Q(db)}), item->Arguments());

    // A copy that starts the real program (the list no longer counts it as this program's).
    item->SetApplicationName(Q(std::string(KV_BINARY_DIR) + "/app/kelvane/kelvane"));
    item->SetTriggers({TWorkItemTrigger{}});
    ASSERT_EQ(SchedResult::Ok, item->Save());
    ASSERT_EQ(1, item->CronLines().size());
    QProcess sh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without the display variables the started program finds no display, as under cron. LANG and
    // LC_ALL are dropped as well.
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANG", "LC_ALL"}) env.remove(var);
    sh.setProcessEnvironment(env);
    sh.setStandardInputFile(QProcess::nullDevice());
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), item->CronLines()[0].section(QLatin1Char(' '), 5)});
    ASSERT_TRUE(sh.waitForFinished(120000));
    EXPECT_EQ(1, sh.exitCode()) << sh.readAll().toStdString();  // 1: the backup was written

    w_->OnRefreshBackup();
    // The backup ran in a separate process, so the only sign of it is one .kvb file in the
    // database's folder.
    const QStringList files = QDir(w_->CurrentDatabase->Folder()).entryList({"*.kvb"}, QDir::Files);
    ASSERT_EQ(1, files.size()) << w_->CurrentDatabase->Folder().toStdString();
    EXPECT_EQ(1, w_->lvBackups->topLevelItemCount());  // the new backup
    w_.reset();
    kvtest::ClientSql(kvtest::MainServer(), "drop database if exists " + quoted + ";");
}

TEST_F(ScheduleCommands, TakenOrUnsafeNamesAskAgain) {
    ASSERT_EQ(0, TaskSchedulerConnect());
    std::shared_ptr<TWorkItem> existing;
    // "daily" exists before the prompts start. "Daily" below is refused for it, and the message
    // quotes the stored spelling, not the typed one.
    ASSERT_EQ(SchedResult::Ok, TaskScheduler->NewWorkItem(QStringLiteral("daily"), existing));
    ASSERT_EQ(SchedResult::Ok, existing->Save());
    w_->OnEditWorkItem = [](TWorkItem&) { return SchedResult::Ok; };
    // Each refusal says why: the name taken (as it is stored), or the character it may not hold.
    const QString again = QStringLiteral("\nWould you like to enter a new one?");
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Daily"), QStringLiteral("A Schedule named \"daily\" already exists.")},
        {QStringLiteral("a/b"), QStringLiteral("The Schedule name may not hold the character \"/\".")},
        {QStringLiteral("a:b"), QStringLiteral("The Schedule name may not hold the character \":\".")},
        {QStringLiteral(".."), QStringLiteral("The Schedule name may not be \"..\".")},
        {QStringLiteral("x\ty"), QStringLiteral("The Schedule name may not hold the control character U+0009.")},
        {QString(300, QLatin1Char('n')), QStringLiteral("The Schedule name is too long.")}};
    for (const auto& [name, why] : cases) {
        SCOPED_TRACE(name.toStdString());
        std::vector<QString> prompts, asked;
        // The first name prompt gets the case's name and OK; the second is cancelled, so
        // OnNewSchedule returns. Every other box is recorded and answered OK, the "yes" to
        // entering a new name.
        ScopedMsgBoxResponder scope([&](TMsgBoxRequest& r) {
            if (r.Kind == TMsgBoxKind::InputText) {
                prompts.push_back(r.Value);
                if (prompts.size() == 1) {
                    r.Value = name;
                    return int(TsDialogs::mrOK);
                }
                return int(TsDialogs::mrCancel);
            }
            asked.push_back(r.Text);
            return int(TsDialogs::mrOK);
        });
        w_->OnNewSchedule();
        EXPECT_EQ(std::vector<QString>({why + again}), asked);
        // Answering OK asks again with the name typed before.
        ASSERT_EQ(2u, prompts.size());
        EXPECT_EQ(name, prompts[1]);
    }
    // The refused names left neither a work item nor a file, so only the item made before the
    // prompts is there.
    EXPECT_EQ(QStringList({"daily.job"}), TaskScheduler->Enum());
    EXPECT_EQ(QStringList({"daily.job"}), QDir(TaskScheduler->TasksFolder()).entryList(QDir::Files));
}

TEST_F(ScheduleCommands, DeletingAScheduleRemovesTheWorkItemAndItsListItem) {
    w_->OnEditWorkItem = [](TWorkItem&) { return SchedResult::Ok; };
    {
        Boxes boxes(TsDialogs::mrOK, QStringLiteral("Weekly"));
        w_->OnNewSchedule();
    }
    w_->OnRefreshBackup();
    const QStringList before = Texts(w_->lvBackups);
    ASSERT_TRUE(before.contains(QStringLiteral("Weekly")));
    Select({QStringLiteral("Weekly")});
    {
        // OK answers the confirmation box, whose text the test checks below.
        Boxes boxes(TsDialogs::mrOK);
        w_->OnDeleteSchedule();
        EXPECT_EQ(std::vector<std::string>({"Are you sure? This will drop schedule Weekly from the database."}),
                  boxes.texts);
    }
    EXPECT_FALSE(Texts(w_->lvBackups).contains(QStringLiteral("Weekly")));
    EXPECT_TRUE(TaskScheduler->Enum().isEmpty());
}

// A crontab that cannot be written again stops the walk at the schedule whose line it
// keeps: the one message says so in the crontab program's words, and every schedule whose
// line stays in the crontab stays listed, also for a program started afresh.
TEST_F(ScheduleCommands, ACrontabThatCannotBeWrittenKeepsListedEveryScheduleItStarts) {
    // Each schedule runs daily: the crontab holds a line of each.
    w_->OnEditWorkItem = [](TWorkItem& item) {
        // Saving inside the edit hook gives each new schedule a daily line in the crontab. These
        // writes happen before KV_STUB_CRONTAB_WRITES is set, so the stub does not count them.
        item.SetTriggers({TWorkItemTrigger()});
        return item.Save();
    };
    const QStringList names = {QStringLiteral("s_01"), QStringLiteral("s_02"), QStringLiteral("s_03")};
    for (const QString& name : names) {
        Boxes boxes(TsDialogs::mrOK, name);
        w_->OnNewSchedule();
    }
    w_->OnRefreshBackup();
    Select(names);
    // The first delete's write goes through, the second's fails.
    setenv("KV_STUB_CRONTAB_WRITES", "1", 1);
    Boxes boxes(TsDialogs::mrOK);
    w_->OnDeleteSchedule();
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "Are you sure? This will drop 3 schedules from the database.");
    // The message sorts the three names by outcome (deleted, failed, not touched) and ends with
    // the stub's own error text.
    EXPECT_EQ(boxes.texts[1],
              "The schedule s_02 could not be deleted.\nDeleted: s_01.\nNot touched: s_03.\n\nIts crontab line could not "
              "be removed, so it stays listed and goes on starting the backup: crontab: installing new crontab: No "
              "space left on device.");
    // For each name, its "# name" line in the table must be present exactly when the list shows
    // it, and the list must match the expected order.
    const auto listedAndStarted = [&](const QStringList& listed) {
        const std::string table = ReadAll(table_);
        for (const QString& name : names) {
            const bool started = table.find("# " + name.toStdString() + "\n") != std::string::npos;
            EXPECT_EQ(started, listed.contains(name)) << name.toStdString() << "\n" << table;
        }
        EXPECT_EQ(Texts(w_->lvBackups), listed);
    };
    listedAndStarted({QStringLiteral("s_02"), QStringLiteral("s_03")});
    // A program started afresh lists them from the scheduler's items.
    w_.reset();
    // Destroying the window and releasing the scheduler stand for a program started afresh, which
    // must rebuild the list from the scheduler's items.
    TaskSchedulerRelease();
    OpenMainWindow();
    listedAndStarted({QStringLiteral("s_02"), QStringLiteral("s_03")});
    // Deleted once the crontab can be written.
    unsetenv("KV_STUB_CRONTAB_WRITES");
    Select({QStringLiteral("s_02")});
    Boxes again(TsDialogs::mrOK);
    w_->OnDeleteSchedule();
    // Only the confirmation box shows; no error follows, because the stub now accepts every write.
    ASSERT_EQ(again.texts.size(), 1u);
    listedAndStarted({QStringLiteral("s_03")});
}

TEST_F(ScheduleCommands, DeletingABackupAndAScheduleTogetherDeletesOnlyTheSchedule) {
    const QString folder = w_->CurrentDatabase->Folder();
    ASSERT_TRUE(QDir().mkpath(folder));
    // The .kvb file makes the list hold a backup beside the schedule, and its bytes are checked
    // after the delete.
    const std::string archive = (folder + "/261214010203.kvb").toStdString();
    kvtest::WriteAll(archive, "archive bytes");
    w_->OnEditWorkItem = [](TWorkItem&) { return SchedResult::Ok; };
    {
        Boxes boxes(TsDialogs::mrOK, QStringLiteral("Nightly"));
        w_->OnNewSchedule();
    }
    const QStringList before = Texts(w_->lvBackups);
    ASSERT_EQ(2, before.size()) << before.join(", ").toStdString();
    ASSERT_TRUE(before.contains(QStringLiteral("Nightly")));
    Select(before);
    {
        Boxes boxes(TsDialogs::mrOK);
        w_->OnDeleteSchedule();
        EXPECT_EQ(std::vector<std::string>({"Are you sure? This will drop schedule Nightly from the database."}),
                  boxes.texts);
    }
    EXPECT_TRUE(TaskScheduler->Enum().isEmpty());
    EXPECT_EQ("archive bytes", ReadAll(archive));
    // The backup's list item comes back with the refresh.
    QStringList after = before;
    after.removeAll(QStringLiteral("Nightly"));
    EXPECT_EQ(after, Texts(w_->lvBackups));
}

}  // namespace
