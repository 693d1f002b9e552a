// The option-file dialog and its key=value layer, on real files; the files it
// writes are read back by mariadbd itself.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exception.h"
#include "tests/support/TestServer.h"
#include "tray/ProfileFile.h"
#include "tray/msgbox.h"
#include "tray/setting.h"

namespace fs = std::filesystem;
using namespace brenwick;

namespace {

using kvtest::ReadAll;

void Write(const std::string& file, const std::string& text) { std::ofstream(file) << text; }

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
        // Replaced in place, whatever the case of section and key; comments stay.
        {"# top\n[MySQLd]\n  PORT = 1 \n; note\nport=2\n", "port", "3307", "# top\n[MySQLd]\nport=3307\n; note\nport=2\n"},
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

    Write(f, "[client]\nport=9\n[ mysqld ]\nbasedir = \"/opt/my sql\"\r\nskip-innodb\n#port=5\n");
    TProfileFile p(f);
    EXPECT_EQ(p.ReadString("MYSQLD", "BaseDir"), "/opt/my sql");
    EXPECT_EQ(p.ReadString("mysqld", "port", "none"), "none");
    EXPECT_EQ(p.KeyNames("mysqld"), (std::vector<std::string>{"basedir", "skip-innodb"}));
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

TEST_F(Dialog, InnodbCommentedOutAndBackIn) {
    Write(f, "[mysqld]\n  innodb_buffer_pool_size=8M\nport=3306\n");
    auto uncheck = [](TForm2& d) { d.JfCbInnodb()->setChecked(false); };
    ASSERT_TRUE(Save(uncheck));
    EXPECT_EQ(ReadAll(f), "[mysqld]\n#innodb_buffer_pool_size=8M\nport=3306\n");
    ASSERT_TRUE(Save(uncheck));
    EXPECT_EQ(ReadAll(f), "[mysqld]\n##innodb_buffer_pool_size=8M\nport=3306\n");
    ASSERT_TRUE(Save([](TForm2& d) {
        EXPECT_FALSE(d.JfCbInnodb()->isChecked());
        d.JfCbInnodb()->setChecked(true);
    }));
    EXPECT_EQ(ReadAll(f), "[mysqld]\ninnodb_buffer_pool_size=8M\nport=3306\n");
}

TEST_F(Dialog, SkipInnodbReplacedAndBinaryLogLinesRemoved) {
    Write(f, "[client]\nlog-bin=keep\n[mysqld]\nskip-innodb\nlog-bin\nlog-bin=/var/log/x\n#log-bin\n"
             "[client]\nlog-bin-index=y\n");
    ASSERT_TRUE(Save([](TForm2& d) {
        EXPECT_FALSE(d.JfCbInnodb()->isChecked());
        EXPECT_TRUE(d.logfilecheck()->isChecked());
        d.JfCbInnodb()->setChecked(true);
        d.logfilecheck()->setChecked(false);
    }));
    // A later [client] counts as part of [mysqld] for the line scans.
    EXPECT_EQ(ReadAll(f), "[client]\nlog-bin=keep\n[mysqld]\ninnodb_data_file_path=ibdata1:250M\n[client]\n");
}

TEST_F(Dialog, LinesTrimmedNothingAddedAndUpperCaseHeader) {
    const std::string ten = "# ten lines\n[mysqld]\n  port=3306\n\tbasedir=/usr\n\n"
                            "innodb_data_file_path=ibdata1:10M\n   \n[client]\n  user=me  \n# end\n";
    Write(f, ten);
    ASSERT_TRUE(Save());
    EXPECT_EQ(ReadAll(f), "# ten lines\n[mysqld]\nport=3306\nbasedir=/usr\n\n"
                          "innodb_data_file_path=ibdata1:10M\n\n[client]\nuser=me\n# end\n");

    // [MYSQLD]: the key layer finds the entries, the line scans do not.
    Write(f, "[MYSQLD]\nport=1\nskip-innodb\ninnodb_data_file_path=x\n");
    TForm2 d(f, QString());
    EXPECT_EQ(d.port()->text(), "1");
    EXPECT_TRUE(d.JfCbInnodb()->isChecked());
    EXPECT_FALSE(d.CheckStringExist("mysqld", "skip-innodb"));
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
        EXPECT_FALSE(d.JfCbInnodb()->isChecked());
        if (fs::exists("/usr/share/mysql/charsets/utf8mb4.xml") || fs::exists("/usr/share/mysql/charsets/latin1.xml")) {
            EXPECT_GE(d.JfComboBox1()->findText("latin1"), 0);
            EXPECT_LT(d.JfComboBox1()->findText("Index"), 0);
            EXPECT_GE(d.JfComboBox2()->findText("/usr/share/mysql/english"), 0);
            EXPECT_LT(d.JfComboBox2()->findText("/usr/share/mysql/charsets"), 0);
        }
        d.JfComboBox1()->setEditText("utf8mb4");
        d.JfComboBox2()->setEditText(fs::exists("/usr/share/mysql/english") ? "/usr/share/mysql/english" : "");
        d.port()->setText("");
        d.JfCbInnodb()->setChecked(true);
        ASSERT_TRUE(d.JfSpeedButton3Click());
    }
    const std::string text = ReadAll(f);
    EXPECT_EQ(text.find("default-character-set"), std::string::npos) << text;
    EXPECT_NE(text.find("character-set-server=utf8mb4"), std::string::npos) << text;
    EXPECT_NE(text.find("basedir=/usr\n"), std::string::npos) << text;
    EXPECT_NE(text.find("log-bin=\n"), std::string::npos) << text;  // written anew, value dropped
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

TEST_F(Dialog, SaveThatCannotWriteReportsAndFails) {
    f = t.File("gone/my.cnf");
    EXPECT_FALSE(Save([](TForm2& d) { d.port()->setText("1"); }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains("gone/my.cnf")) << boxes[0].toStdString();
}

}  // namespace
