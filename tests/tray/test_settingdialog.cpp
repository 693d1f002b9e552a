// The option-file dialog and its key=value layer, on real files; the files it
// writes are read back by mariadbd itself.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exception.h"
#include "tests/support/TestServer.h"
#include "tests/tray/ServerFixture.h"
#include "tray/ProfileFile.h"
#include "tray/TrayMessageBox.h"
#include "tray/ServerSettingsDialog.h"

namespace fs = std::filesystem;
using namespace brenwick;

namespace {

using kvtest::ReadAll;

void Write(const std::string& file, const std::string& text) { std::ofstream(file) << text; }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The lines that differ between two texts of the same number of lines.
std::vector<std::string> Changed(const std::string& a, const std::string& b) {
    const auto la = Lines(a), lb = Lines(b);
    std::vector<std::string> out;
    if (la.size() != lb.size()) return {"line count " + std::to_string(la.size()) + " -> " + std::to_string(lb.size())};
    for (size_t i = 0; i < la.size(); ++i)
        if (la[i] != lb[i]) out.push_back(lb[i]);
    return out;
}

TEST(ProfileFile, ReadWriteDeleteKeepOtherLines) {
    kvtest::TempDir t;
    const std::string f = t.File("my.cnf");
    struct Case {
        const char* before;
        const char* key;
        const char* value;  // nullptr deletes
        const char* after;
    };
    const Case cases[] = {
        // Replaced in place, whatever the case of section and key; spacing and comments stay.
        {"# top\n[MySQLd]\n  PORT = 1 \n; note\nport=2\n", "port", "3307", "# top\n[MySQLd]\n  PORT = 3307 \n; note\nport=2\n"},
        {"[mysqld]\ndatadir = /var/lib/mysql    # main disk\r\n", "datadir", "/srv/my db",
         "[mysqld]\ndatadir = /srv/my db    # main disk\r\n"},
        {"[mysqld]\nlog-bin=/x\n", "tmpdir", "/t#1", "[mysqld]\nlog-bin=/x\ntmpdir=\"/t#1\"\n"},  // quoted to read back
        // Whole names, "-" and "_" as one: log-bin is not log-bin-trust-function-creators.
        {"[mysqld]\nlog_bin_trust_function_creators=1\nlog_bin=/x\n", "log-bin", nullptr,
         "[mysqld]\nlog_bin_trust_function_creators=1\n"},
        // Added after the section's last non-blank line, before the next section.
        {"[mysqld]\na=1\n\n\n[client]\nb=2\n", "port", "1", "[mysqld]\na=1\nport=1\n\n\n[client]\nb=2\n"},
        // A new section at the end.
        {"[client]\nport=1", "port", "2", "[client]\nport=1\n\n[mysqld]\nport=2\n"},
        {"", "log-bin", "", "[mysqld]\nlog-bin=\n"},
        // A bare switch is a key; a commented one is not.
        {"[mysqld]\n#log-bin\nlog-bin\n", "log-bin", nullptr, "[mysqld]\n#log-bin\n"},
        {"[mysqld]\nport=1\n", "basedir", nullptr, "[mysqld]\nport=1\n"},
        // Only the first of two is removed.
        {"[mysqld]\nport=1\nport=2\n[mysqld]\nport=3\n", "Port", nullptr, "[mysqld]\nport=2\n[mysqld]\nport=3\n"},
    };
    for (const Case& c : cases) {
        Write(f, c.before);
        TProfileFile p(f);
        if (c.value) p.WriteString("mysqld", c.key, c.value);
        else p.DeleteKey("mysqld", c.key);
        EXPECT_EQ(ReadAll(f), c.after) << c.before;
    }

    Write(f, "[client]\nport=9\n[ mysqld ]\nbasedir = \"/opt/my sql\"\r\nskip-innodb\n#port=5\ndatadir=/d # x\n");
    TProfileFile p(f);
    EXPECT_EQ(p.ReadString("MYSQLD", "BaseDir"), "/opt/my sql");
    EXPECT_EQ(p.ReadString("mysqld", "datadir"), "/d");
    EXPECT_EQ(p.ReadString("mysqld", "port", "none"), "none");
    EXPECT_EQ(p.KeyNames("mysqld"), (std::vector<std::string>{"basedir", "skip-innodb", "datadir"}));
    EXPECT_TRUE(p.KeyExists("mysqld", "SKIP-INNODB"));
    EXPECT_FALSE(p.SectionExists("mysql"));
    EXPECT_EQ(TProfileFile(t.File("missing.cnf")).ReadString("mysqld", "port", "d"), "d");
}

TEST(ProfileFile, WritesThroughSymlinkKeepingModeAndReportsFailure) {
    kvtest::TempDir t;
    fs::create_directories(t.File("etc"));
    Write(t.File("etc/real.cnf"), "[mysqld]\nport=1\n");
    chmod(t.File("etc/real.cnf").c_str(), 0640);
    fs::create_symlink(t.File("etc/real.cnf"), t.File("link.cnf"));
    TProfileFile(t.File("link.cnf")).WriteString("mysqld", "port", "2");
    EXPECT_TRUE(fs::is_symlink(t.File("link.cnf")));
    EXPECT_EQ(ReadAll(t.File("etc/real.cnf")), "[mysqld]\nport=2\n");
    struct stat st {};
    ASSERT_EQ(stat(t.File("etc/real.cnf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    EXPECT_THROW(TProfileFile(t.File("no/such/dir/my.cnf")).WriteString("mysqld", "port", "1"), EWriteError);
    if (getuid() != 0) {
        chmod(t.File("etc").c_str(), 0500);
        EXPECT_THROW(TProfileFile(t.File("etc/real.cnf")).WriteString("mysqld", "port", "3"), EWriteError);
        chmod(t.File("etc").c_str(), 0700);
    }
}

class Dialog : public ::testing::Test {
protected:
    kvtest::TempDir t;
    std::string f = t.File("my.cnf");
    std::vector<QString> boxes;
    void SetUp() override {
        SetMsgboxResponder([this](const TMsgboxRequest& r) {
            boxes.push_back(r.Text);
            return mrOk;
        });
    }
    void TearDown() override { SetMsgboxResponder({}); }
    // Opens the dialog on the file, lets edit change the fields, saves.
    template <typename F>
    bool Save(F edit) {
        TForm2 d(f, QString());
        edit(d);
        return d.JfSpeedButton3Click();
    }
    bool Save() {
        return Save([](TForm2&) {});
    }
};

// The tick boxes show what the server does; ticking and unticking changes only
// the lines that make it so, and ticking back gives the file as it was.
TEST_F(Dialog, TickBoxesFollowTheServerAndTouchOnlyTheirLines) {
    struct Case {
        const char* before;
        bool innodb, logBin;  // as shown
        const char* toggled;  // after a save with both boxes flipped
        const char* back;     // after a second save flipping them back
    };
    const Case cases[] = {
        // Neither named: InnoDB runs, no binary log.
        {"[mysqld]\n  innodb_buffer_pool_size=8M\ninnodb_flush_log_at_trx_commit=2\nlog-bin-trust-function-creators=1\n"
         "[client]\nport=1\n",
         true, false,
         "[mysqld]\n  innodb_buffer_pool_size=8M\ninnodb_flush_log_at_trx_commit=2\nlog-bin-trust-function-creators=1\n"
         "skip-innodb\nlog-bin\n[client]\nport=1\n",
         "[mysqld]\n  innodb_buffer_pool_size=8M\ninnodb_flush_log_at_trx_commit=2\nlog-bin-trust-function-creators=1\n"
         "#log-bin\n[client]\nport=1\n"},
        // A path is commented out, not lost, and comes back; the inline comment stays apart from the value.
        {"[mysqld]\ndatadir=/var/lib/mysql    # main disk\nlog_bin = /var/log/b  # binlog\n\n[client]\nlog-bin-index=y\n",
         true, true,
         "[mysqld]\ndatadir=/var/lib/mysql    # main disk\n#log_bin = /var/log/b  # binlog\nskip-innodb\n\n"
         "[client]\nlog-bin-index=y\n",
         "[mysqld]\ndatadir=/var/lib/mysql    # main disk\nlog_bin = /var/log/b  # binlog\n\n[client]\nlog-bin-index=y\n"},
        // Turned off in either spelling, in any server group, the last one winning.
        {"[MYSQLD]\nskip_innodb\n[mariadb]\nlog-bin\nskip-log-bin\n", false, false, "[MYSQLD]\n[mariadb]\nlog-bin\n",
         "[MYSQLD]\n[mariadb]\n#log-bin\nskip-innodb\n"},
        // Turned over in place; Windows line ends kept.
        {"[mysqld]\r\ninnodb = OFF\r\n", false, false, "[mysqld]\r\ninnodb = ON\r\nlog-bin\r\n",
         "[mysqld]\r\ninnodb = OFF\r\n#log-bin\r\n"},
        {"", true, false, "[mysqld]\nskip-innodb\nlog-bin\n", "[mysqld]\n#log-bin\n"},
    };
    for (const Case& c : cases) {
        Write(f, c.before);
        ASSERT_TRUE(Save([&](TForm2& d) {
            EXPECT_EQ(d.JfCbInnodb()->isChecked(), c.innodb) << c.before;
            EXPECT_EQ(d.logfilecheck()->isChecked(), c.logBin) << c.before;
            d.JfCbInnodb()->setChecked(!c.innodb);
            d.logfilecheck()->setChecked(!c.logBin);
        }));
        EXPECT_EQ(ReadAll(f), c.toggled) << c.before;
        // An untouched save writes nothing.
        ASSERT_TRUE(Save());
        EXPECT_EQ(ReadAll(f), c.toggled) << c.before;
        ASSERT_TRUE(Save([&](TForm2& d) {
            EXPECT_EQ(d.JfCbInnodb()->isChecked(), !c.innodb) << c.toggled;
            EXPECT_EQ(d.logfilecheck()->isChecked(), !c.logBin) << c.toggled;
            d.JfCbInnodb()->setChecked(c.innodb);
            d.logfilecheck()->setChecked(c.logBin);
        }));
        EXPECT_EQ(ReadAll(f), c.back) << c.before;
    }
}

TEST_F(Dialog, LineEditsMatchWholeNames) {
    Write(f, "[mysqld]\n  log-bin=/b # b\nlog-bin-index=i\n#log_bin=/old\n[client]\nlog-bin=c\n");
    TForm2 d(f, QString());
    EXPECT_TRUE(d.CheckStringExist("MySQLd", "log_bin"));
    EXPECT_FALSE(d.CheckStringExist("mysqld", "log"));
    d.COString("mysqld", {"log-bin"});
    EXPECT_EQ(ReadAll(f), "[mysqld]\n#  log-bin=/b # b\nlog-bin-index=i\n#log_bin=/old\n[client]\nlog-bin=c\n");
    EXPECT_TRUE(d.UnCOString("mysqld", {"log-bin"}));
    EXPECT_EQ(ReadAll(f), "[mysqld]\n  log-bin=/b # b\nlog-bin-index=i\nlog_bin=/old\n[client]\nlog-bin=c\n");
    d.DelString("mysqld", "log-bin");
    EXPECT_EQ(ReadAll(f), "[mysqld]\nlog-bin-index=i\n[client]\nlog-bin=c\n");
    EXPECT_FALSE(d.UnCOString("mysqld", {"skip-innodb"}));
}

TEST_F(Dialog, FieldsLoadedAndSavedAndServerAcceptsTheFile) {
    Write(f, "[client]\nport=1\n[mysqld]\ndefault-character-set=latin1\nport=3310\nlog-bin=old\n"
             "innodb_buffer_pool_size=8M\n");
    {
        TForm2 d(f, QStringLiteral("/usr/sbin"));
        EXPECT_EQ(d.baseDir()->text(), "/usr");  // the server folder's parent
        EXPECT_EQ(d.JfComboBox1()->currentText(), "latin1");
        EXPECT_EQ(d.port()->text(), "3310");
        EXPECT_TRUE(d.logfilecheck()->isChecked());
        EXPECT_TRUE(d.JfCbInnodb()->isChecked());
        // The server's built-in sets are offered with or without their files.
        EXPECT_GE(d.JfComboBox1()->findText("utf8mb4"), 0);
        EXPECT_GE(d.JfComboBox1()->findText("utf8mb3"), 0);
        if (fs::exists("/usr/share/mysql/charsets/utf8mb4.xml") || fs::exists("/usr/share/mysql/charsets/latin1.xml")) {
            EXPECT_GE(d.JfComboBox1()->findText("latin1"), 0);
            EXPECT_LT(d.JfComboBox1()->findText("Index"), 0);
            EXPECT_GE(d.JfComboBox2()->findText("/usr/share/mysql/english"), 0);
            EXPECT_LT(d.JfComboBox2()->findText("/usr/share/mysql/charsets"), 0);
        }
        d.JfComboBox1()->setEditText("utf8mb4");
        d.JfComboBox2()->setEditText(fs::exists("/usr/share/mysql/english") ? "/usr/share/mysql/english" : "");
        d.port()->setText("");
        ASSERT_TRUE(d.JfSpeedButton3Click());
    }
    const std::string text = ReadAll(f);
    EXPECT_EQ(text.find("default-character-set"), std::string::npos) << text;
    EXPECT_NE(text.find("character-set-server=utf8mb4"), std::string::npos) << text;
    EXPECT_EQ(text.find("basedir"), std::string::npos) << text;  // shown, not changed: not written
    EXPECT_NE(text.find("\nlog-bin=old\n"), std::string::npos) << text;  // untouched
    EXPECT_NE(text.find("\ninnodb_buffer_pool_size=8M"), std::string::npos) << text;
    EXPECT_EQ(text.find("port=3310"), std::string::npos) << text;
    EXPECT_NE(text.find("[client]\nport=1\n"), std::string::npos) << text;

    for (const char* server : {"/usr/sbin/mariadbd", "/usr/sbin/mysqld"}) {
        if (access(server, X_OK) != 0) continue;
        std::string out;
        EXPECT_EQ(kvtest::Run(std::string(server) + " --defaults-file=" + f + " --user=root --help --verbose", &out), 0)
            << out;
        EXPECT_NE(out.find("character-set-server                                         utf8mb4"), std::string::npos);
        break;
    }
}

// A file of the user's own: an untouched save leaves it as it is, a new port
// changes one line, and the server reads the same settings as before otherwise.
TEST_F(Dialog, UntouchedSaveKeepsTheUsersFileAndAPortChangesOneLine) {
    const std::string server = traytest::FindProgram({"mariadbd"});
    ASSERT_FALSE(server.empty()) << "mariadb-server is not installed";
    const std::string text = "# the user's own file\n"
                             "[client]\n"
                             "port = 3306\n"
                             "\n"
                             "[mysqld]\n"
                             "    port            = 3306      # main port\n"
                             "\tdatadir = " + t.File("data") + "    # main disk\n"
                             "log-bin=" + t.File("binlog/mysql-bin") + "\n"
                             "log-bin-trust-function-creators=1\n"
                             "  innodb_buffer_pool_size=32M\n"
                             "; a semicolon comment\n"
                             "loose-brenwick-unknown-option=7\n"
                             "character-set-server = utf8mb4   # sets\n";
    Write(f, text);
    auto verbose = [&] {
        std::string out;
        EXPECT_EQ(kvtest::Run(server + " --defaults-file=" + f + " --user=root --help --verbose", &out), 0) << out;
        // The table of values the server takes, after its dashed header line.
        const auto table = out.find("\n-----");
        return table == std::string::npos ? out : out.substr(table + 1);
    };
    const std::string before = verbose();
    ASSERT_NE(before.find("innodb-buffer-pool-size                                      33554432"), std::string::npos)
        << before;
    ASSERT_NE(before.find("log-bin-trust-function-creators                              TRUE"), std::string::npos);
    ASSERT_TRUE(Save([&](TForm2& d) {
        EXPECT_EQ(d.port()->text(), "3306");
        EXPECT_EQ(d.JfComboBox1()->currentText(), "utf8mb4");
        EXPECT_TRUE(d.JfCbInnodb()->isChecked());
        EXPECT_TRUE(d.logfilecheck()->isChecked());
    }));
    EXPECT_EQ(ReadAll(f), text);
    EXPECT_EQ(verbose(), before);

    ASSERT_TRUE(Save([](TForm2& d) { d.port()->setText("3307"); }));
    EXPECT_EQ(Changed(text, ReadAll(f)), std::vector<std::string>{"    port            = 3307      # main port"});
    auto serverSees = Changed(before, verbose());
    // The server's uid is made from its port.
    std::erase_if(serverSees, [](const std::string& l) { return l.rfind("server-uid ", 0) == 0; });
    ASSERT_EQ(serverSees.size(), 1u) << testing::PrintToString(serverSees);
    EXPECT_EQ(serverSees[0].rfind("port ", 0), 0u) << serverSees[0];
    EXPECT_NE(serverSees[0].find(" 3307"), std::string::npos) << serverSees[0];
}

// A value longer than an edit box usually holds: shown whole, and left byte for byte
// when the user does not touch it, also when another field is saved.
TEST_F(Dialog, LongValuesSavedUntouchedStayByteForByte) {
    const std::string longValue = "/srv/" + std::string(40000 - 5, 'x');
    const std::string text = "[mysqld]\nport=3306\nbasedir=" + longValue + "\r\nlanguage = \"" + longValue + "\"\n";
    Write(f, text);
    {
        TForm2 d(f, QString());
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        EXPECT_EQ(d.baseDir()->text().size(), 40000);
        EXPECT_EQ(d.JfComboBox2()->currentText().size(), 40000);
        QTest::mouseClick(d.SaveButton(), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    EXPECT_EQ(ReadAll(f), text);
    {
        TForm2 d(f, QString());
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        d.port()->setFocus();
        QTest::keyClick(d.port(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(d.port(), "3307");
        QTest::mouseClick(d.SaveButton(), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    EXPECT_EQ(Changed(text, ReadAll(f)), std::vector<std::string>{"port=3307"});
    EXPECT_TRUE(boxes.empty()) << boxes[0].toStdString();
}

// The server reads an option line of at most 4094 bytes whole and takes the rest of a
// longer one for an option of its own: such a line is refused, naming the option,
// and nothing is written; the longest it reads whole is written and read back.
TEST_F(Dialog, ALineTheServerWouldSplitIsRefused) {
    const std::string reader = traytest::FindProgram({"my_print_defaults", "mariadb-print-defaults"});
    ASSERT_FALSE(reader.empty()) << "mariadb-server is not installed";
    // "basedir=" and 4085 bytes: one short of the longest line.
    const std::string text = "[mysqld]\nbasedir=" + std::string(4085, 'a') + "\nport=3306\n";
    Write(f, text);
    auto typeAtEnd = [&](const char* key) {
        TForm2 d(f, QString());
        d.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
        d.baseDir()->setFocus();
        QTest::keyClick(d.baseDir(), Qt::Key_End);
        QTest::keyClicks(d.baseDir(), key);
        QTest::mouseClick(d.SaveButton(), Qt::LeftButton);
        return d.result() == QDialog::Accepted && d.isHidden();
    };
    ASSERT_TRUE(typeAtEnd("b")) << (boxes.empty() ? "" : boxes[0].toStdString());
    const std::string written = ReadAll(f);
    EXPECT_EQ(Lines(written)[1].size(), TOptionFile::MaxLineBytes);
    std::string out;
    ASSERT_EQ(kvtest::Run(reader + " --defaults-file=" + f + " mysqld", &out), 0) << out;
    EXPECT_EQ(out, "--basedir=" + std::string(4085, 'a') + "b\n--port=3306\n");

    EXPECT_FALSE(typeAtEnd("c"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].toStdString(), "The value of basedir is too long: the server reads lines of at most 4094 bytes "
                                      "from " + f + ", and this one would have 4095. Nothing was saved.");
    EXPECT_EQ(ReadAll(f), written);
    // The layer under the dialog refuses it too.
    EXPECT_THROW(TProfileFile(f).WriteString("mysqld", "datadir", std::string(5000, 'd')), EWriteError);
    EXPECT_EQ(ReadAll(f), written);
}

// The server takes any number as its port and quietly uses another (99999 becomes
// 65535): a changed port outside 1-65535 is refused, naming it, and nothing is written.
TEST_F(Dialog, PortOutsideItsRangeIsRefused) {
    const std::string text = "[mysqld]\nport=3306\n";
    Write(f, text);
    struct Case { const char* typed; const char* written; };
    const Case cases[] = {{"99999", nullptr}, {"65536", nullptr}, {"0", nullptr}, {"-1", nullptr}, {"+80", nullptr},
                          {"33o6", nullptr},  {"65535", "65535"}, {"1", "1"},    {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        boxes.clear();
        const std::string before = ReadAll(f);
        TForm2 d(f, QString());
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        d.port()->setFocus();
        QTest::keyClick(d.port(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(d.port(), Qt::Key_Delete);
        QTest::keyClicks(d.port(), c.typed);
        QTest::mouseClick(d.SaveButton(), Qt::LeftButton);
        if (!c.written) {
            EXPECT_FALSE(d.isHidden());
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].toStdString(),
                      "The port \"" + std::string(c.typed) + "\" is not valid: enter a whole number from 1 to 65535.");
            EXPECT_EQ(ReadAll(f), before);
            EXPECT_TRUE(d.port()->hasFocus());
        } else {
            EXPECT_TRUE(d.isHidden());
            EXPECT_TRUE(boxes.empty()) << boxes[0].toStdString();
            EXPECT_EQ(ReadAll(f), *c.written ? "[mysqld]\nport=" + std::string(c.written) + "\n" : "[mysqld]\n");
            Write(f, text);
        }
    }
    // A port the file holds already is not the user's change: the other fields save.
    Write(f, "[mysqld]\nport=99999\n");
    EXPECT_TRUE(Save([](TForm2& d) { d.JfCbInnodb()->click(); }));
    EXPECT_EQ(Lines(ReadAll(f))[1], "port=99999");
}

// The title names the option file: the window is wide enough that the window manager
// shows it whole, as the message boxes are, and no wider than the screen for a path
// that cannot fit.
TEST_F(Dialog, TitleIsNotCut) {
    {
        // A path whose title fits in nine tenths of the screen (the dialog's limit)
        // whatever letters the temporary folder's name draws.
        TForm2 d(t.File("servers/my.cnf"), QString());
        d.adjustSize();
        EXPECT_EQ(d.windowTitle().toStdString(), "my.ini settings - " + t.File("servers/my.cnf"));
        EXPECT_LT(TitleBarWidth(&d), d.screen()->availableGeometry().width() * 9 / 10);
        EXPECT_GE(d.width(), TitleBarWidth(&d));
    }
    TForm2 d(t.File(std::string(300, 'a') + "/my.cnf"), QString());
    d.adjustSize();
    EXPECT_LE(d.frameGeometry().width(), d.screen()->availableGeometry().width());
}

TEST_F(Dialog, SaveThatCannotWriteReportsAndFails) {
    f = t.File("gone/my.cnf");
    EXPECT_FALSE(Save([](TForm2& d) { d.port()->setText("1"); }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains("gone/my.cnf")) << boxes[0].toStdString();
}

}  // namespace
