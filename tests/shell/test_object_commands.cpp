// The main window's object commands against the fixture's server: deleting, emptying and
// renaming tables, copying them by drop menu, creating and dropping databases, the
// information boxes and the windows that open, design and create tables and queries.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QTreeWidget>

#include "client/MySQLServer.h"
#include "model/AdmDatabase.h"
#include "model/AdmFiles.h"
#include "model/AdmServer.h"
#include "model/AdmTable.h"
#include "shell/InformationBoxes.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowItems.h"
#include "shell/OptionsDialog.h"
#include "windows/DataSheet.h"
#include "windows/DataSheetPaging.h"
#include "tests/shell/ShellFixture.h"
#include "windows/DataTransferWindow.h"
#include "windows/QueryWindow.h"
#include "windows/RunningJobs.h"
#include "windows/TableDesigner.h"
#include "windows/TableView.h"

using namespace shelltest;

namespace {

// kNewDb is only dropped in SetUp; the tests create it themselves.
const std::string kDb = "kvt_shell_cmd";
const std::string kDb2 = "kvt_shell_cmd2";
const std::string kNewDb = "kvt_shell_cmd_new";

QStringList Texts(QTreeWidget* list) {
    QStringList t;
    for (int i = 0; i < list->topLevelItemCount(); ++i) t << list->topLevelItem(i)->text(0);
    return t;
}

// Runs the statement through the client on the main server and strips trailing newlines, so a
// single value compares as a bare string while rows of several values stay joined by newlines.
std::string Sql(const std::string& sql) {
    std::string out = kvtest::ClientSql(kvtest::MainServer(), sql);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The table names of db joined by commas in name order; with no tables group_concat yields NULL
// and the client prints "NULL".
std::string TableNames(const std::string& db) {
    return Sql("select group_concat(table_name order by table_name) from information_schema.tables where "
               "table_schema='" + db + "'");
}

class ObjectCommands : public ::testing::Test {
protected:
    // Unlike the main-window suite, the databases are recreated before each test, so every test
    // starts with both empty and kNewDb absent; "cmd" becomes the only profile.
    void SetUp() override {
        Sql("drop database if exists " + kDb + "; drop database if exists " + kDb2 +
            "; drop database if exists " + kNewDb + "; create database " + kDb + "; create database " + kDb2 + ";");
        SetCipherKeyText("1A2B3C");
        SeedProfile("cmd", "cmd", kvtest::MainServer());
    }
    // The window is destroyed before the cipher key is cleared.
    void TearDown() override {
        w_.reset();
        SetCipherKeyText("");
    }

    // The main window with kDb open and its table list shown.
    TfrmInterface& Open() {
        w_ = std::make_unique<TfrmInterface>();
        w_->show();
        QTreeWidgetItem* conn = w_->tvConns->topLevelItem(0);
        w_->tvConns->setCurrentItem(conn);
        w_->OnOpenConnection();
        SelectDb(kDb);
        return *w_;
    }
    // A database node under connection conn, or nullptr; the connection must already be open,
    // since a closed one has no children.
    QTreeWidgetItem* DbNode(const std::string& name, int conn = 0) {
        QTreeWidgetItem* node = w_->tvConns->topLevelItem(conn);
        for (int i = 0; i < node->childCount(); ++i)
            if (node->child(i)->text(0) == Q(name)) return node->child(i);
        return nullptr;
    }
    // Making the node current sets CurrentDatabase, which is what OnOpenDatabase is then handed.
    void SelectDb(const std::string& name) {
        QTreeWidgetItem* db = DbNode(name);
        ASSERT_NE(db, nullptr);
        w_->tvConns->setCurrentItem(db);
        w_->OnOpenDatabase(w_->CurrentDatabase);
    }
    // Selects the items of the table list with these captions (and nothing else).
    void Select(QTreeWidget* list, const QStringList& captions) {
        list->clearSelection();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (captions.contains(list->topLevelItem(i)->text(0))) list->topLevelItem(i)->setSelected(true);
    }
    // The rename command starts an in-place editor; the visible QLineEdit among the list's
    // children is that editor. Return commits it, and processEvents lets the handling the commit
    // queues run before the caller checks.
    void Rename(QTreeWidget* list, const QString& caption, const QString& to) {
        Select(list, {caption});
        if (list == w_->lvTables) w_->OnRenameTable();
        else w_->OnRenameQuery();
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : list->findChildren<QLineEdit*>())
            if (e->isVisible()) editor = e;
        ASSERT_NE(editor, nullptr);
        editor->setText(to);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
    }

    kvtest::TempXdg xdg_;
    std::unique_ptr<TfrmInterface> w_;
};

TEST_F(ObjectCommands, DeleteTablesCountsTablesAndKeepsProfiles) {
    Sql("create table " + kDb + ".t1 (x int); create table " + kDb + ".t2 (x int); create table " + kDb +
        ".t3 (x int);");
    {
        // An import profile whose target table is t1; it is listed after the tables under the
        // key's name "prof".
        TRegistry reg;
        reg.OpenKey("\\" + ServersKey + "\\cmd\\" + Q(kDb) + "\\_import\\prof", true);
        reg.WriteString(QStringLiteral("TargetTableName"), QStringLiteral("t1"));
    }
    TfrmInterface& w = Open();
    ASSERT_EQ(Texts(w.lvTables), QStringList({"t1", "t2", "t3", "prof"}));
    Select(w.lvTables, {"t1", "t2", "prof"});
    {
        // Cancelled: the question counts only the two tables, not the profile, and nothing is
        // dropped.
        Boxes cancel(TsDialogs::mrCancel);
        w.OnDeleteTable();
        ASSERT_EQ(cancel.texts.size(), 1u);
        EXPECT_EQ(cancel.texts[0], "Are you sure? This will drop 2 tables from the database.");
        EXPECT_EQ(TableNames(kDb), "t1,t2,t3");
    }
    // Confirmed: t1 and t2 are dropped, while t3 and the profile stay.
    Boxes boxes;
    w.OnDeleteTable();
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(TableNames(kDb), "t3");
    // The refresh after the walk brings the profile back.
    EXPECT_EQ(Texts(w.lvTables), QStringList({"t3", "prof"}));

    Select(w.lvTables, {"t3"});
    Boxes one(TsDialogs::mrCancel);
    w.OnDeleteTable();
    // With one table the question names it instead of giving a count.
    EXPECT_EQ(one.texts.at(0), "Are you sure? This will drop table t3 from the database.");
}

// Del in the table, query and report lists deletes by the kind of the clicked item.
TEST_F(ObjectCommands, DelDeletesTheFocusItemByItsKind) {
    Sql("create table " + kDb + ".t1 (x int); create table " + kDb + ".t2 (x int);");
    {
        TRegistry reg;
        // An import profile on t1 and an export profile on t2, so the table list holds items of
        // three kinds.
        const QString key = "\\" + ServersKey + "\\cmd\\" + Q(kDb);
        reg.OpenKey(key + "\\_import\\imp", true);
        reg.WriteString(QStringLiteral("TargetTableName"), QStringLiteral("t1"));
        reg.OpenKey(key + "\\_export\\exp", true);
        reg.WriteString(QStringLiteral("SourceTableName"), QStringLiteral("t2"));
    }
    TfrmInterface& w = Open();
    const QString folder = w.CurrentDatabase->Folder();
    QDir().mkpath(folder);
    for (const char* name : {"q1.sql", "q2.sql", "r1.rtm", "r2.rtm"}) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("select 1");
    }
    // For each kind: the button handler that shows its page, its list, the caption to delete and
    // the exact question asked.
    struct Case {
        void (TfrmInterface::*show)();
        QTreeWidget* list;
        QString caption;
        std::string question;
    } cases[] = {
        {&TfrmInterface::JfbTableClick, w.lvTables, "t1", "Are you sure? This will drop table t1 from the database."},
        {&TfrmInterface::JfbTableClick, w.lvTables, "imp",
         "Are you sure? This will drop import profile imp from the database."},
        {&TfrmInterface::JfbTableClick, w.lvTables, "exp",
         "Are you sure? This will drop export profile exp from the database."},
        {&TfrmInterface::JfbQueryClick, w.lvQueries, "q1", "Are you sure? This will drop query q1 from the database."},
        {&TfrmInterface::JfbReportClick, w.lvReports, "r1",
         "Are you sure? This will drop report r1 from the database."},
    };
    for (const Case& c : cases) {
        (w.*c.show)();
        QTreeWidgetItem* item = nullptr;
        for (int i = 0; i < c.list->topLevelItemCount(); ++i)
            if (c.list->topLevelItem(i)->text(0) == c.caption) item = c.list->topLevelItem(i);
        ASSERT_NE(item, nullptr) << c.question;
        // A real click makes the item current and focused, which is what Delete acts on, and the
        // item's kind decides the question asked.
        QTest::mouseClick(c.list->viewport(), Qt::LeftButton, {}, c.list->visualItemRect(item).center());
        const qsizetype before = Texts(c.list).size();
        Boxes boxes;
        QTest::keyClick(c.list, Qt::Key_Delete);
        EXPECT_EQ(boxes.texts, std::vector<std::string>{c.question});
        EXPECT_FALSE(Texts(c.list).contains(c.caption)) << c.question;
        // Exactly one item goes; the rest of the list stays.
        EXPECT_EQ(Texts(c.list).size(), before - 1) << c.question;  // the other items stay
    }
    // Dropping the export profile leaves its source table t2; the files of the items not deleted
    // remain.
    EXPECT_EQ(TableNames(kDb), "t2");
    EXPECT_FALSE(QFile::exists(folder + "/q1.sql"));
    EXPECT_FALSE(QFile::exists(folder + "/r1.rtm"));
    EXPECT_TRUE(QFile::exists(folder + "/q2.sql"));
}

