// The user manager against a server of the test's own: the trees and their images,
// accounts added, renamed, given passwords and dropped, global privileges by GRANT and
// REVOKE, database, table and column rows edited and flushed, and each change checked by
// logging in as the account.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/MySQLDataset.h"
#include "client/MySQLLibrary.h"
#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmServer.h"
#include "model/ProgramSettings.h"
#include "widgets/DBValueCheckBox.h"
#include "widgets/DBSetCheckBox.h"
#include "shell/ShellImages.h"
#include "tests/support/DisplayWindows.h"
#include "tests/support/ServerLogin.h"
#include "tests/support/SessionNumbers.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitBox.h"
#include "windows/ShellHooks.h"
#include "windows/UserDetailsDialog.h"
#include "windows/UserManagerWindow.h"

namespace {

// Records every box; answers OK unless answer() says otherwise.
struct Boxes {
    Boxes()
        : scope([this](TMsgBoxRequest& r) {
              texts.push_back(r.Text.toStdString());
              kinds.push_back(r.Kind);
              return answer ? answer(r) : TsDialogs::mrOK;
          }) {}
    std::string All() const {
        std::string s;
        for (const std::string& t : texts) s += t + "\n";
        return s;
    }
    std::vector<std::string> texts;
    std::vector<TMsgBoxKind> kinds;
    std::function<int(TMsgBoxRequest&)> answer;
    ScopedMsgBoxResponder scope;
};

// Fills the next user-details dialog and presses OK (or Cancel).
void AnswerDetails(std::function<void(TfrmUserDetails*)> fill, bool ok = true) {
    QTimer::singleShot(0, [fill, ok] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<TfrmUserDetails*>(w);
            if (!d || !d->isVisible()) continue;
            fill(d);
            if (ok) d->accept();
            else d->reject();
            return;
        }
        ADD_FAILURE() << "no user details dialog";
    });
}

class UserManager : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<kvtest::TempDir>();
        extra_ = std::make_unique<kvtest::ExtraServer>(dir_->File("srv"), "--general-log=1 --log-output=TABLE");
        kvtest::ClientSql(extra_->Address(), R"(
            create database shop;
            create table shop.t (c int, d int);
            insert into shop.t values (1, 2);
            create table shop.t2 (a int);
            insert into shop.t2 values (7);
            create database other;
        )");
        // Icons of the main window's image list, told apart by their cache keys.
        for (int i : {2, 3, 4, 5, 6, 11, 16}) icons_[i] = ShellImage(i);
        ShellHooks().ImageListIcon = [](int i) { return icons_.count(i) ? icons_[i] : QIcon(); };
    }
    static void TearDownTestSuite() {
        ShellHooks().ImageListIcon = nullptr;
        extra_.reset();
        dir_.reset();
    }
    void SetUp() override {
        KeywordList = DefaultReservedWords();
        kvtest::Configure(*item_.Server(), extra_->Address());
        item_.Name = QStringLiteral("extra");
        Sql("drop user if exists 'kv1'@'localhost', 'kv2'@'localhost', 'kv3'@'localhost', 'kv2'@'127.0.0.1', "
            "'kv4'@'localhost', 'kv9'@'localhost';"
            "flush privileges;");
    }
    void TearDown() override { window_.reset(); }

    std::string Sql(const std::string& sql) { return kvtest::ClientSql(extra_->Address(), sql); }
    std::string Grants(const std::string& user = "kv1") { return Sql("show grants for '" + user + "'@'localhost'"); }
    int Count(const std::string& sql) { return std::stoi(Sql(sql)); }
    // The server's time, to count what the general log holds from then on.
    std::string Now() {
        std::string now = Sql("select now(6)");
        while (!now.empty() && (now.back() == '\n' || now.back() == '\r')) now.pop_back();
        return now;
    }
    // The statements the general log holds since then whose text meets the condition.
    int Logged(const std::string& since, const std::string& condition) {
        return Count("select count(*) from mysql.general_log where command_type = 'Query' and event_time >= '" +
                     since + "' and " + condition);
    }

    // A login over the server's socket (the accounts' host is localhost).
    int Login(const std::string& user, const std::string& password, const std::string& sql,
              std::string* out = nullptr) {
        std::string quoted = "'";
        for (char ch : password) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        quoted += "'";
        std::string ignored;
        return kvtest::Run("mariadb --no-defaults -N -B -S '" + extra_->Address().socket + "' -u" + user + " " +
                               (password.empty() ? "" : "-p" + quoted) + " -e \"" + sql + "\" 2>&1",
                           out ? out : &ignored);
    }

    TfrmSecurityMain& Open() {
        window_ = std::make_unique<TfrmSecurityMain>();
        window_->ServerItem = &item_;
        EXPECT_TRUE(window_->OpenGrantTables());
        window_->show();
        return *window_;
    }
    QTreeWidgetItem* UserNode(const QString& text) { return UserNode(*window_, text); }
    static QTreeWidgetItem* UserNode(const TfrmSecurityMain& w, const QString& text) {
        for (int i = 0; i < w.tvSec->topLevelItemCount(); ++i)
            if (w.tvSec->topLevelItem(i)->text(0) == text) return w.tvSec->topLevelItem(i);
        return nullptr;
    }
    static QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& text) {
        for (int i = 0; node && i < node->childCount(); ++i)
            if (node->child(i)->text(0) == text) return node->child(i);
        return nullptr;
    }
    // Selects a node by its path of texts, as clicks from the root would.
    QTreeWidgetItem* Select(std::initializer_list<QString> path) {
        QTreeWidgetItem* node = nullptr;
        for (const QString& text : path) {
            node = node ? Child(node, text) : UserNode(text);
            if (!node) return nullptr;
            window_->tvSec->setCurrentItem(node);
        }
        return node;
    }
    static int ImageOf(QTreeWidgetItem* node) {
        for (auto& [i, icon] : icons_)
            if (node->icon(0).cacheKey() == icon.cacheKey()) return i;
        return -1;
    }
    template <class Box>
    Box* Check(QWidget* panel, const QString& name) {
        return panel->findChild<Box*>(name);
    }
    // Closes the window answering the flush question.
    void CloseAnswering(Boxes& boxes, int answer) {
        boxes.answer = [answer](TMsgBoxRequest& r) {
            return r.Kind == TMsgBoxKind::YesNoCancel ? answer : TsDialogs::mrOK;
        };
        window_->close();
        boxes.answer = nullptr;
    }
    // The user manager as the main window's command opens it, a modal dialog of main (a
    // stand-in main window), shown on the display with kv1@localhost selected: its Process
    // check box, or null.
    TDBCheckBox* ShowModal(QWidget& main, TfrmSecurityMain& w) {
        main.setWindowTitle(QStringLiteral("Kelvane"));
        main.setGeometry(10, 30, 980, 700);
        main.show();
        w.ServerItem = &item_;
        if (!QTest::qWaitForWindowExposed(&main) || !w.OpenGrantTables()) return nullptr;
        w.show();
        QTreeWidgetItem* kv1 = UserNode(w, QStringLiteral("kv1@localhost"));
        if (!w.isModal() || !QTest::qWaitForWindowActive(&w) || !kv1) return nullptr;
        QTest::mouseClick(w.tvSec->viewport(), Qt::LeftButton, {}, w.tvSec->visualItemRect(kv1).center());
        return Check<TDBCheckBox>(w.panGlobalPriv, QStringLiteral("Process_priv"));
    }
    void AddUser(const std::string& user, const std::string& password) {
        AnswerDetails([&](TfrmUserDetails* d) {
            d->edtUserName->setText(QString::fromStdString(user));
            d->edtHost->setText(QStringLiteral("localhost"));
            d->edtPassword->setText(QString::fromStdString(password));
        });
        window_->OnNewUser();
    }

    static std::unique_ptr<kvtest::TempDir> dir_;
    static std::unique_ptr<kvtest::ExtraServer> extra_;
    static std::map<int, QIcon> icons_;
    TAdmServer item_;
    std::unique_ptr<TfrmSecurityMain> window_;
};
std::unique_ptr<kvtest::TempDir> UserManager::dir_;
std::unique_ptr<kvtest::ExtraServer> UserManager::extra_;
std::map<int, QIcon> UserManager::icons_;

