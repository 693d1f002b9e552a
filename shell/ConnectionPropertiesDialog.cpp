/*
 * A dialog that edits one TAdmServer (ServerItem) on three tabs: general settings, per-database
 * logins and SSL. LoadFromServerItem copies the item into the widgets and into a private
 * DatabaseSettings copy that the advanced tab edits, so Close leaves the item untouched.
 * SaveToRegistry checks the input, copies everything back into the item, writes it through
 * SaveConnectionProfile and moves the registry key when the name changed. ReadServerInfo connects
 * testServer_ on the main thread behind a cancellable wait box to fill the database list. Test
 * Connection runs on a detached thread with a copy of the settings and reports back through a
 * queued call guarded by test_; every way of closing goes through done, which cancels that test.
 */
#include "shell/ConnectionPropertiesDialog.h"

#include <thread>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmFiles.h"
#include "model/MySQLClasses.h"
#include "model/ProgramSettings.h"
#include "platform/CodePages.h"
#include "platform/Registry.h"
#include "widgets/EncodingFileDialog.h"
#include "shell/ConnectionProfiles.h"
#include "windows/RunningJobs.h"

namespace {

// Shown by SslFilesGiven when SSL is on and any of the three file fields is blank; the cipher is
// optional.
const QString SslMissing =
    QStringLiteral("Client Key, Client Certificate and CA Certificate must be entered");

// Returns the widget itself, so creating and naming fit in one expression.
template <class W>
W* Named(W* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
}

// Browse buttons get a fixed 32-pixel width so the edit beside them takes the rest of the row.
QPushButton* BrowseButton(const char* name) {
    auto* b = Named(new QPushButton(QStringLiteral("...")), name);
    b->setFixedWidth(32);
    return b;
}

// Zero margins keep an edit with its button aligned with the plain edits in the same form.
QWidget* Row(QLineEdit* edit, QPushButton* button) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(edit);
    l->addWidget(button);
    return w;
}

}  // namespace