TEST_F(ObjectCommands, DeleteStopsAtAnOpenTableOrAFailedDrop) {
    // a, b and c are plain tables; r's foreign key refers to p, so the server refuses to drop p; q
    // is plain.
    Sql("create table " + kDb + ".a (x int); create table " + kDb + ".b (x int); create table " + kDb +
        ".c (x int); create table " + kDb + ".p (id int primary key) engine=innodb; create table " + kDb +
        ".q (x int); create table " + kDb +
        ".r (pid int, foreign key (pid) references p(id)) engine=innodb;");
    TfrmInterface& w = Open();
    Select(w.lvTables, {"b"});
    w.lvTables->setCurrentItem(w.lvTables->selectedItems().at(0));
    // Opening b and waiting up to 20 seconds for its rows to load leaves b open in a table view.
    QPointer<TfrmTblView> view = w.OnOpenTable();
    ASSERT_FALSE(view.isNull());
    QElapsedTimer timer;
    timer.start();
    while (view->Fetching && timer.elapsed() < 20000) QTest::qWait(5);

    // Walked in list order: a is dropped, the walk stops at b because it is open, and c is never
    // reached; the second message states all three.
    Select(w.lvTables, {"a", "b", "c"});
    {
        Boxes boxes;
        w.OnDeleteTable();
        ASSERT_EQ(boxes.texts.size(), 2u);
        EXPECT_EQ(boxes.texts[1], "You cannot delete the table b while it is open\nDeleted: a.\nNot touched: c.");
    }
    EXPECT_EQ(TableNames(kDb), "b,c,p,q,r");
    // The list is not refreshed: the dropped item went, the rest stays selected.
    EXPECT_EQ(Texts(w.lvTables), QStringList({"b", "c", "p", "q", "r"}));
    view->close();
    QApplication::processEvents();

    // The server refuses p (r refers to it): the message names p, q stays.
    Select(w.lvTables, {"p", "q"});
    Boxes boxes;
    w.OnDeleteTable();
    ASSERT_EQ(boxes.texts.size(), 2u);
    // rfind with position 0 matches only at the start, so this checks a prefix.
    EXPECT_EQ(boxes.texts[1].rfind("The table p could not be dropped.\nNot touched: q.\n\n", 0), 0u) << boxes.texts[1];
    EXPECT_NE(boxes.texts[1].find("foreign key"), std::string::npos) << boxes.texts[1];
    EXPECT_EQ(TableNames(kDb), "b,c,p,q,r");
    EXPECT_EQ(Texts(w.lvTables), QStringList({"b", "c", "p", "q", "r"}));
}