TEST_F(UserManager, TreesListEveryAccountWithTheirRows) {
    Sql("create user kv1@localhost; create user kv3@localhost;"
        "insert into mysql.db (Host, Db, User, Select_priv) values ('localhost', 'other', 'kv3', 'Y');"
        "insert into mysql.db (Host, Db, User, Select_priv) values ('localhost', 'SHOP', 'kv1', 'Y');"
        "flush privileges;");
    Boxes boxes;
    TfrmSecurityMain& w = Open();
    EXPECT_TRUE(w.UsesStatements);  // mysql.user is a view on this server
    EXPECT_FALSE(w.HasHostTable);
    EXPECT_TRUE(w.HasTablesPriv);
    EXPECT_TRUE(w.HasColumnsPriv);

    // Every account, sorted by text, each with the user image.
    QStringList texts;
    for (int i = 0; i < w.tvSec->topLevelItemCount(); ++i) {
        texts << w.tvSec->topLevelItem(i)->text(0);
        EXPECT_EQ(ImageOf(w.tvSec->topLevelItem(i)), 4);
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("mariadb.sys@localhost"))) << texts.join(' ').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("kv1@localhost")));
    QStringList sorted = texts;
    sorted.sort();
    EXPECT_EQ(texts, sorted);
    EXPECT_EQ(texts.size(), Count("select count(*) from mysql.user"));
    EXPECT_TRUE(w.GroupBoxUser->isEnabled());

    // No host table: the host page says why and is disabled.
    EXPECT_FALSE(w.HostPageReason->isHidden());
    EXPECT_FALSE(w.HostPageReason->text().isEmpty());
    EXPECT_FALSE(w.tvHost->isEnabled());
    w.PageControl1->setCurrentIndex(1);
    kvtest::SaveScreenshot(&w, "user-manager-host-page.png");
    EXPECT_EQ(w.JfAddUser->text(), QStringLiteral("Add Host"));
    EXPECT_FALSE(w.JfAddUser->isEnabled());
    w.PageControl1->setCurrentIndex(0);
    EXPECT_EQ(w.JfAddUser->text(), QStringLiteral("Add User"));

    // A user node lists the databases; only an exact db row gives a bookmark.
    QTreeWidgetItem* kv1 = Select({QStringLiteral("kv1@localhost")});
    ASSERT_NE(kv1, nullptr);
    EXPECT_EQ(w.FrontPanel(), w.panGlobalPriv);
    // Set and Clear Priv. act on database, table and column nodes only.
    const std::string grants = Grants();
    w.OnSetPriv();
    w.OnClearPriv();
    EXPECT_EQ(Grants(), grants);
    EXPECT_TRUE(w.PrivilegesFlushed);
    EXPECT_EQ(kv1->childCount(), Count("select count(*) from information_schema.SCHEMATA"));
    QTreeWidgetItem* shop = Child(kv1, QStringLiteral("shop"));
    QTreeWidgetItem* other = Child(kv1, QStringLiteral("other"));
    ASSERT_TRUE(shop && other);
    EXPECT_EQ(ImageOf(shop), 3) << "the row names SHOP, not shop";
    EXPECT_EQ(ImageOf(other), 3) << "kv3's row is not kv1's";
    EXPECT_EQ(TfrmSecurityMain::BookmarkOf(shop), nullptr);
    w.tvSec->setCurrentItem(shop);
    EXPECT_EQ(w.FrontPanel(), w.panNoPriv);
    QTreeWidgetItem* t = Child(shop, QStringLiteral("t"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ImageOf(t), 5);
    w.tvSec->setCurrentItem(t);
    ASSERT_NE(Child(t, QStringLiteral("c")), nullptr);
    EXPECT_EQ(ImageOf(Child(t, QStringLiteral("c"))), 11);
    EXPECT_EQ(Child(t, QStringLiteral("d"))->childCount(), 0);

    // kv3's own row is found under kv3 and shown in the database group.
    QTreeWidgetItem* kv3other = Select({QStringLiteral("kv3@localhost"), QStringLiteral("other")});
    ASSERT_NE(kv3other, nullptr);
    EXPECT_EQ(ImageOf(kv3other), 2);
    EXPECT_EQ(w.FrontPanel(), w.panDBPriv);
    EXPECT_EQ(Check<TDBCheckBox>(w.panDBPriv, QStringLiteral("Select_priv"))->checkState(), Qt::Checked);
    EXPECT_EQ(Check<TDBCheckBox>(w.panDBPriv, QStringLiteral("Insert_priv"))->checkState(), Qt::Unchecked);

    // Nothing changed: closing asks nothing.
    w.close();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(UserManager, AddEditAndDeleteAccounts) {
    Boxes boxes;
    TfrmSecurityMain& w = Open();
    const int accounts = w.tvSec->topLevelItemCount();

    // No password: no IDENTIFIED BY, and the account logs in without one.
    AddUser("kv1", "");
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    EXPECT_EQ(w.tvSec->topLevelItemCount(), accounts + 1);
    EXPECT_FALSE(w.PrivilegesFlushed);
    EXPECT_EQ(Count("select count(*) from mysql.general_log where argument like 'CREATE USER%kv1%IDENTIFIED%'"), 0);
    EXPECT_NE(Grants().find("GRANT USAGE ON *.* TO `kv1`@`localhost`"), std::string::npos);
    std::string out;
    EXPECT_EQ(Login("kv1", "", "select current_user()", &out), 0) << out;

    // The same name as the selected account does nothing.
    Select({QStringLiteral("kv1@localhost")});
    const std::string creates = "select count(*) from mysql.general_log where argument like 'CREATE USER%'";
    const int before = Count(creates);
    AddUser("kv1", "x");
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    EXPECT_EQ(Count(creates), before);

    // Another account's name is sent and refused: the server's message shows, without the password.
    Select({QStringLiteral("root@localhost")});
    AddUser("kv1", "s3cr'et");
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("CREATE USER"), std::string::npos) << boxes.texts[0];
    EXPECT_EQ(boxes.texts[0].find("s3cr"), std::string::npos) << boxes.texts[0];
    boxes.texts.clear();

    // A password holding a quote.
    const std::string password = "it's \"q\" \\ 1";
    AddUser("kv2", password);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    EXPECT_NE(Grants("kv2").find("IDENTIFIED BY PASSWORD"), std::string::npos);
    EXPECT_EQ(Login("kv2", password, "select current_user()", &out), 0) << out;
    EXPECT_NE(Login("kv2", "", "select 1", &out), 0);

    // Edit: a new password only, then a new name (the password stays).
    ASSERT_NE(Select({QStringLiteral("kv2@localhost")}), nullptr);
    AnswerDetails([](TfrmUserDetails* d) {
        EXPECT_EQ(d->edtUserName->text(), QStringLiteral("kv2"));
        EXPECT_FALSE(d->edtPassword->isModified());
        d->edtPassword->setText(QStringLiteral("n'ew"));
        d->edtPassword->setModified(true);
    });
    w.OnEditUser();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    EXPECT_EQ(Login("kv2", "n'ew", "select 1", &out), 0) << out;
    ASSERT_NE(Select({QStringLiteral("kv2@localhost")}), nullptr);
    AnswerDetails([](TfrmUserDetails* d) { d->edtUserName->setText(QStringLiteral("kv3")); });
    w.OnEditUser();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    EXPECT_EQ(Count("select count(*) from mysql.user where User = 'kv2'"), 0);
    EXPECT_EQ(Login("kv3", "n'ew", "select current_user()", &out), 0) << out;
    EXPECT_NE(UserNode(QStringLiteral("kv3@localhost")), nullptr);
    EXPECT_EQ(UserNode(QStringLiteral("kv2@localhost")), nullptr);
    // The stored hash is never sent back as a password.
    EXPECT_EQ(Count("select count(*) from mysql.general_log where argument like '%PASSWORD(\\'*%'"), 0);

    // Delete: Cancel at the first question keeps the account.
    ASSERT_NE(Select({QStringLiteral("kv3@localhost")}), nullptr);
    boxes.answer = [](TMsgBoxRequest&) { return TsDialogs::mrCancel; };
    w.OnDeleteUser();
    boxes.answer = nullptr;
    EXPECT_EQ(Count("select count(*) from mysql.user where User = 'kv3'"), 1);
    // OK twice: the account goes, by DROP USER, with its rows in the other tables.
    Sql("grant select on shop.* to kv3@localhost");
    boxes.texts.clear();
    w.OnDeleteUser();
    ASSERT_EQ(boxes.texts.size(), 2u) << boxes.All();
    EXPECT_EQ(boxes.texts[1], "Do you want to delete the user kv3@localhost in other security tables?");
    EXPECT_EQ(Count("select count(*) from mysql.user where User = 'kv3'"), 0);
    EXPECT_EQ(Count("select count(*) from mysql.db where User = 'kv3'"), 0);
    EXPECT_GE(Count("select count(*) from mysql.general_log where argument like 'DROP USER \\'kv3\\'@\\'localhost\\''"), 1);
    EXPECT_EQ(UserNode(QStringLiteral("kv3@localhost")), nullptr);
    EXPECT_NE(Login("kv3", "n'ew", "select 1", &out), 0);
    // The selection moved on and its account's privileges are in front.
    ASSERT_NE(w.tvSec->currentItem(), nullptr);
    EXPECT_EQ(w.FrontPanel(), w.panGlobalPriv);

    // Closing asks about the flush; Cancel keeps the window open, No closes it.
    boxes.texts.clear();
    CloseAnswering(boxes, TsDialogs::mrCancel);
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "The changes of the grant tables will have no effect until you flush the privileges."
                              "\r\rDo you want to flush the privileges now?");
    CloseAnswering(boxes, TsDialogs::mrNo);
    EXPECT_FALSE(w.isVisible());
}