TfrmConnProps::TfrmConnProps(TAdmServers* servers, QWidget* owner)
    : QDialog(owner), servers_(servers), testServer_(std::make_unique<TMySQLServer>()) {
    setObjectName(QStringLiteral("frmConnProps"));
    setWindowTitle(QStringLiteral("Connection Properties"));
    testServer_->SetLoginPrompt(false);
    // A case-sensitive list keeps server database names that differ only in case apart.
    ServerDatabases.SetCaseSensitive(true);

    PageControl1 = Named(new QTabWidget, "PageControl1");

    // General Settings
    auto* general = new QWidget;
    auto* gf = new QFormLayout(general);
    edtConnName = Named(new QLineEdit, "edtConnName");
    edtHostName = Named(new QLineEdit, "edtHostName");
    // Starts at 3306, the same default the profile reader and CopyToServer use.
    edtPort = Named(new QLineEdit(QStringLiteral("3306")), "edtPort");
    edtUserName = Named(new QLineEdit, "edtUserName");
    edtPassword = Named(new QLineEdit, "edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    chkSavePwd = Named(new QCheckBox(QStringLiteral("Save Password")), "chkSavePwd");
    edtQuerySavePath = Named(new QLineEdit, "edtQuerySavePath");
    JfSelectDir = BrowseButton("JfSelectDir");
    CodepageComboBox = Named(new QComboBox, "CodepageComboBox");
    chkCompress = Named(new QCheckBox(QStringLiteral("Use Compression")), "chkCompress");
    chkAutoConnect = Named(new QCheckBox(QStringLiteral("Auto Connect")), "chkAutoConnect");
    cmdTestConn = Named(new QPushButton(QStringLiteral("Test Connection")), "cmdTestConn");
    gf->addRow(QStringLiteral("Connection Name:"), edtConnName);
    gf->addRow(QStringLiteral("Host name/IP address:"), edtHostName);
    gf->addRow(QStringLiteral("Port:"), edtPort);
    gf->addRow(QStringLiteral("User name:"), edtUserName);
    gf->addRow(QStringLiteral("Password:"), edtPassword);
    gf->addRow(QString(), chkSavePwd);
    gf->addRow(QStringLiteral("Settings Save Path:"), Row(edtQuerySavePath, JfSelectDir));
    gf->addRow(QStringLiteral("Encoding:"), CodepageComboBox);
    gf->addRow(QString(), chkCompress);
    gf->addRow(QString(), chkAutoConnect);
    // As wide as its own caption while it reads "Cancel", so the row does not jump.
    cmdTestConn->setMinimumWidth(cmdTestConn->sizeHint().width() + 4 * cmdTestConn->fontMetrics().averageCharWidth());
    lblTestStatus = Named(new QLabel, "lblTestStatus");
    auto* testRow = new QWidget;
    auto* tr = new QHBoxLayout(testRow);
    tr->setContentsMargins(0, 0, 0, 0);
    tr->addWidget(cmdTestConn);
    tr->addWidget(lblTestStatus, 1);
    gf->addRow(QString(), testRow);
    PageControl1->addTab(general, QStringLiteral("General Settings"));

    // Advanced Settings
    auto* advanced = new QWidget;
    auto* ag = new QGridLayout(advanced);
    chkUseAdv = Named(new QCheckBox(QStringLiteral("Use Advanced Connections")), "chkUseAdv");
    clbDB = Named(new QListWidget, "clbDB");
    edtAdvUserName = Named(new QLineEdit, "edtAdvUserName");
    edtAdvPassword = Named(new QLineEdit, "edtAdvPassword");
    edtAdvPassword->setEchoMode(QLineEdit::Password);
    cmdSelectAll = Named(new QPushButton(QStringLiteral("Select All")), "cmdSelectAll");
    cmdDeselectAll = Named(new QPushButton(QStringLiteral("Deselect All")), "cmdDeselectAll");
    cmdAddDB = Named(new QPushButton(QStringLiteral("Add DB to List")), "cmdAddDB");
    cmdRemoveDB = Named(new QPushButton(QStringLiteral("Remove DB from List")), "cmdRemoveDB");
    auto* dbBox = new QGroupBox(QStringLiteral("Databases"));
    auto* dbl = new QVBoxLayout(dbBox);
    dbl->addWidget(clbDB);
    auto* dbButtons = new QGridLayout;
    dbButtons->addWidget(cmdSelectAll, 0, 0);
    dbButtons->addWidget(cmdDeselectAll, 0, 1);
    dbButtons->addWidget(cmdAddDB, 1, 0);
    dbButtons->addWidget(cmdRemoveDB, 1, 1);
    dbl->addLayout(dbButtons);
    auto* loginBox = new QGroupBox(QStringLiteral("Use different user/password for selected database"));
    auto* lf = new QFormLayout(loginBox);
    lf->addRow(QStringLiteral("User name:"), edtAdvUserName);
    lf->addRow(QStringLiteral("Password:"), edtAdvPassword);
    auto* info = new QGroupBox;
    auto* inf = new QFormLayout(info);
    lblServer = Named(new QLabel, "lblServer");
    lblServerVersion = Named(new QLabel, "lblServerVersion");
    lblClientVersion = Named(new QLabel, "lblClientVersion");
    lblProtocol = Named(new QLabel, "lblProtocol");
    lblInfo = Named(new QLabel, "lblInfo");
    lblInfo->setWordWrap(true);
    inf->addRow(QStringLiteral("Server"), lblServer);
    inf->addRow(QStringLiteral("Server Version"), lblServerVersion);
    inf->addRow(QStringLiteral("Client Version"), lblClientVersion);
    inf->addRow(QStringLiteral("Protocol"), lblProtocol);
    inf->addRow(QStringLiteral("Info"), lblInfo);
    ag->addWidget(chkUseAdv, 0, 0, 1, 2);
    ag->addWidget(dbBox, 1, 0, 2, 1);
    ag->addWidget(loginBox, 1, 1);
    ag->addWidget(info, 2, 1);
    PageControl1->addTab(advanced, QStringLiteral("Advanced Settings"));

    // SSL Settings
    auto* ssl = new QWidget;
    auto* sf = new QFormLayout(ssl);
    chkSSL = Named(new QCheckBox(QStringLiteral("Use SSL")), "chkSSL");
    edtClientKey = Named(new QLineEdit, "edtClientKey");
    edtClientCert = Named(new QLineEdit, "edtClientCert");
    edtCACert = Named(new QLineEdit, "edtCACert");
    edtCipher = Named(new QLineEdit, "edtCipher");
    JfSelectClientKey = BrowseButton("JfSelectClientKey");
    JfSelectClientCert = BrowseButton("JfSelectClientCert");
    JfSelectCACert = BrowseButton("JfSelectCACert");
    sf->addRow(QString(), chkSSL);
    sf->addRow(QStringLiteral("Client Key:"), Row(edtClientKey, JfSelectClientKey));
    sf->addRow(QStringLiteral("Client Certificate:"), Row(edtClientCert, JfSelectClientCert));
    sf->addRow(QStringLiteral("CA Certificate:"), Row(edtCACert, JfSelectCACert));
    sf->addRow(QStringLiteral("Specified Cipher:"), edtCipher);
    PageControl1->addTab(ssl, QStringLiteral("SSL Settings"));

    cmdOK = Named(new QPushButton(QStringLiteral("&Save")), "cmdOK");
    cmdCancel = Named(new QPushButton(QStringLiteral("&Close")), "cmdCancel");
    cmdOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* top = new QVBoxLayout(this);
    top->addWidget(PageControl1);
    top->addLayout(buttons);

    // The handlers are called directly because setChecked does not emit clicked; otherwise the
    // enabled states would not match the initial check marks.
    chkSavePwd->setChecked(true);
    chkSavePwdClick();
    chkSSLClick();
    ApplyUseAdvEnabled();

    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOKClick(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancelClick(); });
    connect(cmdTestConn, &QPushButton::clicked, this, [this] { cmdTestConnClick(); });
    // Connected to clicked rather than toggled, so the setChecked calls in LoadFromServerItem do
    // not fire them; that method calls the handlers itself.
    connect(chkSavePwd, &QCheckBox::clicked, this, [this] { chkSavePwdClick(); });
    connect(chkSSL, &QCheckBox::clicked, this, [this] { chkSSLClick(); });
    connect(chkUseAdv, &QCheckBox::clicked, this, [this] { chkUseAdvClick(); });
    // Index 1 is the Advanced Settings tab, the second one added.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int i) { PageControl1Change(i); });
    connect(clbDB, &QListWidget::currentItemChanged, this, [this] { clbDBClick(); });
    // itemChanged also fires for check-state changes; code that changes items programmatically
    // blocks clbDB's signals so that only user clicks reach clbDBClickCheck.
    connect(clbDB, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { clbDBClickCheck(item); });
    // textEdited fires only on user typing, so filling the edits from a selected line never writes
    // back into an entry.
    connect(edtAdvUserName, &QLineEdit::textEdited, this, [this] { edtAdvUserNameChange(); });
    connect(edtAdvPassword, &QLineEdit::textEdited, this, [this] { edtAdvPasswordChange(); });
    connect(cmdSelectAll, &QPushButton::clicked, this, [this] { cmdSelectAllClick(); });
    connect(cmdDeselectAll, &QPushButton::clicked, this, [this] { cmdDeselectAllClick(); });
    connect(cmdAddDB, &QPushButton::clicked, this, [this] { cmdAddDBClick(); });
    connect(cmdRemoveDB, &QPushButton::clicked, this, [this] { cmdRemoveDBClick(); });
    connect(JfSelectDir, &QPushButton::clicked, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, QString(), edtQuerySavePath->text());
        if (!dir.isEmpty()) edtQuerySavePath->setText(dir);
    });
    // A cancelled file dialog returns an empty name, which leaves the field as it was.
    auto browseFile = [this](QLineEdit* edit) {
        const QString file = QFileDialog::getOpenFileName(this, QString(), edit->text());
        if (!file.isEmpty()) edit->setText(file);
    };
    connect(JfSelectClientKey, &QPushButton::clicked, this, [this, browseFile] { browseFile(edtClientKey); });
    connect(JfSelectClientCert, &QPushButton::clicked, this, [this, browseFile] { browseFile(edtClientCert); });
    connect(JfSelectCACert, &QPushButton::clicked, this, [this, browseFile] { browseFile(edtCACert); });
}

