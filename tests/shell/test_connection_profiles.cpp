// The connection dialog and the profile readers: defaults of a new connection, what a
// save stores, renames and refused names, the legacy clear password, per-database
// entries.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "client/MySQLServer.h"
#include "model/AdmFiles.h"
#include "model/AdmServer.h"
#include "platform/Registry.h"
#include "shell/ConnectionProfiles.h"
#include "shell/ConnectionPropertiesDialog.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/CodePageLists.h"
#include "tests/support/WaitBox.h"
#include "windows/RunningJobs.h"

using namespace shelltest;

namespace {

// The dialog of a new connection item, shown as the tree's New Connection shows it.
void ShowNew(TfrmConnProps& d, TAdmServers& servers) {
    d.IsNew = true;
    d.ServerItem = servers.Add();
    d.LoadFromServerItem();
    d.show();
}

// Waits (events turning) until the dialog's Test Connection attempt has ended.
void WaitForTest(TfrmConnProps& d, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (d.Testing() && t.elapsed() < ms) QTest::qWait(10);
}

// Replaces the edit's text by typing, as a user does.
void Retype(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// A host that takes the connection and never says a word: the client waits for the
// server's greeting. Hangup ends that wait at once.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;  // a free port
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() {
        Hangup();
        ::close(fd_);
    }
    QString Port() const { return QString::number(port_); }
    // Takes the clients that have connected; true once n have.
    bool WaitAccepted(int n) {
        for (int i = 0; i < 1000 && accepted_ < n; ++i) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                clients_.push_back(c);
                ++accepted_;
            } else {
                QTest::qWait(10);
            }
        }
        return accepted_ >= n;
    }
    void Hangup() {
        for (int c : clients_) ::close(c);
        clients_.clear();
    }

private:
    int fd_ = -1;
    quint16 port_ = 0;
    int accepted_ = 0;
    std::vector<int> clients_;
};

// Waits until every Test Connection thread has ended (each counts as a running job).
void WaitForJobs(int jobs) {
    for (int i = 0; i < 3000 && RunningJobs() > jobs; ++i) QTest::qWait(10);
    QApplication::processEvents();
}

class ConnProfiles : public ::testing::Test {
protected:
    void SetUp() override { SetCipherKeyText("1A2B3C"); }
    void TearDown() override { SetCipherKeyText(""); }

    // Saves a new connection named name through the dialog.
    TAdmServer* SaveNew(const QString& name, const QString& host = QStringLiteral("db.example")) {
        TfrmConnProps d(&servers_);
        d.IsNew = true;
        d.ServerItem = servers_.Add();
        d.LoadFromServerItem();
        d.edtConnName->setText(name);
        d.edtHostName->setText(host);
        d.cmdOKClick();
        EXPECT_EQ(d.result(), TsDialogs::mrOK);
        return d.ServerItem;
    }

    kvtest::TempXdg xdg_;
    TAdmServers servers_;
};

TEST_F(ConnProfiles, NewConnectionShowsServerDefaults) {
    TfrmConnProps d(&servers_);
    d.IsNew = true;
    d.ServerItem = servers_.Add();
    d.LoadFromServerItem();
    EXPECT_EQ(d.edtHostName->text(), "localhost");
    EXPECT_EQ(d.edtPort->text(), "3306");
    EXPECT_EQ(d.edtUserName->text(), "root");
    EXPECT_EQ(d.edtPassword->text(), "");
    EXPECT_TRUE(d.chkSavePwd->isChecked());
    EXPECT_EQ(d.CodepageComboBox->currentText(), "Default");
    EXPECT_EQ(d.GetSelectedCodepage(), 0);
    EXPECT_EQ(d.windowTitle(), "Connection Properties");

    // "&Close" on a new connection takes its item out of the collection again.
    d.cmdCancelClick();
    EXPECT_EQ(servers_.Count(), 0);
    EXPECT_EQ(d.result(), TsDialogs::mrCancel);
}

