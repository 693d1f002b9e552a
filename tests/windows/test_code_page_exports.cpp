// Exports and edits run from the windows over connections in a code page, driven as a user
// drives them: what a file could not hold is told in a box after the run, binary values keep
// their bytes in the table window (its export, the grid, an edit posted back), and the
// window's own export names the columns whose "?" may stand for a character the page lacks,
// and a PDF shows the text of every page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "export/ExportMonitor.h"
#include "export/ExportUi.h"
#include "export/gui/ExportProcessForm.h"
#include "export/gui/ExportSetupDialog.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/AdmTable.h"
#include "model/ProgramSettings.h"
#include "platform/CodePages.h"
#include "shell/MainWindow.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TableWindow.h"
#include "tests/support/TestServer.h"
#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"
#include "windows/DataSheet.h"
#include "windows/QueryWindow.h"
#include "windows/SqlEditor.h"
#include "windows/TableExport.h"
#include "windows/TableView.h"

namespace {

using T = TTableTypeExport;
const std::string kDb = "kvt_code_page_exports";

// Drives the setup dialog once the run shows it modally (while the object lives).
class DialogDriver {
public:
    explicit DialogDriver(std::function<void(TfrmExportDlg*)> body) : body_(std::move(body)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* d = qobject_cast<TfrmExportDlg*>(QApplication::activeModalWidget());
            if (!d) return;
            timer_.stop();
            ++shown;
            body_(d);
        });
        timer_.start(10);
    }
    int shown = 0;

private:
    QTimer timer_;
    std::function<void(TfrmExportDlg*)> body_;
};

// The user's choices in the dialog: clicks on the format (and separator), the file name
// typed over the one offered, the server's bytes ticked, then OK.
void Choose(TfrmExportDlg* d, T format, const QString& file, bool origEncode = false, int separator = -1) {
    QTest::mouseClick(d->rgTableType->Item(int(format)), Qt::LeftButton, {}, QPoint(6, 6));
    if (separator >= 0) QTest::mouseClick(d->rgSeparator->Item(separator), Qt::LeftButton, {}, QPoint(6, 6));
    if (origEncode != d->cbOrigEncode->isChecked())
        QTest::mouseClick(d->cbOrigEncode, Qt::LeftButton, {}, QPoint(6, d->cbOrigEncode->height() / 2));
    QTest::mouseClick(d->edFileName, Qt::LeftButton);
    QTest::keyClick(d->edFileName, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(d->edFileName, file);
    QTest::mouseClick(d->btnOk, Qt::LeftButton);
}

std::string Hex(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toHex().toUpper().toStdString();
}

class CodePageExports : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kvtest::ClientSql(kvtest::MainServer(),
                          "set names utf8mb4; drop database if exists " + kDb + "; create database " + kDb + "; use " + kDb +
                              "; create table sets (id int primary key, w varchar(10) character set cp1251,"
                              " g varchar(10) character set gbk, l varchar(10) character set latin1);"
                              " insert into sets values (1, 'Привет', '中文', 'café'), (2, 'что?', 'abc', 'x?y'),"
                              " (3, NULL, '数据', NULL), (4, 'мир', 'a?', 'plain');"
                              " create table bytes (b varbinary(8), bl blob, v varchar(10));"
                              " insert into bytes values (x'5C27C3', x'5C27C3FF00', 'a');"
                              " create table `Товары` (id int primary key, `Название` varchar(40), `Цена` decimal(8,2))"
                              " character set utf8mb4;"
                              " insert into `Товары` values (1, 'Хлеб «новый» №5', 45.50), (2, 'Молоко', 89.90);"
                              " create table `商品` (id int primary key, `名前` varchar(40), `価格` decimal(8,2))"
                              " character set utf8mb4;"
                              " insert into `商品` values (1, 'パン「新」５号', 120), (2, '牛乳', 98);");
    }
    static void TearDownTestSuite() {
        kvtest::ClientSql(kvtest::MainServer(), "drop database if exists " + kDb + ";");
    }
    void SetUp() override {
        saved_ = ProgramSettings;
        InstallExportGui();
        InstallTableExport();
    }
    void TearDown() override {
        ExportUi() = TExportUi();
        TZqExportMonitor::SetupDialog = nullptr;
        SetTableExportFactory(nullptr);
        ProgramSettings = saved_;
    }
    QString File(const std::string& name) const { return QString::fromStdString(files_.File(name)); }
    TAdmDatabase* Connect(int page) {
        TAdmServer* conn = servers_.Add();
        conn->Name = QStringLiteral("local%1").arg(page);
        conn->QuerySavePath = QString::fromStdString(files_.Path());
        kvtest::Configure(*conn->Server(), kvtest::MainServer());
        conn->Server()->SetCodepage(page);
        conn->SetConnected(true);
        TAdmDatabase* db = conn->FindDatabase(kDb);
        if (!db) return nullptr;
        db->Server()->SetDatabaseName(db->Name);
        db->SetConnected(true);
        return db;
    }
    TAdmTable* Table(TAdmDatabase* db, const std::string& name) {
        TAdmTable* t = db->Tables().Add(db);
        t->Name = name;
        return t;
    }
    std::string Sql(const std::string& sql) { return kvtest::ClientSql(kvtest::MainServer(), sql, kDb); }

    kvtest::TempXdg xdg_;
    kvtest::TempDir files_;
    TProgramSettings saved_;
    TAdmServers servers_;
};

