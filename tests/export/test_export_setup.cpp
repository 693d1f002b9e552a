// The export setup dialog, export profiles in the registry (read back with sqlite3), the
// monitor's services as the windows and the command line use them, and the table and
// query windows' export buttons end to end. Own server: the database is "shop".
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "export/ExportMonitor.h"
#include "export/ExportStrings.h"
#include "export/ExportToText.h"
#include "export/ExportUi.h"
#include "export/ExportWriters.h"
#include "export/gui/ExportProcessForm.h"
#include "export/gui/ExportSetupDialog.h"
#include "model/AdmDatabase.h"
#include "model/AdmLists.h"
#include "model/AdmServer.h"
#include "model/AdmTable.h"
#include "model/ProgramSettings.h"
#include "platform/Registry.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TableWindow.h"
#include "tests/support/TestServer.h"
#include "windows/QueryWindow.h"
#include "windows/SqlEditor.h"
#include "windows/TableExport.h"
#include "windows/TableView.h"

namespace {

using T = TTableTypeExport;

// Returns the file's bytes unchanged, or the text "<missing>" when it cannot be opened. A missing
// output then fails the comparison with a readable value, and can never match an expected empty
// file.
std::string ReadAll(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
}

// Runs body on the setup dialog once the monitor shows it modally (while the object lives).
class DialogDriver {
public:
    // The monitor's modal dialog runs its own event loop inside Execute. This timer still fires
    // there every 10 ms, so the body can drive the dialog while the test is blocked in the call
    // that opened it.
    explicit DialogDriver(std::function<void(TfrmExportDlg*)> body) : body_(std::move(body)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* d = qobject_cast<TfrmExportDlg*>(QApplication::activeModalWidget());
            // Any other modal widget, or none yet, leaves the timer running, so the body waits for
            // the setup dialog itself.
            if (!d) return;
            // Stopping before the body runs means the body runs at most once, even if it opens
            // further modal windows that spin the event loop again.
            timer_.stop();
            shown = true;
            body_(d);
        });
        timer_.start(10);
    }
    // Lets a test assert that the dialog really appeared, because a body that never ran would
    // otherwise pass silently.
    bool shown = false;

private:
    QTimer timer_;
    std::function<void(TfrmExportDlg*)> body_;
};