TEST_F(ConnProfiles, SaveWithoutSavePasswordStoresEmptyPasswordAndAsks) {
    TfrmConnProps d(&servers_);
    d.IsNew = true;
    d.ServerItem = servers_.Add();
    d.LoadFromServerItem();
    d.edtConnName->setText("prod");
    d.edtPassword->setText("secret");
    d.chkSavePwd->setChecked(false);
    d.chkSavePwdClick();
    EXPECT_FALSE(d.edtPassword->isEnabled());
    d.cmdOKClick();
    ASSERT_EQ(d.result(), TsDialogs::mrOK);

    const QString key = ServersKey + "\\prod";
    EXPECT_EQ(ReadValue(key, "Pwd"), Q(EncryptPassword("")));
    EXPECT_EQ(ReadValue(key, "AskPassword"), "true");
    EXPECT_EQ(ReadValue(key, "ConnectionName"), "prod");
    EXPECT_EQ(ReadValue(key, "Port"), "3306");
    EXPECT_EQ(ReadValue(key, "UseAdvSettings"), "false");
    EXPECT_EQ(ReadValue(key, "ShowAllDBs"), "true");
    EXPECT_EQ(ReadValue(key, "Password"), "<none>");
    // The save path defaults to the program folder plus the safe form of the name.
    EXPECT_EQ(ReadValue(key, "QuerySavePath"), DefaultQuerySavePath("prod"));

    // Loading it again shows the password edit empty and disabled.
    TAdmServers again;
    LoadConnections(again);
    ASSERT_EQ(again.Count(), 1);
    TfrmConnProps e(&again);
    e.ServerItem = again[0];
    e.LoadFromServerItem();
    EXPECT_FALSE(e.chkSavePwd->isChecked());
    EXPECT_FALSE(e.edtPassword->isEnabled());
    EXPECT_EQ(e.edtPassword->text(), "");
}

TEST_F(ConnProfiles, RenamesKeepOrMoveTheKeyAndRefuseTakenNames) {
    struct Case {
        const char* newName;
        const char* keyAfter;       // key that must hold the connection afterwards
        bool refused;
    };
    const Case cases[] = {
        {"Prod", "prod", false},     // letter case only: the same key
        {"main", "main", false},     // another name: key and subkeys move
        {"OTHER", "prod", true},     // another connection's name in any case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newName);
        TAdmServers servers;
        {
            TRegistry reg;
            reg.DeleteKey(ServersKey);
            reg.OpenKey("\\" + ServersKey + "\\other", true);
            reg.WriteString("ConnectionName", "other");
            reg.OpenKey("\\" + ServersKey + "\\prod\\shop\\_query", true);
            reg.WriteString("Marker", "kept");
            reg.OpenKey("\\" + ServersKey + "\\prod", true);
            reg.WriteString("ConnectionName", "prod");
            reg.WriteString("Host", "db.example");
        }
        LoadConnections(servers);
        TAdmServer* prod = servers[0]->Name == "prod" ? servers[0] : servers[1];

        Boxes boxes;
        TfrmConnProps d(&servers);
        QString renamedTo;
        d.OnRenamed = [&](const QString&, const QString& n) { renamedTo = n; };
        d.ServerItem = prod;
        d.LoadFromServerItem();
        d.edtConnName->setText(c.newName);
        d.cmdOKClick();

        if (c.refused) {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0], std::string("Connection Name ") + c.newName + " already exist.");
            EXPECT_EQ(prod->Name, "prod");
            EXPECT_EQ(ReadValue(ServersKey + "\\prod", "ConnectionName"), "prod");
            EXPECT_TRUE(renamedTo.isEmpty());
            continue;
        }
        EXPECT_TRUE(boxes.texts.empty());
        EXPECT_EQ(prod->Name, c.newName);
        EXPECT_EQ(renamedTo, c.newName);
        TRegistry reg;
        reg.OpenKeyReadOnly(ServersKey);
        QStringList keys = reg.GetKeyNames();
        keys.sort(Qt::CaseInsensitive);
        QStringList expected{QString::fromLatin1(c.keyAfter), QStringLiteral("other")};
        expected.sort(Qt::CaseInsensitive);
        EXPECT_EQ(keys, expected) << keys.join(",").toStdString();
        EXPECT_EQ(ReadValue(ServersKey + "\\" + c.keyAfter, "ConnectionName"), c.newName);
        EXPECT_EQ(ReadValue(ServersKey + "\\" + c.keyAfter + "\\shop\\_query", "Marker"), "kept");
        EXPECT_EQ(ReadValue(ServersKey + "\\" + c.keyAfter, "Host"), "db.example");
    }
}