// Add User refuses an empty user name (the anonymous account) and names that begin or
// end with a blank, keeping the dialog open with what was typed; nothing reaches the
// server until the names are sound.
TEST_F(UserManager, AddUserRefusesEmptyAndBlankNames) {
    Boxes boxes;
    TfrmSecurityMain& w = Open();
    const std::string accounts = "select count(*) from mysql.user";
    const std::string anonymous = "select count(*) from mysql.user where user = ''";
    const int accountsBefore = Count(accounts), anonymousBefore = Count(anonymous);
    const std::string sent = "select count(*) from mysql.general_log where argument like 'CREATE USER%' or "
                             "argument like 'GRANT USAGE%'";
    const int sentBefore = Count(sent);
    struct Case {
        QString user, host;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "", "The user name must be provided."},
        {"", "localhost", "The user name must be provided."},
        {"  ", "localhost", "The user name must not begin or end with a blank."},
        {" kv4", "localhost", "The user name must not begin or end with a blank."},
        {"kv4 ", "localhost", "The user name must not begin or end with a blank."},
        {"kv4", " localhost", "The host must not begin or end with a blank."},
        {"kv4", "localhost ", "The host must not begin or end with a blank."},
    };
    bool sawDialog = false;
    QTimer::singleShot(0, [&] {
        TfrmUserDetails* d = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<TfrmUserDetails*>(top); found && found->isVisible()) d = found;
        if (!d) return;
        sawDialog = true;
        auto type = [](QLineEdit* edit, const QString& text) {
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, text);
        };
        for (const Case& c : cases) {
            SCOPED_TRACE("'" + c.user.toStdString() + "'@'" + c.host.toStdString() + "'");
            type(d->edtUserName, c.user);
            type(d->edtHost, c.host);
            boxes.texts.clear();
            QTest::mouseClick(d->btnOK, Qt::LeftButton);
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0], c.message);
            EXPECT_TRUE(d->isVisible());
            EXPECT_EQ(d->edtUserName->text(), c.user);
        }
        // Sound names are sent as before.
        boxes.texts.clear();
        type(d->edtUserName, QStringLiteral("kv4"));
        type(d->edtHost, QStringLiteral("localhost"));
        QTest::mouseClick(d->btnOK, Qt::LeftButton);
        EXPECT_FALSE(d->isVisible());
    });
    QTest::mouseClick(w.JfAddUser, Qt::LeftButton);
    EXPECT_TRUE(sawDialog);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    EXPECT_EQ(Count(anonymous), anonymousBefore);
    EXPECT_EQ(Count(accounts), accountsBefore + 1);
    EXPECT_EQ(Count(sent), sentBefore + 1);
    EXPECT_NE(UserNode(QStringLiteral("kv4@localhost")), nullptr);

    // Edit: a new name is checked the same way; Cancel leaves the account as it was.
    ASSERT_NE(Select({QStringLiteral("kv4@localhost")}), nullptr);
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<TfrmUserDetails*>(top);
            if (!d || !d->isVisible()) continue;
            d->edtUserName->setFocus();
            QTest::keyClick(d->edtUserName, Qt::Key_End);
            QTest::keyClick(d->edtUserName, Qt::Key_Space);
            QTest::mouseClick(d->btnOK, Qt::LeftButton);
            EXPECT_TRUE(d->isVisible());
            QTest::mouseClick(d->btnCancel, Qt::LeftButton);
        }
    });
    QTest::mouseClick(w.JfEditUser, Qt::LeftButton);
    ASSERT_EQ(boxes.texts.size(), 1u) << boxes.All();
    EXPECT_EQ(boxes.texts[0], "The user name must not begin or end with a blank.");
    EXPECT_EQ(Count("select count(*) from mysql.user where user = 'kv4'"), 1);
}

TEST_F(UserManager, GlobalPrivilegesByGrantAndRevoke) {
    Sql("create user kv1@localhost");
    Boxes boxes;
    TfrmSecurityMain& w = Open();
    ASSERT_NE(Select({QStringLiteral("kv1@localhost")}), nullptr);
    auto* process = Check<TDBCheckBox>(w.panGlobalPriv, QStringLiteral("Process_priv"));
    auto* select = Check<TDBCheckBox>(w.panGlobalPriv, QStringLiteral("Select_priv"));
    ASSERT_TRUE(process && select);
    EXPECT_EQ(process->checkState(), Qt::Unchecked);

    // One box: one GRANT, and the box shows what the server now holds.
    process->click();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    EXPECT_EQ(process->checkState(), Qt::Checked);
    EXPECT_NE(Grants().find("GRANT PROCESS ON *.*"), std::string::npos) << Grants();

    // Grant All, then close with the flush question answered Yes.
    w.OnGlobalGrantAll();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    EXPECT_EQ(select->checkState(), Qt::Checked);
    CloseAnswering(boxes, TsDialogs::mrOK);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(boxes.texts.size(), 1u) << boxes.All();
    boxes.texts.clear();
    EXPECT_GE(Count("select count(*) from mysql.general_log where argument = 'flush privileges '"), 1);
    const std::string grants = Grants();
    for (const char* privilege :
         {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "DROP", "RELOAD", "SHUTDOWN", "PROCESS", "FILE",
          "REFERENCES", "INDEX", "ALTER", "SHOW DATABASES", "SUPER", "CREATE TEMPORARY TABLES", "LOCK TABLES",
          "EXECUTE", "REPLICATION SLAVE"})
        EXPECT_NE(grants.find(privilege), std::string::npos) << privilege << "\n" << grants;
    // MariaDB names REPLICATION CLIENT by its newer name.
    EXPECT_TRUE(grants.find("REPLICATION CLIENT") != std::string::npos ||
                grants.find("BINLOG MONITOR") != std::string::npos)
        << grants;
    EXPECT_NE(grants.find("WITH GRANT OPTION"), std::string::npos) << grants;
    std::string out;
    EXPECT_EQ(Login("kv1", "", "select count(*) from shop.t; create database kv1db; drop database kv1db", &out), 0)
        << out;

    // Revoke All leaves none.
    Open();
    ASSERT_NE(Select({QStringLiteral("kv1@localhost")}), nullptr);
    window_->OnGlobalRevokeAll();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    EXPECT_EQ(Check<TDBCheckBox>(window_->panGlobalPriv, QStringLiteral("Select_priv"))->checkState(), Qt::Unchecked);
    const std::string after = Grants();
    EXPECT_NE(after.find("GRANT USAGE ON *.* TO `kv1`@`localhost`"), std::string::npos) << after;
    EXPECT_EQ(after.find("SELECT"), std::string::npos) << after;
    EXPECT_EQ(after.find("GRANT OPTION"), std::string::npos) << after;
    EXPECT_NE(Login("kv1", "", "select count(*) from shop.t", &out), 0) << out;

    // After Flush Priv., closing asks nothing.
    boxes.texts.clear();
    window_->JfFlushPrivilegeClick();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "This will reload the privileges from the grant tables. Continue?");
    window_->close();
    EXPECT_EQ(boxes.texts.size(), 1u) << boxes.All();
}