TEST_F(ObjectCommands, EmptyAndRenameInPlace) {
    Sql("create table " + kDb + ".e1 (x int); create table " + kDb + ".e2 (x int); insert into " + kDb +
        ".e1 values (1),(2); insert into " + kDb + ".e2 values (3);");
    TfrmInterface& w = Open();
    Select(w.lvTables, {"e1", "e2"});
    {
        Boxes boxes;
        // The question counts the tables; once confirmed, both are emptied and the sum of their
        // row counts is 0.
        w.OnEmptyTable();
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "Are you sure? This will empty 2 tables");
    }
    EXPECT_EQ(Sql("select (select count(*) from " + kDb + ".e1) + (select count(*) from " + kDb + ".e2)"), "0");

    {
        Boxes boxes;
        // A name with a space is accepted without any message, and both the server and the list
        // carry it.
        Rename(w.lvTables, "e1", "renamed one");
        EXPECT_TRUE(boxes.texts.empty());
    }
    EXPECT_EQ(TableNames(kDb), "e2,renamed one");
    EXPECT_EQ(Texts(w.lvTables), QStringList({"e2", "renamed one"}));
    {
        // Onto a taken name: the model's message, and the old caption stays.
        Boxes boxes;
        // The server refuses a name already taken; the model's message contains "already exists"
        // and the old caption stays in the list.
        Rename(w.lvTables, "e2", "renamed one");
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find("already exists"), std::string::npos);
    }
    EXPECT_EQ(Texts(w.lvTables), QStringList({"e2", "renamed one"}));
    EXPECT_EQ(TableNames(kDb), "e2,renamed one");
    // The Return that ends the edit opens nothing.
    EXPECT_TRUE(w.findChildren<TfrmTblView*>().isEmpty());
}

TEST_F(ObjectCommands, TypedNamesTheCodePageCannotHoldAreRefused) {
    Sql("create table " + kDb + ".cp (x int);");
    TfrmInterface& w = Open();
    // The connection and the database's own connection.
    w.CurrentServer->Server()->SetCodepage(1252);
    w.CurrentDatabase->Server()->SetCodepage(1252);
    {
        Boxes boxes;
        Rename(w.lvTables, "cp", QString::fromUtf8("\xc5\x82\xc3\xb3" "d\xc5\xba"));  // "łódź"
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find("code page 1252"), std::string::npos) << boxes.texts[0];
    }
    EXPECT_EQ(Texts(w.lvTables), QStringList({"cp"}));
    // The first box is the input of the name, answered OK with a name 1252 cannot hold; the second
    // is the refusal naming the page.
    Boxes boxes(TsDialogs::mrOK, QString::fromUtf8("kvt_\xc5\x82"));
    w.OnNewDatabase();
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_NE(boxes.texts[1].find("code page 1252"), std::string::npos);
    // Both code pages are set back to 0 at the end.
    w.CurrentServer->Server()->SetCodepage(0);
    w.CurrentDatabase->Server()->SetCodepage(0);
}

TEST_F(ObjectCommands, DropMenusCopyTablesWithinTheConnection) {
    Sql("create table " + kDb + ".t (id int primary key, v varchar(20)); insert into " + kDb +
        ".t values (1,'one'),(2,'two');");
    TfrmInterface& w = Open();
    Select(w.lvTables, {"t"});
    // Structure only: the copy is named t_copy and holds no rows.
    w.JfMenuItem120Click();  // structure only
    EXPECT_EQ(Texts(w.lvTables), QStringList({"t", "t_copy"}));
    EXPECT_EQ(Sql("select count(*) from " + kDb + ".t_copy"), "0");

    Select(w.lvTables, {"t"});
    // Structure and data: t_copy is taken, so the copy becomes t_copy1. The checksums are compared
    // by the second tab-separated field of each row, since the first names the table.
    w.JfMenuItem113Click();  // structure and data
    EXPECT_EQ(Texts(w.lvTables), QStringList({"t", "t_copy", "t_copy1"}));
    const std::string sums = Sql("checksum table " + kDb + ".t, " + kDb + ".t_copy1");
    const QStringList lines = Q(sums).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].split('\t').at(1), lines[1].split('\t').at(1));

    // Onto another database of the tree: copied there, this list unchanged.
    QTreeWidgetItem* target = DbNode(kDb2);
    // The drop sets DropTarget and pops up the drop menu; the menu is hidden and its handler
    // called directly.
    w.tvConnsDragDrop(w.tvConns->visualItemRect(target).center());
    w.MenuTableDragDB->hide();
    Select(w.lvTables, {"t"});
    w.JfMenuItem114Click();
    EXPECT_EQ(TableNames(kDb2), "t");
    EXPECT_EQ(Sql("select count(*) from " + kDb2 + ".t"), "2");
    EXPECT_EQ(Texts(w.lvTables), QStringList({"t", "t_copy", "t_copy1"}));

    // A drop on a connection node leaves no target.
    w.tvConnsDragDrop(w.tvConns->visualItemRect(w.tvConns->topLevelItem(0)).center());
    w.MenuTableDragDB->hide();
    EXPECT_EQ(w.DropTarget, nullptr);
    w.JfMenuItem119Click();
    EXPECT_EQ(TableNames(kDb2), "t");

    // Duplicate Table with two tables copies both.
    Select(w.lvTables, {"t", "t_copy"});
    // With two tables selected, each gets its own copy: t becomes t_copy2, the next free suffix,
    // and t_copy becomes t_copy_copy.
    w.OnDuplicateTable();
    EXPECT_EQ(TableNames(kDb), "t,t_copy,t_copy1,t_copy2,t_copy_copy");
}