// Shares one server and its databases across every test in the suite. Each test gets fresh
// connection objects, a fresh temporary file folder and restored program settings.
class ExportSetup : public ::testing::Test {
protected:
    // Built once for the suite. items holds the two rows that every text and SQL expectation below
    // is written against. cyr stores cp1251 text for the original-encoding test. `order` uses
    // reserved and spaced identifiers plus a double quote in a value. shop_copy.`order` has the
    // same shape, so an exported script can be replayed into it.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<kvtest::TempDir>();
        extra_ = std::make_unique<kvtest::ExtraServer>(dir_->File("srv"));
        addr_ = extra_->Address();
        kvtest::ClientSql(addr_,
                          "create database shop; use shop;"
                          " create table items (id int primary key, name varchar(20), price decimal(5,1));"
                          " insert into items values (1,'abc',2.5),(2,'x',0.5);"
                          " create table cyr (w varchar(10)) character set cp1251;"
                          " insert into cyr values (_utf8mb4'Привет');"
                          " create table `order` (`select` int, `my col` varchar(5));"
                          " insert into `order` values (1, 'a\"b');"
                          " create database shop_copy; create table shop_copy.`order` like shop.`order`;");
    }
    static void TearDownTestSuite() {
        extra_.reset();
        dir_.reset();
    }
    // ProgramSettings is copied here and assigned back in TearDown, so settings changed by one
    // test do not leak into the next.
    void SetUp() override {
        saved_ = ProgramSettings;
        PPriority = 4;
        InterfaceOptions = 0;
        conn_ = servers_.Add();
        // The connection name "local" becomes part of the registry key path checked in the Save
        // test.
        conn_->Name = "local";
        conn_->QuerySavePath = QString::fromStdString(files_.Path());
        kvtest::Configure(*conn_->Server(), addr_);
        conn_->SetConnected(true);
        // ASSERT in SetUp stops the test before any body runs against a null database.
        db_ = conn_->FindDatabase("shop");
        ASSERT_NE(db_, nullptr);
        db_->Server()->SetDatabaseName(db_->Name);
        db_->SetConnected(true);
        // Every format offered, whether or not its writer is built yet.
        for (int i = 0; i < ExportFormatCount; ++i)
            if (!ExportWriterAvailable(T(i))) {
                // Each format gets a writer, so the dialog offers all of them. The dialog hides a
                // format without a writer (see FormatsFollowTheSetAndTheRegisteredWriters), and
                // DialogTexts counts on all 19 being present.
                RegisterExportWriter(T(i), [] { return std::make_unique<TZqExportToText>(); });
                stubs_.push_back(T(i));
            }
        InstallExportGui();
    }
    void TearDown() override {
        // An empty factory removes the registration again, so the next test starts from the
        // writers actually built.
        for (T t : stubs_) RegisterExportWriter(t, {});
        // Undoes InstallExportGui, the table export factory and any hook a test removed or
        // replaced, so no GUI wiring survives into the next test.
        ExportUi() = TExportUi();
        TZqExportMonitor::SetupDialog = nullptr;
        SetTableExportFactory(nullptr);
        ProgramSettings = saved_;
    }

    QString File(const std::string& name) const { return QString::fromStdString(files_.File(name)); }
    // The default source "items" matches the seeded table. An empty source table gives a profile
    // that cannot be saved, which the query window path relies on.
    TAdmExportProfile* NewProfile(const QString& sourceTable = QStringLiteral("items")) {
        TAdmExportProfile* p = db_->ExportProfiles().Add(db_);
        p->SourceTableName = sourceTable;
        return p;
    }
    // A dialog as the monitor fills it, not shown.
    std::unique_ptr<TfrmExportDlg> Dialog(TAdmExportProfile* profile, const TExportSetupChoice& c = {},
                                          TExportFormatTypes formats = AllExportFormats) {
        auto d = std::make_unique<TfrmExportDlg>();
        // EXPECT rather than ASSERT, so the dialog is still returned and the caller's own checks
        // report what went wrong. Setup returns false when no format can be offered.
        EXPECT_TRUE(d->Setup(profile, c, formats));
        return d;
    }
    // "path|name|type|data" of every value under an "_export" key, in stored order.
    std::string ExportValues() {
        // The database reads the hive file directly rather than going through TRegistry, so the
        // test sees what was actually stored.
        const std::string sqlFile = files_.File("q.sql");
        QFile q(QString::fromStdString(sqlFile));
        q.open(QIODevice::WriteOnly);
        // The query is written to a file and redirected into sqlite3, which avoids shell quoting
        // of its backslashes. The recursive CTE joins key names with "\" from the children of key
        // 1 downwards. The filter then keeps only keys under an _export segment, and seq keeps
        // each key's values in the order they were written.
        q.write("with recursive p(id, path) as (select id, name from keys where parent = 1"
                " union all select k.id, p.path || '\\' || k.name from keys k join p on k.parent = p.id)"
                " select p.path, v.name, v.type, v.data from vals v join p on p.id = v.key_id"
                " where instr(p.path, '\\_export\\') > 0 order by p.path, v.seq;\n");
        q.close();
        std::string out;
        // sqlite3 prints columns separated by "|", which gives the "path|name|type|data" lines
        // compared in the Save test.
        kvtest::Run("sqlite3 '" + TRegistry::HiveFile(TRegRootKey::HKEY_CURRENT_USER).toStdString() + "' < '" +
                        sqlFile + "'",
                    &out);
        return out;
    }
    // Writes a profile's values by hand; flags of -1 are left out.
    void StoreProfile(const QString& name, const QString& tableType, const QString& separator, const QString& file,
                      int addTitle = 1) {
        TRegistry reg;
        // The second argument creates the key, so a profile can be stored before anything else has
        // made its parent keys.
        ASSERT_TRUE(reg.OpenKey(db_->ExportProfilesKey() + "\\" + name, true));
        reg.WriteString("SourceTableName", "items");
        reg.WriteString("TableType", tableType);
        // Leaving AddTitle out is how LoadSpecification's error for a missing typed value is
        // reached.
        if (addTitle >= 0) reg.WriteBool("AddTitle", addTitle != 0);
        reg.WriteBool("Fixed", false);
        reg.WriteBool("BlankIfZero", false);
        reg.WriteBool("OrigEncode", false);
        reg.WriteString("Separator", separator);
        // Stored as "0", which LoadSpecification reads back as csANSI_WINDOWS and which overrides
        // whatever character set the monitor held before.
        reg.WriteString("CharacterSet", "0");
        reg.WriteString("FileName", file);
        reg.WriteString("TableName", "");
    }

    // Static so that one server process serves the whole suite. TearDownTestSuite resets the
    // server before the directory that holds its files.
    static std::unique_ptr<kvtest::TempDir> dir_;
    static std::unique_ptr<kvtest::ExtraServer> extra_;
    static kvtest::ServerAddress addr_;
    kvtest::TempXdg xdg_;
    kvtest::TempDir files_;
    TProgramSettings saved_;
    TAdmServers servers_;
    TAdmServer* conn_ = nullptr;
    TAdmDatabase* db_ = nullptr;
    std::vector<T> stubs_;
    // Every message box request, recorded after answer_ ran, so a test also sees the Value that
    // answer_ filled in.
    std::vector<TMsgBoxRequest> boxes_;
    std::function<int(TMsgBoxRequest&)> answer_;
    // Declared after boxes_ and answer_, so both already exist when this responder starts
    // capturing this. Without an answer_, every box is answered mrOK.
    ScopedMsgBoxResponder responder_{[this](TMsgBoxRequest& r) {
        const int result = answer_ ? answer_(r) : TsDialogs::mrOK;
        boxes_.push_back(r);
        return result;
    }};
};

std::unique_ptr<kvtest::TempDir> ExportSetup::dir_;
std::unique_ptr<kvtest::ExtraServer> ExportSetup::extra_;
kvtest::ServerAddress ExportSetup::addr_;

