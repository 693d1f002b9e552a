// Scheduled work items against a stub crontab on PATH, and their cron lines run through sh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QRegularExpression>
#include <QTimer>

#include "platform/CommandLineWords.h"
#include "platform/Scheduler.h"
#include "platform/UserPrompts.h"
#include "widgets/SchedulerDialog.h"
#include "tests/support/TestServer.h"

namespace {

using kvtest::ReadAll;
using kvtest::WriteExecutable;

// What cron does to a command: "\%" becomes "%", an unescaped "%" ends the command.
std::string CronCommand(const QString& line)
{
    // Skips the five schedule fields, each a run of non-space characters followed by whitespace,
    // and captures the rest of the line as the command.
    static const QRegularExpression re(QStringLiteral("^(\\S+\\s+){5}(.*)$"));
    const auto m = re.match(line);
    EXPECT_TRUE(m.hasMatch()) << line.toStdString();
    const std::string raw = m.captured(2).toStdString();
    std::string out;
    bool escaped = false;
    for (char ch : raw) {
        // The previous character was a backslash that is already in out; an escaped '%' replaces
        // that backslash. For example, a\%b%c gives a%b: the backslash becomes '%', b is copied,
        // and the bare '%' stops the scan.
        if (escaped) {
            if (ch == '%')
                out.back() = '%';
            else
                out += ch;
            escaped = false;
            continue;
        }
        // An unescaped '%' ends the command; cron passes the rest as standard input, which this
        // helper drops.
        if (ch == '%')
            break;
        out += ch;
        // Only a backslash that is not itself escaped can escape the next character, so in "\\\\%"
        // the '%' still ends the command.
        escaped = ch == '\\';
    }
    return out;
}

class Scheduler : public ::testing::Test {
protected:
    // Puts a stub crontab script first on PATH. "-l" prints the file named by KV_STUB_CRONTAB, or
    // fails with a "no crontab" message when the file is missing; "-" replaces that file from
    // stdin; anything else exits 2. Connect must then succeed against the stub.
    void SetUp() override
    {
        // getenv returns null when PATH is unset, so the saved value falls back to empty; TearDown
        // restores it.
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        QDir().mkpath(QString::fromStdString(bin_.File("bin")));
        table_ = bin_.File("crontab.txt");
        WriteExecutable(bin_.File("bin/crontab"),
                        "#!/bin/sh\n"
                        "f=\"$KV_STUB_CRONTAB\"\n"
                        "if [ \"$1\" = -l ]; then\n"
                        "  [ -f \"$f\" ] || { echo \"no crontab for $(id -un)\" >&2; exit 1; }\n"
                        "  cat \"$f\"; exit 0\n"
                        "fi\n"
                        "if [ \"$1\" = - ]; then cat > \"$f\"; exit 0; fi\n"
                        "exit 2\n");
        setenv("KV_STUB_CRONTAB", table_.c_str(), 1);
        setenv("PATH", (bin_.File("bin") + ":" + oldPath_).c_str(), 1);
        ASSERT_EQ(SchedResult::Ok, TScheduler::Connect(scheduler_));
    }
    void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

    // Makes and saves an item with a fixed program, parameters and working directory, and one
    // weekly trigger on Monday and Friday at 02:30. It returns early with a null item if creation
    // failed. It uses EXPECT because it returns a value.
    std::shared_ptr<TWorkItem> Create(const QString& name, const QString& params, bool enabled = true)
    {
        std::shared_ptr<TWorkItem> item;
        EXPECT_EQ(SchedResult::Ok, scheduler_->NewWorkItem(name, item));
        if (!item)
            return item;
        // Combines the three setter results with '|'. Unlike '||', it does not short-circuit, so
        // all three setters always run.
        EXPECT_EQ(SchedResult::Ok, item->SetApplicationName(QStringLiteral("/opt/kelvane/bin/kelvane")) |
                                       item->SetParameters(params) |
                                       item->SetWorkingDirectory(QStringLiteral("/opt/kelvane/bin/")));
        TWorkItemTrigger weekly;
        weekly.Type = TTriggerType::Weekly;
        weekly.Hour = 2;
        weekly.Minute = 30;
        // Bit 0 is Sunday (see CronFields below), so bits 1 and 5 give cron days 1 and 5.
        weekly.WeekDays = 0b0100010;  // Monday, Friday
        item->SetTriggers({weekly});
        item->SetEnabled(enabled);
        EXPECT_EQ(SchedResult::Ok, item->Save());
        return item;
    }

