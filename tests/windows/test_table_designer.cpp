// The table designer against a server of its own (general log on): loading, the editing
// rules, one CREATE or ALTER TABLE per save, round trips that keep what was not touched,
// the foreign-key index question, refused statements and a code page 1251 connection.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/AdmTable.h"
#include "widgets/DBGrid.h"
#include "tests/support/DisplayWindows.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitBox.h"
#include "windows/ShellHooks.h"
#include "windows/TableDesigner.h"
#include "windows/TableDesignerText.h"

namespace {

const std::string kDb = "kvtd_design";

using Boxes = kvtest::MessageBoxes;

class TableDesigner : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<kvtest::TempDir>();
        extra_ = std::make_unique<kvtest::ExtraServer>(dir_->File("srv"), "--general-log=1 --log-output=TABLE");
        addr_ = extra_->Address();
    }
    static void TearDownTestSuite() {
        extra_.reset();
        dir_.reset();
    }

    void SetUp() override {
        kvtest::ClientSql(addr_, "drop database if exists " + kDb + "; create database " + kDb + ";");
        kvtest::ClientSql(addr_, R"(
            create table p (a int, b varchar(300), name varchar(40), city varchar(20),
              note text collate utf8mb4_bin comment 'x''y',
              created timestamp default current_timestamp() on update current_timestamp(),
              primary key (a, b(10)), key ix (name(10), city)) engine=InnoDB;
            create table child (id int primary key, pa int,
              constraint fk_child foreign key (pa) references p (a));
            create table m (id int primary key) engine=MyISAM;
            create table ref (k int, v int) engine=InnoDB;
            create table c (id int primary key, r int) engine=InnoDB;
        )", kDb);
        Connect(0);
    }

    void TearDown() override {
        for (QPointer<TfrmTblDesign>& w : windows_)
            if (w) {
                w->Saved = 1;
                w->close();
            }
        QApplication::processEvents();
        servers_.reset();
    }

    void Connect(int codePage) {
        servers_ = std::make_unique<TAdmServers>();
        conn_ = servers_->Add();
        conn_->Name = "Local";
        kvtest::Configure(*conn_->Server(), addr_);
        conn_->Server()->SetCodepage(codePage);
        conn_->SetConnected(true);
        db_ = conn_->FindDatabase(kDb);
        ASSERT_NE(db_, nullptr);
        db_->Server()->SetCodepage(codePage);
        db_->Server()->SetDatabaseName(db_->Name);
        db_->SetConnected(true);
        db_->RefreshTables();
    }

    TfrmTblDesign* Open(const std::string& table) {
        db_->RefreshTables();
        TAdmTable* t = table.empty() ? db_->Tables().Add(db_) : db_->FindTable(table);
        EXPECT_NE(t, nullptr) << table;
        auto* w = new TfrmTblDesign;
        windows_.push_back(w);
        w->Table = t;
        w->LoadTable();
        w->show();
        QApplication::processEvents();
        return w;
    }

    // Open, large enough for every grid column and the active window, for clicks and keys.
    TfrmTblDesign* OpenToType(const std::string& table) {
        TfrmTblDesign* w = Open(table);
        w->resize(900, 600);
        QApplication::setActiveWindow(w);
        QApplication::processEvents();
        return w;
    }

    std::string CreateText(const std::string& table) {
        std::string out = kvtest::ClientSql(addr_, "show create table `" + table + "`\\G", kDb);
        const std::size_t at = out.find("CREATE TABLE");
        return at == std::string::npos ? out : out.substr(at);
    }

    // Statements that change tables or look at indexes, logged since the last call.
    std::vector<std::string> Logged(const std::string& showIndexOf = "") {
        std::vector<std::string> out;
        const std::string text = kvtest::ClientSql(
            addr_, "select replace(argument, '\\n', ' ') from mysql.general_log where command_type = 'Query' and "
                   "event_time >= '" + since_ + "' and (argument like 'alter%' or argument like 'create%' or "
                   "argument = 'show index from " + showIndexOf + "' or argument like 'drop%') order by event_time");
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            if (!line.empty() && line.find("general_log") == std::string::npos) out.push_back(line);
            start = end + 1;
        }
        MarkLog();
        return out;
    }
    // How many statements like pattern were logged since the last MarkLog.
    int LoggedLike(const std::string& pattern) {
        return std::stoi(kvtest::ClientSql(addr_, "select count(*) from mysql.general_log where command_type = 'Query' "
                                                  "and event_time >= '" + since_ + "' and argument like '" + pattern + "'"));
    }
    void MarkLog() {
        std::string now = kvtest::ClientSql(addr_, "select now(6)");
        while (!now.empty() && (now.back() == '\n' || now.back() == '\r')) now.pop_back();
        since_ = now;
        QTest::qWait(2);
    }

    // Moves the field table to the row of that column.
    static void GoTo(TfrmTblDesign* w, TRxMemoryData& t, const char* field, const QString& value) {
        t.First();
        while (!t.Eof() && t.FieldByName(field)->Text() != value) t.Next();
        ASSERT_FALSE(t.Eof()) << value.toStdString();
        (void)w;
    }

    static std::unique_ptr<kvtest::TempDir> dir_;
    static std::unique_ptr<kvtest::ExtraServer> extra_;
    static kvtest::ServerAddress addr_;
    std::unique_ptr<TAdmServers> servers_;
    TAdmServer* conn_ = nullptr;
    TAdmDatabase* db_ = nullptr;
    std::vector<QPointer<TfrmTblDesign>> windows_;
    std::string since_ = "1970-01-01";
};
std::unique_ptr<kvtest::TempDir> TableDesigner::dir_;
std::unique_ptr<kvtest::ExtraServer> TableDesigner::extra_;
kvtest::ServerAddress TableDesigner::addr_;

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

QString Cell(TRxMemoryData& t, std::int64_t row, const char* field) { return t.RowText(row, *t.FieldByName(field)); }

}  // namespace