TEST_F(ExportSetup, DialogTexts) {
    TAdmExportProfile* p = NewProfile();
    p->Name = "weekly";
    auto d = Dialog(p);
    EXPECT_EQ("Data Export Setup", d->windowTitle().toStdString());
    EXPECT_EQ("[Export Wizard] weekly", d->HeadCaption->text().toStdString());
    EXPECT_EQ("items", d->lblSourceTable->text().toStdString());
    std::vector<std::string> items;
    // Each item's tag equals its position here because every format is offered. FormatClicks
    // depends on this when it clicks Item(int(format)).
    for (int i = 0; i < d->rgTableType->Count(); ++i) {
        items.push_back(d->rgTableType->Item(i)->text().toStdString());
        EXPECT_EQ(i, d->rgTableType->Tag(i));
    }
    // The language table's texts, in format order.
    ASSERT_EQ(19u, items.size());
    for (int i = 0; i < 19; ++i) EXPECT_EQ(ExportLanguageText(29 + i), items[size_t(i)]);
    EXPECT_EQ("Paradox file (*.db)", items.front());
    EXPECT_EQ("LDAP DataInterchangeFormat (*.ldif)", items.back());
    std::vector<std::string> seps;
    for (int i = 0; i < d->rgSeparator->Count(); ++i) seps.push_back(d->rgSeparator->Item(i)->text().toStdString());
    EXPECT_EQ((std::vector<std::string>{"Tab", "Semicolon (;)", "Comma (,)", "Space", "Other symbol:"}), seps);
    EXPECT_EQ("ANSI (Windows)", d->cbCharacterSet->itemText(0).toStdString());
    EXPECT_EQ("ASCII (MS_DOS)", d->cbCharacterSet->itemText(1).toStdString());
    const std::vector<std::pair<QWidget*, std::string>> captions = {
        {d->cbAddTitle, "include a column titles"}, {d->cbFixed, "fixed length of the columns"},
        {d->cbBlankIfZero, "blank if zero"},        {d->cbOrigEncode, "Use original encode"},
        {d->cbSelectedRecord, "Selected records only"}, {d->btnOk, "OK"},
        {d->btnCancel, "Cancel"},                   {d->btnSave, "&Save"},
        {d->lblFileName, "Export to a file:"},      {d->lblTableName, "Table name:"},
        {d->Label2, "Source Table:"},               {d->lblCharacterSet, "File Origin:"}};
    for (const auto& [w, text] : captions) {
        const QString t = w->property("text").toString();
        EXPECT_EQ(text, t.toStdString()) << w->objectName().toStdString();
    }
    EXPECT_EQ("Table Type", d->rgTableType->title().toStdString());
    EXPECT_EQ("Field delimiter", d->rgSeparator->title().toStdString());
    EXPECT_TRUE(d->btnSave->isEnabled());
    // Hidden with a default choice. The Save test sets Selection and ticks the box, yet the stored
    // values never include it.
    EXPECT_TRUE(d->cbSelectedRecord->isHidden());

    // Without a source table nothing can be saved.
    EXPECT_FALSE(Dialog(NewProfile(QString()))->btnSave->isEnabled());

    // The path is only shown in the screenshot; nothing below checks it.
    d->edFileName->setText("/home/ann/.local/share/Kelvane/local/shop/items_Export.TXT");
    d->resize(640, 460);
    d->show();
    kvtest::SaveScreenshot(d.get(), "export-setup.png");
}

TEST_F(ExportSetup, FormatsFollowTheSetAndTheRegisteredWriters) {
    // With a subset, tags hold the format's enum value rather than the item's position: teSQL is
    // at position 1 but tagged with its own value.
    auto d = Dialog(NewProfile(), {}, FormatBit(T::teXLS) | FormatBit(T::teSQL) | FormatBit(T::teRTF));
    ASSERT_EQ(3, d->rgTableType->Count());
    EXPECT_EQ(int(T::teSQL), d->rgTableType->Tag(1));

    // A format without a writer is not offered; an empty set shows nothing at all.
    RegisterExportWriter(T::teRTF, {});
    // A null profile is accepted by Setup, which is enough to check which formats are offered.
    TfrmExportDlg noRtf;
    EXPECT_TRUE(noRtf.Setup(nullptr, {}, FormatBit(T::teXLS) | FormatBit(T::teRTF)));
    EXPECT_EQ(1, noRtf.rgTableType->Count());
    TfrmExportDlg none;
    // Setup fails when the set contains no format that has a writer.
    EXPECT_FALSE(none.Setup(nullptr, {}, FormatBit(T::teRTF)));
    // Recorded so that TearDown clears the registration made on the next line.
    stubs_.push_back(T::teRTF);  // removed again after the test
    RegisterExportWriter(T::teRTF, [] { return std::make_unique<TZqExportToText>(); });
}