    // The lines between the markers, without the markers.
    QStringList Block()
    {
        const QStringList lines = QString::fromStdString(ReadAll(table_)).split(QLatin1Char('\n'));
        const auto b = lines.indexOf(QString::fromLatin1(TScheduler::BlockBegin()));
        const auto e = lines.indexOf(QString::fromLatin1(TScheduler::BlockEnd()));
        if (b < 0 || e < b)
            return {};
        return lines.mid(b + 1, e - b - 1);
    }

    kvtest::TempXdg xdg_;
    kvtest::TempDir bin_;
    std::string oldPath_, table_;
    std::shared_ptr<TScheduler> scheduler_;
};

}  // namespace

TEST_F(Scheduler, ItemsLiveInJobFilesAndTheCrontabBlockFollowsThem)
{
    // The user's own lines, before and after the block, survive byte for byte.
    const std::string own = "MAILTO=dba@example.com\n# nightly report\n0 6 * * * /usr/bin/report --pct=5\\%  \n";
    const std::string later = "15 3 * * * /usr/bin/cleanup\n";
    std::ofstream(table_, std::ios::binary) << own;

    auto item = Create(QStringLiteral("Nightly shop"), QStringLiteral("/backup \"Main Server\" \"shop\""));
    Create(QStringLiteral("paused"), QStringLiteral("/backup \"Main Server\" \"crm\""), false);
    // Enum returns file names ending in ".job". The later list, with paused.job before Weekly
    // shop.job, shows that it sorts without regard to case, since 'W' comes before 'p' in ASCII.
    EXPECT_EQ(QStringList({QStringLiteral("Nightly shop.job"), QStringLiteral("paused.job")}), scheduler_->Enum());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(xdg_.ConfigHome()) + "/scheduler/tasks/Nightly shop.job"));
    // The user's lines are still at offset 0: the block was added after them.
    EXPECT_EQ(0u, ReadAll(table_).find(own));
    // Appends a user line after the block, to check that lines below the block also survive later
    // saves.
    std::ofstream(table_, std::ios::binary | std::ios::app) << later;
    // Only the enabled item has lines.
    QStringList block = Block();
    // One comment line naming the item and one cron line; the disabled item adds nothing.
    ASSERT_EQ(2, block.size()) << block.join('\n').toStdString();
    EXPECT_EQ("# Nightly shop", block[0]);
    EXPECT_TRUE(block[1].startsWith("30 2 * * 1,5 ")) << block[1].toStdString();

    // Read back and change the parameters (as a connection rename does).
    std::shared_ptr<TWorkItem> again;
    // Activate finds the item without regard to case and without the ".job" suffix.
    ASSERT_EQ(SchedResult::Ok, scheduler_->Activate(QStringLiteral("nightly SHOP"), again));
    EXPECT_EQ("Nightly shop.job", again->Name());
    EXPECT_EQ("/backup \"Main Server\" \"shop\"", again->Parameters());
    EXPECT_EQ("/opt/kelvane/bin/", again->WorkingDirectory());
    EXPECT_EQ(item->Triggers(), again->Triggers());
    ASSERT_EQ(SchedResult::Ok, again->SetParameters(QStringLiteral("/backup \"Main Server 2\" \"shop\"")));
    ASSERT_EQ(SchedResult::Ok, again->Save());
    block = Block();
    ASSERT_EQ(2, block.size());
    // The cron line ends with each parameter word in single quotes.
    EXPECT_TRUE(block[1].endsWith("'/backup' 'Main Server 2' 'shop'")) << block[1].toStdString();

    // Rename: never over another item; the block follows the new name.
    EXPECT_EQ(SchedResult::Exists, scheduler_->Rename(QStringLiteral("Nightly shop.job"), QStringLiteral("PAUSED")));
    ASSERT_EQ(SchedResult::Ok, scheduler_->Rename(QStringLiteral("Nightly shop.job"), QStringLiteral("Weekly shop")));
    EXPECT_EQ(QStringList({QStringLiteral("paused.job"), QStringLiteral("Weekly shop.job")}), scheduler_->Enum());
    EXPECT_EQ("# Weekly shop", Block().value(0));

    // Delete: the block goes and the user's table is as it was.
    EXPECT_EQ(SchedResult::NotFound, scheduler_->Delete(QStringLiteral("no such item")));
    ASSERT_EQ(SchedResult::Ok, scheduler_->Delete(QStringLiteral("Weekly shop.job")));
    EXPECT_EQ(QStringList({QStringLiteral("paused.job")}), scheduler_->Enum());
    // After the delete, the table is exactly the user's lines, so the markers went with the block.
    EXPECT_EQ(own + later, ReadAll(table_));
}