// One Test Connection attempt. The thread owns its own connection and settings and
// reaches the dialog only through a queued call that finds dialog set: Cancel, closing
// or destroying the dialog clear it, so a late answer touches nothing.
struct TfrmConnProps::TTestAttempt {
    // QPointer turns null when the dialog is destroyed; CancelTest also clears it explicitly, so
    // either way the queued answer finds no dialog.
    QPointer<TfrmConnProps> dialog;  // main thread only
};

// Cancelling here means a thread still connecting delivers its answer to no one.
TfrmConnProps::~TfrmConnProps() { CancelTest(); }

int TfrmConnProps::GetSelectedCodepage() const { return SelectedCodePage(CodepageComboBox); }

// The codepage combo is cleared and refilled on each call so repeated loads do not duplicate
// entries. With no ServerItem the widgets keep their contents and OldName is cleared, which
// SaveToRegistry treats as having no previous name.
void TfrmConnProps::LoadFromServerItem() {
    loading_ = true;
    CodepageComboBox->clear();
    FillCodePageList(CodepageComboBox, TMySQLServer::CodepageHasCharset);
    DatabaseSettings.Clear();
    if (!ServerItem) {
        OldName.clear();
        loading_ = false;
        return;
    }
    TAdmShowDbSettings& src = ServerItem->DatabaseSettings();
    for (int i = 0; i < src.Count(); ++i)
        if (const TAdmShowDbProps* p = src.Objects(i)) *DatabaseSettings.Add(src.Strings(i)) = *p;
    OldName = ServerItem->Name;
    const TMySQLServer& s = *ServerItem->Server();
    edtConnName->setText(ServerItem->Name);
    edtQuerySavePath->setText(ServerItem->QuerySavePath);
    edtHostName->setText(QString::fromStdString(s.Host()));
    edtUserName->setText(QString::fromStdString(s.UserName()));
    edtPassword->setText(QString::fromStdString(s.Password()));
    edtPort->setText(QString::number(s.Port()));
    // Save Password is the inverse of AskPassword. The password is set first, so chkSavePwdClick
    // clears it again when saving passwords is off.
    chkSavePwd->setChecked(!ServerItem->AskPassword);
    chkSavePwdClick();
    chkAutoConnect->setChecked(ServerItem->AutoConnect);
    chkSSL->setChecked(s.SSL());
    edtClientKey->setText(QString::fromStdString(s.ClientKey()));
    edtClientCert->setText(QString::fromStdString(s.ClientCert()));
    edtCACert->setText(QString::fromStdString(s.CACert()));
    edtCipher->setText(QString::fromStdString(s.Cipher()));
    chkSSLClick();
    chkCompress->setChecked(s.Compression());
    SelectCodePageKept(CodepageComboBox, s.Codepage());
    chkUseAdv->setChecked(ServerItem->UseAdvSettings);
    ApplyUseAdvEnabled();
    loading_ = false;
}

