// The import wizard's source pages on their own: file preview and header mapping, the
// mapping grid with keys, the data preview, the fixed-width break editor and the
// new-table structures, driven offscreen against target tables on the test server.
#include <gtest/gtest.h>

#include <tuple>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include "client/MySQLDataset.h"
#include "import/gui/ImportWizardPages.h"
#include "tests/import/ParadoxFixture.h"
#include "tests/import/SheetFixtures.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"

namespace {

const std::string kDb = "kvt_import_wizard_pages";

class WizardPages : public ::testing::Test {
protected:
    // Runs once before the suite and builds the five-column target table t (A to E). Three-field
    // files therefore leave D and E unmapped, and each mapping list in these tests has five
    // entries.
    static void SetUpTestSuite() {
        kvtest::ClientSql(kvtest::MainServer(), "drop database if exists " + kDb + "; create database " + kDb + "; use " +
                                                    kDb + "; create table t (A int, B varchar(20), C varchar(20), D int, E int);");
    }
    // For each test, the server connection is set up and target_ is opened on table t, so the
    // state's DataSet carries the target columns. The tab delimiter and double-quote qualifier
    // match the text fixtures. Tests set FileName and the other options afterwards, before calling
    // any page method.
    void SetUp() override {
        kvtest::Configure(server_, kvtest::MainServer(), kDb);
        target_.SetServer(&server_);
        target_.SetSQL("select * from t");
        target_.Open();
        state_.DataSet = &target_;
        state_.Delimiter = '\t';
        state_.Qualifier = '"';
    }
    // Writes the raw bytes to a file of that name in the temporary directory and returns its path
    // as the QString that FileName takes.
    QString File(const std::string& name, const std::string& bytes) {
        kvtest::WriteAll(dir_.File(name), bytes);
        return QString::fromStdString(dir_.File(name));
    }
    // Collects one grid column from fromRow to the last row. Tests pass 1 or 2 to skip the leading
    // caption rows of the grid being read.
    QStringList Column(const TImportGrid* g, int column, int fromRow) {
        QStringList out;
        for (int r = fromRow; r < g->rowCount(); ++r) out << g->Cell(r, column);
        return out;
    }