TEST_F(UserManager, DatabaseRowsAreMadeForTheirOwnAccount) {
    Sql("create user kv1@localhost; create user kv3@localhost; grant select, insert on other.* to kv3@localhost");
    const std::string kv3Row = Sql("select * from mysql.db where User = 'kv3'");
    Boxes boxes;
    TfrmSecurityMain& w = Open();
    // kv3's row is current in the db table when kv1's database is given its own row.
    ASSERT_NE(Select({QStringLiteral("kv3@localhost"), QStringLiteral("other")}), nullptr);
    EXPECT_EQ(w.FrontPanel(), w.panDBPriv);
    QTreeWidgetItem* shop = Select({QStringLiteral("kv1@localhost"), QStringLiteral("shop")});
    ASSERT_NE(shop, nullptr);
    EXPECT_EQ(w.FrontPanel(), w.panNoPriv);

    // Set Priv. on a database without a row: a row for (localhost, shop, kv1), all granted.
    w.OnSetPriv();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    EXPECT_EQ(ImageOf(shop), 2);
    EXPECT_EQ(w.FrontPanel(), w.panDBPriv);
    EXPECT_EQ(Sql("select Select_priv, Insert_priv, Lock_tables_priv, Grant_priv from mysql.db "
                  "where User = 'kv1' and Host = 'localhost' and Db = 'shop'"),
              "Y\tY\tY\tY\n");
    EXPECT_EQ(Sql("select * from mysql.db where User = 'kv3'"), kv3Row);
    w.resize(760, 540);
    kvtest::SaveScreenshot(&w, "user-manager.png");
    // Set Priv. again on a node with a bookmark does nothing.
    w.OnSetPriv();
    EXPECT_EQ(Count("select count(*) from mysql.db where User = 'kv1'"), 1);

    // One box off: posted when the window closes, effective after the flush.
    auto* insert = Check<TDBCheckBox>(w.panDBPriv, QStringLiteral("Insert_priv"));
    ASSERT_NE(insert, nullptr);
    insert->click();
    EXPECT_EQ(insert->checkState(), Qt::Unchecked);
    CloseAnswering(boxes, TsDialogs::mrOK);
    EXPECT_TRUE(boxes.kinds.size() == 1 && boxes.kinds[0] == TMsgBoxKind::YesNoCancel) << boxes.All();
    std::string out;
    EXPECT_EQ(Login("kv1", "", "select c from shop.t", &out), 0) << out;
    EXPECT_NE(Login("kv1", "", "insert into shop.t values (3, 4)", &out), 0) << out;
    EXPECT_NE(Login("kv1", "", "select * from other.x", &out), 0);

    // Revoke All, then Clear Priv. removes the row.
    boxes.texts.clear();
    Open();
    shop = Select({QStringLiteral("kv1@localhost"), QStringLiteral("shop")});
    ASSERT_NE(shop, nullptr);
    EXPECT_EQ(window_->FrontPanel(), window_->panDBPriv);
    window_->OnDBRevokeAll();
    EXPECT_EQ(Sql("select Select_priv, Insert_priv from mysql.db where User = 'kv1'"), "N\tN\n");
    window_->OnClearPriv();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    EXPECT_EQ(Count("select count(*) from mysql.db where User = 'kv1'"), 0);
    EXPECT_EQ(ImageOf(shop), 3);
    EXPECT_EQ(window_->FrontPanel(), window_->panNoPriv);
    EXPECT_EQ(Sql("select * from mysql.db where User = 'kv3'"), kv3Row);
    CloseAnswering(boxes, TsDialogs::mrOK);
    EXPECT_NE(Login("kv1", "", "select c from shop.t", &out), 0) << out;
}

TEST_F(UserManager, ADatabaseRowMatchesItsOwnDatabaseOnly) {
    Sql("create database if not exists kv_x; create database if not exists kvax;"
        "create table if not exists kv_x.t (a int); create table if not exists kvax.t (a int);"
        "create user kv1@localhost; create user kv3@localhost; grant select on `kv\\_x`.* to kv3@localhost");
    Boxes boxes;
    TfrmSecurityMain& w = Open();
    // A row written for one database (its "_" escaped) is that database's.
    QTreeWidgetItem* kv3 = Select({QStringLiteral("kv3@localhost"), QStringLiteral("kv_x")});
    ASSERT_NE(kv3, nullptr);
    EXPECT_EQ(ImageOf(kv3), 2);
    EXPECT_EQ(w.FrontPanel(), w.panDBPriv);

    ASSERT_NE(Select({QStringLiteral("kv1@localhost"), QStringLiteral("kv_x")}), nullptr);
    w.OnSetPriv();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    EXPECT_EQ(Sql("select Db from mysql.db where User = 'kv1'"), "kv\\\\_x\n");
    CloseAnswering(boxes, TsDialogs::mrOK);
    std::string out;
    EXPECT_EQ(Login("kv1", "", "select * from kv_x.t", &out), 0) << out;
    EXPECT_NE(Login("kv1", "", "select * from kvax.t", &out), 0) << out;
}

TEST_F(UserManager, TableAndColumnPrivileges) {
    Sql("create user kv1@localhost; grant select, create view on shop.t2 to kv1@localhost");
    Boxes boxes;
    TfrmSecurityMain& w = Open();

    // A set holding "Create View": whole items, kept through a change and its undoing.
    QTreeWidgetItem* t2 = Select({QStringLiteral("kv1@localhost"), QStringLiteral("shop"), QStringLiteral("t2")});
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(ImageOf(t2), 6);
    EXPECT_EQ(w.FrontPanel(), w.panTablePriv);
    auto box = [&](const char* name) { return Check<TTsDBCheckBox>(w.panTablePriv, QLatin1String(name)); };
    EXPECT_EQ(box("Table_priv_Select")->checkState(), Qt::Checked);
    EXPECT_EQ(box("Table_priv_Create")->checkState(), Qt::Unchecked);
    box("Table_priv_Insert")->click();
    w.PostPendingEdits();
    EXPECT_EQ(Sql("select Table_priv from mysql.tables_priv where User = 'kv1' and Table_name = 't2'"),
              "Select,Insert,Create View\n");
    box("Table_priv_Insert")->click();
    w.PostPendingEdits();
    EXPECT_EQ(Sql("select Table_priv from mysql.tables_priv where User = 'kv1' and Table_name = 't2'"),
              "Select,Create View\n");
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();

    // Revoke All on the table leaves nothing granted.
    w.OnTableRevokeAll();
    EXPECT_EQ(Sql("select concat('[', Table_priv, '][', Column_priv, ']') from mysql.tables_priv "
                  "where User = 'kv1' and Table_name = 't2'"),
              "[][]\n");

    // Set Priv. on a table without a row.
    QTreeWidgetItem* t = Select({QStringLiteral("kv1@localhost"), QStringLiteral("shop"), QStringLiteral("t")});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ImageOf(t), 5);
    w.OnSetPriv();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    EXPECT_EQ(ImageOf(t), 6);
    EXPECT_EQ(Sql("select Table_priv from mysql.tables_priv where User = 'kv1' and Table_name = 't'"),
              "Select,Insert,Update,Delete,Create,Drop,Grant,References,Index,Alter\n");
    w.OnClearPriv();
    EXPECT_EQ(Count("select count(*) from mysql.tables_priv where User = 'kv1' and Table_name = 't'"), 0);
    EXPECT_EQ(ImageOf(t), 5);

    // A column grant names the column's privileges only.
    QTreeWidgetItem* c = Select({QStringLiteral("kv1@localhost"), QStringLiteral("shop"), QStringLiteral("t"),
                                 QStringLiteral("c")});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(w.FrontPanel(), w.panNoPriv);
    w.OnSetPriv();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    EXPECT_NE(TfrmSecurityMain::BookmarkOf(c), nullptr);
    EXPECT_EQ(w.FrontPanel(), w.panColumnPriv);
    EXPECT_EQ(ImageOf(t), 6) << "the grant wrote the table's row as well";
    for (const char* item : {"Column_priv_Select", "Column_priv_Insert", "Column_priv_Update",
                             "Column_priv_References"})
        EXPECT_EQ(Check<TTsDBCheckBox>(w.panColumnPriv, QLatin1String(item))->checkState(), Qt::Checked) << item;
    CloseAnswering(boxes, TsDialogs::mrOK);
    const std::string grants = Grants();
    EXPECT_NE(grants.find("GRANT SELECT (`c`), INSERT (`c`), UPDATE (`c`), REFERENCES (`c`) ON `shop`.`t`"),
              std::string::npos)
        << grants;
    EXPECT_EQ(grants.find("GRANT SELECT ON `shop`.`t` "), std::string::npos) << grants;
    std::string out;
    EXPECT_EQ(Login("kv1", "", "select c from shop.t", &out), 0) << out;
    EXPECT_NE(Login("kv1", "", "select d from shop.t", &out), 0) << out;
    EXPECT_NE(Login("kv1", "", "select a from shop.t2", &out), 0) << out;
}

