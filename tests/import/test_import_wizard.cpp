// The import wizard window and component: steps visited per type, the checks of each
// move, profiles in the registry store read back with sqlite3, unseen runs of saved
// profiles and a CSV taken through every step into a new table.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "platform/UserPrompts.h"
#include "import/ImportProfiles.h"
#include "platform/Registry.h"
#include "import/gui/ImportWizard.h"
#include "model/AdmDatabase.h"
#include "model/AdmLists.h"
#include "model/AdmServer.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/import/ParadoxFixture.h"

namespace {

// Drives the import wizard component and its window through their steps. The fixture creates a
// database with tables t and Existing on the main test server, registers a connection to it, opens
// t as the import target and gives the wizard a fresh import profile. A test may switch the target
// to the database alone, which sends the wizard down its new-table steps. Form fills a hidden
// window for direct step checks; Execute(true) shows the window and hands it to OnWizardShown to
// click through, while Execute(false) runs the saved profile unseen. A Boxes responder answers
// message boxes, and saved profiles are read from the registry store with sqlite3.
const std::string kDb = "kvt_import_wizard";

// Records boxes and answers them (questions: the given answer).
struct Boxes {
    // Records the text of every box. An input box gets input and is cancelled while input is
    // empty; any other box gets the given answer.
    explicit Boxes(int answer = TsDialogs::mrOK)
        : scope([this, answer](TMsgBoxRequest& r) {
              texts.push_back(r.Text.toStdString());
              if (r.Kind == TMsgBoxKind::InputText) {
                  r.Value = input;
                  return input.isEmpty() ? TsDialogs::mrCancel : TsDialogs::mrOK;
              }
              return answer;
          }) {}
    std::vector<std::string> texts;
    QString input;
    // Declared last, so it is destroyed first, before the texts and input its responder writes.
    ScopedMsgBoxResponder scope;
};

class ImportWizard : public ::testing::Test {
protected:
    void SetUp() override {
        addr_ = kvtest::MainServer();
        // t has ID as its key, the field the mode and profile tests mark; Existing is there for
        // the name clash in the step checks.
        kvtest::ClientSql(addr_, "drop database if exists " + kDb + "; create database " + kDb + "; use " + kDb +
                                     "; create table t (ID int primary key, NAME varchar(20), QTY int);"
                                     " create table Existing (x int);");
        conn_ = servers_.Add();
        conn_->Name = "Local";
        conn_->QuerySavePath = QString::fromStdString(dir_.Path());
        kvtest::Configure(*conn_->Server(), addr_);
        conn_->SetConnected(true);
        db_ = conn_->FindDatabase(kDb);
        ASSERT_NE(db_, nullptr);
        target_ = std::make_unique<kvimport::Target>(addr_, kDb);
        target_->OpenTable("t");
        wizard_.SetDataSet(&target_->ds);
        wizard_.AnimatedStatus = false;
        // The table window's data formats.
        wizard_.DataFormats.DateSeparator = QLatin1Char('/');
        wizard_.DataFormats.LeadingZerosInDate = false;
        // Nine formats are offered; their order is the order of the type buttons, with Paradox
        // first and Access last.
        wizard_.Formats = {TTableTypeImport::teParadox, TTableTypeImport::teDBase, TTableTypeImport::teText,
                           TTableTypeImport::teHTML,    TTableTypeImport::teXLS,   TTableTypeImport::teWKS,
                           TTableTypeImport::teQuattro, TTableTypeImport::teXML,   TTableTypeImport::teAccess};
        // The profile the wizard saves to and loads from; the profile test finds it under the name
        // p1.
        profile_ = db_->ImportProfiles().Add(db_);
        wizard_.Profile = profile_;
    }
    std::string File(const std::string& name, const std::string& bytes) {
        kvtest::WriteAll(dir_.File(name), bytes);
        return dir_.File(name);
    }
    std::string Sql(const std::string& sql) { return kvtest::ClientSql(addr_, sql, kDb); }
    // A wizard window filled by the component, not shown.
    std::unique_ptr<TfrmZqIWizard> Form() {
        // A window that stays hidden; tests move it between steps by calls.
        auto f = std::make_unique<TfrmZqIWizard>();
        wizard_.FillWizard(*f);
        return f;
    }
    // Collects the steps reached by Next up to the last one. A Next that leaves the step unchanged
    // ends the walk, so a refused step shows as a short list instead of an endless loop.
    std::vector<int> Visit(TfrmZqIWizard& f) {
        std::vector<int> steps{f.CurrentStep()};
        while (f.CurrentStep() < f.LastStep()) {
            const int before = f.CurrentStep();
            f.NextClick();
            if (f.CurrentStep() == before) break;
            steps.push_back(f.CurrentStep());
        }
        return steps;
    }
    // The same walk backwards, by Back, down to step 1.
    std::vector<int> VisitBack(TfrmZqIWizard& f) {
        std::vector<int> steps{f.CurrentStep()};
        while (f.CurrentStep() > 1) {
            const int before = f.CurrentStep();
            f.BackClick();
            if (f.CurrentStep() == before) break;
            steps.push_back(f.CurrentStep());
        }
        return steps;
    }
    // Reads the values of the key named p1 from the registry store under the temporary XDG home,
    // one "name|type|data" line each, in the order they were written.
    std::string Registry() {
        std::string out;
        kvtest::Run("sqlite3 -separator '|' '" + xdg_.ConfigHome() +
                        "/registry/HKEY_CURRENT_USER.db' \"select v.name, v.type, v.data from vals v join keys k on"
                        " k.id = v.key_id where k.name = 'p1' order by v.seq\"",
                    &out);
        return out;
    }