// Unchecking clears the field, so a disabled edit never holds a password that SaveToRegistry or
// CopyToServer would pick up.
void TfrmConnProps::chkSavePwdClick() {
    if (!chkSavePwd->isChecked()) edtPassword->clear();
    edtPassword->setEnabled(chkSavePwd->isChecked());
}

void TfrmConnProps::chkSSLClick() {
    const bool on = chkSSL->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(edtClientKey), static_cast<QWidget*>(edtClientCert),
                       static_cast<QWidget*>(edtCACert), static_cast<QWidget*>(edtCipher),
                       static_cast<QWidget*>(JfSelectClientKey),
                       static_cast<QWidget*>(JfSelectClientCert),
                       static_cast<QWidget*>(JfSelectCACert)})
        w->setEnabled(on);
}

void TfrmConnProps::ApplyUseAdvEnabled() {
    const bool on = chkUseAdv->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(edtAdvUserName), static_cast<QWidget*>(edtAdvPassword),
                       static_cast<QWidget*>(cmdSelectAll), static_cast<QWidget*>(cmdDeselectAll),
                       static_cast<QWidget*>(cmdAddDB), static_cast<QWidget*>(cmdRemoveDB),
                       static_cast<QWidget*>(clbDB)})
        w->setEnabled(on);
}

// Turning advanced settings on reconnects to list the databases; turning them off also ends in
// FillDatabaseList, which then just empties the list.
void TfrmConnProps::chkUseAdvClick() {
    ApplyUseAdvEnabled();
    ReadServerInfo();
}