TEST_F(Scheduler, CronLineRunsTheProgramWithExactlyItsArguments)
{
    kvtest::TempDir work;
    const std::string out = work.File("args.out");
    const std::string program = work.File("fake kelvane");
    // The stub prints its working directory, QT_QPA_PLATFORM, and then each argument on its own
    // line, so any word splitting or expansion by the shell would show.
    WriteExecutable(program, "#!/bin/sh\n{ pwd; echo \"$QT_QPA_PLATFORM\"; printf '%s\\n' \"$@\"; } > '" + out + "'\n");

    // Double quotes inside a name survive the parameter text when they pair up.
    const QString conn = QStringLiteral("Main \"Big\"  Server 50% off $HOME `id` it's \\% \\\\ *");
    const QString db = QStringLiteral("shop;|&>x %%");
    std::shared_ptr<TWorkItem> item;
    ASSERT_EQ(SchedResult::Ok, scheduler_->NewWorkItem(QStringLiteral("odd 'names' 100%"), item));
    ASSERT_EQ(SchedResult::Ok, item->SetApplicationName(QString::fromStdString(program)));
    // Parameters are built from plain double quotes around each name, without
    // QuoteCommandLineWord.
    ASSERT_EQ(SchedResult::Ok, item->SetParameters(QStringLiteral("/backup \"%1\" \"%2\"").arg(conn, db)));
    ASSERT_EQ(SchedResult::Ok, item->SetWorkingDirectory(QString::fromStdString(work.Path()) + "/"));
    // A default-constructed trigger, a one-time run on 31 December of this year, and the same date
    // one year earlier.
    TWorkItemTrigger daily;
    TWorkItemTrigger once;
    once.Type = TTriggerType::Once;
    once.Date = QDate(QDate::currentDate().year(), 12, 31);
    TWorkItemTrigger lastYear = once;
    lastYear.Date = once.Date.addYears(-1);
    item->SetTriggers({daily, once, lastYear});
    ASSERT_EQ(SchedResult::Ok, item->Save());

    const QStringList block = Block();
    // Four lines: the comment line and one cron line for each of the three triggers.
    ASSERT_EQ(4, block.size());
    // pwd prints the working directory without its trailing slash, and the platform comes out as
    // offscreen.
    const std::string expected = work.Path() + "\noffscreen\n/backup\n" + conn.toStdString() + "\n" + db.toStdString() + "\n";
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(block[i].toStdString());
        QFile::remove(QString::fromStdString(out));
        QProcess sh;
        // Runs each line's command the way cron would: the percent handling of CronCommand first,
        // then sh -c.
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromStdString(CronCommand(block[i]))});
        ASSERT_TRUE(sh.waitForFinished(10000));
        EXPECT_EQ(0, sh.exitCode()) << sh.readAllStandardError().toStdString();
        // The one-time trigger of another year does not start the program.
        EXPECT_EQ(i == 3 ? "" : expected, ReadAll(out));
    }
}