TEST_F(TableDesigner, LoadsFieldsIndexesKeysAndOptions) {
    Boxes boxes;
    TfrmTblDesign* w = Open("p");
    EXPECT_EQ(w->windowTitle(), "[Table Design] p");
    TRxMemoryData& f = w->mdTableDef;
    ASSERT_EQ(f.ViewRowCount(), 6);
    EXPECT_EQ(Cell(f, 0, "IType"), "Primary Key");
    EXPECT_EQ(Cell(f, 1, "IType"), "Primary Key (10)");
    EXPECT_EQ(Cell(f, 2, "IType"), "");
    EXPECT_EQ(Cell(f, 1, "Length"), "300");  // above 255: loads without a range error
    EXPECT_EQ(Cell(f, 5, "Default"), "current_timestamp()");
    for (std::int64_t r = 0; r < f.ViewRowCount(); ++r) {
        EXPECT_EQ(Cell(f, r, "ChangeStatus"), "0");
        EXPECT_EQ(Cell(f, r, "IChangeStatus"), "0");
    }
    ASSERT_EQ(w->mdIndexes.ViewRowCount(), 1);  // no PRIMARY row
    EXPECT_EQ(Cell(w->mdIndexes, 0, "DisplayName"), "ix");
    EXPECT_EQ(Cell(w->mdIndexes, 0, "FieldName"), "name(10), city");
    EXPECT_EQ(w->lblCurrentAutoInc->text(), "No Value");
    EXPECT_EQ(w->cmbTableType->currentText(), "InnoDB");
    EXPECT_EQ(w->Saved, 1);
    EXPECT_FALSE(w->windowTitle().endsWith(" *"));
    GoTo(w, f, "Name", "b");
    EXPECT_EQ(w->PropPages->currentWidget(), w->scbTextProp);
    EXPECT_EQ(w->KLEditString->text(), "10");
    kvtest::SaveScreenshot(w, "kelvane-table-designer.png");

    MarkLog();
    TfrmTblDesign* child = Open("child");
    // The table's text is read once: its foreign keys are parsed from that read.
    EXPECT_EQ(LoggedLike("show create table%"), 1);
    ASSERT_EQ(child->mdForeignKeys.ViewRowCount(), 1);
    EXPECT_EQ(Cell(child->mdForeignKeys, 0, "FieldNames"), "pa");
    EXPECT_EQ(Cell(child->mdForeignKeys, 0, "ReferenceTable"), "p");
    EXPECT_EQ(Cell(child->mdForeignKeys, 0, "DeleteAction"), "");
    EXPECT_EQ(Cell(child->mdForeignKeys, 0, "ID"), "fk_child");
    EXPECT_FALSE(child->grdForeignkeys->isHidden());

    TfrmTblDesign* myisam = Open("m");
    EXPECT_EQ(myisam->lblNoFK->text(), "Foreign key is only available for INNODB table");
    EXPECT_FALSE(myisam->lblNoFK->isHidden());
    EXPECT_TRUE(myisam->grdForeignkeys->isHidden());
    // Adding a key on a MyISAM table does nothing.
    myisam->PageControl->setCurrentWidget(myisam->tsForeignKeys);
    myisam->OnAddForeignKey();
    myisam->OnInsertForeignKey();
    EXPECT_EQ(myisam->mdForeignKeys.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(myisam->Saved, 1);

    kvtest::ClientSql(addr_, "insert into c values (14, null)", kDb);
    TfrmTblDesign* counter = Open("c");
    EXPECT_EQ(counter->lblCurrentAutoInc->text(), "No Value");
    kvtest::ClientSql(addr_, "create table ai (id int auto_increment primary key); insert into ai values (14)", kDb);
    TfrmTblDesign* ai = Open("ai");
    EXPECT_EQ(ai->lblCurrentAutoInc->text(), "Auto Increment value: 15");
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(TableDesigner, EditingRules) {
    Boxes boxes;
    TfrmTblDesign* w = Open("p");
    TRxMemoryData& f = w->mdTableDef;
    QApplication::setActiveWindow(w);

    // Type-ahead in the type cell, typed key by key.
    struct TypeAhead {
        const char* keys;
        const char* text;
        const char* selected;
    };
    for (const TypeAhead& c : {TypeAhead{"va", "varchar", "rchar"}, TypeAhead{"tim", "time", "e"},
                               TypeAhead{"in", "int", "t"}}) {
        SCOPED_TRACE(c.keys);
        w->OnAddField();
        w->grdTableDef->setFocus();
        w->grdTableDef->SetSelectedIndex(1);
        for (const char* k = c.keys; *k; ++k) {
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w->grdTableDef;
            QTest::keyClick(target, *k);
        }
        QLineEdit* editor = w->grdTableDef->viewport()->findChild<QComboBox*>()
                                ? w->grdTableDef->viewport()->findChild<QComboBox*>()->lineEdit()
                                : nullptr;
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text().toStdString(), c.text);
        EXPECT_EQ(editor->selectedText().toStdString(), c.selected);
        EXPECT_EQ(f.FieldByName("Type")->Text().toStdString(), c.text);
        w->grdTableDef->SetEditorMode(false);
        f.Cancel();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A new row has its flags off and code 1; leaving it without a type is refused.
    w->OnAddField();
    EXPECT_EQ(f.FieldByName("ChangeStatus")->AsInteger(), 1);
    for (const char* flag : {"AllowNulls", "AutoInc", "Unsigned", "ZeroFilled", "Binary"})
        EXPECT_FALSE(f.FieldByName(flag)->AsBoolean()) << flag;
    f.FieldByName("Name")->SetText("extra");
    EXPECT_THROW(f.Post(), EAbort);
    EXPECT_TRUE(boxes.Saw("Field Name and Field Type must be entered"));
    EXPECT_EQ(f.State(), TDataSetState::dsInsert);
    f.FieldByName("Type")->SetText("INT");
    f.Post();
    EXPECT_EQ(f.FieldByName("ChangeStatus")->AsInteger(), 1);  // stays new
    EXPECT_EQ(w->Saved, 0);
    EXPECT_TRUE(w->windowTitle().endsWith(" *"));

    // F6 on a type written in capitals: the integer page, focus on its Length editor.
    EXPECT_EQ(w->PropPages->currentWidget(), w->scbIntProp);
    w->grdTableDef->setFocus();
    QTest::keyClick(w->grdTableDef, Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), w->FieldEditor("Length"));
    // Out-of-range length from the property page: the range message, the value kept.
    auto* length = qobject_cast<QLineEdit*>(w->FieldEditor("Length"));
    ASSERT_NE(length, nullptr);
    length->setText("70000");
    emit length->editingFinished();
    EXPECT_TRUE(boxes.Saw("70000 is not a valid value for field 'Length'. The allowed range is 0 to 65535"));
    EXPECT_EQ(f.FieldByName("Length")->AsInteger(), 0);

    // Key length of a varchar primary-key column: 10, 0, abc.
    GoTo(w, f, "Name", "name");
    w->OnPriKey();
    EXPECT_TRUE(w->KLEditString->isVisibleTo(w));
    EXPECT_EQ(f.FieldByName("IType")->Text(), "Primary Key");
    EXPECT_EQ(f.FieldByName("IChangeStatus")->AsInteger(), 2);
    struct KeyLength {
        const char* typed;
        const char* itype;
    };
    for (const KeyLength& k : {KeyLength{"10", "Primary Key (10)"}, KeyLength{"0", "Primary Key"},
                               KeyLength{"abc", "Primary Key (abc)"}}) {
        w->KLEditString->setText(k.typed);
        EXPECT_EQ(f.FieldByName("IType")->Text().toStdString(), k.itype) << k.typed;
        EXPECT_EQ(f.State(), TDataSetState::dsBrowse);
    }
    // An int column shows no key-length editor.
    GoTo(w, f, "Name", "extra");
    w->OnPriKey();
    EXPECT_FALSE(w->KLEditString->isVisibleTo(w));
    EXPECT_FALSE(w->KLEditBlob->isVisibleTo(w));
    w->OnPriKey();
    f.Post();

    // Deleting a new row leaves no trace; deleting a loaded one is kept for the drop.
    w->OnDeleteField();  // "extra", new
    EXPECT_TRUE(boxes.Saw("Delete field extra?"));
    EXPECT_EQ(w->DeletedFields.ViewRowCount(), 0);
    GoTo(w, f, "Name", "city");
    w->OnDeleteField();
    EXPECT_EQ(w->DeletedFields.ViewRowCount(), 1);
    EXPECT_EQ(Cell(w->DeletedFields, 0, "OldName"), "city");

    // Indexes: a row without columns is refused; the picker lists name(10), city.
    w->PageControl->setCurrentWidget(w->tsIndexes);
    w->OnAddIndex();
    w->mdIndexes.FieldByName("DisplayName")->SetText("nix");
    EXPECT_THROW(w->mdIndexes.Post(), EAbort);
    EXPECT_TRUE(boxes.Saw("The field for the index must be specified"));
    w->mdIndexes.Cancel();
    w->mdIndexes.First();
    w->FillIndexFieldPicker();
    ASSERT_EQ(w->mdField.ViewRowCount(), 2);
    EXPECT_EQ(Cell(w->mdField, 0, "FieldName"), "name");
    EXPECT_EQ(Cell(w->mdField, 0, "SubPart"), "10");
    EXPECT_EQ(Cell(w->mdField, 1, "SubPart"), "");
    QStringList available;
    for (int i = 0; i < w->AFListBox->count(); ++i) available << w->AFListBox->item(i)->text();
    EXPECT_EQ(available, (QStringList{"a", "b", "note", "created"}));
    w->ApplyIndexFieldPicker();
    EXPECT_EQ(w->mdIndexes.FieldByName("ChangeStatus")->AsInteger(), 0);  // nothing changed
    // Deleting the loaded index: one question, its name to drop, the row gone.
    w->OnDeleteIndex();
    EXPECT_TRUE(boxes.Saw("Delete the index ix?"));
    EXPECT_EQ(w->IndexDrops.Count(), 1);
    EXPECT_EQ(w->IndexDrops[0], "ix");
    EXPECT_EQ(w->mdIndexes.ViewRowCount(), 0);
}

TEST_F(TableDesigner, SwitchingAllowNullKeepsWhatWasNotTouched) {
    Boxes boxes;
    const std::string before = CreateText("p");
    TfrmTblDesign* w = Open("p");
    TRxMemoryData& f = w->mdTableDef;
    GoTo(w, f, "Name", "note");
    auto* allowNull = qobject_cast<QCheckBox*>(w->FieldEditor("AllowNulls"));
    ASSERT_NE(allowNull, nullptr);
    EXPECT_TRUE(allowNull->isChecked());
    MarkLog();
    allowNull->click();
    EXPECT_EQ(f.FieldByName("ChangeStatus")->AsInteger(), 2);
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);  // Ctrl+S
    const std::vector<std::string> log = Logged();
    ASSERT_EQ(log.size(), 1u) << Join(log);
    EXPECT_EQ(log[0].rfind("alter table p", 0), 0u) << log[0];
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    EXPECT_EQ(w->Saved, 1);

    std::string expected = before;
    const std::string was = "`note` text CHARACTER SET utf8mb4 COLLATE utf8mb4_bin DEFAULT NULL";
    const std::size_t at = expected.find(was);
    ASSERT_NE(at, std::string::npos) << before;
    expected.replace(at, was.size(), "`note` text CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL");
    EXPECT_EQ(CreateText("p"), expected);
    // Reloaded: codes back to 0.
    for (std::int64_t r = 0; r < f.ViewRowCount(); ++r) EXPECT_EQ(Cell(f, r, "ChangeStatus"), "0");
}