void TfrmConnProps::PageControl1Change(int index) {
    // Each visit to the Advanced Settings tab reconnects, so the list reflects any edits made on
    // the other tabs.
    if (index == 1) ReadServerInfo();
}

void TfrmConnProps::CopyToServer(TMySQLServer& server) const {
    server.SetHost(edtHostName->text().toStdString());
    server.SetUserName(edtUserName->text().toStdString());
    server.SetPassword(edtPassword->text().toStdString());
    // The 3306 fallback applies only to invalid text; callers run PortGiven first.
    server.SetPort(PortFromText(edtPort->text()).value_or(3306));  // checked by PortGiven
    server.SetSSL(chkSSL->isChecked());
    server.SetClientKey(edtClientKey->text().toStdString());
    server.SetClientCert(edtClientCert->text().toStdString());
    server.SetCACert(edtCACert->text().toStdString());
    server.SetCipher(edtCipher->text().toStdString());
    server.SetCompression(chkCompress->isChecked());
    server.SetCodepage(GetSelectedCodepage());
}

// Returns false after showing a message when the port is invalid or when anything throws,
// including a cancelled wait. Widget values are copied in on each call, so unsaved edits are used,
// and any earlier connection is closed first.
bool TfrmConnProps::ReadServerInfo() {
    if (!PortGiven()) return false;
    try {
        if (testServer_->Connected()) testServer_->Close();
        // The page sets the connection's character set, in which the names come.
        CopyToServer(*testServer_);
        // The login and the list wait behind the box, whose Cancel cuts them: a server that
        // does not answer never freezes the program.
        TWaitInBox box(testServer_.get(), this);
        testServer_->Open();
        lblServer->setText(edtHostName->text());
        lblServerVersion->setText(QString::fromStdString(testServer_->ServerVersion()));
        lblClientVersion->setText(QString::fromStdString(testServer_->ClientVersion()));
        lblProtocol->setText(QString::fromStdString(testServer_->Protocol()));
        lblInfo->setText(QString::fromStdString(testServer_->Info()));
        // Must run while the connection is open, because it asks the server for its database
        // names.
        FillDatabaseList();
        testServer_->Close();
        return true;
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), -1);
        return false;
    }
}

// OpenOnConnect maps to Checked, Listed alone to PartiallyChecked, and anything else, including no
// entry, to Unchecked; clbDBClickCheck reverses this mapping.
void TfrmConnProps::SetLineState(QListWidgetItem* item, const TAdmShowDbProps* props) {
    Qt::CheckState state = Qt::Unchecked;
    if (props && props->OpenOnConnect) state = Qt::Checked;
    else if (props && props->Listed) state = Qt::PartiallyChecked;
    item->setCheckState(state);
}

// Signals are blocked so that creating lines does not reach clbDBClickCheck. Stored entries come
// first in their stored order, then server databases not already stored. For example, stored
// {shop} and server {shop, test} give "shop" with its stored state and "test" unchecked, with a
// default entry added for test. When advanced settings are off it returns before querying the
// server.
void TfrmConnProps::FillDatabaseList() {
    const QSignalBlocker block(clbDB);
    clbDB->clear();
    if (!chkUseAdv->isChecked()) return;
    ServerDatabases.Clear();
    try {
        testServer_->GetDatabaseNames(ServerDatabases);
    } catch (const std::exception&) {
        // The list is then built from the stored entries alone.
    }
    auto addLine = [this](const QString& name, const TAdmShowDbProps* props) {
        auto* item = new QListWidgetItem(name, clbDB);
        // Tristate lets a click cycle through all three states that SetLineState maps.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsUserTristate);
        SetLineState(item, props);
    };
    for (int i = 0; i < DatabaseSettings.Count(); ++i)
        addLine(DatabaseSettings.Strings(i), DatabaseSettings.Objects(i));
    const int cp = GetSelectedCodepage();
    for (int i = 0; i < ServerDatabases.Count(); ++i) {
        // Server names come in the selected codepage and are converted before matching, so they
        // compare with the stored Unicode names.
        const QString name = CodePageToUnicode(cp, ServerDatabases[i]);
        if (DatabaseSettings.IndexOf(name) >= 0) continue;
        addLine(name, nullptr);
        DatabaseSettings.Add(name);
    }
}