TEST_F(Scheduler, QuotedNamesReachTheProgramAsTheyAre)
{
    // Each pair of names written with QuoteCommandLineWord comes back from the parameters
    // and, through the crontab line and sh, reaches the program as exactly three arguments.
    kvtest::TempDir work;
    const std::string out = work.File("args.out");
    const std::string program = work.File("print args");
    WriteExecutable(program, "#!/bin/sh\nprintf '[%s]\\n' \"$@\" > '" + out + "'\n");
    const struct {
        const char* conn;
        const char* db;
    } cases[] = {
        {"Main \"A\" Server", "shop"},
        {"Main Server", "sh\"op"},
        {"a\\b", "c:\\dumps\\"},
        {"x\\\"y", "\\\\\"\\\\"},
        {"\"", "\"\""},
        {"  lead and trail  ", "two  blanks\\ "},
        {"$HOME $(id) `id`", "it's 'quoted'"},
        {"50% \"off\" \\%", "%%\\"},
        {"\xc3\x9cn\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9 \"\xe5\x90\x8d\xe5\x89\x8d\"", "\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf\\"},
    };
    // Numbers the items "case 1", "case 2" and so on, so each case gets a new name.
    int n = 0;
    for (const auto& c : cases) {
        const QString conn = QString::fromUtf8(c.conn), db = QString::fromUtf8(c.db);
        const QString params = QStringLiteral("/backup ") + QuoteCommandLineWord(conn) + " " + QuoteCommandLineWord(db);
        SCOPED_TRACE(params.toStdString());
        // Checks the round trip through the word splitter before the scheduler is involved.
        EXPECT_EQ(QStringList({QStringLiteral("/backup"), conn, db}), SplitCommandLineWords(params));

        std::shared_ptr<TWorkItem> item;
        ASSERT_EQ(SchedResult::Ok, scheduler_->NewWorkItem(QStringLiteral("case %1").arg(++n), item));
        ASSERT_EQ(SchedResult::Ok, item->SetApplicationName(QString::fromStdString(program)));
        ASSERT_EQ(SchedResult::Ok, item->SetParameters(params));
        item->SetTriggers({TWorkItemTrigger{}});
        ASSERT_EQ(SchedResult::Ok, item->Save());
        std::shared_ptr<TWorkItem> again;
        // Reads the item back from its job file, so the cron line comes from saved and reloaded
        // parameters.
        ASSERT_EQ(SchedResult::Ok, scheduler_->Activate(item->Name(), again));
        ASSERT_EQ(1, again->CronLines().size());

        QFile::remove(QString::fromStdString(out));
        QProcess sh;
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromStdString(CronCommand(again->CronLines()[0]))});
        ASSERT_TRUE(sh.waitForFinished(10000));
        EXPECT_EQ(0, sh.exitCode()) << sh.readAllStandardError().toStdString();
        // The brackets printed by printf make leading and trailing blanks, and any empty argument,
        // visible.
        EXPECT_EQ("[/backup]\n[" + std::string(c.conn) + "]\n[" + std::string(c.db) + "]\n", ReadAll(out));
    }
}

TEST(CommandLineWords, ParametersSavedBeforeEscapingSplitAsBefore)
{
    // Parameters stored before names were escaped keep their words.
    const struct {
        const char* text;
        QStringList words;
    } cases[] = {
        {"/backup \"My Server\" \"shop\"", {"/backup", "My Server", "shop"}},
        {"   /dump    x=Nightly   /showprog  ", {"/dump", "x=Nightly", "/showprog"}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"a  b\"c d", {"\"a  b\"c", "d"}},
        {"/backup \"Main \"Big\" Server\" \"c:\\dumps\\x\"", {"/backup", "Main \"Big\" Server", "c:\\dumps\\x"}},
        {"a \"", {"a"}},
        // Written before escaping, a name ending in a backslash leaves a quote open.
        {"/backup \"Main\" \"c:\\dumps\\\"", {"/backup", "Main", "c:\\dumps\\"}},
        {"one\ttwo", {"one", "two"}},
        {"", {}},
    };
    // Cases cover a quote in the middle of a word (kept), a quote left open at the end (dropped),
    // tabs as separators, and empty input giving no words.
    for (const auto& c : cases)
        EXPECT_EQ(c.words, SplitCommandLineWords(QString::fromUtf8(c.text))) << c.text;
    // With \" the escaped reading applies; "" is then an empty word.
    EXPECT_EQ(QStringList({"a\"b", "", "c\\\\d"}), SplitCommandLineWords(QStringLiteral("a\\\"b \"\" c\\\\d")));
}