TEST_F(ExportSetup, FormatClicks) {
    TExportSetupChoice c;
    c.FileName = "/tmp/o/t.TXT";
    c.TableType = T::teText;
    // The choice selects Text and "/tmp/o/t.TXT", so every case below starts from that file name.
    auto d = Dialog(NewProfile(), c);
    EXPECT_EQ(T::teText, d->SelectedFormat());
    struct Case {
        T format;
        const char* file;
        bool fileEnabled, separator, fixed, titles, tableName;
    };
    // The cases run in order and each one edits the same file name. Clipboard strips
    // "/tmp/o/t.XLS"-style extensions to "/tmp/o/t", and the following Access case appends ".MDB"
    // to that bare name.
    const Case cases[] = {
        {T::teXLS, "/tmp/o/t.XLS", true, false, false, true, false},
        {T::teText, "/tmp/o/t.TXT", true, true, true, true, false},
        {T::teClipboard, "/tmp/o/t", false, true, false, true, false},
        {T::teAccess, "/tmp/o/t.MDB", true, false, false, true, true},
        {T::teParadox, "/tmp/o/t.DB", true, false, false, false, false},
        {T::teDBase, "/tmp/o/t.DBF", true, false, false, false, false},
        {T::teSQL, "/tmp/o/t.SQL", true, false, false, true, false},
    };
    for (const Case& k : cases) {
        d->rgTableType->Item(int(k.format))->click();
        ASSERT_EQ(k.format, d->SelectedFormat());
        SCOPED_TRACE(int(k.format));
        // Clicking a format replaces the extension with that format's upper-case one, for example
        // t.TXT becomes t.XLS.
        EXPECT_EQ(k.file, d->edFileName->text().toStdString());
        EXPECT_EQ(k.fileEnabled, d->edFileName->isEnabled());
        EXPECT_EQ(k.fileEnabled, d->btnOpenDlg->isEnabled());
        EXPECT_EQ(k.separator, d->rgSeparator->isEnabled());
        EXPECT_EQ(k.fixed, d->cbFixed->isEnabled());
        EXPECT_EQ(k.titles, d->cbAddTitle->isEnabled());
        EXPECT_EQ(k.titles, d->cbCharacterSet->isEnabled());
        EXPECT_EQ(k.tableName, !d->edAccessTable->isHidden());
        EXPECT_EQ(k.tableName, !d->lblTableName->isHidden());
    }
    // The other symbol's edit only with its item, and only where a delimiter applies.
    d->SelectFormat(T::teText);
    EXPECT_FALSE(d->edSymbol->isEnabled());
    // Item 4 is "Other symbol:", the only item that enables the symbol edit.
    d->rgSeparator->Item(4)->click();
    EXPECT_TRUE(d->edSymbol->isEnabled());
    // HTML takes no delimiter, so the edit is disabled again even though item 4 is still selected.
    d->SelectFormat(T::teHTML);
    EXPECT_FALSE(d->edSymbol->isEnabled());

    // An empty file name disables OK.
    d->edFileName->clear();
    // Clearing the edit disables OK, and any non-empty text enables it again.
    EXPECT_FALSE(d->btnOk->isEnabled());
    d->edFileName->setText("x");
    EXPECT_TRUE(d->btnOk->isEnabled());
}

TEST_F(ExportSetup, ChoicesInAndOut) {
    struct Case {
        char in;
        int item;
        QString symbol;
        char out;
    };
    // Tab, semicolon, comma and space pick items 0 to 3. Any other character picks item 4 and
    // appears in the edit. '\0' also picks item 4 but leaves the edit empty, and TakeChoice turns
    // that empty edit back into '\0'.
    for (const Case& k : {Case{'\t', 0, "", '\t'}, Case{';', 1, "", ';'}, Case{',', 2, "", ','}, Case{' ', 3, "", ' '},
                          Case{'|', 4, "|", '|'}, Case{'\0', 4, "", '\0'}}) {
        TExportSetupChoice c;
        c.Separator = k.in;
        c.CharacterSet = TCharacterSet::csASCII_MSDOS;
        c.AddTitle = true;
        c.BlankIfZero = true;
        c.OrigEncode = true;
        // Disabling the check box does not clear it: the loaded value stays checked and is
        // returned by TakeChoice.
        c.OrigEncodeEnabled = false;
        c.TableName = "target";
        auto d = Dialog(NewProfile(), c);
        EXPECT_EQ(k.item, d->rgSeparator->ItemIndex()) << int(k.in);
        EXPECT_EQ(k.symbol, d->edSymbol->text());
        // csASCII_MSDOS is the combo box's second entry.
        EXPECT_EQ(1, d->cbCharacterSet->currentIndex());
        EXPECT_FALSE(d->cbOrigEncode->isEnabled());
        EXPECT_TRUE(d->cbOrigEncode->isChecked());
        TExportSetupChoice out;
        d->TakeChoice(out);
        EXPECT_EQ(k.out, out.Separator) << int(k.in);
        EXPECT_EQ(TCharacterSet::csASCII_MSDOS, out.CharacterSet);
        EXPECT_TRUE(out.AddTitle && out.BlankIfZero && out.OrigEncode);
        EXPECT_EQ("target", out.TableName.toStdString());
    }
}