TEST_F(UserManager, RowEditsTheServerRefusesAreShownAndUndone) {
    Sql("create user kv1@localhost");
    Boxes boxes;
    TfrmSecurityMain& w = Open();
    // The row edits of older servers, tried on a server whose user table is a view.
    w.UsesStatements = false;
    w.BindUserPrivChecks();
    ASSERT_NE(Select({QStringLiteral("kv1@localhost")}), nullptr);
    auto* select = Check<TDBCheckBox>(w.panGlobalPriv, QStringLiteral("Select_priv"));
    select->click();
    EXPECT_EQ(select->checkState(), Qt::Checked);  // pending in the row
    w.PostPendingEdits();
    ASSERT_EQ(boxes.texts.size(), 1u) << boxes.All();
    EXPECT_NE(boxes.texts[0].find("1356"), std::string::npos) << boxes.texts[0];
    EXPECT_EQ(select->checkState(), Qt::Unchecked);
    EXPECT_TRUE(w.PrivilegesFlushed);

    boxes.texts.clear();
    w.OnGlobalGrantAll();
    ASSERT_EQ(boxes.texts.size(), 1u) << boxes.All();
    EXPECT_EQ(select->checkState(), Qt::Unchecked);
    EXPECT_TRUE(w.PrivilegesFlushed);
    EXPECT_EQ(Grants(), "GRANT USAGE ON *.* TO `kv1`@`localhost`\n");
    // Nothing was changed, so closing asks nothing.
    w.close();
    EXPECT_EQ(boxes.texts.size(), 1u) << boxes.All();
}

TEST_F(UserManager, TheMainWindowCommandOpensTheWindowModally) {
    Boxes boxes;
    // No connection selected: nothing opens.
    ManageUsers(nullptr);
    bool seen = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<TfrmSecurityMain*>(w); m && m->isVisible()) {
                seen = m->isModal() && m->windowTitle() == QStringLiteral("Manage Users") &&
                       m->tvSec->topLevelItemCount() > 0;
                m->close();
            }
    });
    ManageUsers(&item_);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();

    // A login without access to the grant tables: the server's message, no window.
    Sql("create user kv2@'127.0.0.1' identified by 'pw'");
    TAdmServer limited;
    kvtest::Configure(*limited.Server(), extra_->Address());
    limited.Server()->SetUserName("kv2");
    limited.Server()->SetPassword("pw");
    TfrmSecurityMain w;
    w.ServerItem = &limited;
    EXPECT_FALSE(w.OpenGrantTables());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("denied"), std::string::npos) << boxes.texts[0];
}

// A server that stops answering: opening the window (its login) and ticking a privilege
// (a GRANT) wait in the box, whose Cancel ends the wait with the plain message. The tick's
// outcome is looked up before anything is sent again: the next command reads the privileges
// again, sends nothing, and the boxes show what the server has.
TEST_F(UserManager, AStoppedServerWaitsInTheBoxAndACutTickIsLookedUpFirst) {
    Sql("create user kv1@localhost");
    Boxes boxes;
    QElapsedTimer t;

    // The main window's command: the window's login waits in the box, and Cancel cuts it.
    auto server = std::make_unique<kvtest::FrozenServer>(extra_->Pid());
    ASSERT_TRUE(server->Frozen());
    t.start();
    {
        kvtest::CancelWhenShown cancel(t);
        ManageUsers(&item_);
        EXPECT_GE(cancel.seenAt, 0);
        EXPECT_LT(cancel.seenAt, 2500);
        EXPECT_TRUE(cancel.cancellable);
    }
    ASSERT_EQ(boxes.texts.size(), 1u) << boxes.All();
    EXPECT_EQ(boxes.texts[0], TMySQLServer::ReadStoppedMessage(true));
    server->Go();

    TfrmSecurityMain& w = Open();
    QTreeWidgetItem* kv1 = UserNode(QStringLiteral("kv1@localhost"));
    ASSERT_NE(kv1, nullptr);
    QTest::mouseClick(w.tvSec->viewport(), Qt::LeftButton, {}, w.tvSec->visualItemRect(kv1).center());
    auto* process = Check<TDBCheckBox>(w.panGlobalPriv, QStringLiteral("Process_priv"));
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(w.FrontPanel(), w.panGlobalPriv);
    ASSERT_EQ(process->checkState(), Qt::Unchecked);

    const std::string since = Now();
    server = std::make_unique<kvtest::FrozenServer>(extra_->Pid());
    ASSERT_TRUE(server->Frozen());
    t.restart();
    {
        kvtest::CancelWhenShown cancel(t, &w, QStringLiteral("user-manager-stalled-grant-wait-box.png"));
        QTest::mouseClick(process, Qt::LeftButton);
        EXPECT_GE(cancel.seenAt, 0);
        EXPECT_LT(cancel.seenAt, 2500);
        EXPECT_NE(cancel.waiting.indexOf(QStringLiteral("GRANT")), -1) << cancel.waiting.toStdString();
    }
    ASSERT_EQ(boxes.texts.size(), 2u) << boxes.All();
    EXPECT_EQ(boxes.texts[1], TMySQLServer::CancelledMessage());
    EXPECT_EQ(process->checkState(), Qt::Unchecked);
    server->Go();

    // The next tick reads the privileges again (the account stays selected) and sends nothing.
    QTest::mouseClick(process, Qt::LeftButton);
    ASSERT_EQ(boxes.texts.size(), 3u) << boxes.All();
    EXPECT_NE(boxes.texts[2].find("the privileges were read again"), std::string::npos) << boxes.texts[2];
    const bool granted = Grants().find("PROCESS") != std::string::npos;
    ASSERT_NE(w.tvSec->currentItem(), nullptr);
    EXPECT_EQ(w.tvSec->currentItem()->text(0), QStringLiteral("kv1@localhost"));
    EXPECT_EQ(w.FrontPanel(), w.panGlobalPriv);
    EXPECT_EQ(process->checkState(), granted ? Qt::Checked : Qt::Unchecked);
    EXPECT_LE(Logged(since, "argument like 'GRANT PROCESS ON *.* TO %kv1%'"), 1);

    // Then a tick goes to the server as ever.
    QTest::mouseClick(process, Qt::LeftButton);
    EXPECT_EQ(boxes.texts.size(), 3u) << boxes.All();
    EXPECT_EQ(process->checkState(), granted ? Qt::Unchecked : Qt::Checked);
    EXPECT_EQ(Grants().find("PROCESS") != std::string::npos, !granted) << Grants();
}

// Types into the next user-details dialog and presses OK with the mouse, as the user does.
void TypeDetails(const QString& user) {
    QTimer::singleShot(0, [user] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<TfrmUserDetails*>(w);
            if (!d || !d->isVisible()) continue;
            d->edtUserName->selectAll();
            QTest::keyClicks(d->edtUserName, user);
            QTest::mouseClick(d->btnOK, Qt::LeftButton);
            return;
        }
        ADD_FAILURE() << "no user details dialog";
    });
}

QStringList Accounts(const TfrmSecurityMain& w) {
    QStringList list;
    for (int i = 0; i < w.tvSec->topLevelItemCount(); ++i) list << w.tvSec->topLevelItem(i)->text(0);
    return list;
}