TEST_F(TableDesigner, EveryColumnChangedToItselfAndSavedAsKeepTheDefinition) {
    Boxes boxes;
    kvtest::ClientSql(addr_, R"(
        create table `odd t` (
          `select` int unsigned zerofill not null auto_increment,
          `from` varchar(300) character set latin1 collate latin1_german1_ci not null default '',
          g int as (sum3 * 2) virtual,
          gs varchar(20) as (concat(`from`, 'x')) stored,
          bits bit(64) default b'101',
          d decimal(10,2) default 1.50,
          du decimal(8,3) unsigned default null,
          uid char(36) default uuid(),
          sum3 int default (1 + 2),
          e enum('a','b''c','d,e') not null default 'a',
          s set('x','y') default null,
          t datetime(6) default current_timestamp(6) on update current_timestamp(6),
          note varchar(10) comment 'it''s "quoted"',
          primary key (`select`),
          unique key `u k` (`from`(20), e),
          key gi (g)
        ) engine=InnoDB comment 'table''s';
    )", kDb);
    const std::string before = CreateText("odd t");
    TfrmTblDesign* w = Open("odd t");
    TRxMemoryData& f = w->mdTableDef;
    // Rewriting each name marks every column changed: one CHANGE COLUMN each.
    for (f.First(); !f.Eof(); f.Next()) {
        f.Edit();
        f.FieldByName("Name")->SetText(f.FieldByName("Name")->Text());
        f.Post();
        EXPECT_EQ(f.FieldByName("ChangeStatus")->AsInteger(), 2);
    }
    MarkLog();
    w->OnSaveTable();
    ASSERT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    const std::vector<std::string> log = Logged();
    ASSERT_EQ(log.size(), 1u) << Join(log);
    EXPECT_NE(log[0].find("change column"), std::string::npos);
    EXPECT_EQ(CreateText("odd t"), before);

    // Save As writes the same definition under the new name.
    boxes.answer = [](TMsgBoxRequest& r) {
        if (r.Kind == TMsgBoxKind::InputText) r.Value = "odd copy";
        return TsDialogs::mrOK;
    };
    w->OnSaveTableAs();
    EXPECT_EQ(w->windowTitle(), "[Table Design] odd copy");
    std::string copy = CreateText("odd copy");
    std::string expected = before;
    expected.replace(expected.find("`odd t`"), 7, "`odd copy`");
    EXPECT_EQ(copy, expected);
}