    kvtest::TempDir dir_;
    TMySQLServer server_;
    TMySQLDataset target_;
    TImportWizardState state_;
    // The pages are declared after state_ and after each page they take, so every page is
    // constructed once its arguments exist.
    TImportFilePreview preview_{state_};
    TImportMappingGrid mapping_{state_, preview_};
    TImportDataPreview data_{state_, preview_, mapping_};
};

// With no profile list, FillMappings plus PrepareFilePreview map targets by position: A, B and C
// get Field1 to Field3, while D and E stay empty. SourceColumns starts with an empty entry, which
// stands for no source. The mapping grid repeats the sources in column 2, one row per target after
// the header row. The data preview then has four columns for the three mapped targets.
TEST_F(WizardPages, ThreeFieldsIntoFiveByPositionThenByHeader) {
    state_.FileName = File("three.txt", "1\tone\tx\r\n2\ttwo\ty\r\n");
    state_.FillMappings({});
    preview_.PrepareFilePreview();
    EXPECT_EQ(state_.Mappings, (QStringList{"A=Field1", "B=Field2", "C=Field3", "D=", "E="}));
    EXPECT_EQ(preview_.SourceColumns(), (QStringList{"", "Field1", "Field2", "Field3"}));
    mapping_.PrepareMappingGrid();
    EXPECT_EQ(Column(mapping_.grdMapping, 2, 1), (QStringList{"Field1", "Field2", "Field3", "", ""}));
    data_.PrepareDataPreview();
    const TImportGrid* d = data_.grdDataPreview;
    ASSERT_EQ(d->columnCount(), 4);
    EXPECT_EQ(d->Cell(0, 1), QStringLiteral("A"));
    EXPECT_EQ(Column(d, 0, 1), (QStringList{"1", "2"}));
    EXPECT_EQ(Column(d, 2, 1), (QStringList{"one", "two"}));

    // A fed by Field2 and B by Field1; choosing B on Field2's header.
    state_.SetMappingSource(0, QStringLiteral("Field2"));
    // From here A reads Field2 and B reads Field1, so Field2's header has a source to move away
    // from.
    state_.SetMappingSource(1, QStringLiteral("Field1"));
    preview_.PopupMenus = false;
    // With PopupMenus off, the click builds the header menu without showing it. Item 0 names the
    // column's field, and item 3 is target B.
    preview_.HeaderClicked(2);
    EXPECT_EQ(preview_.MenuItemText(0), QStringLiteral("Field2"));
    EXPECT_EQ(preview_.MenuItemText(3), QStringLiteral("B"));
    // Choosing B moves Field2 onto B and clears A. Field1 loses B and is left mapped nowhere, so
    // FindMapping gives -1. Header 2 now shows the target it feeds, while the unmapped header 1
    // falls back to its field name.
    preview_.ChooseMenuItem(3);
    EXPECT_EQ(state_.MappingSource(0), QString());
    EXPECT_EQ(state_.MappingSource(1), QStringLiteral("Field2"));
    EXPECT_EQ(state_.FindMapping(QStringLiteral("Field1"), false), -1);
    EXPECT_EQ(preview_.grdFilePreview->HeaderText(2), QStringLiteral("B"));
    EXPECT_EQ(preview_.grdFilePreview->HeaderText(1), QStringLiteral("Field1"));
    // Item 0 only unmaps the column.
    preview_.HeaderClicked(2);
    preview_.ChooseMenuItem(0);
    EXPECT_EQ(state_.MappingSource(1), QString());
    // The row-number header maps column k to field k.
    preview_.HeaderClicked(0);
    // This is the same list the positional fill produced at the start of the test.
    EXPECT_EQ(state_.Mappings, (QStringList{"A=Field1", "B=Field2", "C=Field3", "D=", "E="}));
}

// A non-empty profile list sets MappingsFromProfile and is matched by target name. D keeps Field4
// even though the file has only three fields, and C, which is absent from the list, stays empty.
// The key column marks A from the lowercase entry "a".
TEST_F(WizardPages, ProfileMappingsAndKeys) {
    state_.FileName = File("three.txt", "1\tone\tx\r\n2\ttwo\ty\r\n");
    state_.DatasetKeys = QStringLiteral("a; PB");
    state_.FillMappings({"A=Field1", "B=Field2", "D=Field4"});
    EXPECT_TRUE(state_.MappingsFromProfile);
    preview_.PrepareFilePreview();
    EXPECT_EQ(state_.Mappings, (QStringList{"A=Field1", "B=Field2", "C=", "D=Field4", "E="}));
    mapping_.PrepareMappingGrid();
    // Keys: whole entries only ("PB" does not mark B).
    EXPECT_EQ(Column(mapping_.grdMapping, 3, 1), (QStringList{"1", "", "", "", ""}));
    data_.PrepareDataPreview();
    const TImportGrid* d = data_.grdDataPreview;
    ASSERT_EQ(d->columnCount(), 4);
    EXPECT_EQ(d->Cell(0, 3), QStringLiteral("D"));
    EXPECT_EQ(Column(d, 1, 1), (QStringList{"1", "2"}));
    // Column 3 of the data preview belongs to D, which is fed by the missing Field4, so both rows
    // are empty.
    EXPECT_EQ(Column(d, 3, 1), (QStringList{"", ""}));

    // Choosing a source in the drop-down of a row and ticking keys in row order.
    mapping_.show();
    mapping_.grdMapping->setCurrentCell(3, 2);
    auto* combo = mapping_.grdMapping->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    combo->setCurrentText(QStringLiteral("Field3"));
    mapping_.grdMapping->setCurrentCell(1, 1);  // leaving the drop-down
    // The drop-down's choice is committed when the current cell moves away, not when the text
    // changes.
    EXPECT_EQ(state_.MappingSource(2), QStringLiteral("Field3"));
    // B is ticked before A, yet KeyList puts A first: the list follows grid row order, joined by
    // ";" without spaces. The first call clears the key that the profile set on A.
    mapping_.SetKey(1, false);
    mapping_.SetKey(2, true);
    mapping_.SetKey(1, true);
    EXPECT_EQ(mapping_.KeyList(), QStringLiteral("A;B"));
}

TEST_F(WizardPages, DosTextShowsConverted) {
    // Under the DOS character set, the one high byte appears as é in both the file preview and the
    // data preview.
    state_.FileName = File("dos.txt", "1\tcaf\x82\r\n");
    state_.CharacterSet = TZqICharacterSet::csiASCII_MSDOS;
    state_.FillMappings({});
    preview_.PrepareFilePreview();
    EXPECT_EQ(preview_.grdFilePreview->Cell(2, 2), QStringLiteral("café"));
    mapping_.PrepareMappingGrid();
    data_.PrepareDataPreview();
    EXPECT_EQ(data_.grdDataPreview->Cell(1, 2), QStringLiteral("café"));

    // An XML file says its own encoding: the DOS choice does not decode its text twice.
    state_.TableType = TTableTypeImport::teXML;
    state_.FileName = File("declared.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<RECORDS><RECORD><ID>1</ID>"
                                           "<NAME>caf\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xB8</NAME></RECORD></RECORDS>\r\n");
    // CharacterSet is still DOS here, so only the file's own declaration keeps the UTF-8 bytes
    // from being read as DOS.
    state_.FillMappings({});
    preview_.PrepareFilePreview();
    EXPECT_EQ(Column(preview_.grdFilePreview, 2, 2), QStringList{QStringLiteral("café При")});

    // XML and HTML that declare nothing are read in the DOS page, as the run reads them.
    for (const auto& [type, name, bytes] :
         {std::tuple{TTableTypeImport::teXML, "dos.xml", "<RECORDS><RECORD><ID>1</ID><NAME>caf\x82</NAME></RECORD></RECORDS>"},
          std::tuple{TTableTypeImport::teHTML, "dos.html", "<table><tr><td>1</td><td>caf\x82</td></tr></table>"}}) {
        // Each pass still runs with the DOS character set chosen above.
        state_.TableType = type;
        state_.FileName = File(name, bytes);
        state_.FillMappings({});
        preview_.PrepareFilePreview();
        EXPECT_EQ(Column(preview_.grdFilePreview, 2, 2), QStringList{QStringLiteral("café")}) << name;
    }
}

TEST_F(WizardPages, FixedWidthBreaks) {
    state_.FileName = File("fixed.txt",
                           "Code      Name                Rest\r\n"
                           "0001      alpha               x\r\n"
                           "0002      beta                y\r\n");
    // With Fixed set and no breaks, each line is one field. Its caption runs from 1 to the largest
    // int, and the data cell holds the whole line, including the text after column 30.
    state_.Fixed = true;
    state_.RowFirst = 2;
    preview_.LoadTextPreview(false, nullptr);
    const TImportGrid* g = preview_.grdFilePreview;
    ASSERT_EQ(g->columnCount(), 2);
    EXPECT_EQ(g->Cell(0, 1), QStringLiteral("Text1-2147483647"));
    EXPECT_EQ(g->Cell(2, 1), QStringLiteral("0001      alpha               x"));

    // The breaks are given unsorted but yield fields 1-10 and 11-30 by position. Text past column
    // 30 ("Rest", "x") appears in no column.
    state_.Breaks = {30, 10};
    preview_.LoadTextPreview(false, nullptr);
    ASSERT_EQ(g->columnCount(), 3);
    EXPECT_EQ(g->Cell(0, 1), QStringLiteral("Text1-10"));
    EXPECT_EQ(g->Cell(0, 2), QStringLiteral("Text11-30"));
    EXPECT_EQ(g->Cell(1, 1), QStringLiteral("Code"));
    EXPECT_EQ(g->Cell(1, 2), QStringLiteral("Name"));
    // The line above RowFirst shows its names trimmed, while data cells keep their padding. For
    // example, "beta" is followed by sixteen spaces, which fills the 20-character field 11-30.
    EXPECT_EQ(g->Cell(3, 2), QStringLiteral("beta                "));

    TImportBreakEditor editor(state_, preview_);
    editor.resize(600, 200);
    editor.show();
    // Enter prepares the editor and sets the instruction text that is checked next.
    editor.Enter();
    EXPECT_EQ(editor.Instructions->text(), TImportBreakEditor::kInstructions);
    const int W = editor.CharWidth();
    // The y value lies 5 pixels into the text area, so every event lands on the text rows.
    const int y = editor.TextTop() + 5;
    // Sends a mouse event at the centre of character column `column` on the canvas. The left
    // button counts as held on every event except a release.
    auto send = [&](QEvent::Type type, int column) {
        QMouseEvent e(type, QPointF(column * W + W / 2, y), editor.Canvas->mapToGlobal(QPointF(column * W + W / 2, y)),
                      Qt::LeftButton, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor.Canvas, &e);
    };
    state_.Breaks.clear();
    send(QEvent::MouseButtonPress, 0);  // column 0 takes no break
    send(QEvent::MouseButtonRelease, 0);
    EXPECT_TRUE(state_.Breaks.empty());
    // A double click where there was no break: the first press adds it, the second deletes it.
    send(QEvent::MouseButtonPress, 7);
    send(QEvent::MouseButtonRelease, 7);
    send(QEvent::MouseButtonDblClick, 7);
    send(QEvent::MouseButtonRelease, 7);
    EXPECT_TRUE(state_.Breaks.empty());
    // Two breaks, the second placed first; one dragged to 12, then onto column 0.
    for (int c : {30, 10}) {
        send(QEvent::MouseButtonPress, c);
        send(QEvent::MouseButtonRelease, c);
    }
    // An empty structure set is made present so that the next step can show a break move clearing
    // it.
    state_.Structures.emplace();
    send(QEvent::MouseButtonPress, 10);
    send(QEvent::MouseMove, 12);
    // The first drag step already discards the derived new-table structures.
    EXPECT_FALSE(state_.Structures.has_value());
    send(QEvent::MouseMove, 0);
    send(QEvent::MouseButtonRelease, 0);
    // The drag onto column 0 is refused, so the break stays at its last position, 12. The moved
    // entry keeps its place in the vector, after 30.
    EXPECT_EQ(state_.Breaks, (std::vector<int>{30, 12}));
    preview_.LoadTextPreview(false, nullptr);
    // The preview picks up the moved break: fields 1-12 and 13-30.
    EXPECT_EQ(g->Cell(0, 1), QStringLiteral("Text1-12"));
    EXPECT_EQ(g->Cell(0, 2), QStringLiteral("Text13-30"));
    kvtest::SaveScreenshot(&editor, "import-wizard-step5.png");
}

TEST_F(WizardPages, NewTableStructures) {
    TImportStructurePage page(state_, preview_);
    // Resets Structures before each guess so that GuessStructure derives them again from the new
    // file, then returns the first table.
    auto guess = [&](const std::string& name, const std::string& bytes) {
        state_.FileName = File(name, bytes);
        state_.Structures.reset();
        EXPECT_TRUE(page.GuessStructure(false)) << name;
        return (*state_.Structures)[0];
    };
    // The longest value in a column decides its type. 255 characters give varchar with length 255,
    // while 256 give longtext with length "0". The table name comes from the file's base name.
    const std::string v255(255, 'x'), v256(256, 'y');
    auto t = guess("long.txt", "a\t" + v255 + "\r\nb\t" + v256 + "\r\n");
    ASSERT_EQ(t.Columns.size(), 2u);
    EXPECT_EQ(t.TableName, QStringLiteral("long"));
    EXPECT_EQ(t.Columns[0].Type, QStringLiteral("varchar"));
    EXPECT_EQ(t.Columns[0].Length, QStringLiteral("255"));
    EXPECT_EQ(t.Columns[1].Type, QStringLiteral("longtext"));
    EXPECT_EQ(t.Columns[1].Length, QStringLiteral("0"));
    EXPECT_EQ(t.Columns[1].Source, QStringLiteral("Field2"));
    // Without the 256-character value, the same column stays varchar.
    t = guess("short.txt", "a\t" + v255 + "\r\n");
    EXPECT_EQ(t.Columns[1].Type, QStringLiteral("varchar"));

    state_.RowFirst = 2;
    t = guess("named.txt", "id\tname\r\n1\tone\r\n");
    EXPECT_EQ(t.Columns[0].Name, QStringLiteral("id"));
    EXPECT_EQ(t.Columns[1].Name, QStringLiteral("name"));
    state_.RowFirst = 1;

    state_.Fixed = true;
    state_.Breaks.clear();
    // Fixed width with no breaks gives a single whole-line column, named like its preview caption
    // and typed longtext.
    t = guess("whole.txt", "line one\r\nline two\r\n");
    ASSERT_EQ(t.Columns.size(), 1u);
    EXPECT_EQ(t.Columns[0].Name, QStringLiteral("Text1-2147483647"));
    EXPECT_EQ(t.Columns[0].Type, QStringLiteral("longtext"));
    state_.Fixed = false;

    state_.TableType = TTableTypeImport::teHTML;
    t = guess("page.html", "<table><tr><td>1</td><td>one</td></tr><tr><td>2</td><td>two</td></tr></table>");
    EXPECT_EQ(t.Columns.size(), 2u);
    // The structure grid shows one row per column of the guessed table.
    EXPECT_EQ(page.grdStructure->rowCount(), 2);
    state_.TableType = TTableTypeImport::teXML;
    t = guess("doc.xml", "<DATA><RECORD><id>1</id><name>one</name></RECORD></DATA>");
    EXPECT_EQ(t.Columns.size(), 2u);
    EXPECT_EQ(page.grdStructure->item(1, 0)->text(), QStringLiteral("name"));
    // Length is shown for varchar and char only.
    EXPECT_EQ(page.grdStructure->item(1, 2)->text(), t.Columns[1].Type == QLatin1String("varchar") ? t.Columns[1].Length : QString());

    // Edits reach the structures at once; a preset target name names a single table.
    page.grdStructure->item(1, 0)->setText(QStringLiteral("title"));
    page.grdStructure->item(1, 1)->setText(QStringLiteral("varchar"));
    page.grdStructure->item(1, 2)->setText(QStringLiteral("40"));
    EXPECT_EQ((*state_.Structures)[0].Columns[1].Name, QStringLiteral("title"));
    EXPECT_EQ((*state_.Structures)[0].Columns[1].Length, QStringLiteral("40"));
    page.cbNewTable->setEditText(QStringLiteral("renamed"));
    // The typed name reaches the structure only through NameBoxExit.
    page.NameBoxExit();
    EXPECT_EQ((*state_.Structures)[0].TableName, QStringLiteral("renamed"));
    state_.TargetTableName = QStringLiteral("preset");
    t = guess("doc2.xml", "<DATA><RECORD><id>1</id></RECORD></DATA>");
    EXPECT_EQ(t.TableName, QStringLiteral("preset"));
    // Probing leaves nothing derived.
    state_.Structures.reset();
    // A probe returns true but leaves Structures unset.
    EXPECT_TRUE(page.GuessStructure(true));
    EXPECT_FALSE(state_.Structures.has_value());
}

TEST_F(WizardPages, ReaderSourcesPreviewAndFillTheStructureGrid) {
    // A workbook of two sheets: the second tab previews the second sheet.
    state_.TableType = TTableTypeImport::teXLS;
    // The workbook has two sheets, so the sheet tabs are shown. Switching to the second tab
    // reloads the preview from that sheet.
    state_.FileName = QString::fromStdString(kvsheet::WriterFiles::Get().Path("book.xls"));
    state_.FillMappings({});
    preview_.PrepareFilePreview();
    ASSERT_EQ(preview_.tabSheets->count(), 2);
    EXPECT_FALSE(preview_.tabSheets->isHidden());
    const QString first = preview_.grdFilePreview->Cell(2, 2);
    preview_.tabSheets->setCurrentIndex(1);
    EXPECT_EQ(preview_.grdFilePreview->Cell(2, 1), QStringLiteral("k"));
    EXPECT_EQ(preview_.grdFilePreview->Cell(3, 1), QStringLiteral("10"));
    EXPECT_NE(preview_.grdFilePreview->Cell(2, 2), first);

    TImportStructurePage page(state_, preview_);
    ASSERT_TRUE(kvparadox::WriteTable(dir_.File("px"), 3));
    // Here `entries` is the expected number of names in cbNewTable. The Access source expects one
    // per table listed in AccessTables, and each other source expects one.
    struct Source {
        TTableTypeImport type;
        std::string file;
        QStringList tables;
        int entries;
    };
    const Source sources[] = {
        {TTableTypeImport::teXLS, kvsheet::WriterFiles::Get().Path("book.xls"), {}, 1},
        {TTableTypeImport::teParadox, dir_.File("px.db"), {}, 1},
        {TTableTypeImport::teAccess, kvtest::SourceDir() + "/tests/fixtures/import/jet4_sample.mdb",
         {QStringLiteral("People"), QStringLiteral("Numbers")}, 2},
    };
    for (const Source& src : sources) {
        state_.TableType = src.type;
        state_.FileName = QString::fromStdString(src.file);
        state_.AccessTables = src.tables;
        state_.Structures.reset();
        ASSERT_TRUE(page.GuessStructure(false)) << src.file;
        EXPECT_EQ(page.cbNewTable->count(), src.entries) << src.file;
        EXPECT_GT(page.grdStructure->rowCount(), 0) << src.file;
        // For every source, the length column is filled only for varchar and char rows.
        for (int r = 0; r < page.grdStructure->rowCount(); ++r) {
            const QString type = page.grdStructure->item(r, 1)->text();
            if (type != QLatin1String("varchar") && type != QLatin1String("char"))
                EXPECT_TRUE(page.grdStructure->item(r, 2)->text().isEmpty()) << src.file << " row " << r;
        }
    }
    // The Access preview shows the first chosen table.
    state_.FillMappings({});
    // The state still holds the Access file and its two chosen tables from the last pass of the
    // loop.
    preview_.PrepareFilePreview();
    EXPECT_GT(preview_.grdFilePreview->rowCount(), 2);
}

// Renders the file preview and the mapping grid, with A ticked as a key, into image files.
TEST_F(WizardPages, Screenshots) {
    state_.FileName = File("shot.txt", "1\tone\tx\r\n2\ttwo\ty\r\n3\tthree\tz\r\n");
    state_.FillMappings({});
    preview_.resize(460, 220);
    preview_.show();
    preview_.PrepareFilePreview();
    kvtest::SaveScreenshot(&preview_, "import-wizard-step7.png");
    mapping_.resize(460, 220);
    mapping_.show();
    mapping_.PrepareMappingGrid();
    mapping_.SetKey(1, true);
    kvtest::SaveScreenshot(&mapping_, "import-wizard-step8.png");
}

}  // namespace