// Foreign key names are one per database: a copy beside its source gets names of its
// own from the server, a copy into another database keeps them, and every table of the
// selection is copied with its columns, keys and foreign keys.
TEST_F(ObjectCommands, DuplicateTableCopiesNamedForeignKeys) {
    // child's foreign key is named fk_child and uses the named key by_pid; two rows in each table.
    Sql("create table " + kDb + ".parent (id int primary key, v varchar(10)); "
        "create table " + kDb + ".child (id int primary key, pid int, key by_pid (pid), "
        "constraint fk_child foreign key (pid) references parent (id) on delete cascade); "
        "insert into " + kDb + ".parent values (1,'a'),(2,'b'); insert into " + kDb + ".child values (10,1),(20,2);");
    TfrmInterface& w = Open();
    // Real clicks, with Control for the second, build the selection the way a user would.
    auto click = [&](const QString& caption, Qt::KeyboardModifiers keys) {
        for (int i = 0; i < w.lvTables->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = w.lvTables->topLevelItem(i);
            if (item->text(0) == caption)
                QTest::mouseClick(w.lvTables->viewport(), Qt::LeftButton, keys,
                                  w.lvTables->visualItemRect(item).center());
        }
    };
    QAction* duplicate = nullptr;
    for (QAction* a : w.PopupTableMenu->actions())
        if (a->text() == "Duplicate Table") duplicate = a;
    ASSERT_NE(duplicate, nullptr);
    // One line per foreign-key column: constraint, column, referenced table and referenced column.
    const auto keys = [](const std::string& db, const std::string& table) {
        return Sql("select concat_ws(' ', constraint_name, column_name, referenced_table_name, referenced_column_name) "
                   "from information_schema.key_column_usage where table_schema='" + db + "' and table_name='" +
                   table + "' and referenced_table_name is not null");
    };
    // SHOW CREATE TABLE without its name field, with the table's own name, fk_child and the
    // server-given table_ibfk_1 all replaced by `T`, so two definitions compare equal when only
    // those names differ.
    const auto definition = [](const std::string& db, const std::string& table) {
        std::string text = Sql("show create table " + db + "." + table);
        text = text.substr(text.find('\t') + 1);
        for (const std::string& name : {"`" + table + "`", std::string("`fk_child`"), "`" + table + "_ibfk_1`"})
            for (std::size_t p; (p = text.find(name)) != std::string::npos;) text.replace(p, name.size(), "`T`");
        return text;
    };
    // Two rounds over the same two tables give the _copy and _copy1 copies of each, with no
    // message in either round.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Boxes boxes;
        click("child", Qt::NoModifier);
        click("parent", Qt::ControlModifier);
        duplicate->trigger();
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    }
    EXPECT_EQ(TableNames(kDb), "child,child_copy,child_copy1,parent,parent_copy,parent_copy1");
    for (const std::string copy : {"child_copy", "child_copy1"}) {
        SCOPED_TRACE(copy);
        // Within kDb the name fk_child is taken, so each copy gets the server's name for its
        // constraint, still pointing at parent.
        EXPECT_EQ(keys(kDb, copy), copy + "_ibfk_1 pid parent id");
        EXPECT_EQ(definition(kDb, copy), definition(kDb, "child"));
        // The checksum row is "db.table" then a tab and the sum; skipping the database name, the
        // table name and two characters for the dot and tab leaves the sum, which for "child" (5
        // letters) means kDb.size() + 7.
        EXPECT_EQ(Sql("checksum table " + kDb + "." + copy).substr(kDb.size() + copy.size() + 2),
                  Sql("checksum table " + kDb + ".child").substr(kDb.size() + 7));
    }
    EXPECT_EQ(definition(kDb, "parent_copy1"), definition(kDb, "parent"));
    // The source keeps its own constraint name.
    EXPECT_EQ(keys(kDb, "child"), "fk_child pid parent id");

    // Into another database the name is free and stays.
    click("child", Qt::NoModifier);
    w.tvConnsDragDrop(w.tvConns->visualItemRect(DbNode(kDb2)).center());
    w.MenuTableDragDB->hide();
    w.JfMenuItem114Click();
    EXPECT_EQ(keys(kDb2, "child"), "fk_child pid parent id");
}

TEST_F(ObjectCommands, DropOnAnotherConnectionOpensTheTransferWindow) {
    Sql("create table " + kDb + ".x1 (a int); create table " + kDb + ".x2 (a int); create table " + kDb +
        ".x3 (a int);");
    SeedProfile("other", "other", kvtest::MainServer());
    w_ = std::make_unique<TfrmInterface>();
    w_->show();
    TfrmInterface& w = *w_;
    // "other" sorts after "cmd" and is connected first, so "cmd" is the current connection when
    // the database is selected.
    for (int i : {1, 0}) {
        w.tvConns->setCurrentItem(w.tvConns->topLevelItem(i));
        w.OnOpenConnection();
    }
    ASSERT_EQ(w.tvConns->topLevelItem(1)->text(0), "other");
    SelectDb(kDb);
    Select(w.lvTables, {"x1", "x3"});
    QTreeWidgetItem* target = DbNode(kDb2, 1);
    ASSERT_NE(target, nullptr);
    // A drop on another connection's database does not copy in place; the handler opens the
    // transfer window, which the window keeps as LastTransferWindow.
    w.tvConnsDragDrop(w.tvConns->visualItemRect(target).center());
    w.MenuTableDragDB->hide();
    Boxes boxes;
    w.JfMenuItem119Click();
    QPointer<TfrmDump> d = w.LastTransferWindow;
    ASSERT_FALSE(d.isNull());
    EXPECT_TRUE(d->isVisible());
    // The window comes preset: server copy on, target connection and database from the drop, table
    // creation on, record creation off, and exactly the selected tables ticked.
    EXPECT_TRUE(d->chkDumpServer->isChecked());
    EXPECT_EQ(d->TargetConn->currentText(), "other");
    EXPECT_EQ(d->TargetDB->currentText(), Q(kDb2));
    EXPECT_TRUE(d->chkTablesCreate->isChecked());
    EXPECT_FALSE(d->chkRecordsCreate->isChecked());
    QStringList ticked;
    for (int i = 0; i < d->SourceTable->count(); ++i)
        if (d->SourceTable->item(i)->checkState() == Qt::Checked) ticked << d->SourceTable->item(i)->text();
    EXPECT_EQ(ticked, QStringList({"x1", "x3"}));
    d->close();
    QApplication::processEvents();
}

TEST_F(ObjectCommands, NewAndDropDatabaseKeepFilesWhenTheServerRefuses) {
    TfrmInterface& w = Open();
    {
        // The only box is the input of the name.
        Boxes boxes(TsDialogs::mrOK, Q(kNewDb));
        w.OnNewDatabase();
        EXPECT_EQ(boxes.texts.size(), 1u);
    }
    ASSERT_NE(DbNode(kNewDb), nullptr);
    SelectDb(kNewDb);
    // A saved query in the new database's folder, to see whether dropping the database removes its
    // files.
    const QString folder = w.CurrentDatabase->Folder();
    QDir().mkpath(folder);
    QFile f(folder + "/saved.sql");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("select 1");
    f.close();

    // Gone from the server behind our back: the drop fails and the query file stays.
    Sql("drop database " + kNewDb);
    {
        Boxes boxes;
        w.OnDropDatabase();
        // When the server refuses, the query file stays; the three texts are the question, the
        // refusal and the failure to reopen the database.
        ASSERT_EQ(boxes.texts.size(), 3u);  // question, refusal, reopening fails
        EXPECT_NE(boxes.texts[1].find("database doesn't exist"), std::string::npos) << boxes.texts[1];
    }
    EXPECT_TRUE(QFile::exists(folder + "/saved.sql"));

    // Recreated and reselected, the database drops: its node, its folder's files and the schema
    // itself all go.
    Sql("create database " + kNewDb);
    SelectDb(kNewDb);
    Boxes boxes;
    w.OnDropDatabase();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Are you sure? This will drop the " + kNewDb +
                                  " database and all its tables, queries and reports.");
    EXPECT_EQ(DbNode(kNewDb), nullptr);
    EXPECT_FALSE(QFile::exists(folder + "/saved.sql"));
    EXPECT_EQ(Sql("select count(*) from information_schema.schemata where schema_name='" + kNewDb + "'"), "0");
}

