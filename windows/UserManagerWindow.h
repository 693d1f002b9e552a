#pragma once
// TfrmSecurityMain: the user manager. It shows the accounts of a server as a tree of
// users, their databases, tables and columns (and the host table's rows on servers that
// still have one), with the privileges of the selected level, and changes them.
//
// Accounts and global privileges: on servers that keep accounts behind a view (MariaDB
// 10.4 and later) or refuse direct edits (MySQL 8) they change through account
// statements (windows/AccountStatements); elsewhere the rows of mysql.user are edited.
// Database, table and column privileges are rows of mysql.db, tables_priv and
// columns_priv, edited directly; the server reads them after FLUSH PRIVILEGES, which the
// window offers when it closes.
//
// Every statement goes to the window's own connection, except the flush at close.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "platform/StringList.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class TAdmServer;
class TDBCheckBox;
class TDataSource;
class TDataSet;
class TMySQLDataset;
class TMySQLServer;
class TTsDBCheckBox;

// The grant row behind a tree node; empty where the level has none.
struct TMyBookmark {
    std::string User, Host, Db, Table_name, Column_name;
};

class TfrmSecurityMain : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSecurityMain(QWidget* owner = nullptr);
    ~TfrmSecurityMain() override;

    TAdmServer* ServerItem = nullptr;  // set by the caller; not owned
    TMySQLServer* srvSecurity() const { return srvSecurity_.get(); }
    TMySQLDataset* tblUserPriv = nullptr;
    TMySQLDataset* tblDBPriv = nullptr;
    TMySQLDataset* tblTablePriv = nullptr;
    TMySQLDataset* tblColumnPriv = nullptr;
    TMySQLDataset* tblHostPriv = nullptr;
    TDataSource* dsUserPriv = nullptr;
    TDataSource* dsDBPriv = nullptr;
    TDataSource* dsTablePriv = nullptr;
    TDataSource* dsColumnPriv = nullptr;
    TDataSource* dsHostPriv = nullptr;

    TStringList DatabaseNames;  // the server's database names (its 8-bit text)
    bool HasTablesPriv = false;
    bool HasColumnsPriv = false;
    bool HasHostTable = false;
    // Accounts and global privileges change through account statements.
    bool UsesStatements = false;
    // False once the grant tables changed since they were opened or flushed.
    bool PrivilegesFlushed = true;

    // Connects, checks access to "mysql", opens the grant tables and fills the trees.
    // False (with the server's message shown) when the window should not show.
    bool OpenGrantTables();
    // Reads every grant table again; the trees change only once the whole read has
    // succeeded. False (with the message shown) leaves them as they were.
    bool ReloadGrantTables();
    void PostPendingEdits();
    void BindUserPrivChecks();
    void BindDBPrivChecks();
    void BindHostPrivChecks();

    // Brings the privileges of the selected node to the front (listing its children on
    // the first visit).
    void tvSecClick();
    void tvHostClick();

    // Commands.
    void OnNewUser();
    void OnDeleteUser();
    void OnEditUser();
    void OnNewHost();
    void OnDeleteHost();
    void OnEditHost();
    void OnSetPriv();
    void OnClearPriv();
    void JfFlushPrivilegeClick();
    void OnGlobalGrantAll() { GlobalAll(true); }
    void OnGlobalRevokeAll() { GlobalAll(false); }
    void OnDBGrantAll() { FlagsAll(tblDBPriv, true); }
    void OnDBRevokeAll() { FlagsAll(tblDBPriv, false); }
    void OnTableGrantAll() { TableAll(true); }
    void OnTableRevokeAll() { TableAll(false); }
    void OnColumnGrantAll() { ColumnAll(true); }
    void OnColumnRevokeAll() { ColumnAll(false); }
    void OnHostGrantAll() { FlagsAll(tblHostPriv, true); }
    void OnHostRevokeAll() { FlagsAll(tblHostPriv, false); }
    void PageControl1Change();
    void JfbMaximizeClick();

    // The bookmark of a node of either tree, or null.
    static TMyBookmark* BookmarkOf(QTreeWidgetItem* node);
    static int LevelOf(QTreeWidgetItem* node);
    // The panel in front on the user page.
    QWidget* FrontPanel() const;

    // Controls.
    QLabel* TitleLabel = nullptr;
    QToolButton* JfAddUser = nullptr;
    QToolButton* JfDeleteUser = nullptr;
    QToolButton* JfEditUser = nullptr;
    QToolButton* JfSetPrivilege = nullptr;
    QToolButton* JfClearPrivilege = nullptr;
    QToolButton* JfFlushPrivilege = nullptr;
    QToolButton* JfbMaximize = nullptr;
    QPushButton* JfBitClose = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QTreeWidget* tvSec = nullptr;
    QTreeWidget* tvHost = nullptr;
    QStackedWidget* UserPanels = nullptr;
    QWidget* panGlobalPriv = nullptr;
    QWidget* panDBPriv = nullptr;
    QWidget* panTablePriv = nullptr;
    QWidget* panColumnPriv = nullptr;
    QWidget* panNoPriv = nullptr;
    QWidget* panHostPriv = nullptr;
    QLabel* HostPageReason = nullptr;
    QGroupBox* GroupBoxUser = nullptr;
    QGroupBox* grbDatabasePriv = nullptr;
    QGroupBox* grbTablePriv = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QGroupBox* GroupBoxHost = nullptr;
    std::vector<TDBCheckBox*> GlobalChecks;  // one per global column, in table order
    std::vector<TDBCheckBox*> DBChecks;
    std::vector<TDBCheckBox*> HostChecks;
    std::vector<TTsDBCheckBox*> TableChecks;   // ten on Table_priv, four on Column_priv
    std::vector<TTsDBCheckBox*> ColumnChecks;  // four on Column_priv

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // Which account a node belongs to: its user node's bookmark.
    struct TAccount {
        std::string User, Host;
    };
    void BuildLayout();
    void AddGrantRevokeButtons(QVBoxLayout* gl, void (TfrmSecurityMain::*grantAll)(),
                               void (TfrmSecurityMain::*revokeAll)());
    QWidget* BuildFlagPanel(const char* name, QGroupBox*& group, const char* groupName,
                            const QString& caption, const QString& note,
                            std::vector<TDBCheckBox*>& checks, bool global,
                            void (TfrmSecurityMain::*grantAll)(), void (TfrmSecurityMain::*revokeAll)());
    void CloseGrantTables();
    // The five grant-table datasets (user, db, tables_priv, columns_priv, host), unopened.
    std::vector<std::unique_ptr<TMySQLDataset>> MakeGrantDatasets();
    // Points the members and the data sources at datasets_.
    void UseGrantDatasets();
    // The read of OpenGrantTables and ReloadGrantTables.
    bool ReadGrantTables();
    void ClearTrees();
    void FillUserTree();
    void FillHostTree();
    void UpdateImage(QTreeWidgetItem* node) const;
    void SetBookmark(QTreeWidgetItem* node, std::unique_ptr<TMyBookmark> bookmark);
    void ListChildren(QTreeWidgetItem* node);
    bool AccountOf(QTreeWidgetItem* node, TAccount& account) const;
    // Searches for an exact match of every listed field; the current row stays when none.
    static bool Search(TMySQLDataset* ds, const QString& fields, const std::vector<std::string>& values);
    // The db row of a database for the account; rowDb gets its Db text.
    bool FindDbRow(const TAccount& account, const std::string& db, std::string& rowDb);
    void OpenDetail(TMySQLDataset* ds, const char* order);
    void SelectAndShow(QTreeWidgetItem* node);
    void RunUserClick();
    void UpdateGroupStates();
    bool ToggleGlobal(TDBCheckBox* box, bool checked);
    void GlobalAll(bool grant);
    void FlagsAll(TMySQLDataset* ds, bool grant);
    void TableAll(bool grant);
    void ColumnAll(bool grant);
    // Re-reads the user table and finds the account again.
    void RefreshUserRow(const TAccount& account);
    bool CurrentAccount(TAccount& account) const;
    std::string FieldText(TDataSet* ds, const char* field) const;
    void FlushAtClose();
    // Shows a command's failure; a change whose statement was cut or lost (EOutcomeUnknown,
    // or a grant table's row) is remembered, for Settled.
    void ShowFailure(const std::exception& e);
    // True when no change of unknown outcome waits; else looks it up (reads every grant
    // table again, keeping the selection), says so, and gives false: the command is not run.
    bool Settled();

    std::unique_ptr<TMySQLServer> srvSecurity_;
    std::vector<std::unique_ptr<TMySQLDataset>> datasets_;
    std::vector<std::unique_ptr<TDataSource>> sources_;
    bool filling_ = false;
    bool inClick_ = false;
    bool unsettled_ = false;
};

// The main window's "Manage Users" command for a connection item: opens the user manager
// modally; failures are shown. Nothing happens without a connection.
void ManageUsers(TAdmServer* server);