    // Gives each test its own config home, and so its own registry store.
    kvtest::TempXdg xdg_;
    kvtest::TempDir dir_;
    kvtest::ServerAddress addr_;
    TAdmServers servers_;
    TAdmServer* conn_ = nullptr;
    TAdmDatabase* db_ = nullptr;
    std::unique_ptr<kvimport::Target> target_;
    TZqIWizardDlg wizard_;
    TAdmImportProfile* profile_ = nullptr;
};

TEST_F(ImportWizard, StepsVisitedPerTypeForwardAndBack) {
    const std::string txt = File("a.txt", "1\tone\t2\r\n");
    const std::string html = File("a.html", "<table><tr><td>1</td><td>one</td></tr></table>");
    const std::string xml = File("a.xml", "<DATA><RECORD><ID>1</ID></RECORD></DATA>");
    ASSERT_TRUE(kvparadox::WriteTable(dir_.File("px"), 3));
    const std::string paradox = dir_.File("px.db");
    struct Case {
        TTableTypeImport type;
        std::string file;
        bool fixed, fresh;
        std::vector<int> forward, back;
    };
    // Delimited text into t skips steps 5 and 6, and fixed width adds 5. A new table goes from 4
    // to 6 and then straight to 10, skipping 7 to 9. HTML and XML skip 3, and Paradox skips 3 to
    // 5.
    const Case cases[] = {
        {TTableTypeImport::teText, txt, false, false, {1, 2, 3, 4, 7, 8, 9, 10}, {10, 9, 8, 7, 4, 3, 2, 1}},
        {TTableTypeImport::teText, txt, true, false, {1, 2, 3, 4, 5, 7, 8, 9, 10}, {10, 9, 8, 7, 5, 4, 3, 2, 1}},
        {TTableTypeImport::teText, txt, false, true, {1, 2, 3, 4, 6, 10}, {10, 6, 4, 3, 2, 1}},
        {TTableTypeImport::teText, txt, true, true, {1, 2, 3, 4, 5, 6, 10}, {10, 6, 5, 4, 3, 2, 1}},
        {TTableTypeImport::teHTML, html, false, false, {1, 2, 4, 7, 8, 9, 10}, {10, 9, 8, 7, 4, 2, 1}},
        {TTableTypeImport::teXML, xml, false, true, {1, 2, 4, 6, 10}, {10, 6, 4, 2, 1}},
        {TTableTypeImport::teParadox, paradox, false, false, {1, 2, 7, 8, 9, 10}, {10, 9, 8, 7, 2, 1}},
        {TTableTypeImport::teParadox, paradox, false, true, {1, 2, 6, 10}, {10, 6, 2, 1}},
    };
    for (const Case& c : cases) {
        // Without an open table, the wizard takes the new-table route and asks for a structure in
        // step 6.
        if (c.fresh) target_->DatabaseOnly();
        else target_->OpenTable("t");
        wizard_.TableType = c.type;
        wizard_.Fixed = c.fixed;
        wizard_.SourceFileName = QString::fromStdString(c.file);
        wizard_.TargetTableName = QStringLiteral("fresh_table");
        auto f = Form();
        // A column break for the fixed-width step 5, set on the window before the walk.
        if (c.fixed) f->State.Breaks = {1};
        EXPECT_EQ(Visit(*f), c.forward) << int(c.type) << c.fixed << c.fresh;
        EXPECT_EQ(VisitBack(*f), c.back) << int(c.type) << c.fixed << c.fresh;
    }
    target_->OpenTable("t");
    wizard_.TableType = TTableTypeImport::teText;
    wizard_.Fixed = false;
    auto f = Form();
    f->MoveToStep(4);
    // The step label carries two trailing blanks.
    EXPECT_EQ(f->lblStep->text(), QStringLiteral("Step 4 of 10  "));

    // Alt+digit on a Paradox import into the existing table.
    wizard_.TableType = TTableTypeImport::teParadox;
    wizard_.SourceFileName = QString::fromStdString(paradox);
    f = Form();
    // The window must be shown for key clicks to reach its shortcuts.
    f->show();
    QTest::keyClick(f.get(), Qt::Key_9, Qt::AltModifier);
    EXPECT_EQ(f->CurrentStep(), 9);
    QTest::keyClick(f.get(), Qt::Key_1, Qt::AltModifier);
    // Paradox into t never visits step 5; after Alt+1 and Alt+5 the wizard stands on 7, the step
    // this type visits after 2.
    QTest::keyClick(f.get(), Qt::Key_5, Qt::AltModifier);
    EXPECT_EQ(f->CurrentStep(), 7);
    f->hide();
}

TEST_F(ImportWizard, StepChecksAndClosing) {
    // Cancel is the answer to any question here, which keeps the window open when closing asks
    // later.
    Boxes boxes(TsDialogs::mrCancel);
    wizard_.TableType = TTableTypeImport::teText;
    wizard_.SourceFileName.clear();
    auto f = Form();
    f->NextClick();
    // The first Next moved to step 2. This one, with no file name, is refused, and so are the next
    // two.
    f->NextClick();  // leaving step 2 without a file
    f->edtFileName->setText(QString::fromStdString(dir_.File("missing.txt")));
    f->NextClick();
    f->edtFileName->setText(QString::fromStdString(File("empty.txt", "")));
    f->NextClick();
    EXPECT_EQ(f->CurrentStep(), 2);
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{
                               "The 'Import from file' you entered was empty.",
                               "Import file '" + dir_.File("missing.txt") + "' does not exist.",
                               "Import file '" + dir_.File("empty.txt") + "' does not contain valid data structure."}));

    // A new table named like an existing one in other letter case is refused.
    target_->DatabaseOnly();
    wizard_.SourceFileName = QString::fromStdString(File("b.txt", "1\tone\r\n"));
    // The trailing blank is dropped, and the name matches Existing despite its letter case, so the
    // wizard stays on step 6.
    wizard_.TargetTableName = QStringLiteral("EXISTING ");
    f = Form();
    f->MoveToStep(6);
    ASSERT_EQ(f->CurrentStep(), 6);
    boxes.texts.clear();
    f->NextClick();
    EXPECT_EQ(f->CurrentStep(), 6);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Table name 'EXISTING' is either invalid or already exists."});

    // Esc on the last step does nothing; the title bar asks; "Execute" does not.
    target_->OpenTable("t");
    f = Form();
    f->show();
    f->MoveToStep(10);
    ASSERT_EQ(f->CurrentStep(), 10);
    // On the last step the cancel button reads Execute and runs the import.
    EXPECT_EQ(f->btnCancel->text(), QStringLiteral("Execute"));
    boxes.texts.clear();
    QTest::keyClick(f.get(), Qt::Key_Escape);
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(boxes.texts.empty());
    // close asks the abort question, as the title bar does, and the Cancel answer keeps the window
    // open.
    EXPECT_FALSE(f->close());  // answered Cancel
    EXPECT_EQ(boxes.texts, std::vector<std::string>{TfrmZqIWizard::kAbortQuestion.toStdString()});
    EXPECT_TRUE(f->isVisible());
    boxes.texts.clear();
    // Execute closes the window without a question, and the wizard is not counted as abandoned.
    f->btnCancel->click();
    EXPECT_FALSE(f->isVisible());
    EXPECT_FALSE(f->Abandoned());
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(ImportWizard, TypesRowsAndModes) {
    // teWord is not in Formats, so the first offered button, Paradox, is selected.
    wizard_.TableType = TTableTypeImport::teWord;  // not offered: the first is chosen
    auto f = Form();
    const auto buttons = f->TypeButtons->buttons();
    ASSERT_EQ(buttons.size(), 9);
    EXPECT_EQ(buttons.front()->text(), QStringLiteral("Paradox file (*.db)"));
    EXPECT_EQ(buttons.back()->text(), QStringLiteral("MS Access database (*.mdb)"));
    EXPECT_EQ(f->SelectedType(), TTableTypeImport::teParadox);
    wizard_.Formats.erase(TTableTypeImport::teParadox);
    f = Form();
    EXPECT_EQ(f->TypeButtons->buttons().front()->text(), QStringLiteral("DBase file (*.dbf)"));

    wizard_.TableType = TTableTypeImport::teText;
    wizard_.SourceFileName = QString::fromStdString(File("c.txt", "1\tone\t2\r\n"));
    f = Form();
    // A first row that is not a number and an empty last row read back as 1 and 2147483647.
    f->edtFirstRow->setText(QStringLiteral("abc"));
    f->edtLastRow->clear();
    f->MoveToStep(10);
    ASSERT_EQ(f->CurrentStep(), 10);
    // Modes 1 to 3 stay disabled until a key field is marked. Marking ID and refreshing the view
    // enables them, and ReadWizard then reports ID as the key.
    for (int m : {1, 2, 3}) EXPECT_FALSE(f->ModeButtons->button(m)->isEnabled());
    f->Mapping->SetKey(1, true);
    f->UpdateStepView();
    for (int m : {1, 2, 3}) EXPECT_TRUE(f->ModeButtons->button(m)->isEnabled());
    wizard_.ReadWizard(*f);
    EXPECT_EQ(wizard_.RowFirst, 1);
    EXPECT_EQ(wizard_.RowLast, 2147483647);
    EXPECT_EQ(wizard_.DatasetKeys, QStringLiteral("ID"));
}