TEST_F(ObjectCommands, AnUnsavedDesignerThatStaysOpenKeepsTheConnection) {
    Sql("create table " + kDb + ".u (id int primary key);");
    TfrmInterface& w = Open();
    Select(w.lvTables, {"u"});
    QPointer<TfrmTblDesign> design = w.OnDesignTable();
    ASSERT_FALSE(design.isNull());
    // Saved at 0 makes the designer ask before closing.
    design->Saved = 0;
    {
        // Cancelling the designer's question stops the connection from closing, and the designer
        // stays.
        Boxes cancel(TsDialogs::mrCancel);  // the designer's own question only
        w.OnCloseConnection();
        ASSERT_EQ(cancel.texts.size(), 1u);
        EXPECT_NE(cancel.texts[0].find("u"), std::string::npos);
    }
    EXPECT_TRUE(w.CurrentServer->GetConnected());
    EXPECT_FALSE(design.isNull());
    // Dropping the table it designs is refused too.
    Select(w.lvTables, {"u"});
    {
        Boxes boxes;
        // A table open in a designer cannot be dropped either; the second text is the refusal.
        w.OnDeleteTable();
        ASSERT_EQ(boxes.texts.size(), 2u);
        EXPECT_EQ(boxes.texts[1], "You cannot delete the table u while it is open");
    }
    // Marked saved again so the close asks nothing.
    design->Saved = 1;
    design->close();
    QApplication::processEvents();
}

TEST_F(ObjectCommands, DeleteQueriesHelpAndAbout) {
    TfrmInterface& w = Open();
    const QString folder = w.CurrentDatabase->Folder();
    QDir().mkpath(folder);
    for (const char* name : {"q1", "q2", "q3"}) {
        QFile f(folder + "/" + name + ".sql");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("select 1");
    }
    w.JfbQueryClick();
    Select(w.lvQueries, {"q1", "q3"});
    {
        Boxes boxes;
        // The question gives the count, and once confirmed only the selected query files are
        // deleted.
        w.OnDeleteQuery();
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "Are you sure? This will drop 2 queries from the database.");
    }
    EXPECT_EQ(Texts(w.lvQueries), QStringList({"q2"}));
    EXPECT_FALSE(QFile::exists(folder + "/q1.sql"));
    EXPECT_TRUE(QFile::exists(folder + "/q2.sql"));
    QString version;
    // The window calls this hook with each modal dialog it shows, which lets the About box's
    // version label be read.
    w.OnModalBox = [&](QDialog* d) {
        if (auto* about = qobject_cast<TFormAbout*>(d)) version = about->JfLabel5->text();
    };
    w.OnAbout();
    EXPECT_EQ(version, "Version 5.3.12.1");
}

TEST_F(ObjectCommands, FlushOnAClosedConnectionClosesItAgain) {
    TfrmInterface& w = Open();
    // The connection is closed, and its node is made current so the flush targets it.
    w.OnCloseConnection();
    QTreeWidgetItem* conn = w.tvConns->topLevelItem(0);
    w.tvConns->setCurrentItem(conn);
    ASSERT_FALSE(w.CurrentServer->GetConnected());
    Boxes boxes;
    // The flush asks first; after it the connection is closed again and its node has no children.
    w.OnFlush(4);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "This will reset most status variables to zero. Continue?");
    EXPECT_FALSE(w.CurrentServer->GetConnected());
    EXPECT_EQ(conn->childCount(), 0);
}

TEST_F(ObjectCommands, WindowsOpenedAfterSavedOptionsUseTheNewRowCount) {
    Sql("create table " + kDb + ".rows (x int primary key);");
    // NoOfRows is a global the options dialog writes, so it is saved here and restored at the end.
    const std::string saved = NoOfRows;
    TfrmInterface& w = Open();
    {
        TfrmOptions options(&w);
        options.edtNoOfRows->setText(QStringLiteral("250"));
        // OK in the options dialog stores 250; a table view opened afterwards takes its page size
        // from it.
        options.cmdOKClick();
    }
    Select(w.lvTables, {"rows"});
    w.lvTables->setCurrentItem(w.lvTables->topLevelItem(0));
    QPointer<TfrmTblView> view = w.OnOpenTable();
    ASSERT_FALSE(view.isNull());
    QElapsedTimer timer;
    // The table view loads in the background; this waits up to 20 seconds for it to finish.
    timer.start();
    while (view->Fetching && timer.elapsed() < 20000) QTest::qWait(5);
    EXPECT_EQ(view->fraTable->Paging()->edtLimit2->text(), "250");
    view->close();
    QApplication::processEvents();
    NoOfRows = saved;
}