// A rename cancelled on a stopped server leaves the account list as it was: nothing is read
// again while its outcome is unknown, and a read that fails then (the look-up of the next
// command, cancelled too) changes nothing either. Once the server answers, the next command
// reads every table again and the list shows what the server has.
TEST_F(UserManager, ACancelledEditUserKeepsTheAccountListUntilItIsLookedUp) {
    Sql("create user kv1@localhost; create user kv3@localhost");
    Boxes boxes;
    TfrmSecurityMain& w = Open();
    QTreeWidgetItem* kv1 = UserNode(QStringLiteral("kv1@localhost"));
    ASSERT_NE(kv1, nullptr);
    QTest::mouseClick(w.tvSec->viewport(), Qt::LeftButton, {}, w.tvSec->visualItemRect(kv1).center());
    const QStringList before = Accounts(w);
    ASSERT_TRUE(before.contains(QStringLiteral("kv3@localhost")));

    auto server = std::make_unique<kvtest::FrozenServer>(extra_->Pid());
    ASSERT_TRUE(server->Frozen());
    QElapsedTimer t;
    t.start();
    {
        kvtest::CancelWhenShown cancel(t);
        TypeDetails(QStringLiteral("kv9"));
        QTest::mouseClick(w.JfEditUser, Qt::LeftButton);
        EXPECT_GE(cancel.seenAt, 0);
    }
    ASSERT_EQ(boxes.texts.size(), 1u) << boxes.All();
    EXPECT_EQ(boxes.texts[0], TMySQLServer::CancelledMessage());
    EXPECT_EQ(Accounts(w), before);

    // The next command looks the rename up first; that wait is cancelled too.
    auto* process = Check<TDBCheckBox>(w.panGlobalPriv, QStringLiteral("Process_priv"));
    ASSERT_NE(process, nullptr);
    {
        kvtest::CancelWhenShown cancel(t);
        QTest::mouseClick(process, Qt::LeftButton);
        EXPECT_GE(cancel.seenAt, 0);
    }
    ASSERT_EQ(boxes.texts.size(), 2u) << boxes.All();
    EXPECT_EQ(Accounts(w), before);
    EXPECT_EQ(process->checkState(), Qt::Unchecked);
    server->Go();

    // The server answers: the look-up reads everything again and runs nothing else.
    QTest::mouseClick(process, Qt::LeftButton);
    ASSERT_EQ(boxes.texts.size(), 3u) << boxes.All();
    EXPECT_NE(boxes.texts[2].find("the privileges were read again"), std::string::npos) << boxes.texts[2];
    const bool renamed = Count("select count(*) from mysql.user where User = 'kv9'") == 1;
    QStringList expected = before;
    if (renamed) expected.replace(expected.indexOf(QStringLiteral("kv1@localhost")), QStringLiteral("kv9@localhost"));
    expected.sort();
    QStringList now = Accounts(w);
    now.sort();
    EXPECT_EQ(now, expected);
    EXPECT_EQ(Grants(renamed ? "kv9" : "kv1").find("PROCESS"), std::string::npos);
}

// A close asked while a GRANT waits is carried out once the wait's message has been
// answered, not under it: the cut session is ended first, then the flush is asked about.
TEST_F(UserManager, ACloseHeldDuringAWaitRunsAfterItsMessageAndEndsTheCutSession) {
    Sql("create user kv1@localhost");
    TfrmSecurityMain& w = Open();
    QTreeWidgetItem* kv1 = UserNode(QStringLiteral("kv1@localhost"));
    ASSERT_NE(kv1, nullptr);
    QTest::mouseClick(w.tvSec->viewport(), Qt::LeftButton, {}, w.tvSec->visualItemRect(kv1).center());
    auto* process = Check<TDBCheckBox>(w.panGlobalPriv, QStringLiteral("Process_priv"));
    ASSERT_NE(process, nullptr);
    const std::string since = Now();

    auto server = std::make_unique<kvtest::FrozenServer>(extra_->Pid());
    ASSERT_TRUE(server->Frozen());
    bool underMessage = false;
    Boxes boxes;
    boxes.answer = [&](TMsgBoxRequest& r) {
        if (r.Kind == TMsgBoxKind::YesNoCancel) return TsDialogs::mrNo;
        // The message of the cancelled wait stays open a while (a box's own event loop);
        // the server answers again meanwhile.
        server->Go();
        QEventLoop open;
        QTimer::singleShot(400, &open, &QEventLoop::quit);
        open.exec();
        underMessage = boxes.texts.size() > 1 || !w.isVisible();
        return TsDialogs::mrOK;
    };
    QElapsedTimer t;
    t.start();
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        TStatementWaitBox* box = kvtest::VisibleWaitBox();
        if (!box) return;
        look.stop();
        w.close();  // held: the wait goes on
        QTest::mouseClick(box->cmdCancel, Qt::LeftButton);
    });
    look.start(50);
    QTest::mouseClick(process, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 15000));
    EXPECT_FALSE(underMessage);
    ASSERT_EQ(boxes.texts.size(), 2u) << boxes.All();
    EXPECT_EQ(boxes.texts[0], TMySQLServer::CancelledMessage());
    EXPECT_NE(boxes.texts[1].find("flush the privileges"), std::string::npos) << boxes.texts[1];
    EXPECT_EQ(Logged(since, "argument like 'kill connection%'"), 1);
}

// An Edit User that the server refuses (a rename onto an account that exists) changed
// nothing: its message is the one box, nothing is read again, the selection stays on the
// account, and closing the window asks nothing about a flush.
TEST_F(UserManager, AnEditUserTheServerRefusesChangesNothingAndLeavesNothingToFlush) {
    Sql("create user kv1@localhost; create user kv2@localhost");
    Boxes boxes;
    TfrmSecurityMain& w = Open();
    QTreeWidgetItem* kv2 = Select({QStringLiteral("kv2@localhost")});
    ASSERT_NE(kv2, nullptr);
    ASSERT_TRUE(w.PrivilegesFlushed);
    const std::string since = Now();
    TypeDetails(QStringLiteral("kv1"));
    QTest::mouseClick(w.JfEditUser, Qt::LeftButton);
    ASSERT_EQ(boxes.texts.size(), 1u) << boxes.All();
    EXPECT_NE(boxes.texts[0].find("1396"), std::string::npos) << boxes.texts[0];
    EXPECT_EQ(w.tvSec->currentItem(), kv2);
    EXPECT_EQ(Logged(since, "argument like 'select%' and argument not like '%general_log%' and "
                            "argument not like 'select now(%'"),
              0);
    EXPECT_TRUE(w.PrivilegesFlushed);
    EXPECT_EQ(Count("select count(*) from mysql.user where User = 'kv2'"), 1);
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(boxes.texts.size(), 1u) << boxes.All();
}

// An Edit User whose login is cut (the server dropped the window's link, then stopped) sent
// nothing: it says so once, reads nothing again (a second wait for the same server), and
// leaves nothing to flush, so closing the window asks nothing.
TEST_F(UserManager, AnEditUserThatReachedNoServerReadsNothingAgainAndLeavesNothingToFlush) {
    Sql("create user kv1@localhost");
    Boxes boxes;
    TfrmSecurityMain& w = Open();
    QTreeWidgetItem* kv1 = UserNode(QStringLiteral("kv1@localhost"));
    ASSERT_NE(kv1, nullptr);
    QTest::mouseClick(w.tvSec->viewport(), Qt::LeftButton, {}, w.tvSec->visualItemRect(kv1).center());
    ASSERT_TRUE(w.PrivilegesFlushed);
    std::string ids = Sql("select id from information_schema.processlist where db = 'mysql' and id <> connection_id()");
    for (std::size_t at = 0, end; (end = ids.find('\n', at)) != std::string::npos; at = end + 1)
        if (end > at) Sql("kill " + ids.substr(at, end - at));
    {
        kvtest::FrozenServer server(extra_->Pid());
        ASSERT_TRUE(server.Frozen());
        QElapsedTimer t;
        t.start();
        kvtest::CancelWhenShown cancel(t);
        TypeDetails(QStringLiteral("kv9"));
        QTest::mouseClick(w.JfEditUser, Qt::LeftButton);
        EXPECT_GE(cancel.seenAt, 0);
        EXPECT_NE(cancel.waiting.indexOf(QStringLiteral("CONNECT")), -1) << cancel.waiting.toStdString();
    }
    ASSERT_EQ(boxes.texts.size(), 1u) << boxes.All();
    EXPECT_EQ(Count("select count(*) from mysql.user where User = 'kv9'"), 0);
    EXPECT_TRUE(w.PrivilegesFlushed);
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(boxes.texts.size(), 1u) << boxes.All();
}