// Entries are found by the line's text; with create set, a line without an entry gets a new
// default entry, and without it the result is null.
TAdmShowDbProps* TfrmConnProps::EntryOfSelectedLine(bool create) {
    QListWidgetItem* item = clbDB->currentItem();
    if (!item) return nullptr;
    const int i = DatabaseSettings.IndexOf(item->text());
    if (i >= 0) return DatabaseSettings.Objects(i);
    return create ? DatabaseSettings.Add(item->text()) : nullptr;
}

void TfrmConnProps::clbDBClick() {
    // Blocked so that filling the edits cannot trigger the change handlers that write into
    // entries.
    const QSignalBlocker b1(edtAdvUserName), b2(edtAdvPassword);
    const TAdmShowDbProps* p = EntryOfSelectedLine(false);
    edtAdvUserName->setText(p ? QString::fromStdString(p->UserName) : QString());
    edtAdvPassword->setText(p ? QString::fromStdString(p->Password) : QString());
}

void TfrmConnProps::clbDBClickCheck(QListWidgetItem* item) {
    if (!item) return;
    // The changed line is made current first so EntryOfSelectedLine finds its entry; the blocker
    // prevents a second clbDBClick from currentItemChanged.
    if (clbDB->currentItem() != item) {
        const QSignalBlocker block(clbDB);
        clbDB->setCurrentItem(item);
    }
    clbDBClick();
    TAdmShowDbProps* p = EntryOfSelectedLine(true);
    if (!p) return;
    // Any non-unchecked state means listed, and only full Checked means opened on connect; for
    // example PartiallyChecked gives Listed true and OpenOnConnect false.
    p->Listed = item->checkState() != Qt::Unchecked;
    p->OpenOnConnect = item->checkState() == Qt::Checked;
}

void TfrmConnProps::edtAdvUserNameChange() {
    // The first keystroke on a line without an entry creates one.
    if (TAdmShowDbProps* p = EntryOfSelectedLine(true)) p->UserName = edtAdvUserName->text().toStdString();
}

void TfrmConnProps::edtAdvPasswordChange() {
    if (TAdmShowDbProps* p = EntryOfSelectedLine(true)) p->Password = edtAdvPassword->text().toStdString();
}

// Every line becomes listed but not opened on connect. Because signals are blocked, the entries
// are updated here rather than through clbDBClickCheck.
void TfrmConnProps::cmdSelectAllClick() {
    const QSignalBlocker block(clbDB);
    for (int i = 0; i < clbDB->count(); ++i) {
        QListWidgetItem* item = clbDB->item(i);
        item->setCheckState(Qt::PartiallyChecked);
        int at = DatabaseSettings.IndexOf(item->text());
        TAdmShowDbProps* p = at >= 0 ? DatabaseSettings.Objects(at) : DatabaseSettings.Add(item->text());
        p->Listed = true;
        p->OpenOnConnect = false;
    }
}

// Every line is cleared, and its entry is created if needed and marked neither listed nor opened.
void TfrmConnProps::cmdDeselectAllClick() {
    const QSignalBlocker block(clbDB);
    for (int i = 0; i < clbDB->count(); ++i) {
        QListWidgetItem* item = clbDB->item(i);
        item->setCheckState(Qt::Unchecked);
        int at = DatabaseSettings.IndexOf(item->text());
        TAdmShowDbProps* p = at >= 0 ? DatabaseSettings.Objects(at) : DatabaseSettings.Add(item->text());
        p->Listed = false;
        p->OpenOnConnect = false;
    }
}

void TfrmConnProps::cmdAddDBClick() {
    QString name;
    if (InputTextBox(QStringLiteral("Database Name"), QStringLiteral("Enter Database Name"), name) !=
        TsDialogs::mrOK)
        return;
    // Blank names and names already present are ignored; a new line starts listed only.
    if (name.trimmed().isEmpty() || DatabaseSettings.IndexOf(name) >= 0) return;
    const QSignalBlocker block(clbDB);
    auto* item = new QListWidgetItem(name, clbDB);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsUserTristate);
    item->setCheckState(Qt::PartiallyChecked);
    DatabaseSettings.Add(name)->Listed = true;
}

