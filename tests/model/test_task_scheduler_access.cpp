// The program's scheduler object and its wrappers, against a stub crontab on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <QDir>

#include "model/TaskSchedulerAccess.h"
#include "tests/support/TestServer.h"

namespace {

using kvtest::ReadAll;

// Each test gets its own XDG folders and a stub crontab first on PATH that keeps the table in a
// plain file, so no real scheduler is touched.
class TaskSchedulerAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        QDir().mkpath(QString::fromStdString(bin_.File("bin")));
        table_ = bin_.File("crontab.txt");
        const std::string stub = bin_.File("bin/crontab");
        // The stub: with -l it prints the table file, or fails with a message when the file does
        // not exist yet; with anything else it replaces the file with its standard input.
        std::ofstream(stub) << "#!/bin/sh\n"
                               "if [ \"$1\" = -l ]; then [ -f \"$KV_STUB_CRONTAB\" ] || "
                               "{ echo 'no crontab for you' >&2; exit 1; }; cat \"$KV_STUB_CRONTAB\"; exit 0; fi\n"
                               "cat > \"$KV_STUB_CRONTAB\"\n";
        chmod(stub.c_str(), 0755);
        setenv("KV_STUB_CRONTAB", table_.c_str(), 1);
        setenv("PATH", (bin_.File("bin") + ":" + oldPath_).c_str(), 1);
        // Drops any scheduler object left by an earlier test so TaskSchedulerConnect starts fresh.
        TaskSchedulerRelease();
        messages_.clear();
        // Every message the scheduler code reports is collected so a test can check its exact
        // text.
        TaskSchedulerMessage = [this](const QString& text) { messages_ << text; };
    }
    void TearDown() override
    {
        TaskSchedulerRelease();
        TaskSchedulerMessage = nullptr;
        // Only PATH is restored; the release clears the shared scheduler globals.
        setenv("PATH", oldPath_.c_str(), 1);
    }

    kvtest::TempXdg xdg_;
    kvtest::TempDir bin_;
    std::string oldPath_, table_;
    QStringList messages_;
};

}  // namespace

TEST_F(TaskSchedulerAccess, ConnectsOnceAndSavesTheCurrentItem)
{
    ASSERT_EQ(0, TaskSchedulerConnect());
    const auto first = TaskScheduler;
    ASSERT_TRUE(first);
    // A second connect succeeds and keeps the object the first one made.
    EXPECT_EQ(0, TaskSchedulerConnect());
    EXPECT_EQ(first, TaskScheduler);

    // As the schedule command creates one: application, parameters, folder, then save.
    std::shared_ptr<TWorkItem> created;
    ASSERT_EQ(0, TaskScheduler->NewWorkItem(StrToWideBuf("Nightly"), created));
    CurrentWorkItem = created;
    CreatedWorkItem = created;
    // The three return codes are ORed, so the result is 0 only if every setter returned 0.
    EXPECT_EQ(0, CurrentWorkItem->SetApplicationName("/usr/bin/kelvane") |
                     CurrentWorkItem->SetParameters("/backup \"Main Server\" \"shop\"") |
                     CurrentWorkItem->SetWorkingDirectory("/usr/bin/"));
    ASSERT_EQ(0, TaskSave());
    // Saving makes the saved item the one CurrentWorkItemFile refers to.
    EXPECT_EQ(CurrentWorkItem, CurrentWorkItemFile);

    std::shared_ptr<TWorkItem> found;
    // Items are looked up by their name plus .job; a name not in the table leaves found empty.
    TaskSchedulerActivate("Nightly.job", found);
    ASSERT_TRUE(found);
    // The parameter text is split into arguments with its quotes removed.
    EXPECT_EQ(QStringList({"/backup", "Main Server", "shop"}), found->Arguments());
    TaskSchedulerActivate("Weekly.job", found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(TaskSchedulerAccess, FailuresReportTheirCodes)
{
    // Without a current work item there is nothing to save through.
    EXPECT_EQ(-1, TaskSave());
    ASSERT_EQ(1, messages_.size());
    EXPECT_EQ("Error in  Task.QueryInterface(IID_IPersistFile, pIPersistFile):", messages_[0].toStdString());

    ASSERT_EQ(0, TaskSchedulerConnect());
    std::shared_ptr<TWorkItem> item;
    ASSERT_EQ(0, TaskScheduler->NewWorkItem("Keep", item));
    item->SetApplicationName("/usr/bin/kelvane");
    // The item is given an application and a trigger before Save writes it into the table.
    item->SetTriggers({TWorkItemTrigger{}});
    ASSERT_EQ(0, item->Save());
    const std::string table = ReadAll(table_);
    // Deleting a name not in the table returns an error code and leaves both the list and the
    // table file unchanged.
    EXPECT_EQ("80070002", HResultHex(TaskDelete("Gone.job")).toStdString());
    EXPECT_EQ(QStringList({"Keep.job"}), TaskScheduler->Enum());
    EXPECT_EQ(table, ReadAll(table_));

    // No crontab command: no scheduler, and the caller says so.
    TaskSchedulerRelease();
    // PATH now names a folder with no crontab in it.
    setenv("PATH", bin_.File("empty").c_str(), 1);
    EXPECT_EQ(SchedResult::NoService, TaskSchedulerConnect());
    EXPECT_FALSE(TaskScheduler);
}