TEST_F(ConnProfiles, EmptyNameAndHostAreRefused) {
    TRegistry reg;
    reg.OpenKey("\\" + ServersKey + "\\keep", true);
    reg.WriteString("ConnectionName", "keep");

    Boxes boxes;
    TfrmConnProps d(&servers_);
    d.IsNew = true;
    d.ServerItem = servers_.Add();
    d.LoadFromServerItem();
    d.edtConnName->clear();
    d.edtHostName->clear();
    d.cmdOKClick();
    EXPECT_NE(d.result(), TsDialogs::mrOK);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("connection name"), std::string::npos);
    EXPECT_EQ(ReadValue(ServersKey, "ConnectionName"), "<none>");
    // No path to the "Servers" key itself can be formed.
    EXPECT_THROW(ConnectionKey(""), Exception);
    EXPECT_EQ(ReadValue(ServersKey + "\\keep", "ConnectionName"), "keep");

    // An empty name with a host takes the host as its name.
    TAdmServer* item = SaveNew("", "db2.example");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Name, "db2.example");
}

TEST_F(ConnProfiles, ReaderDefaultsAndLegacyPassword) {
    {
        TRegistry reg;
        reg.OpenKey("\\" + ServersKey + "\\old", true);
        reg.WriteString("ConnectionName", "old");
        reg.WriteString("Password", "clear-pw");
        reg.WriteString("Port", "3307");     // of the wrong type: the default
        reg.WriteString("AutoConnect", "1");  // likewise
        reg.WriteString("UseAdvSettings", "TRUE");
    }
    LoadConnections(servers_);
    ASSERT_EQ(servers_.Count(), 1);
    TAdmServer* s = servers_[0];
    EXPECT_EQ(s->Server()->Password(), "clear-pw");
    EXPECT_EQ(s->Server()->Port(), 3306);
    EXPECT_FALSE(s->AutoConnect);
    EXPECT_FALSE(s->UseAdvSettings);  // only exactly "true"
    EXPECT_EQ(s->QuerySavePath, DefaultQuerySavePath("old"));
    // The clear value is gone and the enciphered one written at once, so a scheduled
    // job that reads the profile later still has the password.
    EXPECT_EQ(ReadValue(ServersKey + "\\old", "Password"), "<none>");
    EXPECT_EQ(ReadValue(ServersKey + "\\old", "Pwd"), Q(EncryptPassword("clear-pw")));
    TAdmServers again;
    LoadConnections(again);
    EXPECT_EQ(again[0]->Server()->Password(), "clear-pw");
}

TEST_F(ConnProfiles, PasswordsOfALostKeyFileAreAskedFor) {
    TAdmServer* saved = SaveNew("kept");
    saved->Server()->SetPassword("pw");
    SaveConnectionProfile(*saved);
    EXPECT_NE(ReadValue(ServersKey + "\\kept", "KeyCheck"), "<none>");
    {
        TAdmServers same;
        LoadConnections(same);
        EXPECT_EQ(same[0]->Server()->Password(), "pw");
        EXPECT_FALSE(same[0]->AskPassword);
    }
    SetCipherKeyText("99FF");  // the key file was made anew
    TAdmServers again;
    LoadConnections(again);
    ASSERT_EQ(again.Count(), 1);
    EXPECT_EQ(again[0]->Server()->Password(), "");
    EXPECT_TRUE(again[0]->AskPassword);
}