void TfrmConnProps::cmdRemoveDBClick() {
    QListWidgetItem* item = clbDB->currentItem();
    if (!item) return;
    const int i = DatabaseSettings.IndexOf(item->text());
    // The entry goes along with the line, so SaveConnectionProfile no longer writes it.
    if (i >= 0) DatabaseSettings.Delete(i);
    delete item;
}

// On invalid input the dialog shows a message, switches to the General tab and selects the port
// text for correction.
bool TfrmConnProps::PortGiven() {
    // 99999 read as 3306 would point the connection at whatever listens there.
    if (PortFromText(edtPort->text())) return true;
    ShowMessageBox(InvalidPortMessage(edtPort->text()));
    PageControl1->setCurrentIndex(0);
    edtPort->setFocus();
    edtPort->selectAll();
    return false;
}

// Fields holding only spaces count as empty.
bool TfrmConnProps::SslFilesGiven() {
    if (!chkSSL->isChecked()) return true;
    if (!edtClientKey->text().trimmed().isEmpty() && !edtClientCert->text().trimmed().isEmpty() &&
        !edtCACert->text().trimmed().isEmpty())
        return true;
    ShowMessageBox(SslMissing);
    return false;
}

void TfrmConnProps::cmdTestConnClick() {
    // While an attempt runs the button is its Cancel.
    if (test_) {
        CancelTest();
        return;
    }
    if (!SslFilesGiven() || !PortGiven()) return;
    // Copied on the dialog's thread: the test's thread makes its own connection object
    // from it, never touching the dialog's.
    TMySQLLogin settings;
    settings.host = edtHostName->text().toStdString();
    settings.user = edtUserName->text().toStdString();
    settings.password = edtPassword->text().toStdString();
    // PortGiven has just accepted this text, so the optional holds a value.
    settings.port = *PortFromText(edtPort->text());
    settings.ssl = chkSSL->isChecked();
    settings.key = edtClientKey->text().toStdString();
    settings.cert = edtClientCert->text().toStdString();
    settings.ca = edtCACert->text().toStdString();
    settings.cipher = edtCipher->text().toStdString();
    settings.compression = chkCompress->isChecked();
    settings.codepage = GetSelectedCodepage();

    // The attempt is shared by test_ and the thread. CancelTest drops only the dialog's share, so
    // the object stays valid for the thread's queued call.
    auto attempt = std::make_shared<TTestAttempt>();
    attempt->dialog = this;
    test_ = attempt;
    cmdTestConn->setText(QStringLiteral("Cancel"));
    lblTestStatus->setText(QStringLiteral("Connecting to %1:%2 ...").arg(edtHostName->text()).arg(settings.port));
    setCursor(Qt::BusyCursor);
    // Counted until the thread ends, cancelled or not, so the program never unloads the
    // client library under it.
    IncRunningJobs();
    // The settings are moved into the thread; the network timeout bounds how long an unreachable
    // host keeps it running.
    std::thread([attempt, settings = std::move(settings)] {
        bool ok = false;
        std::string error;
        try {
            TMySQLServer server;
            settings.ApplyTo(server);
            server.SetNetTimeout(kTestNetTimeoutSeconds);
            server.Open();
            ok = server.Connected();
            if (!ok) error = "Not connected";
            server.Close();
        } catch (const std::exception& e) {
            ok = false;
            error = e.what();
        }
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [attempt, ok, error] {
                    // Runs on the main thread once for each finished attempt, whether or not the
                    // dialog still wants the answer, balancing IncRunningJobs.
                    DecRunningJobs();
                    // Comparing with test_ drops stale answers: after Test, Cancel, Test, the
                    // first thread's answer finds test_ pointing at the second attempt and is
                    // ignored.
                    if (TfrmConnProps* d = attempt->dialog.data(); d && d->test_ == attempt)
                        d->TestFinished(ok, error);
                },
                Qt::QueuedConnection);
    }).detach();
}

// Only the dialog side is reset (button, label and cursor); the thread keeps running until its own
// connect returns.
void TfrmConnProps::CancelTest() {
    if (!test_) return;
    test_->dialog = nullptr;
    test_.reset();
    cmdTestConn->setText(QStringLiteral("Test Connection"));
    lblTestStatus->clear();
    unsetCursor();
}

void TfrmConnProps::TestFinished(bool ok, const std::string& error) {
    CancelTest();  // the attempt is over: the button is Test Connection again
    if (ok) ShowMessageBox(QStringLiteral("Connection Successful!"));
    else ShowServerMessage(error, -1);
}