TEST_F(ExportSetup, OkChecksTableNameAndExistingFileAndMakesTheFolder) {
    auto d = Dialog(NewProfile());
    d->show();
    // Access needs a table name.
    d->SelectFormat(T::teAccess);
    d->edFileName->setText(File("a/b/t.mdb"));
    // Blank text counts as no table name, so the message box appears and the dialog stays open.
    d->edAccessTable->setText("  ");
    d->btnOk->click();
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_EQ("Please input the table name", boxes_[0].Text.toStdString());
    EXPECT_TRUE(d->isVisible());
    // The folder is created before the table name check, so it exists even though OK was refused.
    EXPECT_TRUE(QFileInfo(File("a/b")).isDir()) << "the folder is made first";

    // An existing file asks; Cancel keeps the dialog open, OK closes it.
    auto e = Dialog(NewProfile());
    e->show();
    e->SelectFormat(T::teXLS);
    const QString existing = File("t.XLS");
    QFile(existing).open(QIODevice::WriteOnly);
    e->edFileName->setText(existing);
    boxes_.clear();
    // Cancel on the replace question leaves the dialog open and unaccepted.
    answer_ = [](TMsgBoxRequest&) { return TsDialogs::mrCancel; };
    e->btnOk->click();
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_EQ(TMsgBoxKind::Confirm, boxes_[0].Kind);
    EXPECT_EQ("File " + existing.toStdString() + " already exists. Do you want to replace it?",
              boxes_[0].Text.toStdString());
    EXPECT_TRUE(e->isVisible());
    // Without an answer the responder returns mrOK, so the same click now replaces the file and
    // accepts the dialog.
    answer_ = nullptr;
    e->btnOk->click();
    EXPECT_FALSE(e->isVisible());
    EXPECT_EQ(QDialog::Accepted, e->result());

    // A new file in a missing folder: no question, the folder is made.
    auto f = Dialog(NewProfile());
    f->show();
    boxes_.clear();
    // Only an existing file triggers the question. A file in a missing folder is accepted, and its
    // folders are created.
    f->edFileName->setText(File("new/deeper/t.TXT"));
    f->btnOk->click();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(QDialog::Accepted, f->result());
    EXPECT_TRUE(QFileInfo(File("new/deeper")).isDir());
}

TEST_F(ExportSetup, SaveWritesTheProfileAndRefusesTakenNames) {
    TAdmExportProfile* p = NewProfile();
    TExportSetupChoice c;
    c.FileName = "/tmp/o/t.TXT";
    c.Separator = ';';
    // Selection makes the selected-records box available; it is ticked below but is not among the
    // stored values.
    c.Selection = 1;
    auto d = Dialog(p, c);
    // Switching to XLS also changes the file name to /tmp/o/t.XLS, which is the FileName expected
    // in the registry.
    d->SelectFormat(T::teXLS);
    d->cbAddTitle->setChecked(true);
    d->cbSelectedRecord->setChecked(true);
    answer_ = [](TMsgBoxRequest& r) {
        // Only the name prompt gets a value; any other box is simply confirmed.
        if (r.Kind != TMsgBoxKind::InputText) return TsDialogs::mrOK;
        r.Value = "weekly";
        return TsDialogs::mrOK;
    };
    d->btnSaveClick();
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_EQ("Profile Name", boxes_[0].Header.toStdString());
    EXPECT_EQ("Enter Profile Name", boxes_[0].Text.toStdString());
    EXPECT_EQ("weekly", p->Name.toStdString());
    // Registry path: Servers, then the connection name "local", then the database, then _export,
    // then the profile name.
    const std::string key = "Software\\ostrel\\Kelvane\\Servers\\local\\shop\\_export\\weekly";
    const auto expected = [&](const char* addTitle) {
        // App and Description come first, then the profile fields in their write order. The format
        // is stored as its name, "XLS", and the check boxes are stored as 0 or 1.
        return key + "|App|1|Kelvane\n" + key + "|Description|1|ZqEmport: specification\n" + key +
               "|SourceTableName|1|items\n" + key + "|TableType|1|XLS\n" + key + "|AddTitle|4|" + addTitle + "\n" +
               key + "|Fixed|4|0\n" + key + "|BlankIfZero|4|0\n" + key + "|OrigEncode|4|0\n" + key +
               "|Separator|1|;\n" + key + "|CharacterSet|1|0\n" + key + "|FileName|1|/tmp/o/t.XLS\n" + key +
               "|TableName|1|\n";
    };
    EXPECT_EQ(expected("1"), ExportValues());

    // The same profile again: no question, the values are overwritten.
    boxes_.clear();
    // The profile already has a name, so the second save asks nothing and overwrites the same key
    // in place.
    d->cbAddTitle->setChecked(false);
    d->btnSaveClick();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(expected("0"), ExportValues());

    // A second new profile may not take the name (nor one holding "\"); nothing is written.
    for (const QString& name : {QStringLiteral("weekly"), QStringLiteral("WEEKLY"), QStringLiteral("a\\b")}) {
        // Each iteration uses a new unnamed profile, so the name is prompted for. "WEEKLY" is
        // refused as well as "weekly", so the check ignores case, and a name containing "\" is
        // refused too.
        TAdmExportProfile* other = NewProfile();
        auto o = Dialog(other);
        boxes_.clear();
        answer_ = [name](TMsgBoxRequest& r) {
            if (r.Kind == TMsgBoxKind::InputText) r.Value = name;
            return TsDialogs::mrOK;
        };
        o->btnSaveClick();
        // Two boxes: the name prompt, then the refusal. The profile stays unnamed and the stored
        // values of weekly are unchanged.
        ASSERT_EQ(2u, boxes_.size());
        EXPECT_EQ("The Profile name " + name.toStdString() + " is either invalid or already exist",
                  boxes_[1].Text.toStdString());
        EXPECT_TRUE(other->Name.isEmpty());
        EXPECT_EQ(expected("0"), ExportValues());
    }
    // Cancel or an empty name: nothing at all.
    for (int result : {TsDialogs::mrCancel, TsDialogs::mrOK}) {
        TAdmExportProfile* other = NewProfile();
        boxes_.clear();
        // Cancel with a name typed is discarded, and OK with an empty name writes nothing. In both
        // cases the prompt is the only box.
        answer_ = [result](TMsgBoxRequest& r) {
            r.Value = result == TsDialogs::mrOK ? QString() : QStringLiteral("monthly");
            return result;
        };
        Dialog(other)->btnSaveClick();
        EXPECT_EQ(1u, boxes_.size());
        EXPECT_TRUE(other->Name.isEmpty());
    }
    EXPECT_EQ(expected("0"), ExportValues());
}