// The export wizard and a profile run from the main window over a 1251 connection, into a
// dBase file with the server's bytes (cp1251): the gbk column's Chinese values are not in
// the file as they were, and a box after the run says so; the cp1251 column is whole.
TEST_F(CodePageExports, MainWindowRunsThatLostCharactersSaySoInABox) {
    shelltest::SeedProfile("pages", "pages", kvtest::MainServer(), false, 1251);
    kvtest::MessageBoxes boxes;
    boxes.answer = [](TMsgBoxRequest& r) {
        if (r.Kind == TMsgBoxKind::InputText) r.Value = QStringLiteral("sets out");
        return TsDialogs::mrOK;
    };
    auto w = std::make_unique<TfrmInterface>();
    w->show();
    const auto clickItem = [](QTreeWidget* tree, QTreeWidgetItem* item, Qt::MouseButton button = Qt::LeftButton) {
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), button, {}, tree->visualItemRect(item).center());
    };
    QTreeWidgetItem* conn = w->tvConns->topLevelItem(0);
    ASSERT_NE(conn, nullptr);
    clickItem(w->tvConns, conn);
    QTest::keyClick(w->tvConns, Qt::Key_Return);
    QTreeWidgetItem* dbNode = nullptr;
    for (int i = 0; i < conn->childCount(); ++i)
        if (conn->child(i)->text(0) == QString::fromStdString(kDb)) dbNode = conn->child(i);
    ASSERT_NE(dbNode, nullptr);
    clickItem(w->tvConns, dbNode);
    QTest::keyClick(w->tvConns, Qt::Key_Return);
    ASSERT_NE(w->CurrentDatabase, nullptr);
    ASSERT_EQ(1251, w->CurrentDatabase->Server()->Codepage());
    const auto listItem = [&](const QString& text) -> QTreeWidgetItem* {
        for (int i = 0; i < w->lvTables->topLevelItemCount(); ++i)
            if (w->lvTables->topLevelItem(i)->text(0) == text) return w->lvTables->topLevelItem(i);
        return nullptr;
    };
    // A right click on the item opens the table menu; a click on one of its entries.
    const auto menuEntry = [&](QTreeWidgetItem* item, const QString& entry) {
        clickItem(w->lvTables, item);
        QTest::mousePress(w->lvTables->viewport(), Qt::RightButton, {}, w->lvTables->visualItemRect(item).center());
        QTest::mouseRelease(w->lvTables->viewport(), Qt::RightButton, {}, w->lvTables->visualItemRect(item).center());
        ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, 5000));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        for (QAction* a : menu->actions())
            if (a->text() == entry) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                return;
            }
        FAIL() << "no menu entry " << entry.toStdString();
    };
    const QString lost = QStringLiteral(" Column \"g\": 2 values with characters outside code page 1251."
                                        " Column \"l\": 1 value with characters outside code page 1251.");

    QTreeWidgetItem* sets = listItem(QStringLiteral("sets"));
    ASSERT_NE(sets, nullptr);
    const QString wizardFile = File("wizard.dbf");
    DialogDriver wizard([&](TfrmExportDlg* d) {
        QTest::mouseClick(d->btnSave, Qt::LeftButton);  // kept as a profile for the second run
        Choose(d, T::teDBase, wizardFile, true);
    });
    menuEntry(sets, QStringLiteral("&Export Wizard..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard.shown == 1 && !QApplication::activeModalWidget(); }, 20000));
    ASSERT_TRUE(QFile::exists(wizardFile));
    EXPECT_TRUE(boxes.Saw(LossMessage(wizardFile, lost).toStdString())) << ::testing::PrintToString(boxes.texts);

    // The profile saved by the wizard, opened from the table menu into another file.
    QTreeWidgetItem* profile = listItem(QStringLiteral("sets out"));
    ASSERT_NE(profile, nullptr);
    boxes.texts.clear();
    const QString profileFile = File("profile.dbf");
    DialogDriver rerun([&](TfrmExportDlg* d) { Choose(d, T::teDBase, profileFile, true); });
    menuEntry(profile, QStringLiteral("Open Profile..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rerun.shown == 1 && !QApplication::activeModalWidget(); }, 20000));
    ASSERT_TRUE(QFile::exists(profileFile));
    EXPECT_EQ(std::vector<std::string>{LossMessage(profileFile, lost).toStdString()}, boxes.texts);

    // A run that holds every value (text in the program's own UTF-8) ends without a box.
    boxes.texts.clear();
    DialogDriver whole([&](TfrmExportDlg* d) { Choose(d, T::teText, File("whole.txt"), false); });
    menuEntry(listItem(QStringLiteral("sets")), QStringLiteral("&Export Wizard..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return whole.shown == 1 && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_TRUE(QFile::exists(File("whole.txt")));
    EXPECT_TRUE(boxes.texts.empty()) << ::testing::PrintToString(boxes.texts);
    w.reset();
}

// A VARBINARY value is bytes on every page: the table window's export writes them as they
// are (they were read as text of the page, x'C3' a Cyrillic letter in 1251 and no character
// in 936), so do the query window's, and an edit of another column posted back finds the
// row (no key: by all its values) and leaves the binary values as they were.
TEST_F(CodePageExports, BinaryValuesKeepTheirBytesThroughTheWindows) {
    for (int page : {1251, 936, 932}) {
        SCOPED_TRACE(page);
        kvtest::MessageBoxes boxes;
        TAdmDatabase* db = Connect(page);
        ASSERT_NE(db, nullptr);
        QPointer<TfrmTblView> w = kvtest::OpenTableWindow(Table(db, "bytes"));
        ASSERT_FALSE(w->Fetching);
        const QString csv = File("bytes" + std::to_string(page) + ".csv");
        DialogDriver drive([&](TfrmExportDlg* d) { Choose(d, T::teText, csv, false, 2); });
        QTest::mouseClick(w->JfExport, Qt::LeftButton);
        ASSERT_EQ(1, drive.shown);
        const std::string lines = kvtest::ReadAll(csv.toStdString());
        EXPECT_NE(std::string::npos, lines.find("\r\n\x5C\x27\xC3,")) << Hex(lines);

        // Click the cell of v, type, Enter, then the navigator's Post.
        TRxDBGrid* g = w->fraTable->grdData;
        int column = -1;
        for (int c = 0; c < g->ColumnCount(); ++c)
            if (g->Column(c)->FieldName() == "v") column = c;
        ASSERT_GE(column, 0);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {},
                          QPoint(g->columnViewportPosition(column) + 5, g->rowViewportPosition(0) + g->rowHeight(0) / 2));
        QTest::keyClick(g, Qt::Key_F2);
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : g->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) editor = e;
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, QStringLiteral("edited"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::mouseClick(w->fraTable->JfDbNavigator1->Button(TNavigateBtn::nbPost), Qt::LeftButton);
        EXPECT_EQ(TDataSetState::dsBrowse, w->tblView.State()) << ::testing::PrintToString(boxes.texts);
        EXPECT_EQ("5C27C3\t5C27C3FF00\tedited\n", Sql("select hex(b), hex(bl), v from bytes"));
        Sql("update bytes set v = 'a'");
        w->close();
        delete w.data();

        QPointer<TfrmSQLDesign> q = new TfrmSQLDesign;
        q->Query = db->Queries().Add(db);
        q->LoadQuery(0);
        q->show();
        QTest::keyClicks(q->memo, QStringLiteral("select b, v from bytes"));
        QTest::mouseClick(q->JfRun, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !q->Running; }, 20000));
        const QString result = File("result" + std::to_string(page) + ".csv");
        DialogDriver driveQuery([&](TfrmExportDlg* d) { Choose(d, T::teText, result, false, 2); });
        QTest::mouseClick(q->JfExportWizard, Qt::LeftButton);
        ASSERT_EQ(1, driveQuery.shown);
        EXPECT_EQ("b,v\r\n\x5C\x27\xC3,a\r\n", kvtest::ReadAll(result.toStdString()));
        q->memo->setModified(false);
        q->close();
        delete q.data();
    }
}

// The table window exports the rows it shows, which came over the page: a column in a set
// the page cannot hold whole had each character the page lacks sent as "?". Its values with
// a "?" are named, in the status and the box after the run; a column in the page's own set
// is not, whatever "?" it holds, nor a value without one.
TEST_F(CodePageExports, TheWindowsOwnExportNamesValuesWhoseQuestionMarksMayBeReplacements) {
    struct Case {
        int page;
        const char* named;
    };
    const Case cases[] = {
        // 中文 and 数据 came as "??", 'a?' has its own; café came as "caf?".
        {1251, " Column \"g\": 3 values with \"?\" that may stand for characters outside code page 1251."
               " Column \"l\": 2 values with \"?\" that may stand for characters outside code page 1251."},
        // gbk holds the Chinese, the Cyrillic and é; not every character of cp1251 or latin1.
        {936, " Column \"w\": 1 value with \"?\" that may stand for characters outside code page 936."
              " Column \"l\": 1 value with \"?\" that may stand for characters outside code page 936."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.page);
        TAdmDatabase* db = Connect(k.page);
        ASSERT_NE(db, nullptr);
        QPointer<TfrmTblView> w = kvtest::OpenTableWindow(Table(db, "sets"));
        ASSERT_FALSE(w->Fetching);
        kvtest::MessageBoxes boxes;
        const QString file = File("sets" + std::to_string(k.page) + ".txt");
        DialogDriver drive([&](TfrmExportDlg* d) { Choose(d, T::teText, file); });
        QTest::mouseClick(w->JfExport, Qt::LeftButton);
        ASSERT_EQ(1, drive.shown);
        EXPECT_EQ(std::vector<std::string>{LossMessage(file, QString::fromUtf8(k.named)).toStdString()}, boxes.texts);
        w->close();
        delete w.data();
    }
}

// A PDF from the windows over a page whose text the standard fonts cannot show: the table
// window's own export (the rows it shows, read in the page) and the table's export wizard
// (read whole in UTF-8), each through the setup dialog. pdftotext reads every value back
// and pdffonts shows the Unicode font embedded.
TEST_F(CodePageExports, PdfFromTheWindowsIsReadableOverEveryPage) {
    struct Case {
        int page;
        const char* table;
        std::vector<const char*> values;
        const char* face;
    };
    const Case cases[] = {
        {1251, "Товары", {"Хлеб «новый» №5", "Молоко", "45.50"}, "DejaVuSans"},
        {932, "商品", {"パン「新」５号", "牛乳", "120.00"}, "WenQuanYiMicroHei"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        kvtest::MessageBoxes boxes;
        TAdmDatabase* db = Connect(c.page);
        ASSERT_NE(db, nullptr);
        // The model holds names as the server sends them, in the connection's page.
        TAdmTable* table = Table(db, UnicodeToCodePage(c.page, QString::fromUtf8(c.table)));
        QPointer<TfrmTblView> w = kvtest::OpenTableWindow(table);
        ASSERT_FALSE(w->Fetching);
        const QString shown = File("shown" + std::to_string(c.page) + ".pdf");
        DialogDriver drive([&](TfrmExportDlg* d) { Choose(d, T::tePDF, shown); });
        QTest::mouseClick(w->JfExport, Qt::LeftButton);
        ASSERT_EQ(1, drive.shown);
        w->close();
        delete w.data();

        const QString whole = File("whole" + std::to_string(c.page) + ".pdf");
        DialogDriver wizard([&](TfrmExportDlg* d) { Choose(d, T::tePDF, whole); });
        EXPECT_EQ(esDone, ExportTableWithWizard(table, db->ExportProfiles().Add(db)));
        ASSERT_EQ(1, wizard.shown);
        EXPECT_TRUE(boxes.texts.empty()) << ::testing::PrintToString(boxes.texts);

        for (const QString& file : {shown, whole}) {
            SCOPED_TRACE(file.toStdString());
            std::string text, fonts;
            ASSERT_EQ(0, kvtest::Run("pdftotext -layout '" + file.toStdString() + "' - 2>&1", &text));
            for (const char* v : c.values) EXPECT_NE(text.find(v), std::string::npos) << v << "\n" << text;
            ASSERT_EQ(0, kvtest::Run("pdffonts '" + file.toStdString() + "' 2>&1", &fonts));
            EXPECT_TRUE(QString::fromStdString(fonts).contains(QRegularExpression(
                QStringLiteral("\n[A-Z]{6}\\+%1 +CID TrueType +Identity-H +yes yes yes ").arg(QLatin1String(c.face)))))
                << fonts;
        }
    }
}

}  // namespace