bool TfrmConnProps::SaveToRegistry() {
    if (!SslFilesGiven() || !PortGiven()) return false;
    // An empty connection name takes the host name before validation.
    if (edtConnName->text().isEmpty()) edtConnName->setText(edtHostName->text());
    const QString name = edtConnName->text();
    // An empty name would be the "Servers" key itself.
    if (name.trimmed().isEmpty() || name.contains(QLatin1Char('\\'))) {
        ShowMessageBox(QStringLiteral("Please enter a connection name (it cannot contain \"\\\")."));
        return false;
    }
    // A change of case only, such as "Local" to "local", is treated as the same key: it neither
    // counts as a clash nor moves the key.
    const bool caseOnly = name.compare(OldName, Qt::CaseInsensitive) == 0;
    TRegistry reg;
    // For a new connection OldName is empty, so any existing key with this name is reported as a
    // duplicate.
    if (!caseOnly && reg.KeyExists(ConnectionKey(name))) {
        ShowMessageBox(QStringLiteral("Connection Name %1 already exist.").arg(name));
        return false;
    }
    TRegistryTransaction tx(reg);
    // A rename needs an existing connection with a previous name.
    const bool renamed = !IsNew && !OldName.isEmpty() && name != OldName;
    if (renamed && !caseOnly) reg.MoveKey(ConnectionKey(OldName), ConnectionKey(name), true);

    TAdmServer& item = *ServerItem;
    item.Name = name;
    item.QuerySavePath = edtQuerySavePath->text().trimmed().isEmpty()
                             ? DefaultQuerySavePath(name)
                             : edtQuerySavePath->text();
    item.AutoConnect = chkAutoConnect->isChecked();
    CopyToServer(*item.Server());
    item.UseAdvSettings = chkUseAdv->isChecked();
    // ShowAllDBs is always stored as the inverse of the advanced flag.
    item.ShowAllDBs = !chkUseAdv->isChecked();
    item.AskPassword = !chkSavePwd->isChecked();
    // The item's per-database list is replaced with the dialog's edited copy.
    item.DatabaseSettings().Clear();
    for (int i = 0; i < DatabaseSettings.Count(); ++i)
        if (const TAdmShowDbProps* p = DatabaseSettings.Objects(i))
            *item.DatabaseSettings().Add(DatabaseSettings.Strings(i)) = *p;
    SaveConnectionProfile(item);
    // After the new key is written, the old key is removed if the move left it behind.
    if (renamed && !caseOnly && reg.KeyExists(ConnectionKey(OldName))) reg.DeleteKey(ConnectionKey(OldName));
    tx.Commit();
    // Case-only renames also count here, so backup tasks and OnRenamed listeners hear of them even
    // though no key moved.
    if (renamed) {
        item.RenameBackupTasks(OldName, name);
        if (OnRenamed) OnRenamed(OldName, name);
    }
    return true;
}

// A failed check or a thrown error keeps the dialog open; closing_ is set before done so reject
// and closeEvent do not run the cancel path as well.
void TfrmConnProps::cmdOKClick() {
    try {
        if (!SaveToRegistry()) return;
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), -1);
        return;
    }
    closing_ = true;
    done(TsDialogs::mrOK);
}

// An unsaved new connection is removed from servers_ so it does not stay in the list; IsNew and
// servers_ decide whether that applies.
void TfrmConnProps::cmdCancelClick() {
    if (IsNew && ServerItem && servers_) {
        servers_->Remove(ServerItem);
        ServerItem = nullptr;
    }
    closing_ = true;
    done(TsDialogs::mrCancel);
}

// Every way of closing goes through here, so a running test is always cancelled before the dialog
// returns.
void TfrmConnProps::done(int result) {
    // A test still running answers no one once the dialog has closed.
    CancelTest();
    QDialog::done(result);
}

void TfrmConnProps::reject() {
    // Esc and the window's close button are "&Close".
    if (!closing_) cmdCancelClick();
}

// The event is always accepted: cancelling cannot be refused, and an unsaved new item has already
// been removed.
void TfrmConnProps::closeEvent(QCloseEvent* event) {
    if (!closing_) cmdCancelClick();
    event->accept();
}