TEST_F(ImportWizard, ProfileSavedLoadedAndRunUnseen) {
    Boxes boxes;
    const std::string csv = File("p.csv", "1;one;5\r\n2;two;6\r\n");
    wizard_.TableType = TTableTypeImport::teText;
    wizard_.SourceFileName = QString::fromStdString(csv);
    wizard_.SetFieldDelimiter(TZqIFieldDelimiter::fdSemicolon);
    wizard_.SetTextQualifier(TZqITextQualifier::tqNone);
    wizard_.SetRecordSeparator(TZqIRecordSeparator::rsCRLF);
    // Runs inside Execute(true) on the shown window; the import starts when btnCancel, reading
    // Execute, is clicked.
    wizard_.OnWizardShown = [&](TfrmZqIWizard* f) {
        f->MoveToStep(10);
        f->Mapping->SetKey(1, true);
        f->UpdateStepView();
        // Mode 2 is chosen before the save, so the profile stores Mode 2, which loads as
        // Append/Update.
        f->ModeButtons->button(2)->setChecked(true);
        boxes.input = QStringLiteral("p1");
        f->btnSave->click();
        EXPECT_EQ(f->lblHeader->text(), QStringLiteral("[Import Wizard] p1"));
        // The run itself uses mode 0, while the profile keeps 2.
        f->ModeButtons->button(0)->setChecked(true);
        kvtest::SaveScreenshot(f, "import-wizard-step10.png");
        f->MoveToStep(3);
        kvtest::SaveScreenshot(f, "import-wizard-step3.png");
        f->MoveToStep(10);
        f->btnCancel->click();  // Execute
    };
    EXPECT_EQ(wizard_.Execute(true), 1);
    EXPECT_EQ(Sql("select count(*) from t"), "2\n");
    EXPECT_EQ(profile_->Name, QStringLiteral("p1"));
    const std::string reg = Registry();
    // These lines must appear in this order among the stored values, with other values allowed
    // between them.
    const char* const expected[] = {"DatasetKeys|1|ID", "Mode|4|2", "TableType|1|Text", "Count|4|3", "Map0|1|ID=Field1",
                                    "Map1|1|NAME=Field2", "Map2|1|QTY=Field3", "FieldDelimiter|1|3B",
                                    "TextQualifier|1|00", "RecordSeparator|1|0D0A", "RowLast|4|2147483647",
                                    "DateSeparator|1|2F", "TimeSeparator|1|3A", "ThousandSeparator|1|2C",
                                    "DecimalSeparator|1|2E", "CurrencyString|1|$"};
    std::size_t at = 0;
    for (const char* line : expected) {
        const std::size_t found = reg.find(std::string(line) + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << reg;
        // The next search starts at the line just found, so a line stored out of order is not
        // found.
        at = found;
    }

    // Loading: the edge cases.
    TZqIWizardDlg loaded;
    loaded.SetDataSet(&target_->ds);
    ASSERT_TRUE(LoadImportSpecification(loaded, *profile_));
    EXPECT_EQ(loaded.FieldDelimiter(), TZqIFieldDelimiter::fdSemicolon);
    EXPECT_EQ(loaded.TextQualifier(), TZqITextQualifier::tqNone);
    EXPECT_EQ(loaded.TargetTableName, QStringLiteral("t"));
    EXPECT_EQ(loaded.Mode, TImportMode::imAppendUpdate);
    {
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(QLatin1Char('\\') + profile_->RegistryKey(), false));
        // Writes an empty separator, a Map3 beyond the stored Count of 3, and an unknown type
        // name.
        r.WriteString(QStringLiteral("RecordSeparator"), QString());
        r.WriteString(QStringLiteral("Map3"), QStringLiteral("X=Field9"));
        r.WriteString(QStringLiteral("TableType"), QStringLiteral("Nothing"));
    }
    // Set before loading, to see whether the unknown name replaces it.
    loaded.TableType = TTableTypeImport::teHTML;
    ASSERT_TRUE(LoadImportSpecification(loaded, *profile_));
    // An empty separator loads as a custom one with empty text, and Map3 is not read.
    EXPECT_EQ(loaded.RecordSeparator(), TZqIRecordSeparator::rsCustom);
    EXPECT_EQ(loaded.RecordSeparatorCustom(), std::string());
    EXPECT_EQ(loaded.Mappings.size(), 3);
    EXPECT_EQ(loaded.TableType, TTableTypeImport::teHTML);  // an unknown name keeps the type
    {
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(QLatin1Char('\\') + profile_->RegistryKey(), false));
        // Restored, so the unseen runs below load a working profile.
        r.WriteString(QStringLiteral("RecordSeparator"), QStringLiteral("0D0A"));
        r.WriteString(QStringLiteral("TableType"), QStringLiteral("Text"));
    }

    // The unseen run of the profile: Append/Update over the same rows.
    Sql("delete from t where ID = 2");
    TZqIWizardDlg run;
    run.SetDataSet(&target_->ds);
    run.AnimatedStatus = false;
    run.Profile = profile_;
    QString caption, header;
    // The caption and header are read while the window still exists.
    run.OnClose = [&](TZqIWizardDlg* w, int&) {
        caption = w->Form()->windowTitle();
        header = w->Form()->lblHeader->text();
    };
    EXPECT_EQ(run.Execute(false), 1);
    EXPECT_EQ(caption, QStringLiteral("[Import Wizard]"));
    EXPECT_EQ(header, QStringLiteral("[Import Wizard] p1"));
    EXPECT_EQ(Sql("select count(*) from t"), "2\n");

    // OnClose turning the result into 2 imports nothing.
    Sql("delete from t");
    // Setting the action to 2 in OnClose makes Execute return 2, with nothing imported.
    run.OnClose = [](TZqIWizardDlg*, int& action) { action = 2; };
    EXPECT_EQ(run.Execute(false), 2);
    EXPECT_EQ(Sql("select count(*) from t"), "0\n");

    // The key gone: 3 and the message.
    kvtest::Run("sqlite3 '" + xdg_.ConfigHome() + "/registry/HKEY_CURRENT_USER.db' \"delete from vals where key_id in"
                " (select id from keys where name = 'p1'); delete from keys where name = 'p1'\"");
    boxes.texts.clear();
    run.OnClose = nullptr;
    EXPECT_EQ(run.Execute(false), 3);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Load Profile Error"});

    // A name holding "\" is refused.
    TAdmImportProfile* other = db_->ImportProfiles().Add(db_);
    // A backslash separates the parts of registry key paths, as the keys opened above with a
    // leading '\' show, and a profile name holding one is refused.
    boxes.input = QStringLiteral("a\\b");
    boxes.texts.clear();
    EXPECT_FALSE(SaveImportSpecification(run, *other));
    EXPECT_EQ(boxes.texts.back(), "The Profile name a\\b is either invalid or already exist");
}