TEST_F(TableDesigner, NewTableAndSaveAsWithATakenName) {
    Boxes boxes;
    int fills = 0;
    ShellHooks().FillTableList = [&] { ++fills; };
    TfrmTblDesign* w = Open("");
    EXPECT_EQ(w->windowTitle(), "[Table Design] New Table");
    TRxMemoryData& f = w->mdTableDef;
    w->OnAddField();
    f.FieldByName("Name")->SetText("id");
    f.FieldByName("Type")->SetText("int");
    f.FieldByName("AutoInc")->SetAsBoolean(true);
    w->OnPriKey();
    f.Post();
    w->OnAddField();
    f.FieldByName("Name")->SetText("name");
    f.FieldByName("Type")->SetText("varchar");
    f.FieldByName("Length")->SetAsInteger(50);
    f.Post();
    boxes.answer = [](TMsgBoxRequest& r) {
        if (r.Kind == TMsgBoxKind::InputText) r.Value = "nt";
        return TsDialogs::mrOK;
    };
    MarkLog();
    w->OnSaveTable();
    const std::vector<std::string> log = Logged();
    ASSERT_EQ(log.size(), 1u) << Join(log);
    EXPECT_EQ(log[0].rfind("create table nt", 0), 0u) << log[0];
    EXPECT_EQ(w->windowTitle(), "[Table Design] nt");
    EXPECT_EQ(fills, 1);
    EXPECT_NE(CreateText("nt").find("`id` int(11) NOT NULL AUTO_INCREMENT"), std::string::npos);
    EXPECT_NE(CreateText("nt").find("PRIMARY KEY (`id`)"), std::string::npos);
    ShellHooks().FillTableList = nullptr;

    // Save As with a taken name: the question, then Cancel keeps the mark.
    boxes.texts.clear();
    boxes.answer = [](TMsgBoxRequest& r) {
        if (r.Kind == TMsgBoxKind::InputText) {
            r.Value = "p";
            return TsDialogs::mrOK;
        }
        return TsDialogs::mrCancel;
    };
    const int tables = db_->Tables().Count();
    w->OnSaveTableAs();
    EXPECT_TRUE(boxes.Saw("Table Name \"p\" is either invalid or already exists\nWould you like to enter a new one?"));
    EXPECT_TRUE(w->windowTitle().endsWith(" *"));
    EXPECT_EQ(db_->Tables().Count(), tables);
    EXPECT_TRUE(Logged().empty());
}

TEST_F(TableDesigner, ForeignKeyAsksForTheIndexesItNeeds) {
    Boxes boxes;
    TfrmTblDesign* w = Open("c");
    w->PageControl->setCurrentWidget(w->tsForeignKeys);
    TRxMemoryData& k = w->mdForeignKeys;
    w->OnAddForeignKey();
    k.FieldByName("FieldNames")->SetText("r");
    k.FieldByName("ReferenceTable")->SetText("ref");
    // The referenced table's columns come from the private connection.
    w->grdForeignkeys->SetSelectedIndex(2);
    w->FillForeignKeyFieldPicker();
    QStringList available;
    for (int i = 0; i < w->AFListBox1->count(); ++i) available << w->AFListBox1->item(i)->text();
    EXPECT_EQ(available, (QStringList{"k", "v"}));
    k.FieldByName("ForeignFieldNames")->SetText("k");
    k.Post();
    EXPECT_EQ(w->cmbTableType->currentText(), "InnoDB");
    MarkLog();
    w->OnSaveTable();
    EXPECT_TRUE(boxes.Saw("Do you want to create required indexes for the foreign keys now?"));
    const std::vector<std::string> log = Logged("ref");
    ASSERT_EQ(log.size(), 3u) << Join(log);
    EXPECT_EQ(log[0], "show index from ref");
    EXPECT_EQ(log[1], "alter table ref add index (k)");
    EXPECT_EQ(log[2].rfind("alter table c", 0), 0u) << log[2];
    EXPECT_NE(CreateText("ref").find("KEY `k` (`k`)"), std::string::npos) << CreateText("ref");
    const std::string c = CreateText("c");
    EXPECT_NE(c.find("KEY `r` (`r`)"), std::string::npos) << c;
    EXPECT_NE(c.find("FOREIGN KEY (`r`) REFERENCES `ref` (`k`)"), std::string::npos) << c;
    EXPECT_EQ(w->mdForeignKeys.ViewRowCount(), 1);
}