TEST_F(ConnProfiles, AdvancedSettingsEntriesAreWrittenOnlyWhenTheySayAnything) {
    TfrmConnProps d(&servers_);
    d.IsNew = true;
    d.ServerItem = servers_.Add();
    d.LoadFromServerItem();
    d.edtConnName->setText("adv");
    d.edtHostName->setText("127.0.0.1");
    d.edtPort->setText("1");  // nothing answers: the list comes from the entries alone
    d.chkUseAdv->setChecked(true);
    {
        Boxes boxes;  // the failed server information is reported
        d.chkUseAdvClick();
        EXPECT_EQ(boxes.texts.size(), 1u);
    }
    d.DatabaseSettings.Add("silent");                  // nothing to say: not written
    d.DatabaseSettings.Add("listed")->Listed = true;   // written with an empty user
    TAdmShowDbProps* own = d.DatabaseSettings.Add("own");
    own->UserName = "alice";
    own->Password = "pw";
    own->OpenOnConnect = own->Listed = true;
    d.cmdOKClick();
    ASSERT_EQ(d.result(), TsDialogs::mrOK);

    const QString adv = ServersKey + "\\adv\\Adv_Srv_Settings";
    EXPECT_EQ(ReadValue(adv, "silent"), "<none>");
    EXPECT_EQ(ReadValue(adv, "listed"), "," + Q(EncryptPassword("")) + ",true,false");
    EXPECT_EQ(ReadValue(adv, "own"), "alice," + Q(EncryptPassword("pw")) + ",true,true");
    EXPECT_EQ(ReadValue(ServersKey + "\\adv", "Port"), "1");

    TAdmServers again;
    LoadConnections(again);
    TAdmShowDbSettings& read = again[0]->DatabaseSettings();
    ASSERT_EQ(read.Count(), 2);
    const int i = read.IndexOf("own");
    ASSERT_GE(i, 0);
    EXPECT_EQ(read.Objects(i)->UserName, "alice");
    EXPECT_EQ(read.Objects(i)->Password, "pw");
    EXPECT_TRUE(read.Objects(i)->OpenOnConnect);

    // Unticking the advanced settings removes the subkey.
    TfrmConnProps e(&again);
    e.ServerItem = again[0];
    e.LoadFromServerItem();
    e.chkUseAdv->setChecked(false);
    e.cmdOKClick();
    EXPECT_EQ(ReadValue(adv, "own"), "<no key>");
    EXPECT_EQ(ReadValue(ServersKey + "\\adv", "UseAdvSettings"), "false");
    EXPECT_EQ(ReadValue(ServersKey + "\\adv", "ShowAllDBs"), "true");
}

TEST_F(ConnProfiles, TestConnectionReportsTheServerAnswer) {
    const kvtest::ServerAddress a = kvtest::MainServer();
    TfrmConnProps d(&servers_);
    d.IsNew = true;
    d.ServerItem = servers_.Add();
    d.LoadFromServerItem();
    d.edtHostName->setText(Q(a.host));
    d.edtPort->setText(QString::number(a.port));
    d.edtUserName->setText(Q(a.user));
    d.edtPassword->setText(Q(a.password));
    {
        Boxes boxes;
        d.cmdTestConnClick();
        WaitForTest(d);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "Connection Successful!");
    }
    d.edtUserName->setText("no_such_user_kv");
    d.edtPassword->setText("wrong-secret");
    {
        Boxes boxes;
        d.cmdTestConnClick();
        WaitForTest(d);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find("Access denied"), std::string::npos) << boxes.texts[0];
        EXPECT_EQ(boxes.texts[0].find("wrong-secret"), std::string::npos);
    }
    d.chkSSL->setChecked(true);
    {
        Boxes boxes;
        d.cmdTestConnClick();
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "Client Key, Client Certificate and CA Certificate must be entered");
    }
}