// The labels of the formats step show their accelerator letters and take the keyboard to
// their fields; every label and button of the formats and mode steps shows its caption
// whole at the dialog's size.
TEST_F(ImportWizard, CaptionsWholeAndMnemonicsWork) {
    Boxes boxes;
    wizard_.TableType = TTableTypeImport::teText;
    wizard_.SourceFileName = QString::fromStdString(File("labels.csv", "1;a\r\n2;b\r\n"));
    std::vector<std::string> cut;
    // Processes events first so the layout is done, then lists each visible label or button that
    // is narrower than its size hint or reaches outside the dialog.
    const auto whole = [&](TfrmZqIWizard* f, QWidget* page) {
        QApplication::processEvents();
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (!w->isVisible() || !(qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w))) continue;
            const QRect inDialog(w->mapTo(f, QPoint(0, 0)), w->size());
            const QString text = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text() : qobject_cast<QAbstractButton*>(w)->text();
            if (w->width() < w->sizeHint().width() || !f->rect().contains(inDialog)) cut.push_back(text.toStdString());
        }
    };
    // An ASSERT inside a lambda returns only from the lambda, so these flags show that the checks
    // after it were reached.
    bool visited4 = false, visited10 = false;
    wizard_.OnWizardShown = [&](TfrmZqIWizard* f) {
        // Makes the window active, so clicks and Alt shortcuts reach it.
        QApplication::setActiveWindow(f);
        while (f->CurrentStep() < 4) QTest::mouseClick(f->btnNext, Qt::LeftButton);
        ASSERT_EQ(f->CurrentStep(), 4);
        visited4 = true;
        // A label with an accelerator letter needs a buddy to hand the focus to.
        for (QLabel* l : f->gbFormats->findChildren<QLabel*>())
            if (l->text().contains(QLatin1Char('&'))) EXPECT_NE(l->buddy(), nullptr) << l->text().toStdString();
        // Panels counts from 0, so Panels[3] is step 4 and Panels[9] is step 10.
        whole(f, f->Panels[3]);
        kvtest::SaveScreenshot(f, "import-wizard-step4.png");
        struct Key {
            Qt::Key key;
            QWidget* field;
        };
        for (const Key& k : {Key{Qt::Key_O, f->cbDateOrder}, Key{Qt::Key_T, f->edtThousand}, Key{Qt::Key_C, f->edtCurrency},
                             Key{Qt::Key_L, f->edtDateDelimiter}}) {
            QTest::keyClick(f, k.key, Qt::AltModifier);
            EXPECT_EQ(QApplication::focusWidget(), k.field) << k.key;
        }
        QTest::mouseClick(f->btnLast, Qt::LeftButton);
        ASSERT_EQ(f->CurrentStep(), 10);
        visited10 = true;
        whole(f, f->Panels[9]);
        kvtest::SaveScreenshot(f, "import-wizard-step10.png");
        QTest::mouseClick(f->btnCancel, Qt::LeftButton);
    };
    wizard_.Execute(true);
    EXPECT_TRUE(visited4);
    EXPECT_TRUE(visited10);
    // The message after << is built only when the check fails, so cut.front() is never read on an
    // empty list.
    EXPECT_TRUE(cut.empty()) << cut.front();
}