TEST_F(ExportSetup, LoadSpecification) {
    StoreProfile("xls", "XLS", ";", "/tmp/o/t.TXT");
    // An unknown format name and an empty separator, for the fallback case below.
    StoreProfile("bogus", "Bogus", "", "f");
    // -1 leaves AddTitle out, so loading this profile must fail on it.
    StoreProfile("broken", "Text", ",", "f", -1);
    TZqExportMonitor m;
    TAdmExportProfile* p = NewProfile(QString());
    m.SetProfile(p);
    p->Name = "xls";
    // Both of these are preset only to show that loading replaces them with the stored ones.
    m.SetSeparator('\t');
    m.SetCharacterSet(TCharacterSet::csASCII_MSDOS);
    m.LoadSpecification();
    EXPECT_EQ(T::teXLS, m.TableType());
    // The stored name is taken as is: the .TXT extension is not adapted to the XLS format.
    EXPECT_EQ("/tmp/o/t.TXT", m.FileName().toStdString());
    EXPECT_EQ(';', m.Separator());
    EXPECT_TRUE(m.AddTitle());
    // The stored "0" replaces the csASCII_MSDOS set before loading.
    EXPECT_EQ(TCharacterSet::csANSI_WINDOWS, m.CharacterSet());
    // The profile's source table is filled in from the stored value.
    EXPECT_EQ("items", p->SourceTableName.toStdString());

    p->Name = "bogus";
    m.LoadSpecification();
    // An unknown format name loads as a value past teLDIF, the last format, and an empty separator
    // loads as '\0'.
    EXPECT_GT(int(m.TableType()), int(T::teLDIF));
    EXPECT_EQ('\0', m.Separator());

    p->Name = "broken";
    // The message names the missing value; catching the exception type proves it is a registry
    // error.
    try {
        m.LoadSpecification();
        ADD_FAILURE() << "no error";
    } catch (const ERegistryException& e) {
        EXPECT_STREQ("Invalid data type for 'AddTitle'", e.what());
    }
    // A profile that does not exist: an error, and no empty key left behind to be listed.
    p->Name = "missing";
    // Loading a missing profile throws and must not create its key, or a refresh would list an
    // empty profile.
    EXPECT_THROW(m.LoadSpecification(), ERegistryException);
    EXPECT_FALSE(m.SpecificationExists("missing"));
    // The lookup finds "xls" under "XLS", so profile names match regardless of case.
    EXPECT_TRUE(m.SpecificationExists("XLS"));
    db_->RefreshExportProfiles();
    EXPECT_EQ(nullptr, db_->FindExportProfile("missing"));
}

TEST_F(ExportSetup, SavedThenLoadedRoundTrip) {
    // "Other symbol:" with an empty edit saves an empty separator, which loads as #0.
    TAdmExportProfile* p = NewProfile();
    // Already named, so the save below writes without prompting.
    p->Name = "none";
    auto d = Dialog(p);
    d->SelectFormat(T::teText);
    d->rgSeparator->Item(4)->click();
    d->edFileName->setText("/x/y.TXT");
    d->btnSaveClick();
    TZqExportMonitor m;
    m.SetProfile(p);
    // Preset to a comma to show that the saved empty separator really replaces it with '\0'.
    m.SetSeparator(',');
    m.LoadSpecification();
    EXPECT_EQ('\0', m.Separator());
    EXPECT_EQ(T::teText, m.TableType());
    EXPECT_EQ("/x/y.TXT", m.FileName().toStdString());
}

// What the windows, the main window and "/export" rely on.
class MonitorServices : public ExportSetup {
protected:
    // A second connection straight to shop feeds the dataset. The monitor gets the program's
    // settings, then synchronous status, and a named profile without a source table.
    void SetUp() override {
        ExportSetup::SetUp();
        kvtest::Configure(server_, addr_, "shop");
        ds_ = std::make_unique<TMySQLDataset>();
        ds_->SetServer(&server_);
        ds_->SetSQL("select * from items");
        ds_->Open();
        ApplyKelvaneMonitorSettings(m_);
        m_.SetAnimatedStatus(false);
        m_.SetDataSet(ds_.get());
        profile_ = NewProfile(QString());
        profile_->Name = "weekly";
        m_.SetProfile(profile_);
    }
    TMySQLServer server_;
    std::unique_ptr<TMySQLDataset> ds_;
    TZqExportMonitor m_;
    TAdmExportProfile* profile_ = nullptr;
};