TEST_F(TableDesigner, RefusedStatementKeepsTheEditsAndNoSendsNothing) {
    Boxes boxes;
    TfrmTblDesign* w = Open("c");
    TRxMemoryData& f = w->mdTableDef;
    w->OnAddField();
    f.FieldByName("Name")->SetText("r");  // the table has r already
    f.FieldByName("Type")->SetText("int");
    f.Post();
    w->OnSaveTable();
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_NE(boxes.texts[0].find("Duplicate column name"), std::string::npos) << boxes.texts[0];
    EXPECT_EQ(boxes.texts[1], "Table not saved.");
    ASSERT_EQ(f.ViewRowCount(), 3);
    EXPECT_EQ(Cell(f, 2, "ChangeStatus"), "1");
    EXPECT_TRUE(w->windowTitle().endsWith(" *"));

    // Closing: the question, No, and nothing reaches the server.
    boxes.texts.clear();
    boxes.answer = [](TMsgBoxRequest& r) {
        return r.Kind == TMsgBoxKind::YesNoCancel ? TsDialogs::mrNo : TsDialogs::mrOK;
    };
    QPointer<TfrmTblDesign> p = w;
    MarkLog();
    EXPECT_TRUE(w->close());
    QApplication::processEvents();
    EXPECT_TRUE(boxes.Saw("Do you want to save your changes to the table c?"));
    EXPECT_TRUE(Logged().empty());
}

TEST_F(TableDesigner, CodePage1251NameSurvivesAnUnrelatedSave) {
    Boxes boxes;
    kvtest::ClientSql(addr_, "create table cy (id int primary key, `имя` varchar(10), other int)", kDb);
    Connect(1251);
    TfrmTblDesign* w = Open("cy");
    TRxMemoryData& f = w->mdTableDef;
    EXPECT_EQ(Cell(f, 1, "Name"), QString::fromUtf8("имя"));
    EXPECT_EQ(f.FieldByName("Name")->DataSet(), &f);
    GoTo(w, f, "Name", "other");
    f.Edit();
    f.FieldByName("AllowNulls")->SetAsBoolean(false);
    f.Post();
    w->OnSaveTable();
    ASSERT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    const std::string create = CreateText("cy");
    EXPECT_NE(create.find("`имя` varchar(10) DEFAULT NULL"), std::string::npos) << create;
    EXPECT_NE(create.find("`other` int(11) NOT NULL"), std::string::npos) << create;
    EXPECT_EQ(Cell(f, 1, "Name"), QString::fromUtf8("имя"));
}


// A field's name emptied in the grid (or left as blanks) is refused where it is typed:
// the message, the editor kept open for a name, the row not left; the name typed then is taken.
TEST_F(TableDesigner, EmptiedFieldNameIsRefusedAndWaitsForAName) {
    Boxes boxes;
    TfrmTblDesign* w = Open("p");
    TRxMemoryData& f = w->mdTableDef;
    TRxDBGrid* grid = w->grdTableDef;
    QApplication::setActiveWindow(w);
    GoTo(w, f, "Name", "name");
    grid->setFocus();
    grid->SetSelectedIndex(0);
    QTest::keyClick(grid, Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(editor));
    const auto expectRefused = [&](const char* how) {
        SCOPED_TRACE(how);
        EXPECT_EQ(boxes.texts, std::vector<std::string>{"Field Name must be entered"});
        boxes.texts.clear();
        EXPECT_TRUE(grid->EditorMode());
        EXPECT_EQ(QApplication::focusWidget(), editor);
        EXPECT_EQ(qobject_cast<QLineEdit*>(editor)->text().trimmed(), "");
        EXPECT_EQ(f.FieldByName("Name")->Text(), "name");
        EXPECT_EQ(f.FieldByName("OldName")->Text(), "name");
    };
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    expectRefused("emptied, Enter");
    QTest::keyClicks(editor, "   ");
    QTest::keyClick(editor, Qt::Key_Down);
    expectRefused("blanks, Down");
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 0)).center());
    expectRefused("click on another row");

    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "title");
    QTest::keyClick(editor, Qt::Key_Down);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(f.State(), TDataSetState::dsBrowse);
    GoTo(w, f, "Name", "title");
    EXPECT_EQ(f.FieldByName("OldName")->Text(), "name");
    EXPECT_EQ(f.FieldByName("ChangeStatus")->AsInteger(), 2);
}

namespace {

// The centre of a grid's cell, by row and field.
QPoint CellPoint(TRxDBGrid* g, int row, const char* field) {
    for (int c = 0; c < g->ColumnCount(); ++c)
        if (g->Column(c)->FieldName() == field)
            return QPoint(g->columnViewportPosition(c) + g->columnWidth(c) / 2, g->rowViewportPosition(row) + g->rowHeight(row) / 2);
    ADD_FAILURE() << "no column " << field;
    return {};
}

QLineEdit* OpenEditor(TRxDBGrid* g) {
    for (QLineEdit* e : g->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) return e;
    return nullptr;
}

void ClickTab(TfrmTblDesign* w, QWidget* page) {
    QTabBar* bar = w->PageControl->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(w->PageControl->indexOf(page)).center());
    QApplication::processEvents();
}

// Types into a cell of the field grid: a click on it, F2, the text, Enter.
void TypeCell(TRxDBGrid* g, int row, const char* field, const char* text) {
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, CellPoint(g, row, field));
    QTest::keyClick(g, Qt::Key_F2);
    QLineEdit* editor = OpenEditor(g);
    ASSERT_NE(editor, nullptr) << field;
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
}

QStringList Items(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

}  // namespace