// A tick cut while the server stood still, then the server restarted, where another client
// has since been given the cut session's number: the look-up before the next tick ends no
// session of the new server (the number named a session of the run that is gone), so the
// other client's transaction stays.
TEST_F(UserManager, ACutTickLookedUpAfterARestartLeavesTheOldNumbersNewOwnerAlone) {
    Sql("create user kv1@localhost; create table if not exists shop.held (a int) engine = InnoDB;"
        "delete from shop.held");
    kvtest::UseNumbers(extra_->Address());
    TfrmSecurityMain& w = Open();
    QTreeWidgetItem* kv1 = UserNode(QStringLiteral("kv1@localhost"));
    ASSERT_NE(kv1, nullptr);
    QTest::mouseClick(w.tvSec->viewport(), Qt::LeftButton, {}, w.tvSec->visualItemRect(kv1).center());
    auto* process = Check<TDBCheckBox>(w.panGlobalPriv, QStringLiteral("Process_priv"));
    ASSERT_NE(process, nullptr);
    const unsigned long cut = MySQLFunctions().mysql_thread_id(w.srvSecurity()->Handle());
    Boxes boxes;
    {
        kvtest::FrozenServer server(extra_->Pid());
        ASSERT_TRUE(server.Frozen());
        QElapsedTimer t;
        t.start();
        kvtest::CancelWhenShown cancel(t);
        QTest::mouseClick(process, Qt::LeftButton);
        EXPECT_GE(cancel.seenAt, 0);
    }
    ASSERT_EQ(boxes.texts.size(), 1u) << boxes.All();
    EXPECT_EQ(boxes.texts[0], TMySQLServer::CancelledMessage());

    kvtest::Restart(*extra_);
    TMySQLServer other;
    kvtest::Configure(other, extra_->Address());
    MYSQL* holder = kvtest::TakeNumber(other, cut);
    ASSERT_NE(holder, nullptr) << "number " << cut << " was given out before the test could take it";
    const auto exec = [holder](const std::string& sql) {
        return MySQLFunctions().mysql_real_query(holder, sql.data(), sql.size());
    };
    ASSERT_EQ(exec("start transaction"), 0);
    ASSERT_EQ(exec("insert into shop.held values (1)"), 0);
    const std::string since = Now();

    // The next tick looks the cut one up and sends nothing else.
    QTest::mouseClick(process, Qt::LeftButton);
    ASSERT_EQ(boxes.texts.size(), 2u) << boxes.All();
    EXPECT_NE(boxes.texts[1].find("the privileges were read again"), std::string::npos) << boxes.texts[1];
    EXPECT_EQ(Logged(since, "argument like 'kill%'"), 0);
    EXPECT_EQ(exec("commit"), 0) << MySQLFunctions().mysql_error(holder);
    EXPECT_EQ(Count("select count(*) from shop.held"), 1);
    other.ReleaseConnection(holder);
}

using kvtest::VisibleWaitBox;

// Counts the paint events a widget gets.
struct PaintCount : QObject {
    explicit PaintCount(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        return false;
    }
    int count = 0;
};

using kvtest::XClick;

// The window the window manager stacks on top of all others.
WId TopWindow() {
    std::string out;
    kvtest::Run("xprop -root _NET_CLIENT_LIST_STACKING", &out);
    const std::size_t at = out.rfind("0x");
    return at == std::string::npos ? 0 : static_cast<WId>(std::stoull(out.substr(at), nullptr, 16));
}

// The window that has the keyboard's focus.
WId FocusWindow() {
    std::string out;
    kvtest::Run("xdotool getwindowfocus", &out);
    try {
        return static_cast<WId>(std::stoull(out));
    } catch (...) {
        return 0;
    }
}

using kvtest::ScreenshotOfTheDisplay;

// The cases below run in a child on a display of its own with a window manager: which
// window stands on top, and whether input reaches a modal window, show only there.
TEST(UserManagerOnADisplay, WaitsTakeNoOtherCommandAndTheirBoxStandsOnTheWindow) {
    std::string out;
    const int status = kvtest::RunWithWindowManager("KV_USER_MANAGER_CHILD", "UserManager.DISABLED_*OnTheDisplay", &out);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 5 tests")) << out;
}

// While a tick's GRANT waits for a stopped server, a tick of another privilege (the box
// does not cover it), Escape, the Close button and a close of the window run nothing: the
// program keeps painting, the box stands on the user manager, and nothing but the first
// GRANT reaches the server (no second GRANT, no flush). The close asked meanwhile waits:
// once the wait is cancelled and its message answered, the window ends the GRANT's session
// and closes, asking about the flush only then.
TEST_F(UserManager, DISABLED_NothingElseRunsWhileAGrantWaitsOnTheDisplay) {
    ASSERT_NE(std::getenv("KV_USER_MANAGER_CHILD"), nullptr) << "runs in the child of UserManagerOnADisplay";
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    Sql("create user kv1@localhost");
    Boxes boxes;
    boxes.answer = [](TMsgBoxRequest& r) {
        return r.Text.contains(QStringLiteral("flush the privileges")) ? TsDialogs::mrNo : TsDialogs::mrOK;
    };
    QWidget other;
    other.setWindowTitle(QStringLiteral("Another window"));
    other.setGeometry(10, 10, 220, 120);
    other.show();
    PaintCount painted(&other);
    TfrmSecurityMain& w = Open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTreeWidgetItem* kv1 = UserNode(QStringLiteral("kv1@localhost"));
    ASSERT_NE(kv1, nullptr);
    QTest::mouseClick(w.tvSec->viewport(), Qt::LeftButton, {}, w.tvSec->visualItemRect(kv1).center());
    ASSERT_EQ(w.FrontPanel(), w.panGlobalPriv);
    auto* process = Check<TDBCheckBox>(w.panGlobalPriv, QStringLiteral("Process_priv"));
    ASSERT_NE(process, nullptr);
    const std::string since = Now();

    kvtest::FrozenServer server(extra_->Pid());
    ASSERT_TRUE(server.Frozen());
    TDBCheckBox* second = nullptr;
    QWidget* boxParent = nullptr;
    bool onTop = false;
    int phase = 0, paints = 0;
    qint64 repaintedAt = -1;
    QElapsedTimer step;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        TStatementWaitBox* box = VisibleWaitBox();
        if (!box || phase == 2) return;
        if (phase == 0) {
            boxParent = box->parentWidget();
            for (TDBCheckBox* b : w.GlobalChecks)
                if (b != process && b->isEnabled() && b->checkState() == Qt::Unchecked &&
                    !QRect(b->mapToGlobal(QPoint()), b->size()).intersects(box->frameGeometry())) {
                    second = b;
                    break;
                }
            if (second) XClick(second);
            XClick(w.JfBitClose);
            QTest::keyClick(&w, Qt::Key_Escape);
            w.close();
            paints = painted.count;
            other.update();
            phase = 1;
            step.start();
            return;
        }
        onTop = onTop || TopWindow() == box->winId();
        if (repaintedAt < 0 && painted.count > paints) repaintedAt = step.elapsed();
        if (step.elapsed() < 800 || (!(onTop && repaintedAt >= 0) && step.elapsed() < 5000)) return;
        phase = 2;
        QTest::mouseClick(box->cmdCancel, Qt::LeftButton);
        // The server answers again: the close held meanwhile ends the cut session first.
        server.Go();
    });
    look.start(50);
    XClick(process);
    ASSERT_TRUE(QTest::qWaitFor([&] { return phase == 2 && !VisibleWaitBox(); }, 90000));
    look.stop();
    server.Go();

    EXPECT_EQ(boxParent, &w);
    EXPECT_TRUE(onTop);
    EXPECT_GE(repaintedAt, 0);
    EXPECT_LT(repaintedAt, 2000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 5000));
    ASSERT_EQ(boxes.texts.size(), 2u) << boxes.All();
    EXPECT_EQ(boxes.texts[0], TMySQLServer::CancelledMessage());
    EXPECT_NE(boxes.texts[1].find("flush the privileges"), std::string::npos);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->checkState(), Qt::Unchecked);
    EXPECT_EQ(Logged(since, "argument like 'GRANT%' and argument not like 'GRANT PROCESS%'"), 0);
    EXPECT_EQ(Logged(since, "argument like 'flush%'"), 0);
}