TEST_F(ImportWizard, CsvIntoANewTableThenAppendFromItsProfile) {
    Boxes boxes;
    target_->DatabaseOnly();
    const std::string csv = File("people.csv", "name,age\r\nann,31\r\nbob,42\r\n");
    wizard_.TableType = TTableTypeImport::teText;
    wizard_.SourceFileName = QString::fromStdString(csv);
    wizard_.OnWizardShown = [&](TfrmZqIWizard* f) {
        f->NextClick();  // 2
        f->NextClick();  // 3
        // Button 2 is the comma, the delimiter of the people file.
        f->DelimiterButtons->button(2)->click();
        f->cbQualifier->setCurrentIndex(1);
        f->NextClick();  // 4
        // Skips the header line "name,age"; after this, Next goes from 4 to 6, the new-table
        // route.
        f->edtFirstRow->setText(QStringLiteral("2"));
        f->NextClick();  // 6
        ASSERT_EQ(f->CurrentStep(), 6);
        // The new table's name is proposed from the file's name.
        EXPECT_EQ(f->Structure->cbNewTable->currentText(), QStringLiteral("people"));
        // Sets the type of the age column in the structure grid, which the SHOW CREATE TABLE check
        // below finds as int.
        f->Structure->grdStructure->item(1, 1)->setText(QStringLiteral("int"));
        f->NextClick();  // 10
        ASSERT_EQ(f->CurrentStep(), 10);
        boxes.input = QStringLiteral("people");
        f->btnSave->click();
        f->btnCancel->click();
    };
    ASSERT_EQ(wizard_.Execute(true), 1) << (boxes.texts.empty() ? "" : boxes.texts.back());
    EXPECT_EQ(Sql("select name, age from people order by name"), "ann\t31\nbob\t42\n");
    EXPECT_NE(Sql("show create table people").find("`age` int"), std::string::npos);

    // The profile against the table, which now exists, in Append.
    target_->OpenTable("people");
    TZqIWizardDlg again;
    again.SetDataSet(&target_->ds);
    again.AnimatedStatus = false;
    again.Profile = profile_;
    EXPECT_EQ(again.Execute(false), 1);
    EXPECT_EQ(Sql("select count(*) from people"), "4\n");
}