TEST(CommandLineWords, QuotedWordListsComeBackWhole)
{
    // Empty words first, between and last, with and without text that needs escapes.
    const QStringList lists[] = {
        {"/backup", "conn", ""}, {"", ""}, {""}, {"", "x"}, {"a", "", "b"},
        {"a\"", ""}, {"c:\\dumps\\", ""}, {" ", ""}, {"\"\"", ""}, {"a b", "\\", ""},
    };
    // Quotes each word and joins them with single spaces; splitting must give back the same list,
    // including empty first, middle and last words.
    for (const QStringList& words : lists) {
        QStringList quoted;
        for (const QString& w : words) quoted << QuoteCommandLineWord(w);
        const QString text = quoted.join(QLatin1Char(' '));
        EXPECT_EQ(words, SplitCommandLineWords(text)) << text.toStdString();
    }
}

TEST_F(Scheduler, RefusesBadNamesAndText)
{
    std::shared_ptr<TWorkItem> item;
    // Empty names, slashes, ".." and line breaks are refused with InvalidArg.
    for (const char* name : {"", "a/b", "..", "line\nbreak"})
        EXPECT_EQ(SchedResult::InvalidArg, scheduler_->NewWorkItem(QString::fromLatin1(name), item)) << name;
    Create(QStringLiteral("Daily"), QStringLiteral("/backup \"a\" \"b\""));
    // "daily" clashes with the existing "Daily", because names match without regard to case.
    EXPECT_EQ(SchedResult::Exists, scheduler_->NewWorkItem(QStringLiteral("daily"), item));
    ASSERT_EQ(SchedResult::Ok, scheduler_->NewWorkItem(QStringLiteral("other"), item));
    // A line break inside the parameters is refused, since it would break the single crontab line;
    // a carriage return in the program path is refused as well.
    EXPECT_EQ(SchedResult::InvalidArg, item->SetParameters(QStringLiteral("/backup \"a\nrm -rf ~\" \"b\"")));
    EXPECT_EQ(SchedResult::InvalidArg, item->SetApplicationName(QStringLiteral("/bin/x\r")));
    EXPECT_EQ("80070057", HResultHex(SchedResult::InvalidArg).toStdString());
    // A damaged .job file is reported, not taken for an empty item.
    std::ofstream(xdg_.ConfigHome() + "/scheduler/tasks/broken.job") << "{ not json";
    EXPECT_EQ(SchedResult::InvalidData, scheduler_->Activate(QStringLiteral("broken"), item));
    EXPECT_FALSE(item);
}

TEST_F(Scheduler, FailingCrontabLeavesTheTableAlone)
{
    std::ofstream(table_) << "0 6 * * * /usr/bin/report\n";
    // Replaces the stub with one that always fails. Save must report CrontabFailed and leave the
    // table file unchanged.
    WriteExecutable(bin_.File("bin/crontab"), "#!/bin/sh\necho 'crontab: cannot read table' >&2\nexit 1\n");
    std::shared_ptr<TWorkItem> item;
    ASSERT_EQ(SchedResult::Ok, scheduler_->NewWorkItem(QStringLiteral("x"), item));
    item->SetApplicationName(QStringLiteral("/bin/true"));
    item->SetTriggers({TWorkItemTrigger{}});
    EXPECT_EQ(SchedResult::CrontabFailed, item->Save());
    EXPECT_EQ("0 6 * * * /usr/bin/report\n", ReadAll(table_));

    // With no crontab anywhere on PATH, Connect reports NoService and gives back no scheduler.
    setenv("PATH", bin_.File("nothing-here").c_str(), 1);
    std::shared_ptr<TScheduler> none;
    EXPECT_EQ(SchedResult::NoService, TScheduler::Connect(none));
    EXPECT_FALSE(none);
}