TEST_F(ObjectCommands, InformationBoxes) {
    Sql("create table " + kDb + ".info (id int primary key) comment 'the comment';");
    TfrmInterface& w = Open();
    QStringList labels, values, ddl;
    bool ddlShown = true;
    QString title;
    // Catches each modal dialog the window shows and copies the properties box's labels, values,
    // DDL lines, title and whether the DDL is shown; a dialog of any other type fails the
    // assertion.
    w.OnModalBox = [&](QDialog* d) {
        auto* box = qobject_cast<TFormProperties*>(d);
        ASSERT_NE(box, nullptr);
        // Labels and values are each one string with CRLF between rows.
        labels = box->StrLabel->text().split("\r\n");
        values = box->StrLabel2->text().split("\r\n");
        ddl = box->Memo1->toPlainText().split('\n');
        ddlShown = box->DDLVisible();
        title = box->LabelTitle->text();
    };
    Select(w.lvTables, {"info"});
    w.OnTableInformation();
    // A table gives 15 rows, from its name to its comment; the DDL's second line is a header and
    // its fourth the CREATE TABLE.
    ASSERT_EQ(labels.size(), 15);
    EXPECT_EQ(labels.first(), "Table :");
    EXPECT_EQ(labels.last(), "Comment :");
    EXPECT_EQ(values.first(), "info");
    EXPECT_EQ(values.last(), "the comment");
    EXPECT_EQ(title, "[Table Information] info");
    EXPECT_TRUE(ddlShown);
    ASSERT_GE(ddl.size(), 4);
    EXPECT_EQ(ddl[1], "# Table \"info\" DDL");
    EXPECT_TRUE(ddl[3].startsWith("CREATE TABLE `info`")) << ddl[3].toStdString();

    // A connected connection gives ten rows and no DDL.
    w.OnConnectionInformation();
    EXPECT_EQ(labels, QStringList({"Connection Name : ", "Status : ", "Server Host/IP : ", "Server Port : ",
                                   "User : ", "Server Version : ", "Client Version : ", "Protocol : ", "Info : ",
                                   "Setting Save Path : "}));
    EXPECT_EQ(values[0], "cmd");
    EXPECT_EQ(values[1], "Connected");
    EXPECT_EQ(title, "[Connection Information] cmd");
    EXPECT_FALSE(ddlShown);

    w.OnCloseConnection();
    w.tvConns->setCurrentItem(w.tvConns->topLevelItem(0));
    // After closing the connection, only six rows are shown and the status reads "Not Connected".
    w.OnConnectionInformation();
    EXPECT_EQ(labels.size(), 6);
    EXPECT_EQ(values[1], "Not Connected");
}

TEST_F(ObjectCommands, OpenDesignAndCreateWindows) {
    Sql("create table " + kDb + ".d (id int primary key);");
    TfrmInterface& w = Open();
    TAdmDatabase* db = w.CurrentDatabase;
    QDir().mkpath(db->Folder());
    QFile f(db->Folder() + "/sel.sql");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("select 42 as answer");
    f.close();
    w.JfbQueryClick();
    ASSERT_EQ(Texts(w.lvQueries), QStringList({"sel"}));

    Boxes boxes;
    Select(w.lvTables, {"d"});
    QPointer<TfrmTblDesign> design = w.OnDesignTable();
    ASSERT_FALSE(design.isNull());
    // The designer is opened on the selected table, and the window knows it is open.
    EXPECT_EQ(design->Table->GetDisplayName(), "d");
    EXPECT_TRUE(w.IsTableWindowOpen(design->Table));

    Select(w.lvQueries, {"sel"});
    QPointer<TfrmSQLDesign> q = w.OnOpenQuery();
    ASSERT_FALSE(q.isNull());
    QElapsedTimer timer;
    timer.start();
    while (q->Running && timer.elapsed() < 20000) QTest::qWait(5);
    EXPECT_EQ(q->qryResult.RecordCount(), 1);
    EXPECT_TRUE(w.IsQueryWindowOpen(q->Query));
    {
        Boxes no;
        // A query open in a window cannot be deleted; the second text is the refusal.
        w.OnDeleteQuery();
        ASSERT_EQ(no.texts.size(), 2u);
        EXPECT_EQ(no.texts[1], "You cannot delete the query sel while it is open");
    }

    // New query and new table windows open with no name.
    QPointer<TfrmSQLDesign> fresh = w.OnNewQuery();
    ASSERT_FALSE(fresh.isNull());
    EXPECT_TRUE(fresh->Query->Name.isEmpty());
    QPointer<TfrmTblDesign> newTable = w.OnNewTable();
    ASSERT_FALSE(newTable.isNull());
    EXPECT_TRUE(newTable->Table->Name.empty());

    // The Windows menu lists the four windows after "Main Window", the last opened first.
    emit w.PopupWindowList->aboutToShow();
    QStringList entries;
    for (QAction* act : w.PopupWindowList->actions()) entries << (act->isSeparator() ? "-" : act->text());
    ASSERT_EQ(entries.size(), 6);
    EXPECT_EQ(entries.mid(0, 2), QStringList({"Main Window", "-"}));
    EXPECT_EQ(entries[2], newTable->windowTitle());
    EXPECT_EQ(entries[5], design->windowTitle());
    w.PopupWindowList->popup(w.mapToGlobal(QPoint(40, 40)));
    kvtest::SaveScreenshot(w.PopupWindowList, "window-list.png");
    w.PopupWindowList->hide();

    // None of these closes asks anything.
    for (QWidget* win : std::initializer_list<QWidget*>{design, q, fresh, newTable}) win->close();
    QApplication::processEvents();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

// A saved query whose file holds a NUL does not open: the editor would show the text only
// up to the NUL, and Save would write that over the file. Opened with a click and Return.
TEST_F(ObjectCommands, SavedQueryHoldingANulIsRefusedAndLeftAlone) {
    TfrmInterface& w = Open();
    TAdmDatabase* db = w.CurrentDatabase;
    QDir().mkpath(db->Folder());
    const QString file = db->Folder() + "/nul.sql";
    // The length is given explicitly because the literal holds a NUL: 11 bytes for the first line,
    // 8 for "select 2", 1 for the NUL and 13 for the rest, 33 in all.
    const std::string bytes("select 1;\r\nselect 2\0 from dual;\r\n", 33);
    kvtest::WriteAll(file.toStdString(), bytes);
    w.JfbQueryClick();
    ASSERT_EQ(Texts(w.lvQueries), QStringList({"nul"}));

    Boxes boxes;
    QTreeWidgetItem* item = w.lvQueries->topLevelItem(0);
    QTest::mouseClick(w.lvQueries->viewport(), Qt::LeftButton, {}, w.lvQueries->visualItemRect(item).center());
    ASSERT_TRUE(item->isSelected());
    QTest::keyClick(w.lvQueries, Qt::Key_Return);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], NulCharacterMessage(file, 2));
    EXPECT_TRUE(w.findChildren<TfrmSQLDesign*>().isEmpty());
    EXPECT_EQ(kvtest::ReadAll(file.toStdString()), bytes);
}


// --- Names the connection's code page cannot hold ("tbl_表" listed as "tbl_?" over 1251).

const std::string kHan = "tbl_\xE8\xA1\xA8", kHan2 = "tbl_\xE5\xAD\x97";  // "tbl_表", "tbl_字"