// HTML and XML into the existing table through every step: the file preview shows the
// file's own columns, which map onto the table's fields and import as they stand.
TEST_F(ImportWizard, HtmlAndXmlIntoAnExistingTable) {
    Boxes boxes;
    struct Case {
        TTableTypeImport type;
        std::string file;
    };
    const Case cases[] = {
        {TTableTypeImport::teHTML,
         File("rows.html", "<table><tr><td>1</td><td>one</td><td>5</td></tr><tr><td>2</td><td>two</td><td>6</td></tr>"
                           "</table>")},
        {TTableTypeImport::teXML, File("rows.xml", "<DATA><RECORD><ID>1</ID><NAME>one</NAME><QTY>5</QTY></RECORD>"
                                                   "<RECORD><ID>2</ID><NAME>two</NAME><QTY>6</QTY></RECORD></DATA>")},
    };
    for (const Case& c : cases) {
        Sql("delete from t");
        target_->OpenTable("t");
        wizard_.TableType = c.type;
        wizard_.SourceFileName = QString::fromStdString(c.file);
        wizard_.Mappings.clear();  // the last case's, which would hold as a profile's
        std::vector<QStringList> shown;
        wizard_.OnWizardShown = [&](TfrmZqIWizard* f) {
            while (f->CurrentStep() < 7) f->NextClick();
            ASSERT_EQ(f->CurrentStep(), 7);
            // Each preview row is copied as shown: first the file's names, then the fields they
            // map to, then one row per record.
            const TImportGrid* g = f->FilePreview->grdFilePreview;
            for (int r = 0; r < g->rowCount(); ++r) {
                QStringList row;
                for (int k = 0; k < g->columnCount(); ++k) row << g->Cell(r, k);
                shown.push_back(row);
            }
            while (f->CurrentStep() < 10) f->NextClick();
            ASSERT_EQ(f->CurrentStep(), 10);
            f->btnCancel->click();  // "Execute"
        };
        ASSERT_EQ(wizard_.Execute(true), 1) << int(c.type) << (boxes.texts.empty() ? "" : boxes.texts.back());
        // Its names, the fields they map to, then the rows.
        ASSERT_EQ(shown.size(), 4u) << int(c.type);
        // Rows 2 and 3 are the records; the first column is left out and the rest hold the file's
        // values in order.
        EXPECT_EQ(shown[2].mid(1), (QStringList{"1", "one", "5"})) << int(c.type);
        EXPECT_EQ(shown[3].mid(1), (QStringList{"2", "two", "6"})) << int(c.type);
        EXPECT_EQ(Sql("select ID, NAME, QTY from t order by ID"), "1\tone\t5\n2\ttwo\t6\n") << int(c.type);
    }
}