// A new design, typed in: the pickers offer the field still being typed; Save with no table
// name says so and keeps the whole design, and a name then saves it.
TEST_F(TableDesigner, PickersTakeTheFieldBeingTypedAndANamelessSaveKeepsTheDesign) {
    Boxes boxes;
    TfrmTblDesign* w = OpenToType("");
    TRxMemoryData& f = w->mdTableDef;
    TRxDBGrid* fields = w->grdTableDef;

    QTest::mouseClick(w->JfAdd, Qt::LeftButton);
    TypeCell(fields, 0, "Name", "id");
    TypeCell(fields, 0, "Type", "int");
    QTest::mouseClick(w->JfAdd, Qt::LeftButton);
    TypeCell(fields, 1, "Name", "label");
    ASSERT_EQ(f.State(), TDataSetState::dsInsert) << "the second field is still being typed";
    ASSERT_EQ(f.ViewRowCount(), 1);

    // The index picker, opened with Enter on the index's column cell.
    ClickTab(w, w->tsIndexes);
    QTest::mouseClick(w->JfAdd, Qt::LeftButton);
    TRxDBGrid* indexes = w->grdIndexes;
    QTest::mouseClick(indexes->viewport(), Qt::LeftButton, {}, CellPoint(indexes, 0, "FieldName"));
    QTest::keyClick(indexes, Qt::Key_Return);
    ASSERT_TRUE(w->FieldPanel->isVisible());
    EXPECT_EQ(Items(w->AFListBox), (QStringList{"id", "label"}));
    kvtest::SaveScreenshot(w, "table-designer-index-picker.png");
    const int label = Items(w->AFListBox).indexOf("label");
    QTest::mouseClick(w->AFListBox->viewport(), Qt::LeftButton, {},
                      w->AFListBox->visualItemRect(w->AFListBox->item(label)).center());
    QTest::mouseClick(w->FieldLRButton, Qt::LeftButton);
    QTest::mouseClick(w->FieldOKButton, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(w->mdIndexes.FieldByName("FieldName")->Text(), "label");

    // The foreign-key picker's own fields.
    ClickTab(w, w->tsForeignKeys);
    if (w->grdForeignkeys->isHidden()) {  // a new table's type: InnoDB for foreign keys
        ClickTab(w, w->tsOptions);
        ClickTab(w, w->tsForeignKeys);
    }
    if (!w->grdForeignkeys->isHidden()) {
        QTest::mouseClick(w->JfAdd, Qt::LeftButton);
        TRxDBGrid* keys = w->grdForeignkeys;
        QTest::mouseDClick(keys->viewport(), Qt::LeftButton, {}, CellPoint(keys, 0, "FieldNames"));
        QApplication::processEvents();
        ASSERT_TRUE(w->FieldPanel1->isVisible());
        EXPECT_EQ(Items(w->AFListBox1), (QStringList{"id", "label"}));
        QTest::mouseClick(w->Field1OKButton, Qt::LeftButton);
        w->mdForeignKeys.Cancel();
    } else {
        ADD_FAILURE() << "the foreign-key grid is hidden for a new table";
    }

    // The field's type, then Save with no name: the message, asked again, Cancel.
    ClickTab(w, w->tsFields);
    TypeCell(fields, 1, "Type", "int");
    std::vector<QString> names = {"", "   "};
    boxes.answer = [&](TMsgBoxRequest& r) {
        if (r.Kind != TMsgBoxKind::InputText) return TsDialogs::mrOK;
        if (names.empty()) return TsDialogs::mrCancel;
        r.Value = names.front();
        names.erase(names.begin());
        return TsDialogs::mrOK;
    };
    boxes.texts.clear();
    const int tables = db_->Tables().Count();
    MarkLog();
    QTest::mouseClick(w->JfSave, Qt::LeftButton);
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Enter Table Name", "The table needs a name: enter one to save it.",
                                                     "Enter Table Name", "The table needs a name: enter one to save it.",
                                                     "Enter Table Name"}));
    EXPECT_TRUE(Logged().empty());
    EXPECT_EQ(db_->Tables().Count(), tables);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->windowTitle().endsWith(" *"));
    ASSERT_EQ(f.ViewRowCount(), 2);
    EXPECT_EQ(Cell(f, 0, "Name"), "id");
    EXPECT_EQ(Cell(f, 1, "Name"), "label");
    ASSERT_EQ(w->mdIndexes.ViewRowCount(), 1);
    EXPECT_EQ(Cell(w->mdIndexes, 0, "FieldName"), "label");

    // A name saves the design as it stands.
    names = {"named"};
    QTest::mouseClick(w->JfSave, Qt::LeftButton);
    const std::string created = CreateText("named");
    EXPECT_NE(created.find("`label` int(11)"), std::string::npos) << created;
    EXPECT_NE(created.find("(`label`)"), std::string::npos) << created;
    EXPECT_EQ(w->windowTitle(), "[Table Design] named");
}

