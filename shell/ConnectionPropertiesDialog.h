#pragma once
// The connection dialog: creates a saved connection or edits one (general settings,
// per-database logins and listing, SSL), tests it, renames it, and is the only writer
// of connection profiles.
//
// Caller: set IsNew and ServerItem (a new item is already in the collection), call
// LoadFromServerItem, exec(). Result 1 after a successful save, 2 after "&Close"; for
// a new connection "&Close" deletes the item from servers.
#include <functional>
#include <memory>

#include <QDialog>

#include "model/AdmServer.h"
#include "platform/StringList.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;
class TMySQLServer;

class TfrmConnProps : public QDialog {
    Q_OBJECT
public:
    explicit TfrmConnProps(TAdmServers* servers, QWidget* owner = nullptr);
    ~TfrmConnProps() override;

    TAdmServer* ServerItem = nullptr;
    bool IsNew = false;
    QString OldName;
    TStringList ServerDatabases;
    TAdmShowDbSettings DatabaseSettings;  // the working copy
    TMySQLServer* TestServer() const { return testServer_.get(); }
    // Called after a rename was stored (old name, new name): the main window renames
    // the selected node.
    std::function<void(const QString&, const QString&)> OnRenamed;

    // True while a Test Connection attempt runs; its button then reads "Cancel".
    bool Testing() const { return static_cast<bool>(test_); }
    // Seconds a test may wait on a server that accepts and never answers (reads and
    // writes; the connect has the client's own 10 s).
    static constexpr unsigned kTestNetTimeoutSeconds = 10;

    int GetSelectedCodepage() const;
    void LoadFromServerItem();
    bool ReadServerInfo();
    void FillDatabaseList();

    // Also lets go of a running Test Connection attempt.
    void done(int result) override;

    // Handlers (also run by tests).
    void cmdOKClick();
    void cmdCancelClick();
    void cmdTestConnClick();
    void chkSavePwdClick();
    void chkSSLClick();
    void chkUseAdvClick();
    void PageControl1Change(int index);
    void clbDBClick();
    void clbDBClickCheck(QListWidgetItem* item);
    void edtAdvUserNameChange();
    void edtAdvPasswordChange();
    void cmdSelectAllClick();
    void cmdDeselectAllClick();
    void cmdAddDBClick();
    void cmdRemoveDBClick();

    // Controls, named as their object names.
    QTabWidget* PageControl1;
    QLineEdit *edtConnName, *edtHostName, *edtPort, *edtUserName, *edtPassword,
        *edtQuerySavePath;
    QCheckBox *chkSavePwd, *chkCompress, *chkAutoConnect, *chkUseAdv, *chkSSL;
    QComboBox* CodepageComboBox;
    QPushButton *JfSelectDir, *cmdTestConn, *cmdSelectAll, *cmdDeselectAll, *cmdAddDB,
        *cmdRemoveDB, *JfSelectClientKey, *JfSelectClientCert, *JfSelectCACert, *cmdOK,
        *cmdCancel;
    QListWidget* clbDB;
    QLineEdit *edtAdvUserName, *edtAdvPassword, *edtClientKey, *edtClientCert, *edtCACert,
        *edtCipher;
    QLabel *lblServer, *lblServerVersion, *lblClientVersion, *lblProtocol, *lblInfo;

    QLabel* lblTestStatus;  // "Connecting to host:port ..." while a test runs

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    bool SslFilesGiven();
    // False, after saying why, when the port text is not a port.
    bool PortGiven();
    void CopyToServer(TMySQLServer& server) const;
    TAdmShowDbProps* EntryOfSelectedLine(bool create);
    void SetLineState(QListWidgetItem* item, const TAdmShowDbProps* props);
    void ApplyUseAdvEnabled();
    bool SaveToRegistry();

    struct TTestAttempt;
    void CancelTest();
    void TestFinished(bool ok, const std::string& error);

    TAdmServers* servers_;
    std::unique_ptr<TMySQLServer> testServer_;
    std::shared_ptr<TTestAttempt> test_;  // the running Test Connection attempt
    bool loading_ = false;
    bool closing_ = false;
};