TEST_F(Scheduler, EditDialogSetsTriggersAndSavesOnOk)
{
    auto item = Create(QStringLiteral("Nightly"), QStringLiteral("/backup \"Main\" \"shop\""));
    const auto before = item->Triggers();

    // Cancel changes nothing.
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->reject();
    });
    // A cancel still returns Ok, and the triggers are left as they were.
    EXPECT_EQ(SchedResult::Ok, EditWorkItem(nullptr, *item));
    EXPECT_EQ(before, item->Triggers());

    TSchedulerDialog dialog(*item);
    ASSERT_EQ(1, dialog.TriggerList()->count());
    EXPECT_EQ("At 02:30 every Mon, Fri", dialog.TriggerList()->item(0)->text().toStdString());
    TWorkItemTrigger monthly;
    monthly.Type = TTriggerType::Monthly;
    monthly.Hour = 23;
    monthly.Minute = 15;
    monthly.MonthDays = 1u << 27;  // the 28th
    // Adds the monthly trigger as row 1, then selects row 0, the original weekly trigger, and
    // removes it; accept then saves the item.
    dialog.SetEditorTrigger(monthly);
    dialog.AddTrigger();
    dialog.TriggerList()->setCurrentRow(0);
    dialog.RemoveTrigger();
    dialog.accept();
    EXPECT_EQ(SchedResult::Ok, dialog.SaveResult());

    std::shared_ptr<TWorkItem> saved;
    ASSERT_EQ(SchedResult::Ok, scheduler_->Activate(QStringLiteral("Nightly"), saved));
    ASSERT_EQ(1u, saved->Triggers().size());
    EXPECT_EQ(monthly, saved->Triggers()[0]);
    ASSERT_EQ(2, Block().size());
    // Minute 15, hour 23, day 28.
    EXPECT_TRUE(Block()[1].startsWith("15 23 28 * * ")) << Block()[1].toStdString();
}

// The dialog says that the schedule runs the program by its path, and when that file is
// gone, that the schedule does not run.
TEST_F(Scheduler, EditDialogNamesThePathTheScheduleRuns)
{
    auto item = Create(QStringLiteral("Nightly"), QStringLiteral("/backup \"Main\" \"shop\""));
    // Runs once with this test's own executable, which exists, and once with a fixed install path,
    // which may not exist.
    for (const QString& program : {QCoreApplication::applicationFilePath(), QStringLiteral("/opt/kelvane/bin/kelvane")}) {
        SCOPED_TRACE(program.toStdString());
        ASSERT_EQ(SchedResult::Ok, item->SetApplicationName(program));
        TSchedulerDialog dialog(*item);
        dialog.show();
        auto* note = dialog.findChild<QLabel*>(QStringLiteral("programNote"));
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->isVisible());
        EXPECT_TRUE(note->text().contains(QStringLiteral("starts the program by this path")));
        // The note begins with the missing-file warning exactly when the program file does not
        // exist.
        EXPECT_EQ(note->text().startsWith(QStringLiteral("This program file no longer exists")),
                  !QFile::exists(program));
        bool shown = false;
        for (QLabel* label : dialog.findChildren<QLabel*>()) shown = shown || label->text() == program;
        EXPECT_TRUE(shown);
        if (!QFile::exists(program)) kvtest::SaveScreenshot(&dialog, "schedule-dialog-program-gone.png");
    }
}

