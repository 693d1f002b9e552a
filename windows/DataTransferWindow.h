/*
 * A form whose public handlers follow the form's control names, while private helpers taking a
 * Side& are written once and called for the source or the target connection. The form owns both
 * server connections, the dump engine and the two Side records through unique_ptr, and only
 * borrows Profile. buildGeneralPage, buildAdvancedPage and buildSettingsPanel create the controls.
 * optionsWord and setOptionsWord move the check-box options between the form and a profile.
 * running_ marks a dump under way.
 */
#pragma once
// TfrmDump: copies chosen tables of one database into a database of another server, into
// an SQL script file, or both, with the dump engine on a worker thread; loads and saves
// data-transfer profiles.
#include <memory>

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QThread;
class QToolButton;
class TAdmServer;
class TMySQLDump;
class TMySQLDumpOptions;
class TMySQLServer;

class TfrmDump : public QWidget {
    Q_OBJECT
public:
    // The owner becomes the Qt parent, which deletes the form with it.
    explicit TfrmDump(QWidget* owner = nullptr);
    // Declared here and defined out of line because Side, TMySQLServer and TMySQLDump are only
    // forward declared, and unique_ptr needs the complete type where the destructor is compiled.
    ~TfrmDump() override;

    // Set by the caller before LoadProfile.
    TMySQLDumpOptions* Profile = nullptr;  // an item of DumpProfiles; not owned
    QString SourceConnection;
    QString SourceDatabase;

    // The returned pointers stay owned by the form. Callers must not delete them, and they dangle
    // once the form or the matching unique_ptr releases the object.
    TMySQLServer* SourceSrv() const { return sourceSrv_.get(); }
    TMySQLServer* TargetSrv() const { return targetSrv_.get(); }
    bool Running() const { return running_; }
    TMySQLDump* Dump() const { return dump_.get(); }

    void LoadProfile();
    void ResetSettings();
    void SaveProfile();
    void SourceConnChange();
    void TargetConnChange();
    void SourceDBChange();
    void JfSSOKClick();
    void JfTSOKClick();
    void btnSourceSettingClick();
    void btnTargetSettingClick();
    // Sets every entry of SourceTable to the given state.
    void CheckAllTables(bool checked);
    void DoDump();
    void cmdStop2Click();

    // --- Controls, named as the form names them.
    QLabel* HeadCaption = nullptr;
    QTabWidget* Pages = nullptr;
    QComboBox* SourceConn = nullptr;
    QComboBox* SourceDB = nullptr;
    QListWidget* SourceTable = nullptr;
    QToolButton* btnSourceSetting = nullptr;
    QCheckBox* chkDumpFile = nullptr;
    QLineEdit* edtDumpFile = nullptr;
    QToolButton* BtnSelectDir = nullptr;
    QCheckBox* chkDumpServer = nullptr;
    QComboBox* TargetConn = nullptr;
    QComboBox* TargetDB = nullptr;
    QToolButton* btnTargetSetting = nullptr;
    QWidget* SSPanel = nullptr;
    QWidget* TSPanel = nullptr;
    QLineEdit* edtConnSourceServer = nullptr;
    QLineEdit* edtConnSourcePort = nullptr;
    QLineEdit* edtConnSourceUserName = nullptr;
    QLineEdit* edtConnSourcePassword = nullptr;
    QCheckBox* chkConnSourceSSL = nullptr;
    QCheckBox* chkConnSourceCompression = nullptr;
    QComboBox* cbbConnSourceCodepage = nullptr;
    QPushButton* JfSSOK = nullptr;
    QLineEdit* edtConnTargetServer = nullptr;
    QLineEdit* edtConnTargetPort = nullptr;
    QLineEdit* edtConnTargetUserName = nullptr;
    QLineEdit* edtConnTargetPassword = nullptr;
    QCheckBox* chkConnTargetSSL = nullptr;
    QCheckBox* chkConnTargetCompression = nullptr;
    QComboBox* cbbConnTargetCodepage = nullptr;
    QPushButton* JfTSOK = nullptr;
    QPlainTextEdit* Status = nullptr;
    QProgressBar* Prog = nullptr;
    QCheckBox* chkTablesCreate = nullptr;
    QCheckBox* chkTableOptions = nullptr;
    QCheckBox* chkTablesDrop = nullptr;
    QCheckBox* chkRecordsCreate = nullptr;
    QCheckBox* chkRecordsDelayedInsert = nullptr;
    QCheckBox* chkRecordsCompleteInsert = nullptr;
    QCheckBox* chkRecordsExtendedInsert = nullptr;
    QCheckBox* chkRecordsLock = nullptr;
    QCheckBox* chkTextHex = nullptr;
    QCheckBox* chkBlobHex = nullptr;
    QCheckBox* chkConnTargetIgnoreErrors = nullptr;
    QCheckBox* chkLogToFile = nullptr;
    QLineEdit* edtLogFileName = nullptr;
    QToolButton* BtnSelectLog = nullptr;
    QCheckBox* chkConnSourceFlush = nullptr;
    QCheckBox* chkConnSourceLockTables = nullptr;
    QPushButton* cmdStart = nullptr;
    QPushButton* cmdStop = nullptr;
    QPushButton* cmdSave = nullptr;
    QPushButton* cmdClose = nullptr;

protected:
    // Overridden so the form can react to a close request instead of always closing.
    void closeEvent(QCloseEvent* event) override;

private:
    struct Side;
    void buildGeneralPage(QWidget* page);
    void buildAdvancedPage(QWidget* page);
    QWidget* buildSettingsPanel(Side& side, const QString& name);
    void applyRules();
    void connChange(Side& side);
    void settingsClick(Side& side);
    void settingsOk(Side& side);
    void fillDatabases(Side& side);
    void FillSourceTables();
    void DumpProgress(const QString& text, int maximum, int position);
    void runFinished();
    // Turns display text into the byte string sent to a server.
    std::string toServer(const QString& text) const;
    // Takes the server the text came from, so decoding can follow that server's settings rather
    // than one fixed encoding.
    QString fromServer(const std::string& text, const TMySQLServer& server) const;
    // optionsWord folds the option check boxes into 16 bits. setOptionsWord is its counterpart,
    // taking an extra 8-bit word and a withTargets flag.
    std::uint16_t optionsWord() const;
    void setOptionsWord(std::uint16_t word, std::uint8_t sourceWord, bool withTargets);

    // Members are destroyed in reverse order of declaration, so dump_ goes before target_, source_
    // and then both servers. Moving these lines changes that order.
    std::unique_ptr<TMySQLServer> sourceSrv_, targetSrv_;
    std::unique_ptr<Side> source_, target_;
    std::unique_ptr<TMySQLDump> dump_;
    // Held as a raw pointer, so no unique_ptr releases this thread.
    QThread* worker_ = nullptr;
    bool running_ = false;
};