// Save on a server that stopped answering: the ALTER waits in the box, whose Cancel ends the
// wait with the plain message and keeps the design. Once the server goes on, the next Save
// looks up what the server did before it sends anything: the window then shows the table as
// the server has it, the field added once (never a second ADD and its "Duplicate column").
TEST_F(TableDesigner, SaveOnAStoppedServerIsLookedUpBeforeItIsSentAgain) {
    Boxes boxes;
    TfrmTblDesign* w = OpenToType("m");
    TRxMemoryData& f = w->mdTableDef;
    QTest::mouseClick(w->JfAdd, Qt::LeftButton);
    TypeCell(w->grdTableDef, 1, "Name", "added");
    TypeCell(w->grdTableDef, 1, "Type", "int");
    MarkLog();

    kvtest::FrozenServer server(extra_->Pid());
    ASSERT_TRUE(server.Frozen());
    QElapsedTimer t;
    t.start();
    {
        kvtest::CancelWhenShown cancel(t, w, QStringLiteral("table-designer-stalled-save-wait-box.png"));
        QTest::mouseClick(w->JfSave, Qt::LeftButton);
        EXPECT_GE(cancel.seenAt, 0);
        EXPECT_LT(cancel.seenAt, 2500);
        EXPECT_NE(cancel.waiting.indexOf(QStringLiteral("ALTER")), -1) << cancel.waiting.toStdString();
    }
    EXPECT_EQ(boxes.texts, std::vector<std::string>{TMySQLServer::CancelledMessage()});
    EXPECT_EQ(w->Saved, 0);
    ASSERT_EQ(f.ViewRowCount(), 2);
    EXPECT_EQ(Cell(f, 1, "Name"), "added");
    server.Go();
    // The resumed server may still carry out the ALTER it had been sent, or not.
    for (int i = 0; i < 40 && CreateText("m").find("`added`") == std::string::npos; ++i) QTest::qWait(50);

    // The look-up: the session that carried the ALTER is ended, then the table is read.
    boxes.texts.clear();
    QTest::mouseClick(w->JfSave, Qt::LeftButton);
    ASSERT_EQ(boxes.texts.size(), 1u) << Join(boxes.texts);
    const bool carried = boxes.texts[0] == TableDesignerText::kSaveMayBeCarried.toStdString();
    if (!carried) EXPECT_EQ(boxes.texts[0], TableDesignerText::kSaveNotCarried.toStdString());
    EXPECT_EQ(w->Saved, 1);
    EXPECT_FALSE(w->windowTitle().endsWith(" *"));
    const std::string created = CreateText("m");
    EXPECT_NE(created.find("`added` int(11)"), std::string::npos) << created;
    ASSERT_EQ(f.ViewRowCount(), 2);
    EXPECT_EQ(Cell(f, 0, "Name"), "id");
    EXPECT_EQ(Cell(f, 1, "Name"), "added");
    EXPECT_EQ(Cell(f, 1, "ChangeStatus"), "0");
    // One ALTER reached the server when it was carried out; a second only when it was not.
    std::vector<std::string> alters;
    for (const std::string& line : Logged())
        if (line.rfind("alter table", 0) == 0) alters.push_back(line);
    EXPECT_EQ(alters.size(), carried ? 1u : 2u) << Join(alters);

    // A Save with nothing changed sends no ADD again.
    QTest::mouseClick(w->JfSave, Qt::LeftButton);
    EXPECT_EQ(boxes.texts.size(), 1u) << Join(boxes.texts);
    for (const std::string& line : Logged()) EXPECT_EQ(line.find("add"), std::string::npos) << line;
}

namespace {

// Ends every statement of other sessions that waits to alter or create a table, and waits
// until the server no longer shows them.
void KillWaitingDesigns(const kvtest::ServerAddress& addr) {
    const std::string waiting = "select id from information_schema.processlist where info like 'alter table%' or "
                                "info like 'create table%'";
    std::string ids = kvtest::ClientSql(addr, waiting);
    std::size_t start = 0;
    while (start < ids.size()) {
        std::size_t end = ids.find('\n', start);
        if (end == std::string::npos) end = ids.size();
        const std::string id = ids.substr(start, end - start);
        if (!id.empty()) kvtest::Run("mariadb --no-defaults --protocol=tcp -h" + addr.host + " -P" +
                                     std::to_string(addr.port) + " -u" + addr.user + " -e 'kill " + id + "' 2>/dev/null");
        start = end + 1;
    }
    for (int i = 0; i < 100 && !kvtest::ClientSql(addr, waiting).empty(); ++i) QTest::qWait(50);
    EXPECT_EQ(kvtest::ClientSql(addr, waiting), "");
}

}  // namespace

