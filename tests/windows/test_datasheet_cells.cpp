// TDataSheet's popup cell editors (memo, SET check list, calendar and time picker), the
// column list and width, the popup menu's states, and the blob and memo pane below the
// grid, on a TMySQLDataset of the test server; values are read back with the client.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCalendarWidget>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include <memory>
#include <string>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "widgets/DBNavigator.h"
#include "widgets/DBGrid.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/TestServer.h"
#include "windows/DataSheet.h"
#include "windows/DataSheetPaging.h"

namespace {

// Database that SetUp builds again before each test, on the shared main server.
const char* kDb = "kvt_windows_datasheet_cells";
// A 1x1 GIF, 43 bytes.
const char* kGifHex = "47494638396101000100800000FFFFFF00000021F90401000000002C00000000010001000002024401003B";

// Uppercase hex, so it compares directly with the client's hex() output.
std::string Hex(const QByteArray& b) { return b.toHex().toUpper().toStdString(); }

// A 3x2 red PNG encoded in memory. Its byte count depends on the encoder, so tests compare against
// Png().size() rather than a fixed number.
QByteArray Png() {
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Row 1 fills most columns and has the GIF in b, a NULL b2 and SET values 'a,c' and 'ab'. Row 2
// has the PNG in b, three bytes in b2, the empty set, a zero datetime and the time 30:00:00, which
// is beyond a day. dir_ holds the files saved and loaded in each test.
class DataSheetCellsTest : public ::testing::Test {
protected:
    void SetUp() override {
        addr_ = kvtest::MainServer();
        kvtest::ClientSql(addr_, std::string("drop database if exists ") + kDb + "; create database " + kDb + "; use " + kDb +
            "; create table c (id int primary key, name varchar(20), tx text, b blob, b2 blob, s set('a','b','c'),"
            " s2 set('a','ab'), e enum('x','y'), d datetime, dd date, tt time, n int);"
            " insert into c values (1,'abc','memo text',0x" + std::string(kGifHex) + ",NULL,'a,c','ab','x',"
            "'2020-01-02 03:04:05','2021-02-03','04:05:06',5),"
            " (2,NULL,NULL,0x" + Hex(Png()) + ",0x00FF01,'',NULL,NULL,'0000-00-00 00:00:00',NULL,'30:00:00',NULL);");
        kvtest::Configure(server_, addr_, kDb);
        ds_.SetServer(&server_);
        ds_.SetTableName("c");
        ds_.SQL().SetText("select * from c order by id");
    }
    // Same steps as the other fixture. processEvents lets the shown sheet handle its pending
    // events before geometry and visibility are checked.
    void Open(TDataSheet& sheet) {
        ds_.Close();
        ds_.Open();
        sheet.DataSource().SetDataSet(&ds_);
        sheet.AssignFieldTextHandlers();
        sheet.ApplyColumnProps(true);
        sheet.resize(1000, 500);
        sheet.show();
        QApplication::processEvents();
    }
    // Index of the grid column whose field has that name, or -1 when there is none.
    int ColumnOf(TDataSheet& sheet, const char* field) {
        for (int c = 0; c < sheet.grdData->ColumnCount(); ++c)
            if (sheet.grdData->Column(c)->FieldName() == field) return c;
        return -1;
    }
    void Select(TDataSheet& sheet, const char* field) { sheet.grdData->SetSelectedIndex(ColumnOf(sheet, field)); }
    std::string Server(const std::string& sql) { return kvtest::ClientSql(addr_, sql, kDb); }
    // Texts of the checked items, in list order.
    static std::vector<std::string> Ticked(QListWidget* list) {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->checkState() == Qt::Checked) out.push_back(list->item(i)->text().toStdString());
        return out;
    }

    kvtest::ServerAddress addr_;
    TMySQLServer server_;
    TMySQLDataset ds_;
    kvtest::TempDir dir_;
};

TEST_F(DataSheetCellsTest, SetEditorTicksWholeMembersAndWritesTheTicked) {
    TDataSheet sheet;
    Open(sheet);
    ds_.First();
    Select(sheet, "s");
    // The SET column opens the check list, not the memo. There is one item per member, and the
    // members in 'a,c' start checked.
    sheet.ShowCellEditor();
    ASSERT_TRUE(sheet.CheckListBoxPanel->isVisible());
    EXPECT_FALSE(sheet.MemoPanel->isVisible());
    ASSERT_EQ(sheet.lbxField->count(), 3);
    EXPECT_EQ(Ticked(sheet.lbxField), (std::vector<std::string>{"a", "c"}));
    kvtest::SaveScreenshot(&sheet, "datasheet-set-editor.png");
    // Unchecking changes the field at once, before Post: 'a,c' becomes 'c'.
    sheet.lbxField->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(ds_.FieldByName("s")->AsString(), "c");
    ds_.Post();
    EXPECT_EQ(Server("select s from c where id=1"), "c\n");
    // "a" is not a member of "ab".
    Select(sheet, "s2");
    sheet.ShowCellEditor();
    EXPECT_EQ(Ticked(sheet.lbxField), (std::vector<std::string>{"ab"}));
    sheet.lbxField->item(0)->setCheckState(Qt::Checked);
    ds_.Post();
    EXPECT_EQ(Server("select s2 from c where id=1"), "a,ab\n");
    // Unticking everything stores the empty set.
    sheet.ShowCellEditor();
    for (int i = 0; i < sheet.lbxField->count(); ++i) sheet.lbxField->item(i)->setCheckState(Qt::Unchecked);
    ds_.Post();
    EXPECT_EQ(Server("select concat('[', s2, ']') from c where id=1"), "[]\n");
}

TEST_F(DataSheetCellsTest, MemoDateAndTimeEditors) {
    TDataSheet sheet;
    Open(sheet);
    ds_.First();
    // Shift+Enter opens the string column's memo below the cell.
    Select(sheet, "name");
    // Shift+Return on a string column opens the memo.
    QTest::keyClick(sheet.grdData, Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_TRUE(sheet.MemoPanel->isVisible());
    EXPECT_EQ(sheet.memField->toPlainText(), "abc");
    EXPECT_GE(sheet.MemoPanel->width(), 150);
    EXPECT_EQ(sheet.MemoPanel->height(), 104);
    // The memo panel sits 2 pixels below the cell's bottom-left corner. The corner is mapped from
    // viewport coordinates to the sheet's.
    const QRect cell = sheet.grdData->CurrentCellRect();
    const QPoint below = sheet.grdData->viewport()->mapTo(&sheet, cell.bottomLeft());
    EXPECT_EQ(sheet.MemoPanel->y(), below.y() + 2);
    sheet.memField->selectAll();
    // Text typed into the memo reaches the field at once.
    QTest::keyClicks(sheet.memField, "two words");
    EXPECT_EQ(ds_.FieldByName("name")->AsString(), "two words");
    // Escape hides it.
    QTest::keyClick(sheet.memField, Qt::Key_Escape);
    EXPECT_FALSE(sheet.MemoPanel->isVisible());
    ds_.Post();
    EXPECT_EQ(Server("select name from c where id=1"), "two words\n");
    // A double click opens it too.
    QTest::mouseDClick(sheet.grdData->viewport(), Qt::LeftButton, {}, sheet.grdData->CurrentCellRect().center());
    EXPECT_TRUE(sheet.MemoPanel->isVisible());
    EXPECT_EQ(sheet.memField->toPlainText(), "two words");
    sheet.HideCellEditors();
    // Post only when an edit is still pending.
    if (ds_.State() != TDataSetState::dsBrowse) ds_.Post();

    // Date and time: the calendar and the picker.
    Select(sheet, "d");
    // A datetime column shows the calendar and the time picker. A date column shows a shorter
    // panel with the picker hidden, and a time column only the picker.
    sheet.ShowCellEditor();
    ASSERT_TRUE(sheet.pnlDTFields->isVisible());
    EXPECT_EQ(sheet.pnlDTFields->height(), 180);
    EXPECT_EQ(sheet.dtpDateField->size(), QSize(190, 153));
    EXPECT_EQ(sheet.dtpDateField->selectedDate(), QDate(2020, 1, 2));
    EXPECT_EQ(sheet.dtpTimeField->time(), QTime(3, 4, 5));
    // Setting both widgets writes both the date and the time into the field.
    sheet.dtpDateField->setSelectedDate(QDate(2020, 1, 5));
    sheet.dtpTimeField->setTime(QTime(6, 7, 8));
    ds_.Post();
    EXPECT_EQ(Server("select d from c where id=1"), "2020-01-05 06:07:08\n");
    Select(sheet, "dd");
    sheet.ShowCellEditor();
    EXPECT_EQ(sheet.pnlDTFields->height(), 158);
    EXPECT_TRUE(sheet.dtpTimeField->isHidden());
    EXPECT_EQ(sheet.dtpDateField->selectedDate(), QDate(2021, 2, 3));
    Select(sheet, "tt");
    sheet.ShowCellEditor();
    EXPECT_EQ(sheet.pnlDTFields->height(), 25);
    EXPECT_EQ(sheet.pnlDTFields->width(), 194);
    EXPECT_EQ(sheet.dtpTimeField->time(), QTime(4, 5, 6));
    sheet.dtpTimeField->setTime(QTime(23, 59, 0));
    ds_.Post();
    EXPECT_EQ(Server("select tt from c where id=1"), "23:59:00\n");

    // A zero date and a time beyond a day open on today and now, and change nothing by themselves.
    ds_.Next();
    Select(sheet, "d");
    sheet.ShowCellEditor();
    EXPECT_EQ(sheet.dtpDateField->selectedDate(), QDate::currentDate());
    Select(sheet, "tt");
    sheet.ShowCellEditor();
    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);
    // ENUM (the grid's drop-down), blob and number columns get no popup.
    for (const char* field : {"e", "b", "tx", "n"}) {
        SCOPED_TRACE(field);
        Select(sheet, field);
        sheet.ShowCellEditor();
        EXPECT_FALSE(sheet.MemoPanel->isVisible() || sheet.CheckListBoxPanel->isVisible() || sheet.pnlDTFields->isVisible());
    }
    // The navigator's buttons and a press on the grid hide the page-limit settings.
    QWidget* limit = sheet.Paging()->panLimit;
    limit->show();
    sheet.JfDbNavigator1->BtnClick(TNavigateBtn::nbFirst);
    EXPECT_TRUE(limit->isHidden());
    limit->show();
    QTest::mouseClick(sheet.grdData->viewport(), Qt::LeftButton, {}, sheet.grdData->CurrentCellRect().center());
    EXPECT_TRUE(limit->isHidden());
    // A read-only result opens none.
    ds_.Close();
    ds_.SetReadOnly(true);
    Open(sheet);
    Select(sheet, "name");
    sheet.ShowCellEditor();
    EXPECT_FALSE(sheet.MemoPanel->isVisible());
}

TEST_F(DataSheetCellsTest, ColumnListWidthAndMenuStates) {
    TDataSheet sheet;
    Open(sheet);
    // The column list has one item per grid column, in the same order, so ColumnOf's index also
    // addresses the list. Unchecking an item hides its column immediately, and a second click
    // hides the list.
    sheet.JfHideShowColumnClick();
    ASSERT_TRUE(sheet.clbMain->isVisible());
    ASSERT_EQ(sheet.clbMain->count(), sheet.grdData->ColumnCount());
    const int n = ColumnOf(sheet, "n");
    EXPECT_EQ(sheet.clbMain->item(n)->text(), "n");
    sheet.clbMain->item(n)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(sheet.grdData->Column(n)->Visible());
    sheet.JfHideShowColumnClick();
    EXPECT_FALSE(sheet.clbMain->isVisible());

    // The responder also checks the prompt's header and text. "wide" is not a number, so the width
    // stays 200.
    QString width = "200";
    ScopedMsgBoxResponder answer([&](TMsgBoxRequest& r) {
        EXPECT_EQ(r.Header, "Column Width");
        EXPECT_EQ(r.Text, "Enter Column Width");
        r.Value = width;
        return TsDialogs::mrOK;
    });
    Select(sheet, "name");
    sheet.JfSetColumnWidthClick();
    EXPECT_EQ(sheet.grdData->Column(ColumnOf(sheet, "name"))->Width(), 200);
    width = "wide";
    sheet.JfSetColumnWidthClick();
    EXPECT_EQ(sheet.grdData->Column(ColumnOf(sheet, "name"))->Width(), 200);

    // The Empty action is enabled only for the text columns tx and name. Null is enabled for every
    // nullable column shown, and the primary key id gets neither.
    struct Case {
        const char* field;
        bool empty, null;
    };
    for (const Case& c : {Case{"n", false, true}, Case{"d", false, true}, Case{"tx", true, true}, Case{"name", true, true},
                          Case{"id", false, false}}) {
        SCOPED_TRACE(c.field);
        Select(sheet, c.field);
        sheet.JfPopupMenuPopup();
        EXPECT_EQ(sheet.JfEmptyField->isEnabled(), c.empty);
        EXPECT_EQ(sheet.JfNullField->isEnabled(), c.null);
    }
}

TEST_F(DataSheetCellsTest, BlobPaneShowsPicturesAndSizesLoadsAndSaves) {
    TDataSheet sheet;
    Open(sheet);
    std::string chosen;
    // The file dialog is replaced: it returns whatever path chosen holds.
    sheet.ChooseFile = [&](bool) { return QString::fromStdString(chosen); };
    ds_.First();
    Select(sheet, "b");
    sheet.UpdateFieldPane(false);
    ASSERT_TRUE(sheet.panStatus->isVisible());
    EXPECT_TRUE(sheet.panBinary->isVisible());
    EXPECT_FALSE(sheet.panMemo->isVisible());
    // The GIF in row 1 is 43 bytes and shows a picture.
    EXPECT_EQ(sheet.LabelSize->text(), "Size : 43 Bytes");
    EXPECT_FALSE(sheet.RawImage->pixmap().isNull());
    // Another blob column of the same row refills the pane.
    Select(sheet, "b2");
    EXPECT_EQ(sheet.LabelSize->text(), "Size : 0 Bytes");
    EXPECT_TRUE(sheet.RawImage->pixmap().isNull());
    // The pane follows the record; a PNG shows no picture, only its size.
    Select(sheet, "b");
    EXPECT_EQ(sheet.LabelSize->text(), "Size : 43 Bytes");
    ds_.Next();
    // The expected size comes from Png() again rather than a fixed number.
    EXPECT_EQ(sheet.LabelSize->text(), QString("Size : %1 Bytes").arg(Png().size()));
    EXPECT_TRUE(sheet.RawImage->pixmap().isNull());
    // Save To Disk writes the cell's exact bytes.
    chosen = dir_.File("saved.png");
    sheet.JfSaveFileClick();
    // The saved file's bytes, in hex with a newline, must equal the client's hex output for row 2.
    EXPECT_EQ(Hex(QByteArray::fromStdString(kvtest::ReadAll(chosen))) + "\n", Server("select hex(b) from c where id=2"));
    Select(sheet, "b2");
    chosen = dir_.File("three.bin");
    sheet.JfSaveFileClick();
    // The expected string is built with length 3, so the zero byte is kept.
    EXPECT_EQ(kvtest::ReadAll(chosen), std::string("\x00\xff\x01", 3));

    // Loading an empty file stores an empty value, not NULL; a GIF file shows its picture.
    kvtest::WriteAll(dir_.File("empty"), "");
    chosen = dir_.File("empty");
    sheet.JfLoadFileClick();
    EXPECT_EQ(sheet.LabelSize->text(), "Size : 0 Bytes");
    ds_.Post();
    EXPECT_EQ(Server("select b2 is null, length(b2) from c where id=2"), "0\t0\n");
    // The same GIF bytes, loaded into row 2's b, show a picture, and after Post the server holds
    // identical hex.
    kvtest::WriteAll(dir_.File("pic.gif"), QByteArray::fromHex(kGifHex).toStdString());
    chosen = dir_.File("pic.gif");
    Select(sheet, "b");
    sheet.JfLoadFileClick();
    EXPECT_FALSE(sheet.RawImage->pixmap().isNull());
    ds_.Post();
    EXPECT_EQ(Server("select hex(b) from c where id=2"), std::string(kGifHex) + "\n");
    // A JPEG shows its picture.
    QImage photo(240, 120, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x, 90 + y, 200 - x / 2));
    ASSERT_TRUE(photo.save(QString::fromStdString(dir_.File("photo.jpg")), "JPEG"));
    chosen = dir_.File("photo.jpg");
    sheet.JfLoadFileClick();
    EXPECT_EQ(sheet.RawImage->pixmap().size(), QSize(240, 120));
    kvtest::SaveScreenshot(&sheet, "datasheet-blob-pane.png");
    ds_.Post();
    // A file that cannot be read leaves the field as it was.
    chosen = dir_.File("missing");
    // Loading a missing file throws, and the dataset stays in browse state, so the field is
    // unchanged.
    EXPECT_ANY_THROW(sheet.JfLoadFileClick());
    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);

    // Clear sets NULL.
    sheet.JfClear->click();
    EXPECT_EQ(sheet.LabelSize->text(), "Size : 0 Bytes");
    EXPECT_TRUE(sheet.RawImage->pixmap().isNull());
    ds_.Post();
    EXPECT_EQ(Server("select b is null from c where id=2"), "1\n");

    // Other columns hide the pane.
    Select(sheet, "n");
    EXPECT_FALSE(sheet.panStatus->isVisible());
}