// A mapping made on the file preview's headers survives going back to change the first
// row: the columns keep their fields, the column left unmapped stays so, and no column
// comes to feed two fields.
TEST_F(ImportWizard, UserMappingSurvivesBackAndNext) {
    Boxes boxes;
    Sql("create table contacts (id int, name varchar(20), email varchar(40), city varchar(20), notes varchar(40))");
    target_->OpenTable("contacts");
    wizard_.TableType = TTableTypeImport::teText;
    wizard_.SourceFileName =
        QString::fromStdString(File("contacts.csv", "id,name,city,note\r\n1,Ann,Oslo,first\r\n2,Bob,Rome,second\r\n"));
    std::vector<QString> atStep9;
    wizard_.OnWizardShown = [&](TfrmZqIWizard* f) {
        QApplication::setActiveWindow(f);
        const auto click = [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); };
        // A click on the header of a source column, then on a field of its menu.
        const auto mapColumn = [&](int column, const QString& field) {
            TImportGrid* g = f->FilePreview->grdFilePreview;
            // A click on row 0 of the file preview, the column's header, opens FieldMenu.
            QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(0, column)).center());
            QMenu* menu = f->FilePreview->FieldMenu;
            // The menu opens after the click is processed, so the test waits for it.
            EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
            // Item 0, the column itself, takes its mapping away.
            QAction* chosen = field.isEmpty() ? menu->actions().value(0) : nullptr;
            for (QAction* a : menu->actions())
                if (!chosen && !a->isSeparator() && a->text() == field) chosen = a;
            ASSERT_NE(chosen, nullptr) << field.toStdString();
            // Clicks the action where the menu shows it, as a user would.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
            EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }));
        };
        click(f->btnNext);  // 2
        click(f->btnNext);  // 3
        // On its round mark: a wide radio button takes clicks on its mark and text only.
        QAbstractButton* comma = f->DelimiterButtons->button(2);
        QTest::mouseClick(comma, Qt::LeftButton, {}, QPoint(6, comma->height() / 2));
        ASSERT_TRUE(comma->isChecked());
        click(f->btnNext);  // 4
        // Delimited text into an existing table goes from step 4 straight to 7.
        click(f->btnNext);  // 7
        ASSERT_EQ(f->CurrentStep(), 7);
        // Fields take the file's columns by position, so notes, the fifth field, gets none of the
        // four.
        EXPECT_EQ(f->State.Mappings, (QStringList{"id=Field1", "name=Field2", "email=Field3", "city=Field4", "notes="}));
        // Mapping city to column 3 takes Field3 from email, which is left unmapped, so no column
        // feeds two fields. notes then takes column 4, and column 1 loses id.
        mapColumn(3, QStringLiteral("city"));
        mapColumn(4, QStringLiteral("notes"));
        mapColumn(1, QString());
        const QStringList mapped{"id=", "name=Field2", "email=", "city=Field3", "notes=Field4"};
        EXPECT_EQ(f->State.Mappings, mapped);
        click(f->btnBack);
        ASSERT_EQ(f->CurrentStep(), 4);
        QTest::mouseClick(f->edtFirstRow, Qt::LeftButton);
        // Selects the field's text, so the typed 2 replaces it.
        QTest::keyClick(f->edtFirstRow, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(f->edtFirstRow, QStringLiteral("2"));
        // Goes from step 4 to 7, then 8, then 9.
        for (int i = 0; i < 3; ++i) click(f->btnNext);
        ASSERT_EQ(f->CurrentStep(), 9);
        EXPECT_EQ(f->State.Mappings, mapped);
        kvtest::SaveScreenshot(f, "import-wizard-step9-mapping-kept.png");
        const TImportGrid* preview = f->DataPreview->grdDataPreview;
        // Column 0 of the data preview is unmapped and shows an empty header; the others show the
        // fields mapped to columns 2 to 4.
        for (int c = 0; c < preview->columnCount(); ++c) atStep9.push_back(preview->Cell(0, c));
        click(f->btnNext);  // 10
        ASSERT_EQ(f->CurrentStep(), 10);
        click(f->btnCancel);  // "Execute"
    };
    ASSERT_EQ(wizard_.Execute(true), 1) << (boxes.texts.empty() ? "" : boxes.texts.back());
    EXPECT_EQ(atStep9, (std::vector<QString>{"", "name", "city", "notes"}));
    // id and email have no source, so both stay NULL.
    EXPECT_EQ(Sql("select ifnull(id, 'NULL'), name, ifnull(email, 'NULL'), city, notes from contacts order by name"),
              "NULL\tAnn\tNULL\tOslo\tfirst\nNULL\tBob\tNULL\tRome\tsecond\n");
}