// The "Encoding:" list, as it opens under the user's click: "Default" and the pages whose
// bytes a server character set holds. A saved page without one is shown and kept by a
// save that does not touch it; Test Connection says why it cannot log in, and after the
// user picks "Default" it connects.
TEST_F(ConnProfiles, EncodingListOffersThePagesThatHaveACharacterSet) {
    const kvtest::ServerAddress a = kvtest::MainServer();
    const QString key = ServersKey + "\\greek";
    SeedProfile("greek", "greek", a);
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\" + key, false));
        reg.WriteInteger(QStringLiteral("Codepage"), 1253);
    }
    const QStringList& offered = kvtest::ConnectionCodePageItems();
    using kvtest::ItemsShown;

    // The dialog of a connection, shown; and what Test Connection says in it.
    const auto shown = [](TfrmConnProps& d, TAdmServer* item) {
        d.ServerItem = item;
        d.LoadFromServerItem();
        d.show();
        return QTest::qWaitForWindowExposed(&d);
    };
    const auto tested = [](TfrmConnProps& d) {
        Boxes boxes;
        QTest::mouseClick(d.cmdTestConn, Qt::LeftButton);
        WaitForTest(d);
        return boxes.texts;
    };

    TAdmServers servers;
    LoadConnections(servers);
    ASSERT_EQ(servers.Count(), 1);
    {
        TfrmConnProps d(&servers);
        ASSERT_TRUE(shown(d, servers[0]));
        EXPECT_EQ(ItemsShown(d.CodepageComboBox, "connection-encoding-list.png"),
                  offered + QStringList{"1253  (ANSI - Greek)"});
        EXPECT_EQ(d.CodepageComboBox->currentText(), "1253  (ANSI - Greek)");
        EXPECT_EQ(tested(d), std::vector<std::string>{"Code page 1253 (ANSI - Greek) has no character set on this "
                                                      "server; choose Default (UTF-8) in the connection's properties."});
        QTest::mouseClick(d.cmdOK, Qt::LeftButton);
        EXPECT_EQ(d.result(), TsDialogs::mrOK);
    }
    EXPECT_EQ(ReadValue(key, "Codepage"), "1253");
    {
        TfrmConnProps d(&servers);
        ASSERT_TRUE(shown(d, servers[0]));
        d.CodepageComboBox->setFocus();
        QTest::keyClick(d.CodepageComboBox, Qt::Key_Home);
        EXPECT_EQ(d.CodepageComboBox->currentText(), "Default");
        EXPECT_EQ(tested(d), std::vector<std::string>{"Connection Successful!"});
        QTest::mouseClick(d.cmdOK, Qt::LeftButton);
    }
    EXPECT_EQ(ReadValue(key, "Codepage"), "0");

    // A new connection is offered the same pages, and nothing else.
    TfrmConnProps n(&servers_);
    n.IsNew = true;
    ASSERT_TRUE(shown(n, servers_.Add()));
    EXPECT_EQ(ItemsShown(n.CodepageComboBox), offered);
    n.cmdCancelClick();
}

// A port that is not one is refused with a message and the dialog stays open; it is
// never saved or tested as 3306, nor asked for the server's information on the advanced
// page (the user is taken back to it).
TEST_F(ConnProfiles, PortsThatAreNotPortsAreRefused) {
    const struct {
        const char* typed;
        bool refused;
    } cases[] = {{"99999", true}, {"65536", true}, {"0", true}, {"-1", true},
                 {"+80", true},   {"33o6", true},  {"", true},  {" 3307 ", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("port \"") + c.typed + "\"");
        TAdmServers servers;
        TfrmConnProps d(&servers);
        ShowNew(d, servers);
        Retype(d.edtConnName, QStringLiteral("typed"));
        Retype(d.edtPort, QString::fromLatin1(c.typed));
        const std::string refusal =
            "The port \"" + QString::fromLatin1(c.typed).trimmed().toStdString() + "\" is not valid: enter a whole number from 1 to 65535.";
        if (c.refused) {
            Boxes boxes;
            QTest::mouseClick(d.cmdTestConn, Qt::LeftButton);
            EXPECT_FALSE(d.Testing());
            QTest::mouseClick(d.cmdOK, Qt::LeftButton);
            QTabBar* tabs = d.PageControl1->tabBar();
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
            EXPECT_EQ(boxes.texts, std::vector<std::string>({refusal, refusal, refusal}));
            EXPECT_EQ(d.PageControl1->currentIndex(), 0);
            EXPECT_TRUE(d.isVisible());
            EXPECT_NE(d.result(), TsDialogs::mrOK);
            EXPECT_EQ(d.focusWidget(), d.edtPort);
            EXPECT_EQ(ReadValue(ServersKey + "\\typed", "Port"), "<no key>");
        } else {
            QTest::mouseClick(d.cmdOK, Qt::LeftButton);
            EXPECT_EQ(d.result(), TsDialogs::mrOK);
            EXPECT_EQ(ReadValue(ServersKey + "\\typed", "Port"), "3307");
        }
    }
}