// Statements in utf8mb4, whatever the names.
std::string Sql8(const std::string& sql) { return Sql("set names utf8mb4; " + sql); }

// Only the checksum after the tab, so the same table compares equal before and after it is dumped,
// restored or copied.
std::string Sum8(const std::string& db, const std::string& table) {
    const std::string out = Sql8("checksum table `" + db + "`.`" + table + "`");
    return out.substr(out.find('\t') + 1);
}

// Runs against the same fixture, but reseeds "cmd" with code page 1251 and adds a second
// connection in UTF-8.
class PageNames : public ObjectCommands {
protected:
    // The main window over two connections to the server: "cmd" in code page 1251 with kDb
    // open, "other" in UTF-8.
    TfrmInterface& OpenInPage() {
        // The fifth argument gives the profile's code page, and the check below confirms kDb's own
        // connection uses it.
        SeedProfile("cmd", "cmd", kvtest::MainServer(), false, 1251);
        SeedProfile("other", "other", kvtest::MainServer());
        w_ = std::make_unique<TfrmInterface>();
        w_->show();
        for (int i : {1, 0}) {
            w_->tvConns->setCurrentItem(w_->tvConns->topLevelItem(i));
            w_->OnOpenConnection();
        }
        SelectDb(kDb);
        EXPECT_EQ(1251, w_->CurrentDatabase->Server()->Codepage());
        // A drag finds the window under the pointer on the display.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
        return *w_;
    }
    QTreeWidgetItem* Item(const QString& caption) {
        for (int i = 0; i < w_->lvTables->topLevelItemCount(); ++i)
            if (w_->lvTables->topLevelItem(i)->text(0) == caption) return w_->lvTables->topLevelItem(i);
        return nullptr;
    }
    // Scrolls first, since an item outside the view has no usable rectangle to click.
    void Click(QTreeWidgetItem* item) {
        w_->lvTables->scrollToItem(item);
        QTest::mouseClick(w_->lvTables->viewport(), Qt::LeftButton, {}, w_->lvTables->visualItemRect(item).center());
    }
    // Clicks the entry of the menu that pops up.
    static void MenuEntry(const QString& entry) {
        // Waits up to five seconds for the popup; a missing entry fails the test after the whole
        // menu is searched.
        ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, 5000));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        for (QAction* a : menu->actions())
            if (a->text() == entry) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                return;
            }
        FAIL() << "no menu entry " << entry.toStdString();
    }
    // A right click on the table item, then an entry of the table menu.
    void TableMenu(QTreeWidgetItem* item, const QString& entry) {
        // A left click selects the item first; the right press and release at the same point then
        // pop up the table menu.
        Click(item);
        const QPoint at = w_->lvTables->visualItemRect(item).center();
        QTest::mousePress(w_->lvTables->viewport(), Qt::RightButton, {}, at);
        QTest::mouseRelease(w_->lvTables->viewport(), Qt::RightButton, {}, at);
        MenuEntry(entry);
    }
    // Drags the table item with the right button onto a node of the tree; the drop menu's
    // entry is clicked when given.
    void Drag(QTreeWidgetItem* item, QTreeWidgetItem* node, const QString& entry) {
        // A right-button drag: the move past the start distance starts the drag, the timer's moves
        // and release then reach the drag's own loop, and the drop menu, when an entry is given,
        // is clicked afterwards.
        Click(item);
        QWidget* from = w_->lvTables->viewport();
        QWidget* to = w_->tvConns->viewport();
        w_->tvConns->scrollToItem(node);
        const QPoint start = w_->lvTables->visualItemRect(item).center();
        const QPoint end = w_->tvConns->visualItemRect(node).center();
        QTest::qWait(50);
        QTest::mousePress(from, Qt::RightButton, {}, start);
        // The drag runs a loop of its own: the moves onto the node and the release reach it
        // there. The display answers each move before the next one is told to the target.
        QTimer::singleShot(0, [to, end] {
            for (int i = 0; i < 4; ++i) {
                QTest::mouseMove(to, end + QPoint(i, 0));
                QTest::qWait(40);
            }
            QTest::mouseRelease(to, Qt::RightButton, {}, end + QPoint(3, 0));
        });
        QTest::mouseMove(from, start + QPoint(QApplication::startDragDistance() + 8, 0));
        if (!entry.isEmpty()) MenuEntry(entry);
    }
};