// A save's CREATE or ALTER cut while it waited, which the server then carried out (a
// stopped server resumed: it reads the statement it had been sent) or not (the statement
// waited for another session's read lock and was given up), with a row inserted elsewhere
// before the next Save, which moves the table's AUTO_INCREMENT: the next Save tells the
// two apart by the table's structure, sends the ALTER again only when it had not been
// carried out, and never drops a design the server does not have.
TEST_F(TableDesigner, ACutSaveIsLookedUpByTheTablesStructureNotItsCounter) {
    struct Case {
        const char* name;
        bool create;
        bool carried;
    };
    const Case cases[] = {
        {"ALTER carried out", false, true},
        {"ALTER not carried out", false, false},
        {"CREATE carried out", true, true},
        {"CREATE not carried out", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::ClientSql(addr_, "drop table if exists ai, made; create table ai (id int auto_increment primary key, "
                                 "v int) engine=InnoDB; insert into ai (v) values (1), (2);", kDb);
        Boxes boxes;
        boxes.answer = [](TMsgBoxRequest& r) {
            if (r.Kind == TMsgBoxKind::InputText) r.Value = "made";
            return TsDialogs::mrOK;
        };
        TfrmTblDesign* w = OpenToType(c.create ? "" : "ai");
        const int row = c.create ? 0 : 2;
        QTest::mouseClick(w->JfAdd, Qt::LeftButton);
        TypeCell(w->grdTableDef, row, "Name", "added");
        TypeCell(w->grdTableDef, row, "Type", "int");
        const std::string table = c.create ? "made" : "ai";
        const auto added = [&] {
            return kvtest::ClientSql(addr_, "select count(*) from information_schema.COLUMNS where table_schema = '" +
                                                kDb + "' and table_name = '" + table + "' and column_name = 'added'") ==
                   "1\n";
        };
        MarkLog();

        QElapsedTimer t;
        t.start();
        if (c.carried) {
            kvtest::FrozenServer server(extra_->Pid());
            ASSERT_TRUE(server.Frozen());
            kvtest::CancelWhenShown cancel(t);
            QTest::mouseClick(w->JfSave, Qt::LeftButton);
            EXPECT_GE(cancel.seenAt, 0);
            server.Go();
            // The resumed server reads the statement it had been sent and carries it out.
            for (int i = 0; i < 200 && !added(); ++i) QTest::qWait(50);
            ASSERT_TRUE(added());
        } else {
            TMySQLServer locker;
            kvtest::Configure(locker, addr_);
            locker.Open();
            locker.ExecSQL("flush tables with read lock");
            kvtest::CancelWhenShown cancel(t);
            QTest::mouseClick(w->JfSave, Qt::LeftButton);
            EXPECT_GE(cancel.seenAt, 0);
            KillWaitingDesigns(addr_);
            locker.ExecSQL("unlock tables");
            ASSERT_FALSE(added());
        }
        EXPECT_EQ(w->Saved, 0);
        kvtest::ClientSql(addr_, c.create && c.carried ? "insert into made (added) values (7)"
                                                       : "insert ignore into ai (v) values (3)", kDb);

        QTest::mouseClick(w->JfSave, Qt::LeftButton);
        std::vector<std::string> said;
        for (const std::string& text : boxes.texts)
            if (text != TableDesignerText::kTableNamePrompt.toStdString()) said.push_back(text);
        const QString verdict = c.create ? (c.carried ? TableDesignerText::kCreateCarried : TableDesignerText::kCreateNotCarried)
                                                 .arg(QStringLiteral("made"))
                                         : (c.carried ? TableDesignerText::kSaveMayBeCarried : TableDesignerText::kSaveNotCarried);
        EXPECT_EQ(said, (std::vector<std::string>{TMySQLServer::CancelledMessage(), verdict.toStdString()}));
        // Sent once when it was carried out; an ALTER not carried out is sent again, a CREATE
        // waits for the next Save.
        EXPECT_EQ(LoggedLike(c.create ? "create table%made%" : "alter table%ai%"), c.create || c.carried ? 1 : 2);
        const bool there = c.carried || !c.create;
        EXPECT_EQ(added(), there);
        if (there) {
            EXPECT_EQ(w->Saved, 1);
            EXPECT_EQ(w->windowTitle().toStdString(), "[Table Design] " + table);
            ASSERT_EQ(w->mdTableDef.ViewRowCount(), row + 1);
            EXPECT_EQ(Cell(w->mdTableDef, row, "Name"), "added");
            EXPECT_EQ(Cell(w->mdTableDef, row, "ChangeStatus"), "0");
        } else {
            // The design stays, for the Save that creates it.
            EXPECT_EQ(w->Saved, 0);
            ASSERT_EQ(w->mdTableDef.ViewRowCount(), 1);
            EXPECT_EQ(Cell(w->mdTableDef, 0, "Name"), "added");
        }
        w->Saved = 1;
        w->close();
        QApplication::processEvents();
    }
}

// A save cut while it waited, which the server then carried out, looked up by the save the
// Close asks for: the window shows the table as the server has it and says to make again
// any change it does not show, so it stays open for that; the next Close asks nothing.
TEST_F(TableDesigner, ACutSaveLookedUpAtCloseKeepsTheWindowForTheChangesItAsksFor) {
    Boxes boxes;
    TfrmTblDesign* w = OpenToType("m");
    QTest::mouseClick(w->JfAdd, Qt::LeftButton);
    TypeCell(w->grdTableDef, 1, "Name", "added");
    TypeCell(w->grdTableDef, 1, "Type", "int");
    {
        kvtest::FrozenServer server(extra_->Pid());
        ASSERT_TRUE(server.Frozen());
        QElapsedTimer t;
        t.start();
        kvtest::CancelWhenShown cancel(t);
        QTest::mouseClick(w->JfSave, Qt::LeftButton);
        EXPECT_GE(cancel.seenAt, 0);
    }
    // The resumed server reads the statement it had been sent and carries it out.
    for (int i = 0; i < 200 && CreateText("m").find("`added`") == std::string::npos; ++i) QTest::qWait(50);
    ASSERT_NE(CreateText("m").find("`added`"), std::string::npos);
    // Another client changes the table meanwhile: the window cannot know it has it all.
    kvtest::ClientSql(addr_, "alter table m add column other int", kDb);
    boxes.texts.clear();
    // Yes to the save question (and OK to the message).
    boxes.answer = [](TMsgBoxRequest&) { return TsDialogs::mrOK; };
    QPointer<TfrmTblDesign> kept(w);
    QTest::mouseClick(w->JfClose, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(boxes.texts.size(), 2u) << Join(boxes.texts);
    EXPECT_EQ(boxes.texts[0], TableDesignerText::kSaveChanges.arg(QStringLiteral("m")).toStdString());
    EXPECT_EQ(boxes.texts[1], TableDesignerText::kSaveMayBeCarried.toStdString());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->Destroying());
    // It shows the table as the server has it.
    ASSERT_EQ(w->mdTableDef.ViewRowCount(), 3);
    EXPECT_EQ(Cell(w->mdTableDef, 2, "Name"), "other");
    QTest::mouseClick(w->JfClose, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(boxes.texts.size(), 2u) << Join(boxes.texts);
    EXPECT_TRUE(!kept || !kept->isVisible());
}

// On a display with a window manager: the designer with an added field, its Close, then
// the window manager's close (the title bar's button) while the save question shows, then
// Cancel: the designer stays on the display with its change, and nothing was sent.
TEST(TableDesignerOnADisplay, ACloseAskedDuringTheSaveQuestionWaitsForItsAnswer) {
    std::string out;
    const int status = kvtest::RunWithWindowManager("KV_TABLE_DESIGNER_CHILD", "TableDesigner.DISABLED_*OnTheDisplay", &out);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
}

TEST_F(TableDesigner, DISABLED_CancelKeepsTheDesignerClosedTwiceOnTheDisplay) {
    ASSERT_NE(std::getenv("KV_TABLE_DESIGNER_CHILD"), nullptr) << "runs in the child of TableDesignerOnADisplay";
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    TfrmTblDesign* w = Open("m");
    w->setGeometry(20, 40, 900, 560);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_TRUE(kvtest::Framed(w));
    QTest::qWait(300);
    QTest::mouseClick(w->JfAdd, Qt::LeftButton);
    TypeCell(w->grdTableDef, 1, "Name", "added");
    TypeCell(w->grdTableDef, 1, "Type", "int");
    MarkLog();

    const kvtest::TClosedTwice seen = kvtest::CloseTwiceAndAnswer(
        w, w->JfClose, [](TFormMsgbox* box) { return box->bCancel2; },
        QStringLiteral("table-designer-kept-open-after-cancel.png"));
    EXPECT_EQ(seen.question.toStdString(), TableDesignerText::kSaveChanges.arg(QStringLiteral("m")).toStdString());
    EXPECT_TRUE(seen.shownUnderBox);
    EXPECT_TRUE(kvtest::Viewable(w));
    EXPECT_EQ(w->Saved, 0);
    // The field is still the one being typed.
    EXPECT_EQ(w->mdTableDef.State(), TDataSetState::dsInsert);
    EXPECT_EQ(w->mdTableDef.FieldByName("Name")->Text(), QStringLiteral("added"));
    EXPECT_EQ(LoggedLike("alter%"), 0);
}