TEST_F(DataSheetCellsTest, MemoPaneEditsTextAndIsReadOnlyOnAReadOnlyResult) {
    TDataSheet sheet;
    Open(sheet);
    ds_.First();
    // Selecting the TEXT column fills the memo pane and leaves the dataset in browse state.
    Select(sheet, "tx");
    ASSERT_TRUE(sheet.panStatus->isVisible());
    EXPECT_TRUE(sheet.panMemo->isVisible());
    EXPECT_FALSE(sheet.panBinary->isVisible());
    EXPECT_EQ(sheet.Memo->toPlainText(), "memo text");
    EXPECT_FALSE(sheet.Memo->isReadOnly());
    EXPECT_EQ(ds_.State(), TDataSetState::dsBrowse);
    sheet.Memo->selectAll();
    QTest::keyClicks(sheet.Memo, "new text");
    ds_.Post();
    EXPECT_EQ(Server("select tx from c where id=1"), "new text\n");
    // Emptied, it is an empty value, not NULL.
    sheet.Memo->selectAll();
    // Deleting all the text stores '' rather than NULL.
    QTest::keyClick(sheet.Memo, Qt::Key_Delete);
    ds_.Post();
    EXPECT_EQ(Server("select tx is null, length(tx) from c where id=1"), "0\t0\n");

    ds_.Close();
    ds_.SetReadOnly(true);
    Open(sheet);
    ds_.First();
    // Moving from b to tx and refreshing makes the memo read-only on a read-only result.
    Select(sheet, "b");
    Select(sheet, "tx");
    sheet.UpdateFieldPane(true);
    EXPECT_TRUE(sheet.Memo->isReadOnly());
    bool asked = false;
    sheet.ChooseFile = [&](bool) {
        asked = true;
        return QString();
    };
    // Loading into a read-only result never opens the file dialog.
    Select(sheet, "b");
    sheet.JfLoadFileClick();
    EXPECT_FALSE(asked);
}

