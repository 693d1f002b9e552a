// The options dialog: what "&Save" writes into the settings (read back from the store
// with sqlite3), the boxes that depend on each other, and the format examples.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "model/ProgramSettings.h"
#include "platform/Format.h"
#include "shell/OptionsDialog.h"
#include "tests/shell/ShellFixture.h"

namespace {

// Reads one value of the program's key straight from the per-user registry database under the
// temporary config home, using the sqlite3 command line. It strips trailing line ends so the
// result compares equal to the in-memory setting.
std::string StoredValue(const kvtest::TempXdg& xdg, const std::string& name) {
    std::string out;
    kvtest::Run("sqlite3 '" + xdg.ConfigHome() + "/registry/HKEY_CURRENT_USER.db' \"select v.data from vals v join keys k "
                "on k.id = v.key_id where k.name = 'Kelvane' and v.name = '" + name + "'\"",
                &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Settings are reset before and after each test so that changed globals do not leak between tests,
// and xdg_ gives each test its own config home for SaveSettings to write into.
class OptionsDialog : public ::testing::Test {
protected:
    void SetUp() override { InitializeSettings(); }
    void TearDown() override { InitializeSettings(); }
    kvtest::TempXdg xdg_;
};

TEST_F(OptionsDialog, RowCountIsAWholeNumberFromOneToTheLimitElseRefused) {
    shelltest::Boxes boxes;
    // Each case pairs the typed text with the value expected in NoOfRows and the store. Refused
    // cases include 0, negatives, trailing letters, an empty box, and 2147483648, which is one
    // above the largest int.
    struct Case {
        const char* typed;
        const char* saved;  // nullptr: refused, the dialog stays open
    } cases[] = {{"-5", nullptr}, {"0", nullptr},          {"abc", nullptr},         {"12x", nullptr},
                 {"", nullptr},   {"99999999999999", nullptr}, {"2147483648", nullptr}, {"250", "250"},
                 {"2147483647", "2147483647"}, {" 40 ", "40"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case starts from 1000 so that a refusal can be seen leaving the setting untouched.
        NoOfRows = "1000";
        boxes.texts.clear();
        TfrmOptions d;
        d.show();
        d.edtNoOfRows->setFocus();
        d.edtNoOfRows->selectAll();
        // Selecting all and then pressing Backspace empties the box, so the typed text replaces
        // the old value instead of adding to it.
        QTest::keyClick(d.edtNoOfRows, Qt::Key_Backspace);
        QTest::keyClicks(d.edtNoOfRows, QLatin1String(c.typed));
        QTest::mouseClick(d.cmdOK, Qt::LeftButton);
        if (!c.saved) {
            ASSERT_EQ(boxes.texts.size(), 1u);
            // The message quotes the text trimmed, so an input with spaces around it is shown
            // without them.
            EXPECT_EQ(boxes.texts[0], "Rows per page must be a whole number from 1 to 2147483647; \"" +
                                          QString::fromLatin1(c.typed).trimmed().toStdString() +
                                          "\" is not. Nothing was saved.");
            EXPECT_TRUE(d.isVisible());
            EXPECT_NE(d.result(), QDialog::Accepted);
            EXPECT_EQ(NoOfRows, "1000");
            if (std::string(c.typed) == "99999999999999") kvtest::SaveScreenshot(&d, "options-rows-refused.png");
            continue;
        }
        EXPECT_TRUE(boxes.texts.empty());
        EXPECT_EQ(d.result(), QDialog::Accepted);
        // OK already set NoOfRows in memory, and SaveSettings writes it to the store that
        // StoredValue reads back. " 40 " comes back as "40", so surrounding spaces are trimmed
        // before saving.
        SaveSettings();
        EXPECT_EQ(NoOfRows, c.saved);
        EXPECT_EQ(StoredValue(xdg_, "NoOfRows"), c.saved);
    }
    NoOfRows = "250";
    // "&Close" leaves everything as it was.
    TfrmOptions d;
    d.show();
    kvtest::SaveScreenshot(&d, "options-dialog.png");
    // The typed 7 is dropped because the dialog is closed instead of saved.
    d.edtNoOfRows->setText(QStringLiteral("7"));
    d.cmdClose->click();
    EXPECT_EQ(NoOfRows, "250");
}

TEST_F(OptionsDialog, OpensCentredOnTheMainWindowAndShowsTheWholeRowCount) {
    QWidget main;
    main.setGeometry(60, 40, 700, 640);  // within the test screen of 800 x 800
    main.show();
    TfrmOptions d(&main);
    d.show();
    // Processing events lets the dialog be placed before its geometry is compared with the main
    // window's.
    QApplication::processEvents();
    // Within half a title bar: a window manager adds the frame only once the dialog is mapped.
    EXPECT_LE((d.frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 16)
        << d.frameGeometry().x() << "," << d.frameGeometry().y() << " " << d.width() << "x" << d.height() << " screen "
        << d.screen()->availableGeometry().width() << "x" << d.screen()->availableGeometry().height();
    // "1000" fits the box with the frame and margins around it.
    EXPECT_EQ(d.edtNoOfRows->text(), QStringLiteral("1000"));
    EXPECT_GE(d.edtNoOfRows->width(), d.edtNoOfRows->fontMetrics().horizontalAdvance(QStringLiteral("1000")) + 12);
}

TEST_F(OptionsDialog, SaveRebuildsOptionSetsAndKeepsTheHiddenLongTextOption) {
    // No box in the dialog carries ioShowLongText, yet it survives Save. ioShowTableProps does
    // not, and ioPopOnTop comes from the box checked below.
    InterfaceOptions = Bit(TInterfaceOption::ioShowLongText) | Bit(TInterfaceOption::ioShowTableProps);
    DefaultDumpOptions.TargetOptions = Bit(TMySQLDumpTrgOption::toCreateTables) |
                                       Bit(TMySQLDumpTrgOption::toDropTables) |
                                       Bit(TMySQLDumpTrgOption::toTableCreateOptions) |
                                       Bit(TMySQLDumpTrgOption::toDumpToServer) |
                                       Bit(TMySQLDumpTrgOption::toCreateRecords) |
                                       Bit(TMySQLDumpTrgOption::toLockTables);
    TfrmOptions d;
    EXPECT_TRUE(d.chkTableOptions->isEnabled());
    // Unchecking table creation disables the table-options box, and the drop-tables box is found
    // unchecked.
    d.chkTablesCreate->setChecked(false);
    EXPECT_FALSE(d.chkTableOptions->isEnabled());
    EXPECT_FALSE(d.chkTablesDrop->isChecked());
    // Delayed insert rules out the lock box.
    EXPECT_TRUE(d.chkRecordsLock->isChecked());
    d.chkRecordsDelayedInsert->setChecked(true);
    EXPECT_FALSE(d.chkRecordsLock->isChecked());
    EXPECT_FALSE(d.chkRecordsLock->isEnabled());
    // Log to file empties and disables the name.
    d.chkLogToFile->setChecked(true);
    d.edtLogFileName->setText(QStringLiteral("/tmp/x.log"));
    d.chkLogToFile->setChecked(false);
    EXPECT_TRUE(d.edtLogFileName->text().isEmpty());
    EXPECT_FALSE(d.BtnSelectLog->isEnabled());
    d.chkPopOnTop->setChecked(true);
    // After OK only record creation and delayed insert remain among the target options. The bits
    // set at the start for create, drop, table options, dump to server and lock are all cleared.
    d.cmdOKClick();
    EXPECT_EQ(InterfaceOptions, Bit(TInterfaceOption::ioShowLongText) | Bit(TInterfaceOption::ioPopOnTop));
    EXPECT_EQ(DefaultDumpOptions.TargetOptions,
              Bit(TMySQLDumpTrgOption::toCreateRecords) | Bit(TMySQLDumpTrgOption::toDelayedInsert));
}

TEST_F(OptionsDialog, ColoursKeywordsAndFormatExamples) {
    TfrmOptions d;
    // ChooseColor is replaced so that no colour dialog opens. An invalid QColor stands for a
    // cancelled choice, which leaves StringsColor as it was.
    d.ChooseColor = [](const QColor&) { return QColor(0x11, 0x22, 0x33); };
    d.ColorPanelClick(d.KeywordsColorPanel);
    d.ChooseColor = [](const QColor&) { return QColor(); };  // cancelled
    d.ColorPanelClick(d.StringsColorPanel);
    {
        // Boxes answers the keyword prompt with OK and the text zzkeyword. Its scope ends before
        // the delete so that the delete is not answered by it.
        shelltest::Boxes boxes(TsDialogs::mrOK, QStringLiteral("zzkeyword"));
        d.AddKeywordsButtonClick();
    }
    d.KeywordsListbox->findItems(QStringLiteral("SELECT"), Qt::MatchFixedString).at(0)->setSelected(true);
    d.DeleteKeywordsButtonClick();

    d.edtFloatFormat->setText(QStringLiteral("#,##0.00"));
    d.edtFloatFormatChange();
    // lblEx shows the raw sample and lblExRes shows it formatted: "#,##0.00" rounds 12345.6789 to
    // 12,345.68, and "000000" pads 12345 to 012345.
    EXPECT_EQ(d.lblEx->text().toStdString(), FloatToStr(12345.6789));
    EXPECT_EQ(d.lblExRes->text(), "12,345.68");
    d.edtIntFormat->setText(QStringLiteral("000000"));
    d.edtIntFormatChange();
    EXPECT_EQ(d.lblEx->text(), "12345");
    EXPECT_EQ(d.lblExRes->text(), "012345");
    d.edtTimeFormat->clear();
    // With an empty time format, the formatted example equals the raw one.
    d.edtTimeFormatChange();
    EXPECT_FALSE(d.lblEx->text().isEmpty());
    EXPECT_EQ(d.lblExRes->text(), d.lblEx->text());
    d.FormatExit();
    EXPECT_TRUE(d.lblEx->text().isEmpty());

    const TColor strings = StringsColor;
    d.cmdOKClick();
    // The chosen colour with red 0x11, green 0x22 and blue 0x33 is stored with red in the low
    // byte, giving 0x332211.
    EXPECT_EQ(KeywordsColor, 0x332211u);
    EXPECT_EQ(StringsColor, strings);
    EXPECT_GE(KeywordList.IndexOf("zzkeyword"), 0);
    EXPECT_LT(KeywordList.IndexOf("SELECT"), 0);
    EXPECT_EQ(FloatFormat, "#,##0.00");
}

}  // namespace