// The page of the server's information and databases logs in to read them: against a
// host that takes the connection but never answers, the login waits in the box (within
// 2.5 s, with Cancel), and Cancel ends it with the plain message, the dialog still open.
TEST_F(ConnProfiles, ServerInformationOfAHostThatDoesNotAnswerWaitsInTheBox) {
    SilentServer silent;
    Boxes boxes;
    TfrmConnProps d(&servers_);
    ShowNew(d, servers_);
    Retype(d.edtConnName, QStringLiteral("silent"));
    Retype(d.edtHostName, QStringLiteral("127.0.0.1"));
    Retype(d.edtPort, silent.Port());
    QElapsedTimer t;
    t.start();
    kvtest::CancelWhenShown cancel(t);
    QTabBar* tabs = d.PageControl1->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_GE(cancel.seenAt, 0);
    EXPECT_LT(cancel.seenAt, 2500);
    EXPECT_TRUE(cancel.cancellable);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{TMySQLServer::ReadStoppedMessage(true)});
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(d.TestServer()->Connected());
}

// Test Connection to a host that does not answer: the attempt runs on a thread of its
// own, the dialog takes keys meanwhile, Cancel is taken at once and closing the dialog
// is safe; a late end of the attempt touches nothing.
TEST_F(ConnProfiles, TestConnectionKeepsTheDialogAnswering) {
    SilentServer silent;
    const int jobs = RunningJobs();
    Boxes boxes;
    {
        TfrmConnProps d(&servers_);
        ShowNew(d, servers_);
        Retype(d.edtHostName, QStringLiteral("127.0.0.1"));
        Retype(d.edtPort, silent.Port());
        QTest::mouseClick(d.cmdTestConn, Qt::LeftButton);
        ASSERT_TRUE(d.Testing());
        EXPECT_EQ(d.cmdTestConn->text(), "Cancel");
        EXPECT_EQ(d.lblTestStatus->text(), "Connecting to 127.0.0.1:" + silent.Port() + " ...");
        ASSERT_TRUE(silent.WaitAccepted(1));
        QTest::keyClicks(d.edtConnName, QStringLiteral("typed meanwhile"));
        EXPECT_EQ(d.edtConnName->text(), "typed meanwhile");
        EXPECT_TRUE(d.Testing());
        kvtest::SaveScreenshot(&d, "connection-test-in-progress.png");

        QTest::mouseClick(d.cmdTestConn, Qt::LeftButton);
        EXPECT_FALSE(d.Testing());
        EXPECT_EQ(d.cmdTestConn->text(), "Test Connection");
        EXPECT_TRUE(d.lblTestStatus->text().isEmpty());
        EXPECT_EQ(RunningJobs(), jobs + 1);  // the thread still waits, and counts
        silent.Hangup();
        WaitForJobs(jobs);
        EXPECT_EQ(RunningJobs(), jobs);
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();

        // Closed while a second attempt runs.
        QTest::mouseClick(d.cmdTestConn, Qt::LeftButton);
        ASSERT_TRUE(d.Testing());
        ASSERT_TRUE(silent.WaitAccepted(2));
        QTest::mouseClick(d.cmdCancel, Qt::LeftButton);
        EXPECT_FALSE(d.isVisible());
        EXPECT_FALSE(d.Testing());
    }
    silent.Hangup();  // the dialog is gone when the attempt ends
    WaitForJobs(jobs);
    EXPECT_EQ(RunningJobs(), jobs);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

// Left alone, the attempt ends by itself within the client's connect timeout and says
// why, the dialog answering all along.
TEST_F(ConnProfiles, TestConnectionToASilentHostEndsWithItsReason) {
    SilentServer silent;
    Boxes boxes;
    TfrmConnProps d(&servers_);
    ShowNew(d, servers_);
    Retype(d.edtHostName, QStringLiteral("127.0.0.1"));
    Retype(d.edtPort, silent.Port());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(100);
    QElapsedTimer took;
    took.start();
    QTest::mouseClick(d.cmdTestConn, Qt::LeftButton);
    WaitForTest(d, 60000);
    const qint64 ms = took.elapsed();
    EXPECT_FALSE(d.Testing());
    EXPECT_LT(ms, 30000);
    EXPECT_GT(ticks, static_cast<int>(ms / 100) / 4) << "the event loop stood still";
    ASSERT_EQ(boxes.texts.size(), 1u);
    // The client library's reason ("Lost connection ... reading initial communication packet").
    EXPECT_NE(boxes.texts[0], "Connection Successful!");
    EXPECT_FALSE(boxes.texts[0].empty());
    EXPECT_EQ(d.cmdTestConn->text(), "Test Connection");
}

}  // namespace