// Damaged Access databases in the wizard, whose reading crashes libmdb: one with a
// damaged catalog lists no tables and is named on leaving the file step; one with a
// damaged table is named once that table is read. The wizard stays open.
TEST_F(ImportWizard, DamagedAccessFilesAreNamedAndTheWizardStays) {
    Boxes boxes;
    // The damaged copies are made in memory from this sample and written to the temporary
    // directory.
    const std::string sample = kvtest::ReadAll(kvtest::SourceDir() + "/tests/fixtures/import/jet4_sample.mdb");
    std::string catalog = sample, table = sample;
    catalog[2 * 4096 + 55] = char(0xFF);  // the row of the catalog's usage map
    catalog.resize(12 * 4096);
    for (size_t i = 0x3033; i < 0x3038; ++i) table[i] = char(0xFF);  // the definition of People
    const std::string badCatalog = File("catalog.mdb", catalog), badTable = File("table.mdb", table);
    wizard_.TableType = TTableTypeImport::teAccess;
    bool reached = false;
    wizard_.OnWizardShown = [&](TfrmZqIWizard* f) {
        QApplication::setActiveWindow(f);
        QTest::mouseClick(f->btnNext, Qt::LeftButton);
        ASSERT_EQ(f->CurrentStep(), 2);
        // Replaces the file name by select-all and typing, as a user would; the table list follows
        // the typed name.
        const auto typeFile = [&](const std::string& name) {
            QTest::mouseClick(f->edtFileName, Qt::LeftButton);
            QTest::keyClick(f->edtFileName, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(f->edtFileName, QString::fromStdString(name));
        };
        typeFile(badCatalog);
        // The damaged catalog yields an empty table list, and leaving the step is refused with the
        // message.
        EXPECT_EQ(f->lstTables->count(), 0);
        QTest::mouseClick(f->btnNext, Qt::LeftButton);
        EXPECT_EQ(f->CurrentStep(), 2);
        ASSERT_FALSE(boxes.texts.empty());
        EXPECT_EQ(boxes.texts.back(), "Cannot open Access database '" + badCatalog + "': the file is damaged");

        typeFile(badTable);
        // The damaged table is read only on leaving the step, so the list still holds all three
        // tables.
        ASSERT_EQ(f->lstTables->count(), 3);
        QListWidgetItem* people = f->lstTables->item(0);
        QTest::mouseClick(f->lstTables->viewport(), Qt::LeftButton, {}, f->lstTables->visualItemRect(people).center());
        // Space checks the selected item, marking People for import.
        QTest::keyClick(f->lstTables, Qt::Key_Space);
        ASSERT_EQ(people->checkState(), Qt::Checked);
        const size_t before = boxes.texts.size();
        QTest::mouseClick(f->btnNext, Qt::LeftButton);
        ASSERT_GT(boxes.texts.size(), before);
        EXPECT_NE(boxes.texts.back().find("Access database '" + badTable + "': the file is damaged"), std::string::npos)
            << boxes.texts.back();
        reached = true;
        QTest::mouseClick(f->btnCancel, Qt::LeftButton);  // and OK to leaving
    };
    // Leaving the wizard makes Execute return 2.
    EXPECT_EQ(wizard_.Execute(true), 2);  // left
    EXPECT_TRUE(reached);
}

}  // namespace