// The window manager's close of the modal user manager (a click on its title bar's close
// button) while a tick's GRANT waits for a stopped server: the window stays while the box
// does, and a Space typed into the box does not cancel it. Once Cancel's message has been
// answered the close is carried out: the GRANT's session is ended, the flush is asked about,
// and the window goes.
TEST_F(UserManager, DISABLED_TheWindowManagersCloseDuringAWaitIsCarriedOutAfterItOnTheDisplay) {
    ASSERT_NE(std::getenv("KV_USER_MANAGER_CHILD"), nullptr) << "runs in the child of UserManagerOnADisplay";
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    Sql("create user kv1@localhost");
    QWidget main;
    TfrmSecurityMain w(&main);
    TDBCheckBox* process = ShowModal(main, w);
    ASSERT_NE(process, nullptr);
    const std::string since = Now();

    auto server = std::make_unique<kvtest::FrozenServer>(extra_->Pid());
    ASSERT_TRUE(server->Frozen());
    bool boxGoneAtFlushQuestion = false;
    Boxes boxes;
    boxes.answer = [&](TMsgBoxRequest& r) {
        if (r.Kind == TMsgBoxKind::YesNoCancel) {
            boxGoneAtFlushQuestion = !VisibleWaitBox();
            return TsDialogs::mrNo;
        }
        // The message of the cancelled wait: the server answers again meanwhile.
        server->Go();
        return TsDialogs::mrOK;
    };
    // The close button at the right end of the user manager's title bar, once the window
    // manager has framed the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.frameGeometry().top() < w.geometry().top(); }, 5000));
    const QRect frame = w.frameGeometry();
    const int title = w.geometry().top() - frame.top();
    const QPoint closeButton(frame.right() - title / 2 - 1, frame.top() + title / 2);
    bool heldWhileWaiting = false, spaceIgnored = false, done = false;
    int phase = 0;
    QElapsedTimer step;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        TStatementWaitBox* box = VisibleWaitBox();
        if (done) return;
        // Gone before Cancel: the Space ended the wait.
        if (!box) {
            done = phase == 2;
            return;
        }
        if (phase == 0) {
            XClick(closeButton);
            step.start();
            phase = 1;
            return;
        }
        if (phase == 1) {
            if (step.elapsed() < 300) return;
            // The box has the keyboard's focus.
            kvtest::Run("xdotool key space");
            phase = 2;
            return;
        }
        if (step.elapsed() < 900) return;
        heldWhileWaiting = w.isVisible();
        spaceIgnored = box->cmdCancel->isEnabled();
        ScreenshotOfTheDisplay(QStringLiteral("user-manager-closed-by-the-window-manager-during-a-wait.png"));
        XClick(box->cmdCancel);
        done = true;
    });
    look.start(50);
    XClick(process);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done && !w.isVisible(); }, 30000)) << boxes.All();
    look.stop();

    EXPECT_TRUE(heldWhileWaiting);
    EXPECT_TRUE(spaceIgnored);
    EXPECT_TRUE(boxGoneAtFlushQuestion);
    ASSERT_EQ(boxes.texts.size(), 2u) << boxes.All();
    EXPECT_EQ(boxes.texts[0], TMySQLServer::CancelledMessage());
    EXPECT_NE(boxes.texts[1].find("flush the privileges"), std::string::npos) << boxes.texts[1];
    EXPECT_EQ(Logged(since, "argument like 'kill connection%'"), 1);
    EXPECT_EQ(Logged(since, "argument like 'flush%'"), 0);
}

// A tick, then Close: the flush question shows, and the window manager's close of the
// modal user manager (its title bar's button) meanwhile is that close: Cancel keeps the
// window on the display, with nothing flushed.
TEST_F(UserManager, DISABLED_CancelKeepsTheWindowClosedTwiceOnTheDisplay) {
    ASSERT_NE(std::getenv("KV_USER_MANAGER_CHILD"), nullptr) << "runs in the child of UserManagerOnADisplay";
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    Sql("create user kv1@localhost");
    QWidget main;
    TfrmSecurityMain w(&main);
    TDBCheckBox* process = ShowModal(main, w);
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(kvtest::Framed(&w));
    const std::string since = Now();
    XClick(process);
    ASSERT_TRUE(QTest::qWaitFor([&] { return process->checkState() == Qt::Checked && !w.PrivilegesFlushed; }, 10000));
    const kvtest::TClosedTwice seen =
        kvtest::CloseTwiceAndAnswer(&w, w.JfBitClose, [](TFormMsgbox* box) { return box->bCancel2; });
    EXPECT_NE(seen.question.indexOf(QStringLiteral("flush the privileges")), -1) << seen.question.toStdString();
    EXPECT_TRUE(seen.shownUnderBox);
    EXPECT_TRUE(kvtest::Viewable(&w));
    EXPECT_TRUE(w.isModal());
    EXPECT_EQ(Logged(since, "argument like 'flush%'"), 0);
    Boxes boxes;
    boxes.answer = [](TMsgBoxRequest&) { return TsDialogs::mrNo; };
    w.close();
}

// Add User against a stopped server: its details dialog closes and the wait box stands on
// the user manager, on top of every window; Cancel says that nothing was sent.
TEST_F(UserManager, DISABLED_AddUsersWaitBoxStandsOnTheUserManagerOnTheDisplay) {
    ASSERT_NE(std::getenv("KV_USER_MANAGER_CHILD"), nullptr) << "runs in the child of UserManagerOnADisplay";
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    Boxes boxes;
    TfrmSecurityMain& w = Open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    kvtest::FrozenServer server(extra_->Pid());
    ASSERT_TRUE(server.Frozen());
    bool typed = false, done = false, onTop = false;
    QWidget* boxParent = nullptr;
    QElapsedTimer step;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done) return;
        if (!typed) {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<TfrmUserDetails*>(top); d && d->isActiveWindow()) {
                    QTest::keyClicks(d->edtUserName, QStringLiteral("kv4"));
                    QTest::keyClicks(d->edtHost, QStringLiteral("localhost"));
                    QTest::mouseClick(d->btnOK, Qt::LeftButton);
                    typed = true;
                    step.start();
                }
            return;
        }
        TStatementWaitBox* box = VisibleWaitBox();
        if (!box) return;
        boxParent = box->parentWidget();
        onTop = TopWindow() == box->winId();
        if (!onTop && step.elapsed() < 6000) return;
        done = true;
        ScreenshotOfTheDisplay(QStringLiteral("user-manager-add-user-wait-box.png"));
        QTest::mouseClick(box->cmdCancel, Qt::LeftButton);
    });
    look.start(50);
    XClick(w.JfAddUser);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done && !VisibleWaitBox(); }, 60000));
    look.stop();
    server.Go();

    EXPECT_TRUE(typed);
    EXPECT_EQ(boxParent, &w);
    EXPECT_TRUE(onTop);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{TMySQLServer::NotSentMessage(true)});
    EXPECT_EQ(Count("select count(*) from mysql.user where User = 'kv4'"), 0);
}

// The user manager opened as the main window's command opens it (a modal dialog of the
// main window): while a tick's GRANT waits for a stopped server, a click on the user
// manager's title bar and one on the main window leave the box the top window, with the
// keyboard's focus, and its Cancel ends the wait.
TEST_F(UserManager, DISABLED_TheWaitBoxStaysOnTopOfTheModalUserManagerOnTheDisplay) {
    ASSERT_NE(std::getenv("KV_USER_MANAGER_CHILD"), nullptr) << "runs in the child of UserManagerOnADisplay";
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    Sql("create user kv1@localhost");
    Boxes boxes;
    boxes.answer = [](TMsgBoxRequest& r) {
        return r.Kind == TMsgBoxKind::YesNoCancel ? TsDialogs::mrNo : TsDialogs::mrOK;
    };
    QWidget main;
    TfrmSecurityMain w(&main);
    TDBCheckBox* process = ShowModal(main, w);
    ASSERT_NE(process, nullptr);

    kvtest::FrozenServer server(extra_->Pid());
    ASSERT_TRUE(server.Frozen());
    // Points of the display: the user manager's title bar, and the main window outside it.
    const QRect frame = w.frameGeometry();
    const QPoint titleBar(frame.center().x(), frame.top() + (w.geometry().top() - frame.top()) / 2);
    QPoint onMain = main.mapToGlobal(QPoint(20, main.height() - 20));
    ASSERT_FALSE(frame.contains(onMain));
    bool topAfterTitle = false, topAfterMain = false, focusAfterMain = false, done = false;
    int phase = 0;
    QElapsedTimer step;
    TStatementWaitBox* seen = nullptr;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        TStatementWaitBox* box = VisibleWaitBox();
        if (!box || done) return;
        seen = box;
        const auto settled = [&](bool& flag) {
            flag = flag || TopWindow() == box->winId();
            return flag || step.elapsed() > 3000;
        };
        switch (phase) {
        case 0:
            XClick(titleBar);
            step.start();
            phase = 1;
            break;
        case 1:
            if (step.elapsed() < 400 || !settled(topAfterTitle)) return;
            XClick(onMain);
            step.restart();
            phase = 2;
            break;
        case 2:
            if (step.elapsed() < 400 || !settled(topAfterMain)) return;
            focusAfterMain = FocusWindow() == box->winId();
            ScreenshotOfTheDisplay(QStringLiteral("user-manager-wait-box-over-modal-window.png"));
            XClick(box->cmdCancel);
            done = true;
            break;
        }
    });
    look.start(50);
    XClick(process);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done && !VisibleWaitBox(); }, 60000));
    look.stop();
    server.Go();

    EXPECT_NE(seen, nullptr);
    EXPECT_TRUE(topAfterTitle);
    EXPECT_TRUE(topAfterMain);
    EXPECT_TRUE(focusAfterMain);
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_EQ(boxes.texts[0], TMySQLServer::CancelledMessage());
    EXPECT_EQ(process->checkState(), Qt::Unchecked);
    w.close();
}

}  // namespace
