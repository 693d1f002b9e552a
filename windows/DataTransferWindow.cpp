/*
 * Copies chosen tables from a source MySQL connection to a file, to a target connection, or both,
 * through a TMySQLDump engine. Each side of the window is a Side record that ties its connection
 * list, database list and settings panel to one TMySQLServer owned by the window. Picking a saved
 * connection copies it into that server, while the panel's OK sets the server by hand and moves
 * the list to "[Custom]". Picking a source database lists its tables, all ticked, and profiles
 * load into and save from these controls. Start checks the inputs, builds an engine from both
 * servers and runs it on a worker thread; progress comes back as queued calls, and runFinished
 * restores the buttons.
 */
#include "windows/DataTransferWindow.h"

#include <optional>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmServer.h"
#include "model/AdmTable.h"
#include "model/ProgramSettings.h"
#include "model/MySQLClasses.h"
#include "model/MySQLDump.h"
#include "model/MySQLDumpOptions.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"
#include "platform/StringList.h"
#include "widgets/EncodingFileDialog.h"
#include "windows/RunningJobs.h"
#include "windows/ShellHooks.h"
#include "windows/ToolWindowLayout.h"

namespace {

// The last entry of both connection lists; it stands for a connection set by hand in the settings
// panel.
const QString kCustom = QStringLiteral("[Custom]");
using TO = TMySQLDumpTrgOption;
using SO = TMySQLDumpSrcOption;

// Matches item texts without regard to case and returns -1 when nothing matches, whereas findText
// compares case-sensitively.
int FindText(const QComboBox* combo, const QString& text) {
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

// Shows the wait cursor for one scope and restores it on any exit, including an exception.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// One side of the transfer. The widget pointers are filled by buildSettingsPanel and
// buildGeneralPage, and server points at sourceSrv_ or targetSrv_, which the window owns.
struct TfrmDump::Side {
    bool isSource = true;
    TMySQLServer* server = nullptr;
    QComboBox* conn = nullptr;
    QComboBox* db = nullptr;
    QWidget* panel = nullptr;
    QLineEdit *host = nullptr, *port = nullptr, *user = nullptr, *password = nullptr;
    QCheckBox *ssl = nullptr, *compression = nullptr;
    QComboBox* codepage = nullptr;
    // The password was typed at a prompt: it is never stored in a profile.
    bool prompted = false;
};

// The sides' isSource and server must be set before the pages are built: buildSettingsPanel reads
// isSource to choose the OK handler, and the page builders fill the Side fields.
TfrmDump::TfrmDump(QWidget* owner)
    : QWidget(owner, Qt::Window), sourceSrv_(std::make_unique<TMySQLServer>()),
      targetSrv_(std::make_unique<TMySQLServer>()), source_(std::make_unique<Side>()),
      target_(std::make_unique<Side>()) {
    // The window deletes itself on close; closeEvent refuses to close while a transfer runs.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("[Data Transfer]");
    if (Has(InterfaceOptions, TInterfaceOption::ioPopOnTop))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Both servers start with no host and no user, and with the login prompt off; connChange asks
    // for passwords itself.
    for (TMySQLServer* s : {sourceSrv_.get(), targetSrv_.get()}) {
        s->SetLoginPrompt(false);
        s->SetHost("");
        s->SetUserName("");
    }
    source_->isSource = true;
    source_->server = sourceSrv_.get();
    target_->isSource = false;
    target_->server = targetSrv_.get();

    HeadCaption = new QLabel("[Data Transfer]", this);
    QFont bold = HeadCaption->font();
    bold.setBold(true);
    HeadCaption->setFont(bold);
    Pages = new QTabWidget(this);
    auto* general = new QWidget;
    auto* advanced = new QWidget;
    buildGeneralPage(general);
    buildAdvancedPage(advanced);
    Pages->addTab(general, "General Settings");
    Pages->addTab(advanced, "Advanced Settings");

    // The status area, shown below the pages so that both pages see it.
    Status = new QPlainTextEdit(this);
    Status->setObjectName("Status");
    Status->setReadOnly(true);
    Status->setLineWrapMode(QPlainTextEdit::NoWrap);
    Status->setMaximumHeight(48);
    Prog = new QProgressBar(this);
    Prog->setObjectName("Prog");
    Prog->setRange(0, 100);
    Prog->setValue(0);

    // Stop stays hidden and disabled until DoDump starts a run.
    cmdStart = new QPushButton("&Start", this);
    cmdStop = new QPushButton("Stop", this);
    cmdSave = new QPushButton("&Save", this);
    cmdClose = new QPushButton("&Close", this);
    cmdStop->hide();
    cmdStop->setEnabled(false);
    connect(cmdStart, &QPushButton::clicked, this, [this] { DoDump(); });
    connect(cmdStop, &QPushButton::clicked, this, [this] { cmdStop2Click(); });
    connect(cmdSave, &QPushButton::clicked, this, [this] { SaveProfile(); });
    connect(cmdClose, &QPushButton::clicked, this, [this] { close(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(HeadCaption);
    layout->addWidget(Pages, 1);
    layout->addWidget(Status);
    layout->addWidget(Prog);
    auto* bar = new QHBoxLayout;
    bar->addStretch();
    for (QPushButton* b : {cmdStart, cmdStop, cmdSave, cmdClose}) bar->addWidget(b);
    layout->addLayout(bar);

    // Both connection lists: every saved connection in tree order, then "[Custom]".
    for (QComboBox* list : {SourceConn, TargetConn}) {
        // Each item carries its TAdmServer pointer, which connChange reads back. Index -1 leaves
        // no connection chosen until the user or LoadProfile picks one.
        if (TAdmServers* servers = ShellServers())
            for (TAdmServer* s : *servers)
                if (s) list->addItem(s->Name, QVariant::fromValue<void*>(s));
        list->addItem(kCustom);
        list->setCurrentIndex(-1);
    }
    // activated comes only from the user's choice, not from setCurrentIndex, so LoadProfile calls
    // the change handlers itself.
    connect(SourceConn, &QComboBox::activated, this, [this] { SourceConnChange(); });
    connect(TargetConn, &QComboBox::activated, this, [this] { TargetConnChange(); });
    // The rules react to toggled, so they apply to program changes as well. Boxes built unchecked
    // start in the state that the constructor and buildGeneralPage set by hand.
    applyRules();
    resize(640, 560);
}

// The worker runs Execute on dump_, which this window owns, so the thread has to end before the
// members go.
TfrmDump::~TfrmDump() {
    if (worker_) worker_->wait();
}

// Object names join the side's name and the field, so "Source" with "Server" gives
// "edtConnSourceServer". The panel stays hidden until the side's settings button is pressed.
QWidget* TfrmDump::buildSettingsPanel(Side& side, const QString& name) {
    auto* panel = new QGroupBox;
    auto* form = new QFormLayout(panel);
    auto edit = [&](const QString& what) {
        auto* e = new QLineEdit;
        e->setObjectName("edtConn" + name + what);
        return e;
    };
    side.host = edit("Server");
    side.port = edit("Port");
    side.user = edit("UserName");
    side.password = edit("Password");
    side.password->setEchoMode(QLineEdit::Password);
    side.ssl = new QCheckBox("Use SSL");
    side.ssl->setObjectName("chkConn" + name + "SSL");
    side.compression = new QCheckBox("Use Compression");
    side.compression->setObjectName("chkConn" + name + "Compression");
    side.codepage = new QComboBox;
    side.codepage->setObjectName("cbbConn" + name + "Codepage");
    auto* ok = new QPushButton("OK");
    form->addRow("Host :", side.host);
    form->addRow("User name:", side.user);
    form->addRow("Password:", side.password);
    form->addRow("Port :", side.port);
    form->addRow(side.ssl);
    form->addRow(side.compression);
    form->addRow(side.codepage);
    form->addRow(ok);
    panel->hide();
    // OK is wired to the side's own handler, so each panel changes only its own server.
    if (side.isSource) {
        JfSSOK = ok;
        connect(ok, &QPushButton::clicked, this, [this] { JfSSOKClick(); });
    } else {
        JfTSOK = ok;
        connect(ok, &QPushButton::clicked, this, [this] { JfTSOKClick(); });
    }
    side.panel = panel;
    return panel;
}

void TfrmDump::buildGeneralPage(QWidget* page) {
    auto* layout = new QHBoxLayout(page);
    auto* src = new QGroupBox("Source");
    auto* sl = new QGridLayout(src);
    SourceConn = new QComboBox;
    SourceConn->setObjectName("SourceConn");
    SourceDB = new QComboBox;
    SourceDB->setObjectName("SourceDB");
    // Editable, so a database name can be typed; Return runs SourceDBChange as a pick from the
    // list does.
    SourceDB->setEditable(true);
    SourceTable = new QListWidget;
    SourceTable->setObjectName("SourceTable");
    SourceTable->setSortingEnabled(true);
    btnSourceSetting = new QToolButton;
    btnSourceSetting->setText("...");
    btnSourceSetting->setToolTip("Source Connection Setting");
    auto* all = new QPushButton("Select All");
    auto* none = new QPushButton("Deselect All");
    sl->addWidget(new QLabel("Connection"), 0, 0);
    sl->addWidget(SourceConn, 0, 1);
    sl->addWidget(btnSourceSetting, 0, 2);
    sl->addWidget(new QLabel("Database"), 1, 0);
    sl->addWidget(SourceDB, 1, 1, 1, 2);
    sl->addWidget(new QLabel("Tables"), 2, 0);
    sl->addWidget(SourceTable, 2, 1, 1, 2);
    auto* ab = new QHBoxLayout;
    ab->addWidget(all);
    ab->addWidget(none);
    sl->addLayout(ab, 3, 1, 1, 2);
    sl->addWidget(buildSettingsPanel(*source_, "Source"), 4, 0, 1, 3);
    // The Side fields are filled after the panel is built, and its widgets are also kept under
    // their named members.
    source_->conn = SourceConn;
    source_->db = SourceDB;
    SSPanel = source_->panel;
    edtConnSourceServer = source_->host;
    edtConnSourcePort = source_->port;
    edtConnSourceUserName = source_->user;
    edtConnSourcePassword = source_->password;
    chkConnSourceSSL = source_->ssl;
    chkConnSourceCompression = source_->compression;
    cbbConnSourceCodepage = source_->codepage;

    auto* trg = new QGroupBox("Target");
    auto* tl = new QGridLayout(trg);
    chkDumpFile = new QCheckBox("Transfer to file");
    edtDumpFile = new QLineEdit;
    edtDumpFile->setObjectName("edtDumpFile");
    BtnSelectDir = new QToolButton;
    BtnSelectDir->setText("...");
    chkDumpServer = new QCheckBox("Transfer directly to server");
    TargetConn = new QComboBox;
    TargetConn->setObjectName("TargetConn");
    TargetDB = new QComboBox;
    TargetDB->setObjectName("TargetDB");
    TargetDB->setEditable(true);
    btnTargetSetting = new QToolButton;
    btnTargetSetting->setText("...");
    btnTargetSetting->setToolTip("Target Connection Setting");
    tl->addWidget(chkDumpFile, 0, 0, 1, 3);
    tl->addWidget(edtDumpFile, 1, 0, 1, 2);
    tl->addWidget(BtnSelectDir, 1, 2);
    tl->addWidget(chkDumpServer, 2, 0, 1, 3);
    tl->addWidget(new QLabel("Connection"), 3, 0);
    tl->addWidget(TargetConn, 3, 1);
    tl->addWidget(btnTargetSetting, 3, 2);
    tl->addWidget(new QLabel("Database"), 4, 0);
    tl->addWidget(TargetDB, 4, 1, 1, 2);
    tl->addWidget(buildSettingsPanel(*target_, "Target"), 5, 0, 1, 3);
    tl->setRowStretch(6, 1);
    target_->conn = TargetConn;
    target_->db = TargetDB;
    TSPanel = target_->panel;
    edtConnTargetServer = target_->host;
    edtConnTargetPort = target_->port;
    edtConnTargetUserName = target_->user;
    edtConnTargetPassword = target_->password;
    chkConnTargetSSL = target_->ssl;
    chkConnTargetCompression = target_->compression;
    cbbConnTargetCodepage = target_->codepage;

    layout->addWidget(src, 1);
    layout->addWidget(trg, 1);

    connect(all, &QPushButton::clicked, this, [this] { CheckAllTables(true); });
    connect(none, &QPushButton::clicked, this, [this] { CheckAllTables(false); });
    connect(btnSourceSetting, &QToolButton::clicked, this, [this] { btnSourceSettingClick(); });
    connect(btnTargetSetting, &QToolButton::clicked, this, [this] { btnTargetSettingClick(); });
    connect(SourceDB, &QComboBox::activated, this, [this] { SourceDBChange(); });
    connect(SourceDB->lineEdit(), &QLineEdit::returnPressed, this, [this] { SourceDBChange(); });
    auto pick = [this](QLineEdit* edit) {
        QFileDialog dialog(this);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            edit->setText(dialog.selectedFiles().first());
    };
    connect(BtnSelectDir, &QToolButton::clicked, this, [this, pick] { pick(edtDumpFile); });
    // The target widgets start disabled to match the unticked "Transfer directly to server", and
    // the file widgets to match the unticked "Transfer to file".
    TargetConn->setEnabled(false);
    TargetDB->setEnabled(false);
    btnTargetSetting->setEnabled(false);
    edtDumpFile->setEnabled(false);
    BtnSelectDir->setEnabled(false);
}

void TfrmDump::buildAdvancedPage(QWidget* page) {
    auto box = [](const QString& caption, const char* name, bool checked) {
        auto* b = new QCheckBox(caption);
        b->setObjectName(name);
        b->setChecked(checked);
        return b;
    };
    // The defaults tick the table boxes and "Create records"; the other record boxes start
    // unticked.
    chkTablesCreate = box("Create tables", "chkTablesCreate", true);
    chkTableOptions = box("Include all table create options", "chkTableOptions", true);
    chkTablesDrop = box("Drop tables before create", "chkTablesDrop", true);
    chkRecordsCreate = box("Create records", "chkRecordsCreate", true);
    chkRecordsDelayedInsert = box("Use delayed insert", "chkRecordsDelayedInsert", false);
    chkRecordsCompleteInsert =
        box("Use complete insert statements", "chkRecordsCompleteInsert", false);
    chkRecordsExtendedInsert =
        box("Use extended insert statements", "chkRecordsExtendedInsert", false);
    chkRecordsLock = box("Add locks when inserting records", "chkRecordsLock", false);
    chkTextHex = box("Use hexadecimal format for TEXT", "chkTextHex", false);
    chkBlobHex = box("Use hexadecimal format for BLOB", "chkBlobHex", false);
    // Enabled only while "Transfer directly to server" is ticked (see applyRules).
    chkConnTargetIgnoreErrors = box("Continue on errors", "chkConnTargetIgnoreErrors", false);
    chkConnTargetIgnoreErrors->setEnabled(false);
    chkLogToFile = box("Log to file", "chkLogToFile", false);
    chkConnSourceFlush =
        box("Flush log files before starting Data Transfer", "chkConnSourceFlush", false);
    chkConnSourceLockTables = box("Lock tables before read", "chkConnSourceLockTables", false);
    edtLogFileName = new QLineEdit;
    edtLogFileName->setObjectName("edtLogFileName");
    edtLogFileName->setEnabled(false);
    BtnSelectLog = new QToolButton;
    BtnSelectLog->setText("...");
    BtnSelectLog->setEnabled(false);

    auto group = [](const QString& title, std::initializer_list<QWidget*> widgets) {
        auto* g = new QGroupBox(title);
        auto* l = new QVBoxLayout(g);
        for (QWidget* w : widgets) l->addWidget(w);
        return g;
    };
    auto* logRow = new QWidget;
    auto* lr = new QHBoxLayout(logRow);
    lr->setContentsMargins(0, 0, 0, 0);
    lr->addWidget(edtLogFileName);
    lr->addWidget(BtnSelectLog);
    auto* layout = new QGridLayout(page);
    layout->addWidget(group("Table Options", {chkTablesCreate, chkTableOptions, chkTablesDrop}), 0, 0);
    layout->addWidget(group("Record Options", {chkRecordsCreate, chkRecordsDelayedInsert,
                                               chkRecordsCompleteInsert, chkRecordsExtendedInsert,
                                               chkRecordsLock, chkTextHex, chkBlobHex}),
                      1, 0);
    layout->addWidget(group("Server Options", {chkConnSourceFlush, chkConnSourceLockTables,
                                               chkConnTargetIgnoreErrors}),
                      0, 1);
    layout->addWidget(group("General Options", {chkLogToFile, logRow}), 1, 1);
    connect(BtnSelectLog, &QToolButton::clicked, this, [this] {
        QFileDialog dialog(this);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            edtLogFileName->setText(dialog.selectedFiles().first());
    });
}

// The rules between the boxes run on every change of state, by the user or the program.
void TfrmDump::applyRules() {
    // Unticking a parent box unticks and disables its dependants; ticking it again enables them
    // but leaves them unticked.
    connect(chkTablesCreate, &QCheckBox::toggled, this, [this](bool on) {
        for (QCheckBox* b : {chkTableOptions, chkTablesDrop}) {
            if (!on) b->setChecked(false);
            b->setEnabled(on);
        }
    });
    connect(chkRecordsCreate, &QCheckBox::toggled, this, [this](bool on) {
        // The order matters: unticking delayed insert re-enables the lock box through its own
        // handler, and the loop reaches the lock box later and disables it again.
        for (QCheckBox* b : {chkRecordsDelayedInsert, chkRecordsCompleteInsert,
                             chkRecordsExtendedInsert, chkRecordsLock, chkTextHex, chkBlobHex}) {
            if (!on) b->setChecked(false);
            b->setEnabled(on);
        }
    });
    // Delayed insert and table locks exclude each other, so ticking delayed insert clears and
    // disables the lock box.
    connect(chkRecordsDelayedInsert, &QCheckBox::toggled, this, [this](bool on) {
        if (on) chkRecordsLock->setChecked(false);
        chkRecordsLock->setEnabled(!on);
    });
    connect(chkDumpFile, &QCheckBox::toggled, this, [this](bool on) {
        // Unticking clears the file name, so LoadProfile has to tick the box before writing the
        // name.
        if (!on) edtDumpFile->clear();
        edtDumpFile->setEnabled(on);
        BtnSelectDir->setEnabled(on);
    });
    connect(chkDumpServer, &QCheckBox::toggled, this, [this](bool on) {
        for (QWidget* w : std::initializer_list<QWidget*>{chkConnTargetIgnoreErrors, TargetConn,
                                                          TargetDB, btnTargetSetting})
            w->setEnabled(on);
        // The target settings panel is hidden as soon as transfers to a server are switched off.
        if (!on) TSPanel->hide();
    });
    connect(chkLogToFile, &QCheckBox::toggled, this, [this](bool on) {
        // Unticking clears the log name, so LoadProfile has to tick the box before writing the
        // name.
        if (!on) edtLogFileName->clear();
        edtLogFileName->setEnabled(on);
        BtnSelectLog->setEnabled(on);
    });
}

// Always uses the source connection's code page; it is meant for source names.
std::string TfrmDump::toServer(const QString& text) const {
    return UnicodeToCodePage(sourceSrv_->Codepage(), text);
}

// Uses the code page of the server it is given.
QString TfrmDump::fromServer(const std::string& text, const TMySQLServer& server) const {
    return CodePageToUnicode(server.Codepage(), text);
}

// GetDatabaseNames may throw, and every caller catches. The edit text is cleared again after
// filling so that no database is chosen.
void TfrmDump::fillDatabases(Side& side) {
    side.db->clear();
    side.db->clearEditText();
    TStringList names;
    side.server->GetDatabaseNames(names);
    for (int i = 0; i < names.Count(); ++i)
        side.db->addItem(fromServer(names[i], *side.server));
    side.db->setCurrentIndex(-1);
    side.db->clearEditText();
}

// "[Custom]" only hides the panel and keeps the server's current settings. A saved connection
// empties the database and table lists before connecting, so a failed connection leaves them
// empty.
void TfrmDump::connChange(Side& side) {
    side.panel->hide();
    if (side.conn->currentText() == kCustom) return;
    auto* item = static_cast<TAdmServer*>(side.conn->currentData().value<void*>());
    if (!item) return;
    side.server->SetDatabaseName("");
    side.db->clear();
    side.db->clearEditText();
    if (side.isSource) SourceTable->clear();
    WaitCursor wait;
    try {
        // Copies the saved connection's settings into this side's own server, which is then opened
        // separately from the saved one.
        AssignConnection(item->Server(), side.server);
        side.prompted = false;
        // Asks only when the saved connection wants a password and its own server is not
        // connected.
        if (item->AskPassword && !item->Server()->Connected()) {
            QString password;
            const QString prompt = "Enter Password for " +
                                   QString::fromStdString(side.server->UserName()) + "@" +
                                   QString::fromStdString(side.server->Host());
            // The wait cursor is lifted during the prompt and put back afterwards. A cancelled
            // prompt returns with the database list empty and prompted left false.
            QApplication::restoreOverrideCursor();
            const int answer = InputPasswordBox("Password", prompt, password);
            QApplication::setOverrideCursor(Qt::WaitCursor);
            if (answer != TsDialogs::mrOK) return;
            side.server->SetPassword(password.toStdString());
            side.prompted = true;
        }
        side.server->Open();
        fillDatabases(side);
    } catch (const std::exception& e) {
        side.db->clear();
        ShowServerMessage(e.what(), side.server->Codepage());
    }
    // The table list is emptied on success too, because tables are listed only once a database is
    // chosen.
    if (side.isSource) SourceTable->clear();
}

void TfrmDump::SourceConnChange() { connChange(*source_); }
void TfrmDump::TargetConnChange() { connChange(*target_); }

// Toggles the panel. Each opening refills it from the server's current settings, so edits made
// without OK are gone the next time.
void TfrmDump::settingsClick(Side& side) {
    if (side.panel->isVisible()) {
        side.panel->hide();
        return;
    }
    TMySQLServer& s = *side.server;
    side.host->setText(QString::fromStdString(s.Host()));
    side.port->setText(QString::number(s.Port()));
    side.user->setText(QString::fromStdString(s.UserName()));
    side.password->setText(QString::fromStdString(s.Password()));
    side.ssl->setChecked(s.SSL());
    side.compression->setChecked(s.Compression());
    side.codepage->clear();
    FillCodePageList(side.codepage, TMySQLServer::CodepageHasCharset);
    SelectCodePageKept(side.codepage, s.Codepage());
    side.panel->show();
}

// Nothing is reconnected when all seven values equal the server's. In that case the connection
// list also keeps its entry instead of moving to "[Custom]".
void TfrmDump::settingsOk(Side& side) {
    // A port that is not one is refused with the panel kept open, never read as 3306.
    const std::optional<std::uint16_t> typedPort = PortFromText(side.port->text());
    if (!typedPort) {
        ShowMessageBox(InvalidPortMessage(side.port->text()));
        side.port->setFocus();
        side.port->selectAll();
        return;
    }
    side.panel->hide();
    // The panel goes before the connection is made; no input is handled meanwhile.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    TMySQLServer& s = *side.server;
    const std::string host = side.host->text().toStdString();
    const std::uint16_t port = *typedPort;
    const std::string user = side.user->text().toStdString();
    const std::string password = side.password->text().toStdString();
    const int codepage = SelectedCodePage(side.codepage);
    if (host == s.Host() && port == s.Port() && user == s.UserName() && password == s.Password() &&
        side.ssl->isChecked() == s.SSL() && side.compression->isChecked() == s.Compression() &&
        codepage == s.Codepage())
        return;
    WaitCursor wait;
    try {
        // Only the panel's values are set: the client key, certificate, CA and cipher the server
        // already holds stay as they are.
        s.SetDatabaseName("");
        s.SetHost(host);
        s.SetPort(port);
        s.SetUserName(user);
        s.SetPassword(password);
        s.SetSSL(side.ssl->isChecked());
        s.SetCompression(side.compression->isChecked());
        s.SetCodepage(codepage);
        // The password now comes from the panel, so a profile may store it.
        side.prompted = false;
        fillDatabases(side);
    } catch (const std::exception& e) {
        side.db->clear();
        ShowServerMessage(e.what(), s.Codepage());
    }
    if (side.isSource) SourceTable->clear();
    // Moves the list to "[Custom]" even when listing failed, since the server now holds the
    // hand-set values; signals are blocked while it moves.
    const QSignalBlocker block(side.conn);
    side.conn->setCurrentIndex(side.conn->findText(kCustom));
}

void TfrmDump::btnSourceSettingClick() { settingsClick(*source_); }
void TfrmDump::btnTargetSettingClick() { settingsClick(*target_); }
void TfrmDump::JfSSOKClick() { settingsOk(*source_); }
void TfrmDump::JfTSOKClick() { settingsOk(*target_); }

void TfrmDump::FillSourceTables() {
    SourceTable->clear();
    // The names as the transfer reads its rows, in UTF-8 whatever the connection's code
    // page: hexadecimal digits pass any page, and a name the page cannot hold ("tbl_表"
    // over 1251) is listed and transferred whole. The database's exact name: the
    // catalog compares names without regard to case or accents.
    std::vector<QString> names;
    bool listed = false;
    try {
        for (const auto& row : sourceSrv_->SelectRows(
                 "select hex(TABLE_NAME) from information_schema.TABLES where TABLE_SCHEMA = database() and "
                 "cast(TABLE_SCHEMA as binary) = cast(database() as binary)"))
            if (!row.empty() && row[0]) names.push_back(QString::fromUtf8(QByteArray::fromHex(QByteArray::fromStdString(*row[0]))));
        listed = true;
    } catch (...) {
        // A server without the catalog lists its tables in the page.
    }
    // When the catalog query threw, names come from GetTableNames and are converted with the
    // source code page.
    if (!listed) {
        TStringList pageNames;
        try {
            sourceSrv_->GetTableNames(sourceSrv_->DatabaseName(), pageNames);
        } catch (...) {
            // Listing errors are not shown; the list keeps what was added.
        }
        for (int i = 0; i < pageNames.Count(); ++i) names.push_back(fromServer(pageNames[i], *sourceSrv_));
    }
    // Every table is listed unticked; SourceDBChange ticks them all afterwards.
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(name, SourceTable);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

// After a failure the table list is empty, so the final CheckAllTables changes nothing; after
// success every table comes ticked.
void TfrmDump::SourceDBChange() {
    try {
        sourceSrv_->SetDatabaseName(toServer(SourceDB->currentText()));
        FillSourceTables();
    } catch (const std::exception& e) {
        SourceTable->clear();
        ShowServerMessage(e.what(), sourceSrv_->Codepage());
    }
    CheckAllTables(true);
}

void TfrmDump::CheckAllTables(bool checked) {
    for (int i = 0; i < SourceTable->count(); ++i)
        SourceTable->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Each ticked box adds its bit. Only "Create tables" and "Transfer to file" ticked give
// Bit(toCreateTables) | Bit(toDumpToFile). The source options (flush, lock tables) are kept
// separately.
std::uint16_t TfrmDump::optionsWord() const {
    const std::pair<QCheckBox*, TO> boxes[] = {
        {chkTablesCreate, TO::toCreateTables}, {chkTableOptions, TO::toTableCreateOptions},
        {chkTablesDrop, TO::toDropTables}, {chkRecordsCreate, TO::toCreateRecords},
        {chkRecordsDelayedInsert, TO::toDelayedInsert}, {chkRecordsCompleteInsert, TO::toCompleteInsert},
        {chkRecordsExtendedInsert, TO::toExtendedInsert}, {chkRecordsLock, TO::toLockTables},
        {chkTextHex, TO::toTextHex}, {chkBlobHex, TO::toBlobHex}, {chkDumpFile, TO::toDumpToFile},
        {chkDumpServer, TO::toDumpToServer}, {chkConnTargetIgnoreErrors, TO::toIgnoreErrors},
        {chkLogToFile, TO::toLogToFile}};
    std::uint16_t word = 0;
    for (const auto& [box, member] : boxes)
        if (box->isChecked()) word |= Bit(member);
    return word;
}

// Resets the panels' texts and the target options to the defaults; the servers themselves are not
// touched. The two transfer boxes and the two source-option boxes keep their states.
void TfrmDump::ResetSettings() {
    for (Side* side : {source_.get(), target_.get()}) {
        side->host->clear();
        side->port->setText("3306");
        side->user->clear();
        side->password->clear();
        side->ssl->setChecked(false);
        side->compression->setChecked(false);
        side->codepage->clear();
        FillCodePageList(side->codepage, TMySQLServer::CodepageHasCharset);
    }
    const TMySQLDumpTrgOptions d = DefaultDumpOptions.TargetOptions;
    chkTablesCreate->setChecked(Has(d, TO::toCreateTables));
    chkTableOptions->setChecked(Has(d, TO::toTableCreateOptions));
    chkTablesDrop->setChecked(Has(d, TO::toDropTables));
    chkRecordsCreate->setChecked(Has(d, TO::toCreateRecords));
    chkRecordsDelayedInsert->setChecked(Has(d, TO::toDelayedInsert));
    chkRecordsCompleteInsert->setChecked(Has(d, TO::toCompleteInsert));
    chkRecordsExtendedInsert->setChecked(Has(d, TO::toExtendedInsert));
    chkRecordsLock->setChecked(Has(d, TO::toLockTables));
    chkTextHex->setChecked(Has(d, TO::toTextHex));
    chkBlobHex->setChecked(Has(d, TO::toBlobHex));
    chkLogToFile->setChecked(Has(d, TO::toLogToFile));
    edtLogFileName->setText(DefaultDumpOptions.LogFileName);
    chkConnTargetIgnoreErrors->setChecked(Has(d, TO::toIgnoreErrors));
}

// Without a profile, SourceConnection alone picks the source connection and database. The ticks
// come first because their rules clear or disable the fields that follow.
void TfrmDump::LoadProfile() {
    ResetSettings();
    try {
        // Neither a profile nor a source connection name: only the reset stays.
        if (!Profile && SourceConnection.isEmpty()) return;
        if (TMySQLDumpOptions* p = Profile) {
            SourceConnection = p->SourceConn;
            SourceDatabase = p->SourceDatabase;
            const TMySQLDumpTrgOptions t = p->TargetOptions;
            chkConnSourceLockTables->setChecked(Has(p->SourceOptions, SO::soLockTables));
            chkConnSourceFlush->setChecked(Has(p->SourceOptions, SO::soFlushLogs));
            chkTablesCreate->setChecked(Has(t, TO::toCreateTables));
            chkTableOptions->setChecked(Has(t, TO::toTableCreateOptions));
            chkTablesDrop->setChecked(Has(t, TO::toDropTables));
            chkRecordsCreate->setChecked(Has(t, TO::toCreateRecords));
            chkRecordsDelayedInsert->setChecked(Has(t, TO::toDelayedInsert));
            chkRecordsCompleteInsert->setChecked(Has(t, TO::toCompleteInsert));
            chkRecordsExtendedInsert->setChecked(Has(t, TO::toExtendedInsert));
            chkRecordsLock->setChecked(Has(t, TO::toLockTables));
            chkTextHex->setChecked(Has(t, TO::toTextHex));
            chkBlobHex->setChecked(Has(t, TO::toBlobHex));
            // Ticked before the name is written, because unticking clears the edit.
            chkDumpFile->setChecked(Has(t, TO::toDumpToFile));
            edtDumpFile->setText(p->DumpFile);
            chkLogToFile->setChecked(Has(t, TO::toLogToFile));
            edtLogFileName->setText(p->LogFileName);
            chkDumpServer->setChecked(Has(t, TO::toDumpToServer));
            chkConnTargetIgnoreErrors->setChecked(Has(t, TO::toIgnoreErrors));

            // Fills the source server from the profile's stored connection (false) and, when
            // transferring to a server, the target (true).
            ApplyDumpConnection(*sourceSrv_, *p, false);
            if (chkDumpServer->isChecked()) {
                ApplyDumpConnection(*targetSrv_, *p, true);
                // A saved connection named in the profile (case aside) is reopened through
                // TargetConnChange, and its settings replace those just applied. Otherwise
                // "[Custom]" keeps the profile's settings and lists their databases.
                const int at = FindText(TargetConn, p->TargetConn);
                if (at >= 0 && TargetConn->itemText(at) != kCustom) {
                    TargetConn->setCurrentIndex(at);
                    TargetConnChange();
                } else {
                    TargetConn->setCurrentIndex(TargetConn->findText(kCustom));
                    fillDatabases(*target_);
                }
                // A database that is not listed is typed into the editable box. The source
                // database, by contrast, is chosen only when it is listed.
                const int db = FindText(TargetDB, p->TargetDatabase);
                if (db >= 0) TargetDB->setCurrentIndex(db);
                else TargetDB->setEditText(p->TargetDatabase);
            }
        }
        const int at = FindText(SourceConn, SourceConnection);
        if (at >= 0 && SourceConn->itemText(at) != kCustom) {
            SourceConn->setCurrentIndex(at);
            SourceConnChange();
        } else {
            SourceConn->setCurrentIndex(SourceConn->findText(kCustom));
            fillDatabases(*source_);
        }
        const int db = FindText(SourceDB, SourceDatabase);
        if (db >= 0) {
            SourceDB->setCurrentIndex(db);
            SourceDBChange();
        }
        // Overrides the all-ticked list from SourceDBChange: only tables named in the profile's
        // comma list stay ticked, compared without regard to case.
        if (Profile) {
            TWideStringList tables;
            tables.SetCommaText(Profile->SourceTables);
            for (int i = 0; i < SourceTable->count(); ++i) {
                QListWidgetItem* item = SourceTable->item(i);
                bool listed = false;
                for (int k = 0; k < tables.Count() && !listed; ++k)
                    listed = tables[k].compare(item->text(), Qt::CaseInsensitive) == 0;
                item->setCheckState(listed ? Qt::Checked : Qt::Unchecked);
            }
        }
    } catch (const EConvertError& e) {
        // A stored port that is not one: said, so the transfer is not pointed elsewhere.
        ShowMessageBox(QStringLiteral("The Data Transfer Profile %1 cannot be loaded: %2")
                           .arg(Profile ? Profile->Name : QString(), QString::fromUtf8(e.what())));
    } catch (...) {
        // The window opens with what was set so far.
    }
}

// An existing profile is overwritten from the controls. A new name must start with a letter or
// underscore and hold only letters, digits and underscores: "nightly_1" passes, "1st" and "my
// profile" do not.
void TfrmDump::SaveProfile() {
    bool created = false;
    if (!Profile) {
        QString name;
        if (InputTextBox("Profile Name", "Enter Profile Name", name) != TsDialogs::mrOK) return;
        if (name.isEmpty()) return;
        static const QRegularExpression ident("^[A-Za-z_][A-Za-z0-9_]*$");
        // The store counts too: another process may have saved that name meanwhile.
        if (!ident.match(name).hasMatch() || DumpProfiles.FindByName(name) || DumpProfileStored(name)) {
            ShowMessageBox(QString("The Profile name %1 is either invalid or already exist").arg(name));
            return;
        }
        Profile = DumpProfiles.Add(name);
        created = true;
    }
    TMySQLDumpOptions& p = *Profile;
    // The two source boxes give the source options; optionsWord gives all the target bits.
    p.SourceOptions = (chkConnSourceLockTables->isChecked() ? Bit(SO::soLockTables) : 0) |
                      (chkConnSourceFlush->isChecked() ? Bit(SO::soFlushLogs) : 0);
    p.TargetOptions = optionsWord();
    // A password typed at a prompt stays in memory only.
    auto store = [](const Side& side, std::string& host, std::string& port, std::string& user,
                    std::string& password, bool& ssl, std::string& key, std::string& cert,
                    std::string& ca, std::string& cipher, bool& compression, int& codepage) {
        // Every value comes from the server, not from the panel, so text typed without OK is not
        // saved. The port is stored as decimal text.
        const TMySQLServer& s = *side.server;
        host = s.Host();
        port = std::to_string(s.Port());
        user = s.UserName();
        password = side.prompted ? std::string() : s.Password();
        ssl = s.SSL();
        key = s.ClientKey();
        cert = s.ClientCert();
        ca = s.CACert();
        cipher = s.Cipher();
        compression = s.Compression();
        codepage = s.Codepage();
    };
    p.SourceConn = SourceConn->currentText();
    store(*source_, p.SourceServer, p.SourcePort, p.SourceUserName, p.SourcePwd, p.SourceSSL,
          p.SourceClientKey, p.SourceClientCert, p.SourceCACert, p.SourceCipher,
          p.SourceCompression, p.SourceCodepage);
    p.SourceDatabase = SourceDB->currentText();
    p.TargetConn = TargetConn->currentText();
    store(*target_, p.TargetServer, p.TargetPort, p.TargetUserName, p.TargetPwd, p.TargetSSL,
          p.TargetClientKey, p.TargetClientCert, p.TargetCACert, p.TargetCipher,
          p.TargetCompression, p.TargetCodepage);
    p.TargetDatabase = TargetDB->currentText();
    p.DumpFile = edtDumpFile->text();
    p.LogFileName = edtLogFileName->text();
    TWideStringList tables;
    for (int i = 0; i < SourceTable->count(); ++i)
        if (SourceTable->item(i)->checkState() == Qt::Checked) tables.Add(SourceTable->item(i)->text());
    // Only ticked tables are stored, as one comma text.
    p.SourceTables = tables.CommaText();

    // Stored now, so a scheduled "/dump" finds it while this window is open.
    try {
        SaveDumpProfiles({p.Name});
    } catch (const std::exception& e) {
        ShowMessageBox(QStringLiteral("The Data Transfer Profile %1 could not be saved: %2")
                           .arg(p.Name, QString::fromUtf8(e.what())));
    }
    // The caption and the database's transfer and backup lists change only when the profile was
    // created here.
    if (created) {
        HeadCaption->setText("[Data Transfer] " + p.Name);
        if (TAdmDatabase* db = ShellCurrentDatabase()) {
            db->RefreshDataTransfers();
            ShellFillBackupList();
        }
    }
}

// The status text is replaced only when it changes, so repeated reports with the same text move
// just the bar.
void TfrmDump::DumpProgress(const QString& text, int maximum, int position) {
    if (Status->toPlainText() != text) Status->setPlainText(text);
    ShowDumpProgress(Prog, maximum, position);
}

// The checks run in order, and only the first problem found is shown. A second press while running
// does nothing.
void TfrmDump::DoDump() {
    if (running_) return;
    const bool toServer_ = chkDumpServer->isChecked();
    const bool toFile = chkDumpFile->isChecked();
    // The source name in the source page; a name that is blank after trimming is refused.
    const std::string sourceDb = toServer(SourceDB->currentText());
    QString problem;
    if (QString::fromStdString(sourceDb).trimmed().isEmpty())
        problem = "The Source database name must be provided.";
    else if (!toServer_ && !toFile)
        problem = "Please choose at least one from \"Transfer directly to server\" or \"Transfer to file\".";
    else if (toServer_ && TargetConn->currentText().isEmpty())
        problem = "The target server must be provided.";
    else if (toFile && edtDumpFile->text().isEmpty())
        problem = "The Transfer file must be provided.";
    else if (toServer_ && TargetDB->currentText().isEmpty())
        problem = "The Target database name must be provided.";
    else if (chkLogToFile->isChecked() && edtLogFileName->text().isEmpty())
        problem = "Please input the log file.";
    // Names go to each server in its connection's page, which must hold them.
    else if (!AdmNameFits(SourceDB->currentText(), sourceSrv_->Codepage()))
        problem = AdmNameOutsidePage(QStringLiteral("database"), SourceDB->currentText(), sourceSrv_->Codepage(),
                                     SourceConn->currentText());
    else if (toServer_ && !AdmNameFits(TargetDB->currentText(), targetSrv_->Codepage()))
        problem = AdmNameOutsidePage(QStringLiteral("database"), TargetDB->currentText(), targetSrv_->Codepage(),
                                     TargetConn->currentText());
    if (!problem.isEmpty()) {
        ShowMessageBox(problem);
        return;
    }
    // The window owns the engine, and every refusal below resets it before returning.
    dump_ = std::make_unique<TMySQLDump>();
    TMySQLDump& dump = *dump_;
    dump.SetSrcOptions((chkConnSourceFlush->isChecked() ? Bit(SO::soFlushLogs) : 0) |
                       (chkConnSourceLockTables->isChecked() ? Bit(SO::soLockTables) : 0));
    dump.SetTrgOptions(optionsWord());
    // The list's names go as UTF-8, as the engine reads them.
    dump.SetTableNamesInUtf8(true);
    for (int i = 0; i < SourceTable->count(); ++i)
        if (SourceTable->item(i)->checkState() == Qt::Checked)
            dump.Tables().Add(SourceTable->item(i)->text().toUtf8().toStdString());
    dump.SetLogFileName(edtLogFileName->text().toStdString());
    dump.SetFileName(edtDumpFile->text());
    // Copies the source server's settings into the engine's own source connection, with the chosen
    // database.
    AssignConnection(sourceSrv_.get(), &dump.Source());
    dump.Source().SetDatabaseName(sourceDb);
    if (toServer_) {
        // The target database name is converted with the target's own code page, not the source's.
        const std::string targetDb = UnicodeToCodePage(targetSrv_->Codepage(), TargetDB->currentText());
        AssignConnection(targetSrv_.get(), &dump.Target());
        dump.Target().SetDatabaseName(targetDb);
        dump.SetTargetDatabase(targetDb);
        // A target database that does not exist, or one that is the source itself, is
        // reported before anything runs.
        try {
            WaitCursor wait;
            dump.OpenConnections();
        } catch (const EDumpError& e) {
            dump_.reset();
            ShowMessageBox(QStringLiteral("The Data Transfer from %1 to %2 is refused.\n")
                               .arg(SourceConn->currentText() + "." + SourceDB->currentText(),
                                    TargetConn->currentText() + "." + TargetDB->currentText()) +
                           DecodeServerText(e.what(), dump.Source().Codepage()));
            return;
        } catch (const std::exception& e) {
            // The engine's connections read UTF-8 (see TMySQLDump::ReadWholeText).
            const int page = dump.Source().Codepage();
            dump_.reset();
            ShowServerMessage(e.what(), page);
            return;
        }
    }
    if (!ConfirmBox(QString("Do you want to continue with the Data Transfer from %1 to %2 ?")
                        .arg(SourceConn->currentText() + "." + SourceDB->currentText(),
                             TargetConn->currentText() + "." + TargetDB->currentText()),
                    true)) {
        dump_.reset();
        return;
    }
    // The page is read now, on the window's thread. The callback queues its update to the window,
    // and the QPointer drops it if the window is gone.
    const int codepage = sourceSrv_->Codepage();
    QPointer<TfrmDump> self(this);
    dump.OnProgress = [self, codepage](const std::string& text, int maximum, int position) {
        const QString shown = DecodeServerText(text, codepage);
        QMetaObject::invokeMethod(
            self.data(),
            [self, shown, maximum, position] {
                if (self) self->DumpProgress(shown, maximum, position);
            },
            Qt::QueuedConnection);
    };
    dump.SetShowErrors(true);

    // IncRunningJobs is matched by DecRunningJobs in runFinished.
    running_ = true;
    IncRunningJobs();
    cmdStart->hide();
    cmdStart->setEnabled(false);
    cmdStop->show();
    cmdStop->setEnabled(true);
    TMySQLDump* engine = dump_.get();
    // The thread holds a raw pointer to the engine. runFinished and the destructor both wait for
    // the thread before dump_ can go.
    worker_ = QThread::create([engine] { engine->Execute(false); });
    // Queued, so runFinished runs on the window's thread after the worker has ended.
    connect(worker_, &QThread::finished, this, [this] { runFinished(); }, Qt::QueuedConnection);
    worker_->start();
}

// The running_ guard makes a second call do nothing. The wait makes sure Execute has returned
// before the engine is freed.
void TfrmDump::runFinished() {
    if (!running_) return;
    worker_->wait();
    worker_->deleteLater();
    worker_ = nullptr;
    dump_.reset();
    cmdStart->show();
    cmdStart->setEnabled(true);
    cmdStop->hide();
    cmdStop->setEnabled(false);
    running_ = false;
    DecRunningJobs();
}

// Only sets the engine's stop flag; the buttons come back when the thread's finished signal
// arrives.
void TfrmDump::cmdStop2Click() {
    if (running_ && dump_) dump_->SetStopped(true);
}

void TfrmDump::closeEvent(QCloseEvent* event) {
    // Closing is refused while a run is going, which keeps the window and its engine alive for the
    // worker.
    if (running_) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