// The tables are dragged with the mouse: on an X display, where a drag runs (the offscreen
// platform ends every drag at once).
TEST_F(PageNames, TablesOutsideThePageAreCopiedWholeOrRefused) {
    std::string out;
    // Both disabled tests run in a child process on an X display; the output must report two
    // passed tests, not just a zero exit.
    EXPECT_EQ(kvtest::RunOnXDisplay("PageNames.DISABLED_*OnTheDisplay", &out), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 2 tests"), std::string::npos) << out;
}

// Over code page 1251 the list shows "tbl_表" as "tbl_?". Its single-table dump and its copy
// onto another connection's database, both by the user's clicks, copy the table itself
// whole; a copy within the connection (which runs in its page) and opening the table are
// refused before anything runs, naming the page.
TEST_F(PageNames, DISABLED_OneTableOutsideThePageIsDumpedAndCopiedWholeOnTheDisplay) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    // The table is utf8mb4 with two rows, beside a second table, keep, that the dump must leave
    // out.
    Sql8("create table `" + kDb + "`.`" + kHan + "` (id int primary key, v varchar(20)) character set utf8mb4; insert into `" + kDb +
         "`.`" + kHan + "` values (1, '\xD0\xB4\xD0\xB0'), (2, 'b'); create table `" + kDb + "`.keep (x int);");
    const std::string sum = Sum8(kDb, kHan);
    TfrmInterface& w = OpenInPage();
    QTreeWidgetItem* item = Item("tbl_?");
    ASSERT_NE(item, nullptr);
    // The refusal text the window is expected to show, built by the same function it uses.
    const QString outside = AdmNameOutsidePage("table", QString::fromStdString(kHan), 1251, "cmd");

    // D&ump SQL File from the table menu: the script holds the table, whole.
    kvtest::TempDir dir;
    const QString file = Q(dir.File("one.sql"));
    QString suggested;
    // The save dialog is handed to this hook: the suggested file is noted, the temporary file is
    // chosen instead, and true accepts it.
    w.OnFileDialog = [&](QFileDialog* dialog) {
        suggested = dialog->selectedFiles().value(0);
        dialog->selectFile(file);
        return true;
    };
    {
        Boxes boxes;
        TableMenu(item, "D&ump SQL File");
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    }
    // The suggested file carries the table's real name, not the "?" shown in the list.
    EXPECT_TRUE(suggested.endsWith(QString::fromStdString(kHan) + ".sql")) << suggested.toStdString();
    const std::string script = kvtest::ReadAll(file.toStdString());
    EXPECT_NE(std::string::npos, script.find("`" + kHan + "`"));
    EXPECT_EQ(std::string::npos, script.find("keep"));
    // The table is dropped and the script fed to the command-line client; the same checksum shows
    // the dump held the whole table.
    Sql8("drop table `" + kDb + "`.`" + kHan + "`");
    std::string out;
    const kvtest::ServerAddress a = kvtest::MainServer();
    ASSERT_EQ(0, kvtest::Run("mariadb --no-defaults --protocol=tcp -h" + a.host + " -P" + std::to_string(a.port) +
                                 " -u" + a.user + " " + kDb + " < '" + file.toStdString() + "' 2>&1",
                             &out))
        << out;
    EXPECT_EQ(sum, Sum8(kDb, kHan));

    // Enter opens the table over the connection itself, which cannot name it.
    {
        Boxes boxes;
        Click(item);
        QTest::keyClick(w.lvTables, Qt::Key_Return);
        EXPECT_EQ(std::vector<std::string>{outside.toStdString()}, boxes.texts);
        EXPECT_TRUE(w.findChildren<TfrmTblView*>().isEmpty());
    }
    // Dropped on another database of the same connection: the copy would run in the page.
    {
        // The drop sets its target, but the copy would run in 1251 and is refused with the same
        // message; kDb2 stays empty.
        Boxes boxes;
        Drag(item, DbNode(kDb2), "Copy here (Structure and Data)");
        EXPECT_EQ(w.DropTarget, mainwindow::Node(DbNode(kDb2))->Database);
        EXPECT_EQ(std::vector<std::string>{outside.toStdString()}, boxes.texts);
        EXPECT_EQ("NULL", TableNames(kDb2));
    }
    // Dropped on a database of the other connection: the transfer window ticks the table
    // by its own name and copies it whole.
    Boxes boxes;
    // Over the UTF-8 connection the transfer window ticks the table by its real name; after Start
    // it is polled for up to 60 seconds and must finish with the same checksum in kDb2.
    Drag(item, DbNode(kDb2, 1), "Copy here (Structure and Data)");
    QPointer<TfrmDump> d = w.LastTransferWindow;
    ASSERT_FALSE(d.isNull());
    QStringList ticked;
    for (int i = 0; i < d->SourceTable->count(); ++i)
        if (d->SourceTable->item(i)->checkState() == Qt::Checked) ticked << d->SourceTable->item(i)->text();
    EXPECT_EQ(QStringList{QString::fromStdString(kHan)}, ticked);
    QTest::mouseClick(d->cmdStart, Qt::LeftButton);
    for (int i = 0; i < 6000 && d->Running(); ++i) QTest::qWait(10);
    EXPECT_EQ("Finished-Successfully", d->Status->toPlainText().toStdString());
    EXPECT_EQ(kHan, Sql8("select group_concat(table_name) from information_schema.tables where table_schema='" + kDb2 + "'"));
    EXPECT_EQ(sum, Sum8(kDb2, kHan));
    d->close();
    QApplication::processEvents();
}

// Two tables the page shows alike ("tbl_表", "tbl_字" and a real "tbl_?" all listed as
// "tbl_?"): the dump, the copy onto another connection, Delete and Enter are refused up
// front, naming the page and the tables, and no table is touched.
TEST_F(PageNames, DISABLED_NamesThePageShowsAlikeAreRefusedAndNothingIsTouchedOnTheDisplay) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    // Three tables that 1251 shows alike, so the list holds a single "tbl_?" item.
    for (const std::string& t : {kHan, kHan2, std::string("tbl_?")})
        Sql8("create table `" + kDb + "`.`" + t + "` (id int); insert into `" + kDb + "`.`" + t + "` values (1);");
    TfrmInterface& w = OpenInPage();
    ASSERT_EQ(Texts(w.lvTables), QStringList({"tbl_?"}));
    QTreeWidgetItem* item = Item("tbl_?");
    // Exactly one message, naming the page, the connection, all three tables and that they cannot
    // be told apart.
    auto refusedAlike = [](const std::vector<std::string>& texts) {
        ASSERT_EQ(1u, texts.size());
        const std::string& t = texts[0];
        for (const std::string& part : {std::string("code page 1251"), std::string("\"cmd\""), "\"" + kHan + "\"", "\"" + kHan2 + "\"",
                                        std::string("\"tbl_?\""), std::string("cannot be told")})
            EXPECT_NE(std::string::npos, t.find(part)) << t;
    };
    bool dialog = false;
    // Set if the save dialog opens at all; the refusal must come before any dialog.
    w.OnFileDialog = [&](QFileDialog*) { return dialog = true; };
    {
        Boxes boxes;
        TableMenu(item, "D&ump SQL File");
        refusedAlike(boxes.texts);
        EXPECT_FALSE(dialog);
    }
    {
        Boxes boxes;
        // The target is still set, but no transfer window opens.
        Drag(item, DbNode(kDb2, 1), "Copy here (Structure only)");
        EXPECT_EQ(w.DropTarget, mainwindow::Node(DbNode(kDb2, 1))->Database);
        refusedAlike(boxes.texts);
        EXPECT_TRUE(w.LastTransferWindow.isNull());
    }
    // Delete and Return on the item are refused the same way.
    for (const Qt::Key key : {Qt::Key_Delete, Qt::Key_Return}) {
        Boxes boxes;
        Click(item);
        QTest::keyClick(w.lvTables, key);
        refusedAlike(boxes.texts);
    }
    EXPECT_TRUE(w.findChildren<TfrmTblView*>().isEmpty());
    // Each table still holds its single row, and kDb2 has no tables.
    EXPECT_EQ("1\n1\n1", Sql8("select count(*) from `" + kDb + "`.`" + kHan + "` union all select count(*) from `" +
                               kDb + "`.`" + kHan2 + "` union all select count(*) from `" + kDb + "`.`tbl_?`"));
    EXPECT_EQ("NULL", TableNames(kDb2));
}

}  // namespace