// Text the field cannot take is refused with the conversion error; the editor stays open
// with the text typed, the record keeps its value, and mended text is then taken.
TEST_F(DataSheetCellsTest, RefusedTextKeepsTheEditorOpenWithTheTypedText) {
    std::vector<std::string> texts;
    ScopedMsgBoxResponder answer([&](TMsgBoxRequest& r) {
        texts.push_back(r.Text.toStdString());
        return TsDialogs::mrOK;
    });
    TDataSheet sheet;
    Open(sheet);
    TRxDBGrid* g = sheet.grdData;
    // The open editor (a closed one may wait for its deletion).
    auto openEditor = [&]() -> QLineEdit* {
        for (QLineEdit* e : g->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return nullptr;
    };
    struct Case {
        const char* field;
        const char* typed;
        Qt::Key key;
        const char* message;
        const char* mended;
    };
    // The cases are a non-integer, February 31, month 13 committed with Down instead of Return,
    // and hour 24. Each one has a mended text that the field accepts.
    for (const Case& c : {Case{"n", "12a", Qt::Key_Return, "'12a' is not a valid integer value", "12"},
                          Case{"dd", "2021-02-31", Qt::Key_Return, "'2021-02-31' is not a valid date and time", "2021-02-28"},
                          Case{"dd", "2021-13-01", Qt::Key_Down, "'2021-13-01' is not a valid date and time", "2021-12-01"},
                          Case{"d", "2021-02-28 24:00:00", Qt::Key_Return,
                               "'2021-02-28 24:00:00' is not a valid date and time", "2021-02-28 23:00:00"}}) {
        SCOPED_TRACE(c.typed);
        texts.clear();
        ds_.First();
        Select(sheet, c.field);
        const std::string before = ds_.FieldByName(c.field)->AsString();
        g->setFocus();
        // F2 opens the grid's inline editor on the current cell.
        QTest::keyClick(g, Qt::Key_F2);
        QLineEdit* editor = openEditor();
        ASSERT_NE(editor, nullptr);
        // Ctrl+A selects the old text, so the typed text replaces it.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, c.typed);
        QTest::keyClick(editor, c.key);
        QApplication::processEvents();  // Enter commits through a queued call
        // Exactly one message, and its text is the conversion error.
        ASSERT_EQ(1u, texts.size());
        EXPECT_EQ(c.message, texts[0]);
        // The same editor stays open with the typed text, still on row 0 even after Down, and the
        // field keeps its old value.
        EXPECT_TRUE(g->EditorMode());
        EXPECT_EQ(editor, openEditor());
        EXPECT_EQ(c.typed, editor->text().toStdString());
        if (c.typed == std::string("2021-02-31")) kvtest::SaveScreenshot(&sheet, "datasheet-refused-date.png");
        EXPECT_EQ(0, g->CurrentModelRow());
        EXPECT_EQ(before, ds_.FieldByName(c.field)->AsString());
        // Mended text is taken and posted.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, c.mended);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
        // The mended text raises no further message and closes the editor.
        EXPECT_EQ(1u, texts.size()) << texts.back();
        EXPECT_FALSE(g->EditorMode());
        ds_.Post();
        // Post sends the mended value, and the client reads it back.
        EXPECT_EQ(std::string(c.mended) + "\n", Server(std::string("select ") + c.field + " from c where id=1"));
    }
}

}  // namespace