// Clearing the file name first proves that the output path comes from the stored profile.
// Execute(false) runs without the dialog, and the semicolon, the title row and CR LF line ends all
// come from the stored Text profile.
TEST_F(MonitorServices, StoredProfileRunsWithoutDialog) {
    const QString out = File("weekly.txt");
    StoreProfile("weekly", "Text", ";", out);
    m_.SetFileName(QString());
    m_.LoadSpecification();
    m_.Execute(false);
    EXPECT_EQ(esDone, m_.Status()) << m_.StatusText().toStdString();
    EXPECT_EQ("id;name;price\r\n1;abc;2.5\r\n2;x;0.5\r\n", ReadAll(out));
}

TEST_F(MonitorServices, CancelAndNothingToOfferWriteNothing) {
    const QString out = File("c.txt");
    m_.SetFileName(out);
    // Cancel in the dialog.
    {
        // The driver lives only in this block, so its timer stops before the cases below.
        DialogDriver drive([](TfrmExportDlg* d) {
            d->SelectFormat(T::teXLS);
            d->btnCancel->click();
        });
        m_.Execute(true);
        EXPECT_TRUE(drive.shown);
    }
    EXPECT_FALSE(QFileInfo::exists(out));
    // The XLS picked in the dialog before Cancel is not kept: the monitor's format and file name
    // are unchanged.
    EXPECT_EQ(T::teText, m_.TableType());
    EXPECT_EQ(out, m_.FileName());

    // No formats: no dialog. No dialog installed: as a Cancel.
    for (bool noFormats : {true, false}) {
        // The first pass offers no formats, so no dialog appears. The second restores every format
        // but removes the dialog hook, which Execute treats like a Cancel.
        m_.SetFormats(noFormats ? 0 : AllExportFormats);
        if (!noFormats) TZqExportMonitor::SetupDialog = nullptr;
        DialogDriver drive([](TfrmExportDlg* d) { d->reject(); });
        m_.Execute(true);
        // Gives a dialog time to appear and be seen by the driver, so that "not shown" is
        // meaningful.
        QTest::qWait(50);
        EXPECT_FALSE(drive.shown);
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(MonitorServices, DialogChoicesRun) {
    m_.SetFileName(File("run.TXT"));
    DialogDriver drive([](TfrmExportDlg* d) {
        d->SelectFormat(T::teText);
        // Item 2 is the comma, which the monitor keeps as its separator after the run.
        d->rgSeparator->Item(2)->click();
        d->btnOk->click();
    });
    m_.Execute(true);
    EXPECT_EQ(esDone, m_.Status());
    EXPECT_EQ(',', m_.Separator());
    EXPECT_EQ("id,name,price\r\n1,abc,2.5\r\n2,x,0.5\r\n", ReadAll(File("run.TXT")));
}

TEST_F(MonitorServices, OrigEncodeLeavesTheDatasetRaw) {
    TMySQLServer cp;
    kvtest::Configure(cp, addr_, "shop");
    cp.SetCodepage(1251);
    TMySQLDataset d;
    d.SetServer(&cp);
    // Fixed code page 1251 decodes the column's bytes when the field is read.
    d.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
    d.SetFixedCodePage(1251);
    d.SetSQL("select w from cyr");
    d.Open();
    m_.SetDataSet(&d);
    // With original encoding, Execute switches the dataset to emNone, so the cp1251 bytes reach
    // the file unconverted. Without titles, the file is that single row.
    m_.SetOrigEncode(true);
    m_.SetAddTitle(false);
    m_.SetFileName(File("cyr.txt"));
    m_.Execute(false);
    EXPECT_EQ(esDone, m_.Status());
    EXPECT_EQ(TTntStringFieldEncodingMode::emNone, d.EncodingMode());
    EXPECT_EQ("\xCF\xF0\xE8\xE2\xE5\xF2\r\n", ReadAll(File("cyr.txt")));
}

TEST_F(MonitorServices, SqlScriptsQuoteOddNamesForMySQL) {
    ds_->Close();
    ds_->SetSQL("select * from `order`");
    ds_->Open();
    m_.SetTableType(T::teSQL);
    m_.SetFileName(File("order.sql"));
    m_.Execute(false);
    ASSERT_EQ(esDone, m_.Status()) << m_.StatusText().toStdString();
    const std::string script = ReadAll(File("order.sql"));
    // rfind with position 0 checks only for a prefix. Identifiers are quoted with backquotes
    // because `order` and `select` are reserved words and `my col` contains a space.
    EXPECT_EQ(0u, script.rfind("/*!40101 SET NAMES utf8mb4 */;\r\n\r\nINSERT INTO `order`\r\n  (`select`, `my col`)", 0)) << script;
    // Replaying the script into the copy with the same shape proves it is valid MySQL and that the
    // double quote inside the value survives.
    kvtest::ClientSql(addr_, script, "shop_copy");
    EXPECT_EQ("1\ta\"b\n", kvtest::ClientSql(addr_, "select * from `order`", "shop_copy"));
}

TEST_F(MonitorServices, DestroyedDatasetIsReportedNotRaised) {
    m_.SetFileName(File("gone.txt"));
    // Destroying the dataset clears the monitor's pointer, as the next check shows.
    ds_.reset();
    EXPECT_EQ(nullptr, m_.DataSet());
    EXPECT_NO_THROW(m_.Execute(false));
    // The missing dataset becomes a failed status with the message, plus a message box, and no
    // output file is created.
    EXPECT_EQ(esFailed, m_.Status());
    EXPECT_NE(std::string::npos, m_.StatusText().toStdString().find("Property Dataset is not specified."))
        << m_.StatusText().toStdString();
    ASSERT_FALSE(boxes_.empty());
    EXPECT_FALSE(QFileInfo::exists(File("gone.txt")));
}

// The windows' "&Export Wizard" buttons reach the dialog and the export runs.
TEST_F(ExportSetup, TableAndQueryWindowsExport) {
    // Before InstallTableExport the table window hides its export button.
    EXPECT_TRUE(TfrmTblView().JfExport->isHidden());
    InstallTableExport();

    TAdmTable* table = db_->Tables().Add(db_);
    table->Name = "items";
    QPointer<TfrmTblView> w = kvtest::OpenTableWindow(table);
    // The window must have finished fetching the rows before the export is run.
    ASSERT_FALSE(w->Fetching);
    EXPECT_FALSE(w->JfExport->isHidden());
    QString seenFile, seenSource;
    DialogDriver drive([&](TfrmExportDlg* d) {
        seenFile = d->edFileName->text();
        seenSource = d->lblSourceTable->text();
        d->SelectFormat(T::teSQL);
        d->edFileName->setText(File("table.sql"));
        d->btnOk->click();
    });
    w->JfExport->click();
    // The dialog's default file name is items_Export.TXT under a shop folder.
    EXPECT_TRUE(seenFile.endsWith("/shop/items_Export.TXT")) << seenFile.toStdString();
    EXPECT_EQ("items", seenSource.toStdString());
    const std::string sql = ReadAll(File("table.sql"));
    // Unlike `order`, the plain name items is written without quotes, and strings are written in
    // double quotes.
    EXPECT_NE(std::string::npos, sql.find("INSERT INTO items")) << sql;
    EXPECT_NE(std::string::npos, sql.find("(1, \"abc\", 2.5)")) << sql;
    w->close();
    delete w.data();

    QPointer<TfrmSQLDesign> q = new TfrmSQLDesign;
    q->Query = db_->Queries().Add(db_);
    // A new query from the database's query list loaded into the editor, run below, then polled
    // until it stops or 20 seconds pass.
    q->LoadQuery(0);
    q->show();
    EXPECT_FALSE(q->JfExportWizard->isHidden());
    q->memo->setText(QStringLiteral("select name, price from items order by id"));
    q->OnRun();
    QElapsedTimer t;
    t.start();
    while (q->Running && t.elapsed() < 20000) QTest::qWait(5);
    ASSERT_FALSE(q->Running);
    // Starts true, so the assertion fails if the dialog never ran.
    bool saveEnabled = true;
    DialogDriver driveQuery([&](TfrmExportDlg* d) {
        saveEnabled = d->btnSave->isEnabled();
        d->SelectFormat(T::teText);
        d->edFileName->setText(File("query.txt"));
        d->btnOk->click();
    });
    q->JfExportWizard->click();
    EXPECT_FALSE(saveEnabled) << "a query result has no source table to save";
    // No format file was set for the query, so the Text export uses tabs as the delimiter.
    EXPECT_EQ("name\tprice\r\nabc\t2.5\r\nx\t0.5\r\n", ReadAll(File("query.txt")));
    // Marks the editor unmodified, so closing the window does not prompt to save the query.
    q->memo->setModified(false);
    q->close();
    delete q.data();
}

// The main window's and "/export"'s runs through a hidden table window.
TEST_F(ExportSetup, ProfileRunsThroughAHiddenTableWindow) {
    // The profile run and the wizard both go through the installed table export.
    InstallTableExport();
    TAdmTable* table = db_->Tables().Add(db_);
    table->Name = "items";
    const QString out = File("hidden.txt");
    StoreProfile("weekly", "Text", ",", out);
    TAdmExportProfile* p = NewProfile(QString());
    p->Name = "weekly";
    // Runs the stored Text profile without showing a dialog, and reports its status.
    EXPECT_EQ(esDone, RunTableExportProfile(table, p, false));
    EXPECT_EQ("id,name,price\r\n1,abc,2.5\r\n2,x,0.5\r\n", ReadAll(out));

    // The wizard: a new profile named in the dialog through Save.
    TAdmExportProfile* fresh = NewProfile(QString());
    // The Save click in the dialog prompts for a name and gets "daily".
    answer_ = [](TMsgBoxRequest& r) {
        if (r.Kind == TMsgBoxKind::InputText) r.Value = "daily";
        return TsDialogs::mrOK;
    };
    // Save first, then Cancel: the profile is written but the export is not run.
    DialogDriver drive([&](TfrmExportDlg* d) {
        d->btnSave->click();
        d->btnCancel->click();
    });
    // esPrepared is returned when the dialog was cancelled. The new profile has its name and takes
    // the table's name as its source table.
    EXPECT_EQ(esPrepared, ExportTableWithWizard(table, fresh));
    EXPECT_EQ("daily", fresh->Name.toStdString());
    EXPECT_EQ("items", fresh->SourceTableName.toStdString());
    EXPECT_TRUE(TRegistry().KeyExists(db_->ExportProfilesKey() + "\\daily"));
}

}  // namespace
