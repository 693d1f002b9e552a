// Connection copying, text and command-line splitting, file helpers, code-page names
// and the encoding selector of file dialogs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>

#include "client/MySQLServer.h"
#include "model/MySQLClasses.h"
#include "platform/CodePages.h"
#include "widgets/EncodingFileDialog.h"
#include "tests/support/TestServer.h"

namespace {

// AssignConnection copies host, port, credentials, code page, compression and TLS settings from
// the source, but the target keeps its own database name. dest is connected and has its login
// prompt set to true just before the copy. Afterwards it is disconnected and its prompt reads
// false, so both were changed by the copy.
TEST(AssignConnection, CopiesEverySettingButTheDatabase) {
    const kvtest::ServerAddress addr = kvtest::MainServer();
    TMySQLServer source;
    source.SetHost(addr.host);
    source.SetPort(static_cast<std::uint16_t>(addr.port));
    source.SetUserName(addr.user);
    source.SetPassword(addr.password);
    source.SetCodepage(1252);
    source.SetCompression(true);
    source.SetDatabaseName("source_db");

    TMySQLServer dest;
    // The prompt is off only around the connect on the next lines; it is then set back to true, so
    // that the copy's change to it can be seen.
    dest.SetLoginPrompt(true);
    dest.SetHost(addr.host);
    dest.SetPort(static_cast<std::uint16_t>(addr.port));
    dest.SetUserName(addr.user);
    dest.SetPassword(addr.password);
    dest.SetDatabaseName("mysql");
    dest.SetLoginPrompt(false);
    dest.SetConnected(true);
    ASSERT_TRUE(dest.Connected());
    dest.SetLoginPrompt(true);

    AssignConnection(source, dest);
    EXPECT_FALSE(dest.Connected());  // the setters disconnect
    EXPECT_FALSE(dest.LoginPrompt());
    EXPECT_EQ(dest.Host(), addr.host);
    EXPECT_EQ(dest.Port(), addr.port);
    EXPECT_EQ(dest.UserName(), addr.user);
    EXPECT_EQ(dest.Password(), addr.password);
    EXPECT_EQ(dest.Codepage(), 1252);
    EXPECT_TRUE(dest.Compression());
    EXPECT_FALSE(dest.SSL());
    EXPECT_EQ(dest.DatabaseName(), "mysql");  // not copied

    // The copy connects as the source would.
    dest.SetConnected(true);
    EXPECT_TRUE(dest.Connected());
    dest.SetConnected(false);

    // The TLS settings travel too (no connection needed to see them).
    TMySQLServer tls, copy;
    tls.SetHost("db.example");
    tls.SetPort(3310);
    tls.SetUserName("u");
    tls.SetPassword("p");
    tls.SetSSL(true);
    tls.SetClientKey("/k.pem");
    tls.SetClientCert("/c.pem");
    tls.SetCACert("/ca.pem");
    tls.SetCipher("AES128-SHA");
    // This is the pointer form of AssignConnection. tls never sets a code page or compression, so
    // the copy shows 0 and false for them.
    AssignConnection(&tls, &copy);
    EXPECT_EQ(copy.Host(), "db.example");
    EXPECT_EQ(copy.Port(), 3310);
    EXPECT_TRUE(copy.SSL());
    EXPECT_EQ(copy.ClientKey(), "/k.pem");
    EXPECT_EQ(copy.ClientCert(), "/c.pem");
    EXPECT_EQ(copy.CACert(), "/ca.pem");
    EXPECT_EQ(copy.Cipher(), "AES128-SHA");
    EXPECT_FALSE(copy.Compression());
    EXPECT_EQ(copy.Codepage(), 0);
}

// A trailing separator gives no final empty part ("a,b," gives two parts), but leading and inner
// empty parts stay. Empty text gives no parts. The separator is matched from the left, so "a---b"
// split on "--" leaves "a" and "-b". SplitTextW must agree with SplitText on every case.
TEST(SplitHelpers, SplitText) {
    struct Case { std::string text, sep; TSplitArray parts; };
    const Case cases[] = {
        {"a,b,", ",", {"a", "b"}},
        {"a,,b", ",", {"a", "", "b"}},
        {"", ",", {}},
        {"abc", ",", {"abc"}},
        {",a", ",", {"", "a"}},
        {"a--b--c", "--", {"a", "b", "c"}},
        {"a---b", "--", {"a", "-b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitText(c.text, c.sep), c.parts) << c.text;
        // The expected wide parts are the narrow ones converted one by one.
        TSplitArrayW wide;
        for (const std::string& p : c.parts) wide.push_back(QString::fromStdString(p));
        EXPECT_EQ(SplitTextW(QString::fromStdString(c.text), c.sep), wide) << c.text;
    }
    // Two-byte UTF-8 characters either side of the separator must come back whole.
    EXPECT_EQ(SplitTextW(QString::fromUtf8("\xc3\xa4;\xc3\xb6"), ";"),
              (TSplitArrayW{QString::fromUtf8("\xc3\xa4"), QString::fromUtf8("\xc3\xb6")}));
}

// Blanks and tabs separate words, and runs of them collapse. Quotes are removed only when they
// enclose the whole word, so "\"a  b\"c" keeps its quotes and its inner blanks.
TEST(SplitHelpers, SplitCommandLine) {
    struct Case { QString text; QStringList words; };
    const Case cases[] = {
        {"/backup \"My Server\" \"shop\"", {"/backup", "My Server", "shop"}},
        {"   /dump    x=Nightly   /showprog  ", {"/dump", "x=Nightly", "/showprog"}},
        {"a \"\" b", {"a", "", "b"}},  // "" is the empty word quoting writes
        {"\"a  b\"c d", {"\"a  b\"c", "d"}},
        {"", {}},
        {"one\ttwo", {"one", "two"}},
    };
    for (const Case& c : cases) {
        auto list = SplitCommandLine(c.text);
        QStringList got;
        for (int i = 0; i < list->Count(); ++i) got << (*list)[i];
        EXPECT_EQ(got, c.words) << c.text.toStdString();
    }
}

TEST(FileHelpers, IsValidFileName) {
    for (const char* ok : {"", "report.sql", "my report (2).sql", "a.b.c"}) EXPECT_TRUE(IsValidFileName(ok)) << ok;
    for (const char* bad : {"a|b", "a/b", "a\\b", "c:x", "*.sql", "what?", "say \"hi\"", "<a>", "a>b"})
        EXPECT_FALSE(IsValidFileName(bad)) << bad;
}

// ForceDirectoryTree takes the last part of the path as a file name, so it makes b and b/shop but
// not dump.sql. FolderExists is false for an empty path and for a plain file.
TEST(FileHelpers, ForceDirectoryTreeAndFolderExists) {
    kvtest::TempDir tmp;
    const QString base = QString::fromStdString(tmp.Path());
    ForceDirectoryTree(base + "/b/shop/dump.sql");
    EXPECT_TRUE(FolderExists(base + "/b"));
    EXPECT_TRUE(FolderExists(base + "/b/shop"));
    EXPECT_FALSE(QFileInfo::exists(base + "/b/shop/dump.sql"));
    EXPECT_FALSE(FolderExists(base + "/nothing"));
    EXPECT_FALSE(FolderExists(""));
    QFile f(base + "/file");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_FALSE(FolderExists(base + "/file"));
    ForceDirectoryTree(base + "/file/x/y");  // a file in the way: ignored, nothing thrown
    EXPECT_FALSE(FolderExists(base + "/file/x"));
}

// Sets TMPDIR for the life of the object. On destruction it puts back the earlier value, or unsets
// the variable if it was not set before.
class TmpDirEnv {
public:
    explicit TmpDirEnv(const std::string& value) {
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpDirEnv() {
        if (had_) ::setenv("TMPDIR", old_.c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
private:
    bool had_ = false;
    std::string old_;
};

// GetTempFolder drops one trailing slash, except when the folder is "/" itself. MakeTempFileName
// creates an empty file with mode 0600 directly in that folder. Its name is 13 characters long and
// begins with the first three characters of the prefix, so "kvdump" gives "kvd" followed by ten
// more.
TEST(FileHelpers, TempFolderAndFiles) {
    kvtest::TempDir tmp;
    {
        TmpDirEnv env(tmp.Path() + "/");
        EXPECT_EQ(GetTempFolder(), QString::fromStdString(tmp.Path()));
    }
    {
        TmpDirEnv env("/");
        EXPECT_EQ(GetTempFolder(), "/");
    }
    TmpDirEnv env(tmp.Path());
    const QString a = MakeTempFileName("kvdump");
    const QString b = MakeTempFileName("kvdump");
    EXPECT_NE(a, b);
    for (const QString& name : {a, b}) {
        const QFileInfo info(name);
        EXPECT_EQ(info.absolutePath(), QString::fromStdString(tmp.Path()));
        EXPECT_TRUE(info.fileName().startsWith("kvd")) << name.toStdString();
        EXPECT_EQ(info.fileName().size(), 3 + 6 + 4) << name.toStdString();  // prefix cut to three
        EXPECT_TRUE(info.isFile());
        EXPECT_EQ(info.size(), 0);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // A prefix holding "../" still yields a file inside the temp folder.
    const QString escaped = MakeTempFileName("../x");  // the prefix cannot leave the folder
    EXPECT_EQ(QFileInfo(escaped).absolutePath(), QString::fromStdString(tmp.Path()));
}

// A page in the table is shown as its number padded to five columns, then its parenthesised name;
// 27 pages have a single blank instead, for example 708. Nineteen pages have an empty name "()". A
// page outside the table, 0 included, is shown as the bare number. The table holds 133 pages in
// ascending order.
TEST(CodePages, DisplayNames) {
    const std::pair<int, const char*> cases[] = {
        {1252, "1252  (ANSI - Latin I)"},
        {437, "437   (OEM - United States)"},
        {10000, "10000 (MAC - Roman)"},
        {65001, "65001 (UTF-8)"},
        {37, "37    (IBM EBCDIC - U.S./Canada)"},
        {708, "708 (Arabic - ASMO)"},
        {1026, "1026 (IBM EBCDIC - Turkish (Latin-5))"},
        {20949, "20949 ()"},
        {57011, "57011 ()"},
        {12345, "12345"},
        {0, "0"},
    };
    for (const auto& [page, text] : cases) EXPECT_EQ(CodePageName(page).toStdString(), text) << page;

    const std::vector<int> table = CodePageNameTable();
    EXPECT_EQ(table.size(), 133u);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
    // A page is counted as single-blank when the text right after its number is " (" although the
    // number is shorter than five digits. "708 (Arabic - ASMO)" counts, since mid(3, 2) is " (".
    // "437   (OEM ...)" does not, since mid(3, 2) is two blanks.
    int singleBlank = 0, empty = 0;
    for (int page : table) {
        const QString name = CodePageName(page);
        const QString number = QString::number(page);
        if (name.endsWith("()")) ++empty;
        else if (number.size() < 5 && name.mid(number.size(), 2) == " (") ++singleBlank;
    }
    EXPECT_EQ(singleBlank, 27);
    EXPECT_EQ(empty, 19);
}

// FillCodePageList appends to the existing items without clearing them. It adds "Default" with
// data 0, then one item for each installed page, in InstalledCodePageList order, with CodePageName
// as its text.
TEST(CodePages, FillCodePageList) {
    QComboBox combo;
    combo.addItem("kept");
    FillCodePageList(&combo);
    ASSERT_GT(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), "kept");  // not emptied first
    EXPECT_EQ(combo.itemText(1), "Default");
    EXPECT_EQ(combo.itemData(1).toInt(), 0);
    const std::vector<int> installed = InstalledCodePageList();
    ASSERT_EQ(combo.count(), 2 + static_cast<int>(installed.size()));
    for (int i = 0; i < static_cast<int>(installed.size()); ++i) {
        EXPECT_EQ(combo.itemData(i + 2).toInt(), installed[i]);
        EXPECT_EQ(combo.itemText(i + 2), CodePageName(installed[i]));
        EXPECT_TRUE(IsCodePageInstalled(installed[i]));
    }
    EXPECT_NE(std::find(installed.begin(), installed.end(), 1252), installed.end());
    EXPECT_NE(std::find(installed.begin(), installed.end(), 65001), installed.end());
}

// AddEncodingSelector turns off the native dialog and adds a combo named "EncodingCombo" with an
// "Encoding:" label as its buddy. Choosing an item passes that item's page to the optional
// callback.
TEST(CodePages, EncodingSelector) {
    ASSERT_FALSE(IsCodePageInstalled(1361));  // a page of the table without a converter here
    QFileDialog dialog;
    int changedTo = -1;
    AddEncodingSelector(&dialog, 1252, [&](int page) { changedTo = page; });
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    auto* combo = dialog.findChild<QComboBox*>("EncodingCombo");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), "1252  (ANSI - Latin I)");
    EXPECT_EQ(DialogCodePage(&dialog), 1252);
    bool labelFound = false;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text() == "Encoding:" && label->buddy() == combo) labelFound = true;
    EXPECT_TRUE(labelFound);

    // The item is chosen by its page data, not by its text.
    combo->setCurrentIndex(combo->findData(65001));
    EXPECT_EQ(DialogCodePage(&dialog), 65001);
    EXPECT_EQ(changedTo, 65001);

    // 1361 has no item here, so the combo shows "Default", but DialogCodePage still reports the
    // page that was asked for.
    QFileDialog other;
    AddEncodingSelector(&other, 1361);
    auto* otherCombo = other.findChild<QComboBox*>("EncodingCombo");
    ASSERT_NE(otherCombo, nullptr);
    EXPECT_EQ(otherCombo->currentText(), "Default");
    EXPECT_EQ(DialogCodePage(&other), 1361);
}

}  // namespace