// A one-time run at a moment already past is refused on OK with a message, the dialog
// stays open and nothing is saved; a later one is then taken.
TEST_F(Scheduler, EditDialogRefusesAOneTimeRunAlreadyPast)
{
    std::vector<std::string> boxes;
    // Records the text of each message box and answers OK, so no box waits for a user.
    ScopedMsgBoxResponder answer([&](TMsgBoxRequest& r) {
        boxes.push_back(r.Text.toStdString());
        return TsDialogs::mrOK;
    });
    auto item = Create(QStringLiteral("Nightly"), QStringLiteral("/backup \"Main\" \"shop\""));
    const QStringList block = Block();
    TSchedulerDialog dialog(*item);
    dialog.show();
    auto* type = dialog.findChild<QComboBox*>();
    auto* time = dialog.findChild<QTimeEdit*>();
    auto* date = dialog.findChild<QDateEdit*>();
    ASSERT_TRUE(type && time && date);
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    // Finds a button by its exact text, including the '&' mnemonic; returns null if there is none.
    const auto button = [&](const QString& text) {
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return static_cast<QPushButton*>(nullptr);
    };

    // Once, today at 00:00 (a date alone would not show it past).
    QTest::keyClick(type, Qt::Key_Up);
    ASSERT_EQ("Once", type->currentText().toStdString());
    QTest::keyClick(time, Qt::Key_Down);
    QTest::keyClick(time, Qt::Key_Down);
    ASSERT_EQ(QTime(0, 0), time->time());
    // The text of the expected trigger, with today's date in ISO form.
    const QString past = QStringLiteral("At 00:00 on ") + date->date().toString(Qt::ISODate);
    // Add appends the one-time run as row 1 after the weekly one. OK must then show exactly one
    // message and leave the dialog open.
    QTest::mouseClick(button(QStringLiteral("&Add")), Qt::LeftButton);
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("\"" + past.toStdString() + "\" is already past, so the schedule will never run then.\n"
              "Remove it, or add a run at a later date and time.", boxes[0]);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(1, dialog.TriggerList()->currentRow());  // the run it speaks of
    std::shared_ptr<TWorkItem> saved;
    ASSERT_EQ(SchedResult::Ok, scheduler_->Activate(QStringLiteral("Nightly"), saved));
    EXPECT_EQ(1u, saved->Triggers().size());
    // Neither the job file nor the crontab block changed.
    EXPECT_EQ(block, Block());

    // Removed, and the same run next year: taken.
    QTest::mouseClick(button(QStringLiteral("&Remove")), Qt::LeftButton);
    // As the year check below shows, this key press moves the date on by one year.
    QTest::keyClick(date, Qt::Key_Up);
    QTest::mouseClick(button(QStringLiteral("&Add")), Qt::LeftButton);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(1u, boxes.size());
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    ASSERT_EQ(SchedResult::Ok, scheduler_->Activate(QStringLiteral("Nightly"), saved));
    ASSERT_EQ(2u, saved->Triggers().size());
    EXPECT_EQ(TTriggerType::Once, saved->Triggers()[1].Type);
    EXPECT_EQ(QDate::currentDate().year() + 1, saved->Triggers()[1].Date.year());

    // A schedule that holds a one-time run already gone by (it has run) still takes
    // other changes: only a run added in the dialog is refused.
    std::vector<TWorkItemTrigger> kept = saved->Triggers();
    // Moves the stored one-time run to yesterday by saving directly, without the dialog.
    kept[1].Date = QDate::currentDate().addDays(-1);
    saved->SetTriggers(kept);
    saved->Save();
    TSchedulerDialog again(*saved);
    again.show();
    auto* enabled = again.findChild<QCheckBox*>();
    ASSERT_NE(enabled, nullptr);
    // Clicks near the left edge, halfway down, to toggle the check box.
    QTest::mouseClick(enabled, Qt::LeftButton, {}, QPoint(8, enabled->height() / 2));
    QTest::mouseClick(again.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    // No new message appeared: a past run that was already saved is not refused.
    EXPECT_EQ(1u, boxes.size()) << boxes.back();
    EXPECT_EQ(QDialog::Accepted, again.result());
}

TEST(SchedulerTrigger, CronFields)
{
    struct Case {
        TWorkItemTrigger trigger;
        const char* fields;
    };
    auto make = [](TTriggerType type, int h, int m) {
        TWorkItemTrigger t;
        t.Type = type;
        t.Hour = h;
        t.Minute = m;
        return t;
    };
    TWorkItemTrigger once = make(TTriggerType::Once, 23, 5);
    // Only minute, hour, day and month appear in the fields: "5 23 15 1 *" carries no year.
    once.Date = QDate(2027, 1, 15);
    TWorkItemTrigger weekly = make(TTriggerType::Weekly, 0, 0);
    weekly.WeekDays = 0b1000001;  // Sunday, Saturday
    TWorkItemTrigger monthly = make(TTriggerType::Monthly, 4, 45);
    // Bits 0, 14 and 30 give days 1, 15 and 31.
    monthly.MonthDays = (1u << 0) | (1u << 14) | (1u << 30);
    TWorkItemTrigger quarterly = monthly;
    // Bits 0, 3, 6 and 9 give months 1, 4, 7 and 10.
    quarterly.Months = 0b001001001001;
    // A weekly trigger with no days, and hour 24, both give empty fields instead of a cron line.
    TWorkItemTrigger noDays = make(TTriggerType::Weekly, 1, 0);
    TWorkItemTrigger badTime = make(TTriggerType::Daily, 24, 0);
    const Case cases[] = {
        {once, "5 23 15 1 *"},
        {make(TTriggerType::Daily, 2, 30), "30 2 * * *"},
        {weekly, "0 0 * * 0,6"},
        {monthly, "45 4 1,15,31 * *"},
        {quarterly, "45 4 1,15,31 1,4,7,10 *"},
        {noDays, ""},
        {badTime, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fields, c.trigger.CronFields().toStdString()) << c.trigger.Text().toStdString();
}
