/*
 * Runs the user manager, a modal window over the server's grant tables, kept in five datasets.
 * Accounts appear in one tree with their databases, tables and columns below them, and host rows
 * appear in another tree. Privileges change either by editing rows or by sending account
 * statements. ReadGrantTables fills a fresh set of datasets and swaps it in only after every read
 * has succeeded; the check boxes stay bound to five data sources that are pointed at each new set.
 * A failure of unknown outcome marks the window unsettled, and Settled reads everything again
 * before the next command.
 */
#include "windows/UserManagerWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmHelpers.h"
#include "model/AdmServer.h"
#include "model/MySQLClasses.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"
#include "platform/data/DB.h"
#include "widgets/DBValueCheckBox.h"
#include "widgets/DBSetCheckBox.h"
#include "widgets/StatementWaitBox.h"
#include "windows/AccountStatements.h"
#include "windows/ShellHooks.h"
#include "windows/UserDetailsDialog.h"

namespace {

// Images of the main window's image list.
constexpr int kImageDatabase = 2, kImageDatabaseNoRow = 3, kImageUser = 4, kImageTableNoRow = 5,
              kImageTable = 6, kImageColumn = 11, kImageHost = 16;

// One privilege column of the grant tables: its column name, its box caption, and whether the db
// and host panels show it as well; global panels show every entry.
struct TPrivColumn {
    const char* Column;
    const char* Caption;
    bool Database;  // also a column of db and host
};
// The privilege columns of the global, database and host groups, in the order shown.
const std::vector<TPrivColumn>& PrivColumns() {
    // Built on the first call and shared after that. Of the 21 entries, 12 are marked Database, so
    // a global panel lays out 3 grid columns of 7 and a database or host panel lays out 2 columns,
    // holding 7 and 5.
    static const std::vector<TPrivColumn> list = {
        {"Select_priv", "Select", true},
        {"Insert_priv", "Insert", true},
        {"Update_priv", "Update", true},
        {"Delete_priv", "Delete", true},
        {"Create_priv", "Create", true},
        {"Drop_priv", "Drop", true},
        {"Reload_priv", "Reload", false},
        {"Shutdown_priv", "Shutdown", false},
        {"Process_priv", "Process", false},
        {"File_priv", "File", false},
        {"Grant_priv", "Grant", true},
        {"References_priv", "References", true},
        {"Index_priv", "Index", true},
        {"Alter_priv", "Alter", true},
        {"Show_db_priv", "Show Databases", false},
        {"Super_priv", "Super", false},
        {"Create_tmp_table_priv", "Create Tmp. Table", true},
        {"Lock_tables_priv", "Lock Tables", true},
        {"Execute_priv", "Execute", false},
        {"Repl_slave_priv", "Repl. Slave", false},
        {"Repl_client_priv", "Repl. Client", false},
    };
    return list;
}

// Item names of the table and column privilege lists. The two "All" strings below join the same
// names with commas, in the same order; TableAll and ColumnAll write them.
const char* const kTableItems[] = {"Select", "Insert", "Update", "Delete", "Create",
                                   "Drop", "Grant", "References", "Index", "Alter"};
const char* const kColumnItems[] = {"Select", "Insert", "Update", "References"};
const char* const kAllTablePriv = "Select,Insert,Update,Delete,Create,Drop,Grant,References,Index,Alter";
const char* const kAllColumnPriv = "Select,Insert,Update,References";

// A node of the user or host tree: the name it stands for (the server's bytes), its
// level and, when its grant row exists, its bookmark.
class TGrantNode : public QTreeWidgetItem {
public:
    // Name keeps the server's bytes for searches and statements, while text is only what the tree
    // shows. The UserType type lets Node tell these items apart from any others.
    TGrantNode(const std::string& name, const QString& text, int level)
        : QTreeWidgetItem(QStringList{text}, QTreeWidgetItem::UserType), Name(name), Level(level) {}
    std::string Name;
    int Level;
    std::unique_ptr<TMyBookmark> Bookmark;
};

// Casts only items made as TGrantNode, whose type is UserType. A null item or any other item gives
// null, so callers need to test only one pointer.
TGrantNode* Node(QTreeWidgetItem* item) { return item && item->type() == QTreeWidgetItem::UserType ? static_cast<TGrantNode*>(item) : nullptr; }

// A null dataset counts as not editing.
bool Editing(TDataSet* ds) {
    return ds && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert);
}

// Cancels a pending edit or insert and swallows any failure, so it can run inside error handling
// without throwing again.
void CancelEdit(TDataSet* ds) {
    try {
        if (Editing(ds)) ds->Cancel();
    } catch (const std::exception&) {
    }
}

// A code page of 0 is read as 65001, which is UTF-8.
QString DecodeName(int codePage, const std::string& name) {
    return CodePageToUnicode(codePage == 0 ? 65001 : codePage, name);
}

// "Db" and friends: the column names of the grant tables.
void SetText(TDataSet* ds, const char* field, const std::string& value) {
    ds->FieldByName(QLatin1String(field))->SetAsString(value);
}

// The Db column of mysql.db is a pattern: "_" and "%" match any character, so a row for
// exactly one database escapes them.
std::string DbPattern(const std::string& name) {
    // Puts a backslash in front of each '_', '%' and backslash: "my_db" becomes "my\_db", while
    // "shop" comes back unchanged.
    std::string out;
    for (char ch : name) {
        if (ch == '_' || ch == '%' || ch == '\\') out += '\\';
        out += ch;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction

TfrmSecurityMain::TfrmSecurityMain(QWidget* owner)
    : QDialog(owner), srvSecurity_(std::make_unique<TMySQLServer>()) {
    setObjectName(QStringLiteral("frmSecurityMain"));
    setWindowTitle(QStringLiteral("Manage Users"));
    setMinimumSize(474, 396);
    setModal(true);
    setSizeGripEnabled(true);

    // The window's statements, its login and its reads wait behind the wait box, which
    // stands on this window: a server that stops answering never freezes the program, and
    // Cancel ends the wait.
    srvSecurity_->SetWaitsInBox(true);
    srvSecurity_->SetWaitOwner(this);
    // The datasets and the five sources must exist before BuildLayout runs, because the table and
    // column panels bind their boxes to dsTablePriv and dsColumnPriv while they are built.
    datasets_ = MakeGrantDatasets();
    // Makes one source per grant table, in the order of datasets_. Each source keeps its address
    // for the window's life; after each read UseGrantDatasets only points it at the new dataset,
    // so boxes bound once follow every reload.
    for (TDataSource** source : {&dsUserPriv, &dsDBPriv, &dsTablePriv, &dsColumnPriv, &dsHostPriv}) {
        sources_.push_back(std::make_unique<TDataSource>());
        *source = sources_.back().get();
    }
    UseGrantDatasets();
    BuildLayout();
    // Gives the tool buttons their first-page captions once the layout exists.
    PageControl1Change();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Opens at 640 by 480, centred on the primary screen's available area. Without a screen,
        // the default size and place stay.
        resize(640, 480);
        move(screen->availableGeometry().center() - QPoint(320, 240));
    }
}

// Makes the five grant-table datasets on this window's connection, in the order user, db,
// tables_priv, columns_priv, host. Callers index the result by that order, so fresh[0] is the user
// table and fresh[4] the host table. Nothing is opened here.
std::vector<std::unique_ptr<TMySQLDataset>> TfrmSecurityMain::MakeGrantDatasets() {
    struct Table {
        const char* Name;
        const char* Select;
    };
    // In the order of datasets_: user, db, tables_priv, columns_priv, host.
    const Table tables[] = {
        {"user", "select * from [$TABLENAME] ORDER BY User, Host;"},
        {"db", "select * from [$TABLENAME] [ORDER] "},
        {"tables_priv", "select * from [$TABLENAME] [ORDER] "},
        {"columns_priv", "select * from [$TABLENAME] [ORDER]"},
        {"host", "select * from [$TABLENAME]"},
    };
    std::vector<std::unique_ptr<TMySQLDataset>> list;
    for (const Table& t : tables) {
        auto ds = std::make_unique<TMySQLDataset>();
        ds->SetServer(srvSecurity_.get());
        ds->SetShareConnection(true);
        // Rows of the grant tables need no session settings: a link cut while a statement
        // waited is made again before the next.
        ds->SetRelinkLostConnection(true);
        ds->SetDatabaseName("mysql");
        ds->SetTableName(t.Name);
        ds->SetMacroDel("[,]");
        ds->SQL().SetText(t.Select);
        // Every dataset gets an ORDER macro, even the user one whose text has none, so OpenDetail
        // can set it on any of them.
        if (!ds->Macros().FindParam("ORDER")) ds->Macros().CreateParam("ORDER");
        ds->SetSQLUpdate("update [$TABLENAME] set [$MODIFIED$FIELDS&VALUES] where [$PRIMARYFIELDS&VALUES]");
        ds->SetSQLInsert("insert into [$TABLENAME] ([$MODIFIED$FIELD$NAMES]) VALUES ([$MODIFIED$FIELD$VALUES])");
        ds->SetSQLDelete("delete from [$TABLENAME] where [$PRIMARYFIELDS&VALUES]");
        // A post on any grant table leaves the privileges unflushed, and the close then asks about
        // flushing.
        ds->AfterPost = [this](TDataSet*) { PrivilegesFlushed = false; };
        list.push_back(std::move(ds));
    }
    return list;
}

void TfrmSecurityMain::UseGrantDatasets() {
    // Points the five members and the five sources at the current datasets_ by index. datasets_
    // must hold exactly the five tables in this order.
    TMySQLDataset** members[] = {&tblUserPriv, &tblDBPriv, &tblTablePriv, &tblColumnPriv, &tblHostPriv};
    for (std::size_t i = 0; i < datasets_.size(); ++i) {
        *members[i] = datasets_[i].get();
        sources_[i]->SetDataSet(datasets_[i].get());
    }
}

TfrmSecurityMain::~TfrmSecurityMain() {
    // Controls point into the datasets: they go first, then the sources and datasets.
    filling_ = true;
    ClearTrees();
    // Deleting the direct child widgets here, rather than leaving it to the QDialog destructor,
    // removes the check boxes while their sources and datasets still exist.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    sources_.clear();
    datasets_.clear();
}

// The "Grant All" / "Revoke All" row under each privilege panel.
void TfrmSecurityMain::AddGrantRevokeButtons(QVBoxLayout* gl, void (TfrmSecurityMain::*grantAll)(),
                                             void (TfrmSecurityMain::*revokeAll)()) {
    // The member pointers are called on this window, so one helper serves all six panels.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* grant = new QPushButton(QStringLiteral("&Grant All"));
    auto* revoke = new QPushButton(QStringLiteral("&Revoke All"));
    grant->setObjectName(QStringLiteral("GrantAll"));
    revoke->setObjectName(QStringLiteral("RevokeAll"));
    connect(grant, &QPushButton::clicked, this, [this, grantAll] { (this->*grantAll)(); });
    connect(revoke, &QPushButton::clicked, this, [this, revokeAll] { (this->*revokeAll)(); });
    buttons->addWidget(grant);
    buttons->addWidget(revoke);
    gl->addLayout(buttons);
}

// Builds one Y/N panel with a box per privilege column: all of them when global, else only the
// Database ones. Each box is named and bound by its column, is checked on Y, and is appended to
// checks. No data source is set here; the Bind*PrivChecks methods set it after each read.
QWidget* TfrmSecurityMain::BuildFlagPanel(const char* name, QGroupBox*& group, const char* groupName,
                                          const QString& caption, const QString& note,
                                          std::vector<TDBCheckBox*>& checks, bool global,
                                          void (TfrmSecurityMain::*grantAll)(),
                                          void (TfrmSecurityMain::*revokeAll)()) {
    auto* panel = new QWidget;
    panel->setObjectName(QLatin1String(name));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(4, 0, 0, 0);
    group = new QGroupBox(caption);
    group->setObjectName(QLatin1String(groupName));
    auto* gl = new QVBoxLayout(group);
    auto* text = new QLabel(note);
    text->setWordWrap(true);
    gl->addWidget(text);
    auto* grid = new QGridLayout;
    int i = 0;
    for (const TPrivColumn& c : PrivColumns()) {
        if (!global && !c.Database) continue;
        auto* box = new TDBCheckBox(QLatin1String(c.Caption));
        box->setObjectName(QLatin1String(c.Column));
        box->SetDataField(QLatin1String(c.Column));
        box->SetValueChecked(QStringLiteral("Y"));
        box->SetValueUnchecked(QStringLiteral("N"));
        // Fills columns of seven: box i goes to row i % 7 and column i / 7, so box 9 lands in row
        // 2 of the second column.
        grid->addWidget(box, i % 7, i / 7);
        checks.push_back(box);
        ++i;
    }
    gl->addLayout(grid);
    gl->addStretch();
    AddGrantRevokeButtons(gl, grantAll, revokeAll);
    layout->addWidget(group);
    return panel;
}

// Creates every control of the window. Only the table and column boxes are bound to sources here;
// the others are bound after each read.
void TfrmSecurityMain::BuildLayout() {
    auto* outer = new QVBoxLayout(this);

    auto* head = new QHBoxLayout;
    TitleLabel = new QLabel(QStringLiteral("[Manage Users]"));
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    QFont bold = TitleLabel->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    TitleLabel->setFont(bold);
    head->addWidget(TitleLabel);
    head->addStretch();
    JfbMaximize = new QToolButton;
    JfbMaximize->setObjectName(QStringLiteral("JfbMaximize"));
    JfbMaximize->setAutoRaise(true);
    JfbMaximize->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
    JfbMaximize->setToolTip(QStringLiteral("Maximize"));
    connect(JfbMaximize, &QToolButton::clicked, this, [this] { JfbMaximizeClick(); });
    head->addWidget(JfbMaximize);
    outer->addLayout(head);

    auto* bar = new QHBoxLayout;
    auto tool = [&](const char* name, const QString& text, const QString& hint, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton;
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setToolTip(hint);
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        b->setMinimumWidth(64);
        bar->addWidget(b);
        return b;
    };
    JfAddUser = tool("JfAddUser", QStringLiteral("Add User"), QStringLiteral("Add User"), QStyle::SP_FileDialogNewFolder);
    JfDeleteUser = tool("JfDeleteUser", QStringLiteral("Delete User"), QStringLiteral("Delete User"), QStyle::SP_TrashIcon);
    JfEditUser = tool("JfEditUser", QStringLiteral("Edit User"), QStringLiteral("Edit User"), QStyle::SP_FileDialogDetailedView);
    bar->addSpacing(12);
    JfSetPrivilege = tool("JfSetPrivilege", QStringLiteral("Set Priv."), QStringLiteral("Set Privilege"), QStyle::SP_DialogApplyButton);
    JfClearPrivilege = tool("JfClearPrivilege", QStringLiteral("Clear Priv."), QStringLiteral("Clear Privilege"), QStyle::SP_DialogResetButton);
    JfFlushPrivilege = tool("JfFlushPrivilege", QStringLiteral("Flush Priv."), QStringLiteral("Flush Privilege"), QStyle::SP_BrowserReload);
    bar->addStretch();
    outer->addLayout(bar);
    connect(JfSetPrivilege, &QToolButton::clicked, this, [this] { OnSetPriv(); });
    connect(JfClearPrivilege, &QToolButton::clicked, this, [this] { OnClearPriv(); });
    connect(JfFlushPrivilege, &QToolButton::clicked, this, [this] { JfFlushPrivilegeClick(); });
    // The first three follow the page (users or hosts).
    connect(JfAddUser, &QToolButton::clicked, this, [this] {
        if (PageControl1->currentIndex() == 1) OnNewHost();
        else OnNewUser();
    });
    connect(JfDeleteUser, &QToolButton::clicked, this, [this] {
        if (PageControl1->currentIndex() == 1) OnDeleteHost();
        else OnDeleteUser();
    });
    connect(JfEditUser, &QToolButton::clicked, this, [this] {
        if (PageControl1->currentIndex() == 1) OnEditHost();
        else OnEditUser();
    });

    // Both trees sort by text in ascending order, so nodes are placed by name, and they allow only
    // one selected node.
    auto makeTree = [](const char* name) {
        auto* t = new QTreeWidget;
        t->setObjectName(QLatin1String(name));
        t->setHeaderHidden(true);
        t->setColumnCount(1);
        t->setSortingEnabled(true);
        t->sortByColumn(0, Qt::AscendingOrder);
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        t->setMinimumWidth(120);
        return t;
    };

    PageControl1 = new QTabWidget;
    PageControl1->setObjectName(QStringLiteral("PageControl1"));

    // User page.
    auto* userPage = new QWidget;
    auto* ul = new QHBoxLayout(userPage);
    auto* userSplit = new QSplitter;
    tvSec = makeTree("tvSec");
    userSplit->addWidget(tvSec);
    UserPanels = new QStackedWidget;
    panGlobalPriv = BuildFlagPanel(
        "panGlobalPriv", GroupBoxUser, "GroupBoxUser", QStringLiteral("Global Privileges"),
        QStringLiteral("Global privileges are global to the MySQL server.  If a user has a global privilege "
                       "he/she would have that privilege throughout the server on all the databases, tables, etc."),
        GlobalChecks, true, &TfrmSecurityMain::OnGlobalGrantAll, &TfrmSecurityMain::OnGlobalRevokeAll);
    panDBPriv = BuildFlagPanel(
        "panDBPriv", grbDatabasePriv, "grbDatabasePriv", QStringLiteral("Database Specific Privileges"),
        QStringLiteral("Database privileges apply only to a specific database on the MySQL server.  The privileges "
                       "you specify here will only apply for the user/host combination on the selected database."),
        DBChecks, false, &TfrmSecurityMain::OnDBGrantAll, &TfrmSecurityMain::OnDBRevokeAll);

    // Table and column groups: set-list boxes bound now.
    auto setPanel = [&](const char* name, QGroupBox*& group, const char* groupName, const QString& caption,
                        const QString& note, std::vector<TTsDBCheckBox*>& checks, TDataSource* source,
                        bool table, void (TfrmSecurityMain::*grantAll)(), void (TfrmSecurityMain::*revokeAll)()) {
        auto* panel = new QWidget;
        panel->setObjectName(QLatin1String(name));
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(4, 0, 0, 0);
        group = new QGroupBox(caption);
        group->setObjectName(QLatin1String(groupName));
        auto* gl = new QVBoxLayout(group);
        auto* text = new QLabel(note);
        text->setWordWrap(true);
        gl->addWidget(text);
        auto* grid = new QGridLayout;
        int i = 0;
        auto add = [&](const char* item, const QString& caption, const char* field) {
            auto* box = new TTsDBCheckBox(caption);
            // The name joins field and item, such as Table_priv_Select and Column_priv_Select, so
            // the same item in both lists gets two distinct names.
            box->setObjectName(QLatin1String(field) + QLatin1Char('_') + QLatin1String(item));
            box->SetDataSource(source);
            box->SetDataField(QLatin1String(field));
            box->SetValueChecked(item);
            box->SetValueUnchecked(item);
            grid->addWidget(box, i % 7, i / 7);
            checks.push_back(box);
            ++i;
        };
        if (table) {
            for (const char* item : kTableItems) add(item, QLatin1String(item), "Table_priv");
            for (const char* item : kColumnItems) add(item, QStringLiteral("Col. ") + QLatin1String(item), "Column_priv");
        } else {
            for (const char* item : kColumnItems) add(item, QLatin1String(item), "Column_priv");
        }
        gl->addLayout(grid);
        gl->addStretch();
        AddGrantRevokeButtons(gl, grantAll, revokeAll);
        layout->addWidget(group);
        return panel;
    };
    panTablePriv = setPanel(
        "panTablePriv", grbTablePriv, "grbTablePriv", QStringLiteral("Table Specific Privileges"),
        QStringLiteral("Table privileges apply only to a specific table of a database on the MySQL server.  The "
                       "privileges you specify here will only apply for the user/host/database combination on "
                       "the selected table."),
        TableChecks, dsTablePriv, true, &TfrmSecurityMain::OnTableGrantAll, &TfrmSecurityMain::OnTableRevokeAll);
    panColumnPriv = setPanel(
        "panColumnPriv", GroupBox2, "GroupBox2", QStringLiteral("Column Specific Privileges"),
        QStringLiteral("Column privileges apply only to a specific column of a table in a database on the MySQL "
                       "server. The privileges you specify here will only apply for the "
                       "user/host/database/table combination on the selected column."),
        ColumnChecks, dsColumnPriv, false, &TfrmSecurityMain::OnColumnGrantAll,
        &TfrmSecurityMain::OnColumnRevokeAll);
    panNoPriv = new QWidget;
    panNoPriv->setObjectName(QStringLiteral("panNoPriv"));
    {
        auto* l = new QVBoxLayout(panNoPriv);
        auto* text = new QLabel(QStringLiteral(
            "No privileges are currently set for the selected option. Click on Set Privileges to set the "
            "privileges for the selected item."));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        l->addWidget(text);
    }
    // tvSecClick and the commands switch the stack's pages; panNoPriv stays in front until a node
    // is chosen.
    for (QWidget* p : {panGlobalPriv, panDBPriv, panTablePriv, panColumnPriv, panNoPriv}) UserPanels->addWidget(p);
    UserPanels->setCurrentWidget(panNoPriv);
    userSplit->addWidget(UserPanels);
    userSplit->setStretchFactor(1, 1);
    userSplit->setSizes({200, 400});
    ul->addWidget(userSplit);
    PageControl1->addTab(userPage, QStringLiteral("&User Privileges"));

    // Host page.
    auto* hostPage = new QWidget;
    auto* hl = new QVBoxLayout(hostPage);
    // Stays hidden until a read finds no host table.
    HostPageReason = new QLabel;
    HostPageReason->setObjectName(QStringLiteral("HostPageReason"));
    HostPageReason->hide();
    hl->addWidget(HostPageReason);
    auto* hostSplit = new QSplitter;
    tvHost = makeTree("tvHost");
    hostSplit->addWidget(tvHost);
    panHostPriv = BuildFlagPanel(
        "panHostPriv", GroupBoxHost, "GroupBoxHost", QStringLiteral("Host Privileges"),
        QStringLiteral("Host privileges apply only to a specific Host.  The privileges you specify here will only "
                       "apply for the Db combination on the selected host."),
        HostChecks, false, &TfrmSecurityMain::OnHostGrantAll, &TfrmSecurityMain::OnHostRevokeAll);
    hostSplit->addWidget(panHostPriv);
    hostSplit->setStretchFactor(1, 1);
    hostSplit->setSizes({200, 400});
    hl->addWidget(hostSplit);
    PageControl1->addTab(hostPage, QStringLiteral("&Host Privileges"));
    outer->addWidget(PageControl1, 1);
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    JfBitClose = new QPushButton(QStringLiteral("&Close"));
    JfBitClose->setObjectName(QStringLiteral("JfBitClose"));
    connect(JfBitClose, &QPushButton::clicked, this, [this] { close(); });
    bottom->addWidget(JfBitClose);
    outer->addLayout(bottom);

    // currentItemChanged fires for every change of selection, including changes made in code. The
    // filling_ and inClick_ guards in the handlers stop the ones that come from building the
    // trees.
    connect(tvSec, &QTreeWidget::currentItemChanged, this, [this] { tvSecClick(); });
    connect(tvHost, &QTreeWidget::currentItemChanged, this, [this] { tvHostClick(); });
    // A click on the node already selected runs it again (an empty database is listed anew).
    connect(tvSec, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        // Only leaf nodes above the column level qualify. tvSecClick lists children only when a
        // node has none, so a database that listed no tables is listed again when it is clicked
        // while already selected.
        if (item == tvSec->currentItem() && item->childCount() == 0 && LevelOf(item) < 3) tvSecClick();
    });
}

// ---------------------------------------------------------------------------------------
// Trees and bookmarks

TMyBookmark* TfrmSecurityMain::BookmarkOf(QTreeWidgetItem* node) {
    // Gives null for no node, for a non-grant item, or for a node whose grant row does not exist.
    TGrantNode* n = Node(node);
    return n ? n->Bookmark.get() : nullptr;
}

int TfrmSecurityMain::LevelOf(QTreeWidgetItem* node) {
    // Counts parents: a top-level account is 0, a database 1, a table 2 and a column 3.
    int level = 0;
    for (QTreeWidgetItem* p = node ? node->parent() : nullptr; p; p = p->parent()) ++level;
    return level;
}

QWidget* TfrmSecurityMain::FrontPanel() const { return UserPanels->currentWidget(); }

void TfrmSecurityMain::UpdateImage(QTreeWidgetItem* item) const {
    TGrantNode* n = Node(item);
    if (!n) return;
    // Host tree nodes always get the host image. In the user tree, a database or table node shows
    // the no-row image until its bookmark is set.
    int image = kImageHost;
    if (item->treeWidget() == tvSec) {
        switch (n->Level) {
        case 0: image = kImageUser; break;
        case 1: image = n->Bookmark ? kImageDatabase : kImageDatabaseNoRow; break;
        case 2: image = n->Bookmark ? kImageTable : kImageTableNoRow; break;
        default: image = kImageColumn; break;
        }
    }
    item->setIcon(0, ShellImageListIcon(image));
}

// Replacing the bookmark, or passing null, also updates the icon; this is how Set Priv and Clear
// Priv show whether a row exists.
void TfrmSecurityMain::SetBookmark(QTreeWidgetItem* item, std::unique_ptr<TMyBookmark> bookmark) {
    if (TGrantNode* n = Node(item)) {
        n->Bookmark = std::move(bookmark);
        UpdateImage(item);
    }
}

void TfrmSecurityMain::ClearTrees() {
    // Puts back the caller's filling_ afterwards, so the value the destructor set survives.
    const bool was = filling_;
    filling_ = true;
    for (QTreeWidget* t : {tvSec, tvHost}) {
        if (!t) continue;
        t->clearSelection();
        // The current item is dropped before clear, so the change signal fires while filling_
        // holds and before the nodes are gone.
        t->setCurrentItem(nullptr);
        t->clear();  // nodes own their bookmarks
    }
    filling_ = was;
}

// Takes the account from the top-level node's bookmark, which FillUserTree always sets. Gives
// false for a null node or a root without a bookmark.
bool TfrmSecurityMain::AccountOf(QTreeWidgetItem* node, TAccount& account) const {
    QTreeWidgetItem* root = node;
    while (root && root->parent()) root = root->parent();
    const TMyBookmark* bm = BookmarkOf(root);
    if (!bm) return false;
    account = {bm->User, bm->Host};
    return true;
}

bool TfrmSecurityMain::CurrentAccount(TAccount& account) const {
    // Reads the current user row, not the tree: false when the table is closed or empty.
    if (!tblUserPriv->Active() || tblUserPriv->IsEmpty()) return false;
    account = {FieldText(tblUserPriv, "User"), FieldText(tblUserPriv, "Host")};
    return true;
}

std::string TfrmSecurityMain::FieldText(TDataSet* ds, const char* field) const {
    TField* f = ds->FindField(QLatin1String(field));
    // A missing column gives an empty string.
    return f ? f->AsString() : std::string();
}

bool TfrmSecurityMain::Search(TMySQLDataset* ds, const QString& fields, const std::vector<std::string>& values) {
    if (!ds->Active()) return false;
    QVariantList list;
    // The values go in as bytes, so they compare exactly against the server's stored names. A
    // closed dataset finds nothing.
    for (const std::string& v : values) list.append(QByteArray::fromStdString(v));
    return ds->LocateRecord(fields, list, 0, true);
}

bool TfrmSecurityMain::FindDbRow(const TAccount& account, const std::string& db, std::string& rowDb) {
    // A row for exactly this database first, then one whose pattern is its plain name.
    for (const std::string& form : {DbPattern(db), db}) {
        // rowDb returns the form that matched, and the node's bookmark must carry that form for
        // later searches. For "my_db", "my\_db" is tried first and then "my_db"; for "shop" both
        // forms are the same, and the break stops a second search.
        if (Search(tblDBPriv, QStringLiteral("Db;User;Host"), {form, account.User, account.Host})) {
            rowDb = form;
            return true;
        }
        if (form == db) break;
    }
    return false;
}

void TfrmSecurityMain::OpenDetail(TMySQLDataset* ds, const char* order) {
    // An open dataset keeps its order and rows; only a closed one gets the order macro and is
    // opened.
    if (ds->Active()) return;
    ds->MacroByName("ORDER").SetAsString(order);
    ds->Open();
}

void TfrmSecurityMain::FillUserTree() {
    filling_ = true;
    // Controls are disabled so the boxes do not follow every row walked, and filling_ stops the
    // tree handlers. Both are turned back on whether or not the walk fails, and a failure is
    // passed on.
    tblUserPriv->DisableControls();
    try {
        tblUserPriv->First();
        while (!tblUserPriv->Eof()) {
            const std::string user = FieldText(tblUserPriv, "User");
            const std::string host = FieldText(tblUserPriv, "Host");
            // Shown as user@host and named by the user. The bookmark holds the account that
            // AccountOf reads for every node below this one.
            auto* node = new TGrantNode(user, QString::fromStdString(user + "@" + host), 0);
            node->Bookmark = std::make_unique<TMyBookmark>(TMyBookmark{user, host, {}, {}, {}});
            tvSec->addTopLevelItem(node);
            UpdateImage(node);
            tblUserPriv->Next();
        }
        // Goes back to the first row after the walk.
        tblUserPriv->First();
    } catch (...) {
        tblUserPriv->EnableControls();
        filling_ = false;
        throw;
    }
    tblUserPriv->EnableControls();
    filling_ = false;
}

void TfrmSecurityMain::FillHostTree() {
    // With no host dataset open, because the server has no host table, the host tree stays empty.
    if (!tblHostPriv->Active()) return;
    filling_ = true;
    tblHostPriv->DisableControls();
    try {
        tblHostPriv->First();
        while (!tblHostPriv->Eof()) {
            const std::string host = FieldText(tblHostPriv, "Host");
            const std::string db = FieldText(tblHostPriv, "Db");
            // Shown as "host (db)" from the fields' display text, while the bookmark keeps the raw
            // bytes of both for Search.
            auto* node = new TGrantNode(host, tblHostPriv->FieldByName(QStringLiteral("Host"))->Text() +
                                                  QStringLiteral(" (") +
                                                  tblHostPriv->FieldByName(QStringLiteral("Db"))->Text() +
                                                  QStringLiteral(")"),
                                        0);
            node->Bookmark = std::make_unique<TMyBookmark>(TMyBookmark{{}, host, db, {}, {}});
            tvHost->addTopLevelItem(node);
            UpdateImage(node);
            tblHostPriv->Next();
        }
        tblHostPriv->First();
    } catch (...) {
        tblHostPriv->EnableControls();
        filling_ = false;
        throw;
    }
    tblHostPriv->EnableControls();
    filling_ = false;
}

// ---------------------------------------------------------------------------------------
// Opening

bool TfrmSecurityMain::OpenGrantTables() {
    // A first open starts out flushed. ReloadGrantTables reads without touching the flag, so
    // changes that are still unflushed stay unflushed.
    PrivilegesFlushed = true;
    return ReadGrantTables();
}

bool TfrmSecurityMain::ReadGrantTables() {
    // Without a server item or its server there is nothing to read, and the window is not shown.
    if (!ServerItem || !ServerItem->Server()) return false;
    TMySQLServer& srv = *srvSecurity_;
    // Everything is read into datasets of its own first: the trees and the boxes keep
    // what they show until the whole read has succeeded, and a read that fails (a stopped
    // server, a cancelled wait) leaves them as they were.
    std::vector<std::unique_ptr<TMySQLDataset>> fresh;
    TStringList names;
    bool usesStatements = false, hasHostTable = false, hasTablesPriv = false, hasColumnsPriv = false;
    try {
        // A reload keeps the connection (and a password typed for it).
        if (!srv.Connected()) {
            // The item's connection settings are copied in, with mysql as the database.
            AssignConnection(*ServerItem->Server(), srv);
            srv.SetDatabaseName("mysql");
            // The password is asked for only when the item wants one and is not connected itself;
            // Cancel ends the open with false.
            if (ServerItem->AskPassword && !ServerItem->GetConnected()) {
                QString password;
                const QString prompt = QStringLiteral("Enter Password for ") +
                                       QString::fromStdString(srv.UserName() + "@" + srv.Host());
                if (InputPasswordBox(QStringLiteral("Password"), prompt, password) != TsDialogs::mrOK) return false;
                srv.SetPassword(password.toStdString());
            }
            srv.Open();
            // Access test on a connection of its own.
            TMySQLDataset probe;
            probe.SetServer(&srv);
            probe.SetShareConnection(false);
            probe.SetDatabaseName("mysql");
            probe.SetMacrosEnabled(false);
            probe.SQL().SetText("show databases");
            probe.Open();
            probe.Close();
        }
        fresh = MakeGrantDatasets();
        usesStatements = UsesAccountStatements(srv);
        hasHostTable = ::HasHostTable(srv);
        // Only the user table and the db rows are opened now. tables_priv and columns_priv open on
        // demand in ListChildren.
        fresh[0]->Open();
        // The first account's databases are listed at once: their rows are read with the rest.
        OpenDetail(fresh[1].get(), "ORDER BY Db");
        srv.GetDatabaseNames(names);
        TStringList tables;
        srv.GetTableNames("mysql", tables);
        tables.SetCaseSensitive(false);
        // Case is ignored in the look-up. A missing table switches off the table or column level
        // of the tree.
        hasTablesPriv = tables.IndexOf("tables_priv") >= 0;
        hasColumnsPriv = tables.IndexOf("columns_priv") >= 0;
        // A server code page other than UTF-8 is used as a fixed code page for the host table's
        // text; a code page of 0 leaves the default.
        if (srv.Codepage() > 0 && srv.Codepage() != 65001) {
            fresh[4]->SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
            fresh[4]->SetFixedCodePage(srv.Codepage());
        }
        // On servers without mysql.host the host dataset stays closed, which FillHostTree and the
        // host commands test for.
        if (hasHostTable) fresh[4]->Open();
    } catch (const std::exception& e) {
        ShowFailure(e);
        return false;
    }

    // The read is complete: it takes the place of what was shown.
    ClearTrees();
    CloseGrantTables();
    std::swap(datasets_, fresh);
    UseGrantDatasets();
    fresh.clear();  // the old datasets, no longer shown
    UsesStatements = usesStatements;
    HasHostTable = hasHostTable;
    HasTablesPriv = hasTablesPriv;
    HasColumnsPriv = hasColumnsPriv;
    DatabaseNames.Assign(names);
    try {
        // Boxes are bound before the trees are filled, because selecting the first node below runs
        // tvSecClick, which moves rows and lists children.
        BindUserPrivChecks();
        BindDBPrivChecks();
        FillUserTree();
        if (tvSec->topLevelItemCount() > 0) {
            tvSec->sortItems(0, Qt::AscendingOrder);
            // Selecting the first node shows its global panel and lists its databases.
            tvSec->setCurrentItem(tvSec->topLevelItem(0));
        } else {
            // With no accounts the global panel is shown, but UpdateGroupStates disables its
            // group.
            UserPanels->setCurrentWidget(panGlobalPriv);
        }
        BindHostPrivChecks();
        FillHostTree();
        if (tvHost->topLevelItemCount() > 0) {
            tvHost->sortItems(0, Qt::AscendingOrder);
            tvHost->setCurrentItem(tvHost->topLevelItem(0));
        }
        // Without a host table, the host page says why and its tree and panel are disabled.
        HostPageReason->setVisible(!HasHostTable);
        HostPageReason->setText(HasHostTable ? QString()
                                             : QStringLiteral("This server has no host table (mysql.host): host "
                                                              "privileges are not kept apart from the accounts."));
        tvHost->setEnabled(HasHostTable);
        panHostPriv->setEnabled(HasHostTable);
        UpdateGroupStates();
        PageControl1Change();
        return true;
    } catch (const std::exception& e) {
        ShowFailure(e);
        return false;
    }
}

void TfrmSecurityMain::CloseGrantTables() {
    // A pending edit is cancelled before each close, so nothing half-typed is posted.
    for (auto& ds : datasets_) {
        CancelEdit(ds.get());
        ds->Close();
    }
}

bool TfrmSecurityMain::ReloadGrantTables() { return ReadGrantTables(); }

void TfrmSecurityMain::UpdateGroupStates() {
    // The user group needs an account; the host group needs both a host table and a host row.
    GroupBoxUser->setEnabled(tvSec->topLevelItemCount() > 0);
    GroupBoxHost->setEnabled(HasHostTable && tvHost->topLevelItemCount() > 0);
}

void TfrmSecurityMain::BindUserPrivChecks() {
    for (TDBCheckBox* box : GlobalChecks) {
        // A column that this server's user table lacks leaves its box unbound and disabled.
        const bool has = tblUserPriv->Active() && tblUserPriv->FindField(box->DataField());
        box->SetDataSource(has ? dsUserPriv : nullptr);
        box->setEnabled(has);
        // Accounts kept behind a view change by GRANT and REVOKE.
        if (UsesStatements)
            box->OnToggle = [this](TDBCheckBox* b, bool checked) { return ToggleGlobal(b, checked); };
        else
            box->OnToggle = nullptr;
    }
}

void TfrmSecurityMain::BindDBPrivChecks() {
    for (TDBCheckBox* box : DBChecks) {
        const bool has = tblDBPriv->Active() && tblDBPriv->FindField(box->DataField());
        box->SetDataSource(has ? dsDBPriv : nullptr);
        box->setEnabled(has);
    }
}

void TfrmSecurityMain::BindHostPrivChecks() {
    for (TDBCheckBox* box : HostChecks) {
        const bool has = tblHostPriv->Active() && tblHostPriv->FindField(box->DataField());
        box->SetDataSource(has ? dsHostPriv : nullptr);
        box->setEnabled(has);
    }
}

void TfrmSecurityMain::PostPendingEdits() {
    // Posts every pending edit. A post that fails is shown and dropped, and the current node's
    // panel is shown again with what the row now holds; the later datasets are still posted.
    for (TMySQLDataset* ds : {tblUserPriv, tblDBPriv, tblTablePriv, tblColumnPriv, tblHostPriv}) {
        if (!Editing(ds)) continue;
        try {
            ds->Post();
        } catch (const std::exception& e) {
            ShowFailure(e);
            CancelEdit(ds);
            RunUserClick();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Clicks

void TfrmSecurityMain::RunUserClick() {
    // Clears inClick_ first, so the click runs even when it is called from inside another one.
    inClick_ = false;
    tvSecClick();
}

void TfrmSecurityMain::tvSecClick() {
    // Skipped while the trees are built and while a click is already running.
    if (filling_ || inClick_) return;
    QTreeWidgetItem* node = tvSec->currentItem();
    if (!node) return;
    inClick_ = true;
    // own names the dataset whose row the click moves, so a failure can cancel that dataset's
    // pending edit.
    TMySQLDataset* own = nullptr;
    try {
        const TMyBookmark* bm = BookmarkOf(node);
        TAccount account;
        const bool hasAccount = AccountOf(node, account);
        // The user row follows the node's own account, so that every command below acts
        // on the account the node belongs to.
        own = tblUserPriv;
        const bool userFound = hasAccount && Search(tblUserPriv, QStringLiteral("User;Host"), {account.User, account.Host});
        QWidget* front = panNoPriv;
        // The level picks the dataset and panel: 0 the user row and global panel, 1 the db row, 2
        // the tables_priv row, 3 the columns_priv row. A node without a bookmark, or whose row is
        // not found, shows panNoPriv.
        switch (LevelOf(node)) {
        case 0:
            if (userFound) front = panGlobalPriv;
            break;
        case 1:
            own = tblDBPriv;
            if (bm && Search(tblDBPriv, QStringLiteral("User;Host;Db"), {bm->User, bm->Host, bm->Db})) front = panDBPriv;
            break;
        case 2:
            own = tblTablePriv;
            if (bm && Search(tblTablePriv, QStringLiteral("User;Host;Db;Table_name"),
                             {bm->User, bm->Host, bm->Db, bm->Table_name}))
                front = panTablePriv;
            break;
        default:
            own = tblColumnPriv;
            if (bm && Search(tblColumnPriv, QStringLiteral("User;Host;Db;Table_name;Column_name"),
                             {bm->User, bm->Host, bm->Db, bm->Table_name, bm->Column_name}))
                front = panColumnPriv;
            break;
        }
        UserPanels->setCurrentWidget(front);
        // From here on a failure comes from listing children, which edits nothing, so no edit is
        // cancelled.
        own = nullptr;
        // Children are listed once, on the first click of a node that has none.
        if (node->childCount() == 0 && hasAccount) ListChildren(node);
    } catch (const std::exception& e) {
        ShowFailure(e);
        // A pending edit made the search fail: it is cancelled and the click runs again from the
        // start, with inClick_ cleared so the guard lets it through.
        if (own && Editing(own)) {
            CancelEdit(own);
            inClick_ = false;
            tvSecClick();
            return;
        }
    }
    inClick_ = false;
}

void TfrmSecurityMain::ListChildren(QTreeWidgetItem* item) {
    // Adds the next level of the tree: databases under an account, tables under a database,
    // columns under a table. Each child gets a bookmark only when its grant row is found. A node
    // without an account adds nothing, and column nodes get no children.
    TGrantNode* node = Node(item);
    if (!node) return;
    TAccount account;
    if (!AccountOf(item, account)) return;
    TMySQLServer& srv = *srvSecurity_;
    const int cp = srv.Codepage();
    std::vector<TGrantNode*> children;
    switch (node->Level) {
    case 0: {
        // Opening the db table here also binds the database boxes to it.
        if (!tblDBPriv->Active()) {
            OpenDetail(tblDBPriv, "ORDER BY Db");
            BindDBPrivChecks();
        }
        // Every database of the server is listed, whether or not this account has a row for it.
        for (int i = 0; i < DatabaseNames.Count(); ++i) {
            const std::string& db = DatabaseNames[i];
            auto* child = new TGrantNode(db, DecodeName(cp, db), 1);
            std::string rowDb;
            if (FindDbRow(account, db, rowDb))
                child->Bookmark = std::make_unique<TMyBookmark>(TMyBookmark{account.User, account.Host, rowDb, {}, {}});
            children.push_back(child);
        }
        break;
    }
    case 1: {
        // Without tables_priv there is no table level. A failure to open it leaves the database
        // without children, and a later click can try again.
        if (!HasTablesPriv) return;
        try {
            OpenDetail(tblTablePriv, "ORDER BY Db");
        } catch (const std::exception&) {
            return;
        }
        TStringList tables;
        srv.GetTableNames(node->Name, tables);
        for (int i = 0; i < tables.Count(); ++i) {
            const std::string& t = tables[i];
            auto* child = new TGrantNode(t, DecodeName(cp, t), 2);
            if (Search(tblTablePriv, QStringLiteral("Db;User;Host;Table_name"), {node->Name, account.User, account.Host, t}))
                child->Bookmark =
                    std::make_unique<TMyBookmark>(TMyBookmark{account.User, account.Host, node->Name, t, {}});
            children.push_back(child);
        }
        break;
    }
    case 2: {
        if (!HasColumnsPriv) return;
        OpenDetail(tblColumnPriv, "ORDER BY Column_name");
        // The parent is a database node, so its Name is the database.
        const std::string& db = Node(item->parent())->Name;
        TStringList columns;
        srv.GetFieldNames(db, node->Name, columns);
        for (int i = 0; i < columns.Count(); ++i) {
            const std::string& c = columns[i];
            auto* child = new TGrantNode(c, DecodeName(cp, c), 3);
            if (Search(tblColumnPriv, QStringLiteral("Db;User;Host;Table_name;Column_name"),
                       {db, account.User, account.Host, node->Name, c}))
                child->Bookmark =
                    std::make_unique<TMyBookmark>(TMyBookmark{account.User, account.Host, db, node->Name, c});
            children.push_back(child);
        }
        break;
    }
    default:
        return;
    }
    // Children are built first and then added in one go with filling_ set, so adding and expanding
    // runs no click.
    const bool was = filling_;
    filling_ = true;
    for (TGrantNode* child : children) {
        item->addChild(child);
        UpdateImage(child);
    }
    item->setExpanded(true);
    filling_ = was;
}

void TfrmSecurityMain::tvHostClick() {
    // Only top-level host nodes move the host row, and the host panel's boxes follow that row
    // through dsHostPriv. A failed search is shown and any pending host edit is dropped.
    if (filling_) return;
    QTreeWidgetItem* node = tvHost->currentItem();
    if (!node || node->parent()) return;
    const TMyBookmark* bm = BookmarkOf(node);
    try {
        if (bm) Search(tblHostPriv, QStringLiteral("Host;Db"), {bm->Host, bm->Db});
    } catch (const std::exception& e) {
        ShowFailure(e);
        CancelEdit(tblHostPriv);
    }
}

// ---------------------------------------------------------------------------------------
// Page switch and window

void TfrmSecurityMain::PageControl1Change() {
    // Index 1 is the host page. There the three account buttons become host buttons, and they are
    // disabled when the server has no host table.
    const bool hosts = PageControl1->currentIndex() == 1;
    JfAddUser->setText(hosts ? QStringLiteral("Add Host") : QStringLiteral("Add User"));
    JfDeleteUser->setText(hosts ? QStringLiteral("Delete Host") : QStringLiteral("Delete User"));
    JfEditUser->setText(hosts ? QStringLiteral("Edit Host") : QStringLiteral("Edit User"));
    for (QToolButton* b : {JfAddUser, JfDeleteUser, JfEditUser}) {
        b->setToolTip(b->text());
        b->setEnabled(!hosts || HasHostTable);
    }
}

void TfrmSecurityMain::JfbMaximizeClick() {
    // Toggles between maximized and normal, then shows the icon of the other state.
    if (isMaximized()) showNormal();
    else showMaximized();
    JfbMaximize->setIcon(style()->standardIcon(isMaximized() ? QStyle::SP_TitleBarNormalButton
                                                             : QStyle::SP_TitleBarMaxButton));
}

// Escape and reject go through close, so closeEvent's posts and questions run on every way out.
void TfrmSecurityMain::reject() { close(); }

void TfrmSecurityMain::closeEvent(QCloseEvent* event) {
    // A statement still waits (its command is further up the stack): the close handler's
    // posts and flush would run inside that wait. Cancel in the wait box ends it first.
    if (StatementWaiting()) {
        event->ignore();
        return;
    }
    // Closed meanwhile (a close asked again while the first one ran).
    if (!isVisible()) {
        event->accept();
        return;
    }
    // Pending edits are posted before the flush question, so a post counts as an unflushed change.
    PostPendingEdits();
    // A change cut while it waited could still be carried out by its session: that session
    // is ended first, so that nothing reaches the server after the window has gone.
    if (unsettled_) {
        try {
            srvSecurity_->EndUnsettledSession();
            unsettled_ = false;
        } catch (const std::exception&) {
            // When the session cannot be ended, Yes closes anyway with the outcome unknown, and No
            // keeps the window open.
            if (!YesNoBox(QStringLiteral(
                    "The connection that carried the last change could not be ended, so whether that change "
                    "reached the server is not known: look at the privileges once the server answers again.\r\r"
                    "Close the window all the same?"))) {
                event->ignore();
                return;
            }
        }
    }
    if (!PrivilegesFlushed) {
        raise();
        activateWindow();
        // Yes flushes, No closes without flushing, and Cancel keeps the window open.
        const int answer = YesNoCancelBox(
            QStringLiteral("The changes of the grant tables will have no effect until you flush the privileges.\r\r"
                           "Do you want to flush the privileges now?"));
        if (answer == TsDialogs::mrCancel) {
            event->ignore();
            return;
        }
        // A flush that fails still lets the window close.
        if (answer == TsDialogs::mrOK) FlushAtClose();
    }
    event->accept();
    // Ends a modal run (and hides the window) without asking again.
    QDialog::done(QDialog::Rejected);
}

void TfrmSecurityMain::FlushAtClose() {
    // The connection item's own server when it is open; else this window's connection
    // (same login), since the item may not be able to log in without a typed password.
    TMySQLServer* target = ServerItem && ServerItem->Server() && ServerItem->Server()->Connected()
                               ? ServerItem->Server()
                               : srvSecurity_.get();
    // The wait box lasts for the flush statement. A failed flush is shown with the target's code
    // page.
    TWaitInBox box(target, this);
    try {
        target->ExecSQL("flush privileges ");
        PrivilegesFlushed = true;
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), target->Codepage());
    }
}

// ---------------------------------------------------------------------------------------
// Account commands

void TfrmSecurityMain::OnNewUser() {
    // Every command starts with Settled: while an outcome is unknown, it reads everything again
    // and drops the command.
    if (!Settled()) return;
    TfrmUserDetails dlg(this);
    dlg.TitleLabel->setText(QStringLiteral("[Add User]"));
    // An empty name would make the anonymous account, which matches every user.
    dlg.Check = [&dlg] { return TfrmUserDetails::AccountProblem(dlg.edtUserName->text(), dlg.edtHost->text()); };
    if (dlg.exec() == QDialog::Accepted) {
        const std::string user = dlg.edtUserName->text().toStdString();
        const std::string host = dlg.edtHost->text().toStdString();
        const std::string password = dlg.edtPassword->text().toStdString();
        TAccount current;
        // Typing the account that is on the current user row sends nothing.
        if (!(CurrentAccount(current) && current.User == user && current.Host == host)) {
            try {
                TMySQLServer& srv = *srvSecurity_;
                UseGrantDatabase(srv);
                std::string sql;
                // Servers that use account statements get their create statement. Others get GRANT
                // USAGE, which makes the account, with IDENTIFIED BY only when a password was
                // typed.
                if (UsesStatements) {
                    sql = CreateUserStatement(srv, user, host, password);
                } else {
                    sql = "GRANT USAGE ON *.* TO " + AccountName(srv, user, host);
                    if (!password.empty()) sql += " IDENTIFIED BY '" + srv.EscapeString(password) + "'";
                }
                ExecAccountStatement(srv, sql, password);
                // Read again so the new account's node appears; the flag is cleared afterwards,
                // since the reload leaves it as it was.
                ReloadGrantTables();
                PrivilegesFlushed = false;
            } catch (const std::exception& e) {
                ShowFailure(e);
            }
        }
    }
    GroupBoxUser->setEnabled(tvSec->topLevelItemCount() > 0);
}

void TfrmSecurityMain::OnDeleteUser() {
    if (!Settled()) return;
    TAccount account;
    QTreeWidgetItem* node = tvSec->currentItem();
    // The account of the selected node, never just whichever row is current.
    if (!node || !AccountOf(node, account) ||
        !Search(tblUserPriv, QStringLiteral("User;Host"), {account.User, account.Host})) {
        GroupBoxUser->setEnabled(tvSec->topLevelItemCount() > 0);
        return;
    }
    // Asks two questions: the first whether to delete at all, the second whether the account's
    // rows in db, and in tables_priv and columns_priv where present, go too. No to the second
    // keeps those rows.
    if (!ConfirmBox(QStringLiteral("This will delete the user. Continue?"))) return;
    try {
        TMySQLServer& srv = *srvSecurity_;
        const QString name = QString::fromStdString(account.User + "@" + account.Host);
        if (ConfirmBox(QStringLiteral("Do you want to delete the user %1 in other security tables?").arg(name))) {
            const std::string where = " where User='" + srv.EscapeString(account.User) + "' AND Host='" +
                                      srv.EscapeString(account.Host) + "'";
            // These rows are removed through the user dataset, with escaped names, before the
            // account itself.
            tblUserPriv->ExecSQL("delete from db" + where, false);
            if (HasTablesPriv) tblUserPriv->ExecSQL("delete from tables_priv" + where, false);
            if (HasColumnsPriv) tblUserPriv->ExecSQL("delete from columns_priv" + where, false);
        }
        // With statements, the server drops the account and the user table is refreshed; otherwise
        // the current row, just found by the search, is deleted.
        if (UsesStatements) {
            ExecAccountStatement(srv, DropUserStatement(srv, account.User, account.Host));
            tblUserPriv->Refresh();
        } else {
            tblUserPriv->Delete();
        }
        // The whole account branch goes. Its root is made current with filling_ set, so no click
        // runs, and is then deleted, which moves the selection; RunUserClick then shows the new
        // selection.
        QTreeWidgetItem* root = node;
        while (root->parent()) root = root->parent();
        filling_ = true;
        tvSec->setCurrentItem(root);
        delete root;
        filling_ = false;
        PrivilegesFlushed = false;
        // The selection moved to another account: its privileges come to the front.
        RunUserClick();
    } catch (const std::exception& e) {
        // Cleared here too, so the trees are not left blocked after a failure.
        filling_ = false;
        ShowFailure(e);
    }
    GroupBoxUser->setEnabled(tvSec->topLevelItemCount() > 0);
}

void TfrmSecurityMain::OnEditUser() {
    if (!Settled()) return;
    if (!tblUserPriv->Active() || tblUserPriv->IsEmpty()) return;
    TAccount account;
    QTreeWidgetItem* node = tvSec->currentItem();
    // The selected node's account is made the current row first. CurrentAccount then reads that
    // row, so with no match the current row's account is used.
    if (node && AccountOf(node, account)) Search(tblUserPriv, QStringLiteral("User;Host"), {account.User, account.Host});
    CurrentAccount(account);

    TfrmUserDetails dlg(this);
    dlg.TitleLabel->setText(QStringLiteral("[Edit User]"));
    dlg.edtUserName->setText(QString::fromStdString(account.User));
    dlg.edtHost->setText(QString::fromStdString(account.Host));
    // The stored Password column is shown; setModified(false) lets isModified below tell whether
    // anything was typed.
    dlg.edtPassword->setText(QString::fromStdString(FieldText(tblUserPriv, "Password")));
    dlg.edtPassword->setModified(false);
    // An account stored with such a name keeps it; a new name is checked.
    dlg.Check = [&dlg, &account] {
        const QString user = dlg.edtUserName->text(), host = dlg.edtHost->text();
        // An unchanged name passes even with blanks, so a stored account " bob" can be edited as
        // it is.
        if (user.toStdString() == account.User && host.toStdString() == account.Host) return QString();
        return TfrmUserDetails::AccountProblem(user, host);
    };
    if (dlg.exec() != QDialog::Accepted) return;

    const std::string user = dlg.edtUserName->text().toStdString();
    const std::string host = dlg.edtHost->text().toStdString();
    // Renamed when either part differs, so bob@% to bob@localhost counts.
    const bool renamed = user != account.User || host != account.Host;
    TMySQLServer& srv = *srvSecurity_;
    bool ok = true;
    // Only a change the server took is read again and left to flush: one it refused, or
    // one that reached no server (its login failed or was cut), changed nothing.
    bool changed = false;
    if (renamed) {
        try {
            if (UsesStatements) {
                ExecAccountStatement(srv, RenameUserStatement(srv, account.User, account.Host, user, host));
            } else {
                // The account's rows in the other grant tables move with it.
                const std::string kept = tblUserPriv->SQLUpdate().Text();
                // The row update is followed by updates that move db, and tables_priv and
                // columns_priv where present, from the old user and host to the new. The kept
                // statement is put back on both success and failure, so later posts write only the
                // row.
                std::string update =
                    "update [$TABLENAME] set [$MODIFIED$FIELDS&VALUES] where [$PRIMARYFIELDS&VALUES];\n"
                    "update db set user=[USER], host=[HOST] where user=[$OLD$USER] AND host=[$OLD$HOST];\n";
                if (HasTablesPriv)
                    update += "update tables_priv set user=[USER], host=[HOST] where user=[$OLD$USER] AND host=[$OLD$HOST];\n";
                if (HasColumnsPriv)
                    update += "update columns_priv set user=[USER], host=[HOST] where user=[$OLD$USER] AND host=[$OLD$HOST];\n";
                tblUserPriv->SetSQLUpdate(update);
                try {
                    tblUserPriv->Edit();
                    SetText(tblUserPriv, "User", user);
                    SetText(tblUserPriv, "Host", host);
                    tblUserPriv->Post();
                } catch (...) {
                    CancelEdit(tblUserPriv);
                    tblUserPriv->SetSQLUpdate(kept);
                    throw;
                }
                tblUserPriv->SetSQLUpdate(kept);
            }
            // Later steps, the password included, use the new name.
            account = {user, host};
            changed = true;
        } catch (const std::exception& e) {
            ok = false;
            // The row edits run one statement after another: one refused after the user
            // row was renamed leaves the server changed. Only a run that changed no row
            // (refused at its first statement, or never sent) left it as it was.
            if (!UsesStatements && tblUserPriv->RunRowsAffected() > 0) changed = true;
            ShowFailure(e);
        }
    }
    // A password is set only when it was typed and no rename failed.
    if (ok && dlg.edtPassword->isModified()) {
        const std::string password = dlg.edtPassword->text().toStdString();
        try {
            UseGrantDatabase(srv);
            if (UsesStatements)
                ExecAccountStatement(srv, SetPasswordStatement(srv, account.User, account.Host, password), password);
            else
                ExecAccountStatement(srv,
                                     "update user set Password=PASSWORD('" + srv.EscapeString(password) +
                                         "') where User='" + srv.EscapeString(account.User) + "' AND Host='" +
                                         srv.EscapeString(account.Host) + "'",
                                     password);
            changed = true;
        } catch (const std::exception& e) {
            ShowFailure(e);
        }
    }
    // Nothing changed: nothing to read again (the selection stays on the account) and
    // nothing to flush. A change of unknown outcome is looked up before
    // the next command (Settled), which reads everything again then; a read now would only
    // wait for the same server again.
    if (!changed || unsettled_) return;
    ReloadGrantTables();
    PrivilegesFlushed = false;
}

// ---------------------------------------------------------------------------------------
// Host commands (servers that still have mysql.host)

void TfrmSecurityMain::OnNewHost() {
    if (!Settled()) return;
    // Without a host table or an open host dataset there is nothing to add to.
    if (!HasHostTable || !tblHostPriv->Active()) return;
    TfrmUserDetails dlg(this);
    dlg.TitleLabel->setText(QStringLiteral("[Add Host]"));
    // The dialog is reused with its first edit for the host and its second for the database. No
    // Check is set, so OK always closes.
    dlg.LabelUser->setText(QStringLiteral("Host:"));
    dlg.LabelHost->setText(QStringLiteral("Database:"));
    dlg.HidePassword();
    if (dlg.exec() == QDialog::Accepted) {
        const std::string host = dlg.edtUserName->text().toStdString();
        const std::string db = dlg.edtHost->text().toStdString();
        // If the current host row already has this host and database, nothing is sent.
        const bool same = !tblHostPriv->IsEmpty() && FieldText(tblHostPriv, "Host") == host &&
                          FieldText(tblHostPriv, "Db") == db;
        if (!same) {
            try {
                tblHostPriv->Append();
                SetText(tblHostPriv, "Host", host);
                SetText(tblHostPriv, "Db", db);
                tblHostPriv->Post();
            } catch (const std::exception& e) {
                ShowFailure(e);
                CancelEdit(tblHostPriv);
            }
            // Read again unless the failure left the outcome unknown; in that case Settled reads
            // before the next command.
            if (!unsettled_) ReloadGrantTables();
        }
    }
    UpdateGroupStates();
}

void TfrmSecurityMain::OnEditHost() {
    if (!Settled()) return;
    if (!HasHostTable || !tblHostPriv->Active() || tblHostPriv->IsEmpty()) return;
    // Moves the host row to the selected node first, so the dialog shows that row and the edit
    // changes it.
    tvHostClick();
    TfrmUserDetails dlg(this);
    dlg.TitleLabel->setText(QStringLiteral("[Edit Host]"));
    dlg.LabelUser->setText(QStringLiteral("Host:"));
    dlg.LabelHost->setText(QStringLiteral("Database:"));
    dlg.HidePassword();
    const std::string oldHost = FieldText(tblHostPriv, "Host");
    dlg.edtUserName->setText(QString::fromStdString(oldHost));
    dlg.edtHost->setText(tblHostPriv->FieldByName(QStringLiteral("Db"))->Text());
    if (dlg.exec() != QDialog::Accepted) return;
    const std::string host = dlg.edtUserName->text().toStdString();
    const QString db = dlg.edtHost->text();
    // An unchanged host and database write nothing.
    if (host == oldHost && db == tblHostPriv->FieldByName(QStringLiteral("Db"))->Text()) return;
    try {
        tblHostPriv->Edit();
        SetText(tblHostPriv, "Host", host);
        // The database goes in as field text, in the same form it was shown; the host is set as
        // bytes.
        tblHostPriv->FieldByName(QStringLiteral("Db"))->SetText(db);
        tblHostPriv->Post();
    } catch (const std::exception& e) {
        ShowFailure(e);
        CancelEdit(tblHostPriv);
    }
    if (!unsettled_) ReloadGrantTables();
}

void TfrmSecurityMain::OnDeleteHost() {
    if (!Settled()) return;
    if (!HasHostTable || !tblHostPriv->Active()) return;
    QTreeWidgetItem* node = tvHost->currentItem();
    const TMyBookmark* bm = BookmarkOf(node);
    // Only the row of the selected node is deleted; without a bookmark or a found row, nothing
    // happens.
    if (!bm || !Search(tblHostPriv, QStringLiteral("Host;Db"), {bm->Host, bm->Db})) return;
    if (ConfirmBox(QStringLiteral("This will delete the host. Continue?"))) {
        try {
            tblHostPriv->Delete();
            // The node goes only after the row's delete has succeeded, and the trees are not read
            // again.
            delete node;
        } catch (const std::exception& e) {
            ShowFailure(e);
        }
    }
    UpdateGroupStates();
}

// ---------------------------------------------------------------------------------------
// Set, clear and flush

void TfrmSecurityMain::OnSetPriv() {
    if (!Settled()) return;
    if (PageControl1->currentIndex() != 0) return;
    QTreeWidgetItem* item = tvSec->currentItem();
    TGrantNode* node = Node(item);
    // Works only on the user page, on a database, table or column node that has no row yet; the
    // account comes from the node's root.
    if (!node || node->Level < 1 || node->Bookmark) return;
    TAccount account;
    if (!AccountOf(item, account)) return;
    TMySQLServer& srv = *srvSecurity_;
    try {
        UseGrantDatabase(srv);
        if (node->Level == 1) {
            const std::string& db = node->Name;
            // Grants USAGE on the database first, then refreshes and looks up the db row; if the
            // server made none, one is written here.
            ExecAccountStatement(srv, "GRANT USAGE ON " + ServerQuoteName(&srv, db) + ".* TO " +
                                          AccountName(srv, account.User, account.Host));
            // Refreshed so that a row made by the grant is seen before the look-up.
            tblDBPriv->Refresh();
            // No row for the database yet: one is made for exactly this account and
            // database (its name escaped, so that it matches no other database).
            std::string rowDb;
            if (!FindDbRow(account, db, rowDb)) {
                tblDBPriv->Append();
                SetText(tblDBPriv, "Host", account.Host);
                SetText(tblDBPriv, "Db", DbPattern(db));
                SetText(tblDBPriv, "User", account.User);
                // Written, refreshed and looked up again. If it is still not found, the throw
                // reaches the catch, which drops any pending edit.
                tblDBPriv->Post();
                tblDBPriv->Refresh();
                if (!FindDbRow(account, db, rowDb))
                    throw EDatabaseError("The privilege row of " + db + " was not found after it was written.");
            }
            // The bookmark carries rowDb, the form that was found, so later clicks and searches
            // match the same row.
            SetBookmark(item, std::make_unique<TMyBookmark>(TMyBookmark{account.User, account.Host, rowDb, {}, {}}));
            PrivilegesFlushed = false;
            UserPanels->setCurrentWidget(panDBPriv);
            // With the row in place, every database privilege is granted.
            OnDBGrantAll();
        } else if (node->Level == 2) {
            const std::string& db = Node(item->parent())->Name;
            const std::string& table = node->Name;
            ExecAccountStatement(srv, "GRANT USAGE ON " + ServerQuoteName(&srv, db) + "." +
                                          ServerQuoteName(&srv, table) + " TO " +
                                          AccountName(srv, account.User, account.Host));
            // Opened if closed, then refreshed so a row made by the grant is seen.
            OpenDetail(tblTablePriv, "ORDER BY Db");
            tblTablePriv->Refresh();
            const QString keys = QStringLiteral("User;Host;Db;Table_name");
            if (!Search(tblTablePriv, keys, {account.User, account.Host, db, table})) {
                tblTablePriv->Append();
                SetText(tblTablePriv, "Host", account.Host);
                SetText(tblTablePriv, "Db", db);
                SetText(tblTablePriv, "User", account.User);
                SetText(tblTablePriv, "Table_name", table);
                tblTablePriv->Post();
                tblTablePriv->Refresh();
                if (!Search(tblTablePriv, keys, {account.User, account.Host, db, table}))
                    throw EDatabaseError("The privilege row of " + table + " was not found after it was written.");
            }
            SetBookmark(item, std::make_unique<TMyBookmark>(TMyBookmark{account.User, account.Host, db, table, {}}));
            PrivilegesFlushed = false;
            UserPanels->setCurrentWidget(panTablePriv);
            OnTableGrantAll();
        } else {
            // A column node's parent is its table and its grandparent its database.
            const std::string& db = Node(item->parent()->parent())->Name;
            const std::string& table = Node(item->parent())->Name;
            const std::string& column = node->Name;
            // The column's own privileges: a list such as SELECT, UPDATE (c) would grant
            // SELECT on the whole table.
            ExecAccountStatement(srv, ColumnGrantStatement(srv, db, table, column, account.User, account.Host));
            OpenDetail(tblColumnPriv, "ORDER BY Column_name");
            tblColumnPriv->Refresh();
            const QString keys = QStringLiteral("User;Host;Db;Table_name;Column_name");
            if (!Search(tblColumnPriv, keys, {account.User, account.Host, db, table, column}))
                throw EDatabaseError("The privilege row of " + column + " was not found after the grant.");
            SetBookmark(item,
                        std::make_unique<TMyBookmark>(TMyBookmark{account.User, account.Host, db, table, column}));
            // The grant also wrote the table's row.
            if (HasTablesPriv && tblTablePriv->Active() && !BookmarkOf(item->parent())) {
                tblTablePriv->Refresh();
                if (Search(tblTablePriv, QStringLiteral("User;Host;Db;Table_name"), {account.User, account.Host, db, table}))
                    SetBookmark(item->parent(),
                                std::make_unique<TMyBookmark>(TMyBookmark{account.User, account.Host, db, table, {}}));
                Search(tblColumnPriv, keys, {account.User, account.Host, db, table, column});
            }
            PrivilegesFlushed = false;
            UserPanels->setCurrentWidget(panColumnPriv);
            OnColumnGrantAll();
        }
    } catch (const std::exception& e) {
        // Drops any half-made row in the three detail datasets.
        for (TMySQLDataset* ds : {tblDBPriv, tblTablePriv, tblColumnPriv}) CancelEdit(ds);
        ShowFailure(e);
    }
}

void TfrmSecurityMain::OnClearPriv() {
    if (!Settled()) return;
    if (PageControl1->currentIndex() != 0) return;
    QTreeWidgetItem* item = tvSec->currentItem();
    TGrantNode* node = Node(item);
    // Works only on a database, table or column node that has a row; the level picks the dataset.
    if (!node || node->Level < 1 || !node->Bookmark) return;
    // The keys are copied before SetBookmark below frees the node's bookmark.
    const TMyBookmark bm = *node->Bookmark;
    TMySQLDataset* ds = node->Level == 1 ? tblDBPriv : node->Level == 2 ? tblTablePriv : tblColumnPriv;
    try {
        // The row of this node, never whichever row happens to be current.
        bool found = false;
        if (node->Level == 1) found = Search(ds, QStringLiteral("User;Host;Db"), {bm.User, bm.Host, bm.Db});
        else if (node->Level == 2)
            found = Search(ds, QStringLiteral("User;Host;Db;Table_name"), {bm.User, bm.Host, bm.Db, bm.Table_name});
        else
            found = Search(ds, QStringLiteral("User;Host;Db;Table_name;Column_name"),
                           {bm.User, bm.Host, bm.Db, bm.Table_name, bm.Column_name});
        // A row that is not found is not an error: the node still loses its bookmark and shows the
        // no-privilege panel.
        if (found) ds->Delete();
        // The table and column datasets go back to their first row after the delete.
        if (node->Level > 1 && ds->Active()) ds->First();
        SetBookmark(item, nullptr);
        UserPanels->setCurrentWidget(panNoPriv);
        PrivilegesFlushed = false;
    } catch (const std::exception& e) {
        ShowFailure(e);
        CancelEdit(ds);
    }
}

void TfrmSecurityMain::JfFlushPrivilegeClick() {
    // Pending edits are posted first so the flush covers them. The flush goes through the
    // connection item's server under a wait box.
    PostPendingEdits();
    if (ServerItem) {
        TWaitInBox box(ServerItem->Server(), this);
        ServerItem->Flush("privileges");
    }
    PrivilegesFlushed = true;
}

// ---------------------------------------------------------------------------------------
// Changes whose outcome is unknown

void TfrmSecurityMain::ShowFailure(const std::exception& e) {
    // A failure counts as of unknown outcome when it is an EOutcomeUnknown or any grant dataset
    // reports one. The window then stays unsettled and unflushed until Settled reads again. The
    // message is always shown, with -1 as the code page.
    bool unknown = dynamic_cast<const EOutcomeUnknown*>(&e) != nullptr;
    for (const auto& ds : datasets_) unknown = unknown || ds->OutcomeUnknown();
    if (unknown) {
        unsettled_ = true;
        PrivilegesFlushed = false;
    }
    ShowServerMessage(e.what(), -1);
}

bool TfrmSecurityMain::Settled() {
    if (!unsettled_) return true;
    // The session that carried the change could still carry it out: it is ended first, then
    // everything is read again, so that the window shows what the server has; the command
    // that asked is not run, since it was given against what the window showed before.
    try {
        srvSecurity_->EndUnsettledSession();
        QStringList path;
        // The selection is kept as the texts from root to node, such as bob@% then shop then
        // orders, so it can be found again in the new trees.
        for (QTreeWidgetItem* n = tvSec->currentItem(); n; n = n->parent()) path.prepend(n->text(0));
        const int page = PageControl1->currentIndex();
        QStringList hostPath;
        if (QTreeWidgetItem* h = tvHost->currentItem()) hostPath << h->text(0);
        // A read that fails has said why; the look-up is tried again by the next command.
        if (!ReloadGrantTables()) return false;
        unsettled_ = false;
        // Walks the texts level by level and makes each match current. Each setCurrentItem runs
        // the tree's click, which lists that node's children, so the next text can be found. A
        // missing text stops the walk and leaves the deepest match selected: with orders gone,
        // shop stays selected.
        const auto reselect = [](QTreeWidget* tree, const QStringList& texts) {
            QTreeWidgetItem* node = nullptr;
            for (const QString& text : texts) {
                QTreeWidgetItem* next = nullptr;
                const int count = node ? node->childCount() : tree->topLevelItemCount();
                for (int i = 0; i < count && !next; ++i) {
                    QTreeWidgetItem* child = node ? node->child(i) : tree->topLevelItem(i);
                    if (child->text(0) == text) next = child;
                }
                if (!next) return;
                node = next;
                tree->setCurrentItem(node);
            }
        };
        reselect(tvSec, path);
        reselect(tvHost, hostPath);
        PageControl1->setCurrentIndex(page);
        PrivilegesFlushed = false;
        ShowMessageBox(QStringLiteral(
            "Whether the last change reached the server was not known, so the privileges were read again: they "
            "show what the server has. Nothing else was sent; give the command again if it is still wanted."));
    } catch (const std::exception& e) {
        ShowFailure(e);
    }
    // Gives false even after a successful read, so the command that asked is never run on this
    // call.
    return false;
}

// ---------------------------------------------------------------------------------------
// Grant all and revoke all

void TfrmSecurityMain::RefreshUserRow(const TAccount& account) {
    // The refresh can move the current row, so the account's row is searched for again.
    tblUserPriv->Refresh();
    Search(tblUserPriv, QStringLiteral("User;Host"), {account.User, account.Host});
}

bool TfrmSecurityMain::ToggleGlobal(TDBCheckBox* box, bool checked) {
    // Sends GRANT or REVOKE for one global column of the current user row. Gives false when
    // unsettled, with no row, with an empty statement or on failure; gives true once the statement
    // has run and the row has been read again.
    if (!Settled()) return false;
    TAccount account;
    if (!CurrentAccount(account)) return false;
    try {
        TMySQLServer& srv = *srvSecurity_;
        const std::string sql =
            GlobalPrivilegeStatement(srv, {box->DataField().toStdString()}, checked, account.User, account.Host);
        if (sql.empty()) return false;
        ExecAccountStatement(srv, sql);
        PrivilegesFlushed = false;
        RefreshUserRow(account);
        return true;
    } catch (const std::exception& e) {
        ShowFailure(e);
        return false;
    }
}

void TfrmSecurityMain::GlobalAll(bool grant) {
    if (!Settled()) return;
    TAccount account;
    QTreeWidgetItem* node = tvSec->currentItem();
    // Acts on the selected node's account. With statements, every user-table column that
    // GlobalPrivileges lists goes into one statement; otherwise each privilege column present is
    // set to Y or N and the row is posted.
    if (!node || !AccountOf(node, account) || !Search(tblUserPriv, QStringLiteral("User;Host"), {account.User, account.Host}))
        return;
    if (UsesStatements) {
        std::vector<std::string> columns;
        for (const TGlobalPrivilege& p : GlobalPrivileges())
            if (tblUserPriv->FindField(QLatin1String(p.Column))) columns.push_back(p.Column);
        try {
            TMySQLServer& srv = *srvSecurity_;
            const std::string sql = GlobalPrivilegeStatement(srv, columns, grant, account.User, account.Host);
            if (!sql.empty()) ExecAccountStatement(srv, sql);
            PrivilegesFlushed = false;
            RefreshUserRow(account);
        } catch (const std::exception& e) {
            ShowFailure(e);
        }
        return;
    }
    try {
        tblUserPriv->Edit();
        for (const TPrivColumn& c : PrivColumns())
            if (TField* f = tblUserPriv->FindField(QLatin1String(c.Column))) f->SetAsString(grant ? "Y" : "N");
        tblUserPriv->Post();
    } catch (const std::exception& e) {
        ShowFailure(e);
        CancelEdit(tblUserPriv);
    }
}

void TfrmSecurityMain::FlagsAll(TMySQLDataset* ds, bool grant) {
    if (!Settled()) return;
    // Only on the row of the selected node.
    bool found = false;
    try {
        // For db rows only a database node (level 1) with a bookmark qualifies; host rows come
        // from the host tree. Only the Database columns are set, to Y or N, before the post.
        if (ds == tblHostPriv) {
            const TMyBookmark* bm = BookmarkOf(tvHost->currentItem());
            found = bm && Search(ds, QStringLiteral("Host;Db"), {bm->Host, bm->Db});
        } else {
            QTreeWidgetItem* item = tvSec->currentItem();
            const TMyBookmark* bm = BookmarkOf(item);
            found = bm && LevelOf(item) == 1 && Search(ds, QStringLiteral("User;Host;Db"), {bm->User, bm->Host, bm->Db});
        }
        if (!found) return;
        ds->Edit();
        for (const TPrivColumn& c : PrivColumns())
            if (c.Database)
                if (TField* f = ds->FindField(QLatin1String(c.Column))) f->SetAsString(grant ? "Y" : "N");
        ds->Post();
    } catch (const std::exception& e) {
        ShowFailure(e);
        CancelEdit(ds);
    }
}

void TfrmSecurityMain::TableAll(bool grant) {
    if (!Settled()) return;
    QTreeWidgetItem* item = tvSec->currentItem();
    const TMyBookmark* bm = BookmarkOf(item);
    // Only a table node (level 2) with a row. Grantor is emptied and Timestamp set to now where
    // those columns exist, then both lists are written.
    if (!bm || LevelOf(item) != 2) return;
    try {
        if (!Search(tblTablePriv, QStringLiteral("User;Host;Db;Table_name"), {bm->User, bm->Host, bm->Db, bm->Table_name}))
            return;
        tblTablePriv->Edit();
        if (TField* f = tblTablePriv->FindField(QStringLiteral("Grantor"))) f->SetAsString("");
        if (TField* f = tblTablePriv->FindField(QStringLiteral("Timestamp"))) f->SetAsDateTime(QDateTime::currentDateTime());
        // Revoking all leaves nothing granted.
        SetText(tblTablePriv, "Table_priv", grant ? kAllTablePriv : "");
        SetText(tblTablePriv, "Column_priv", grant ? kAllColumnPriv : "");
        tblTablePriv->Post();
    } catch (const std::exception& e) {
        ShowFailure(e);
        CancelEdit(tblTablePriv);
    }
}

void TfrmSecurityMain::ColumnAll(bool grant) {
    if (!Settled()) return;
    QTreeWidgetItem* item = tvSec->currentItem();
    const TMyBookmark* bm = BookmarkOf(item);
    // Only a column node (level 3) with a row: Column_priv gets all four items or none.
    if (!bm || LevelOf(item) != 3) return;
    try {
        if (!Search(tblColumnPriv, QStringLiteral("User;Host;Db;Table_name;Column_name"),
                    {bm->User, bm->Host, bm->Db, bm->Table_name, bm->Column_name}))
            return;
        tblColumnPriv->Edit();
        if (TField* f = tblColumnPriv->FindField(QStringLiteral("Timestamp"))) f->SetAsDateTime(QDateTime::currentDateTime());
        SetText(tblColumnPriv, "Column_priv", grant ? kAllColumnPriv : "");
        tblColumnPriv->Post();
    } catch (const std::exception& e) {
        ShowFailure(e);
        CancelEdit(tblColumnPriv);
    }
}

// ---------------------------------------------------------------------------------------

void ManageUsers(TAdmServer* server) {
    // A null server opens nothing.
    if (!server) return;
    // The wait cursor covers building the window and the first read, and it is restored on every
    // path.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TfrmSecurityMain* window = nullptr;
    bool opened = false;
    try {
        window = new TfrmSecurityMain(ShellMainWindow());
        window->ServerItem = server;
        opened = window->OpenGrantTables();
    } catch (const std::exception& e) {
        QApplication::restoreOverrideCursor();
        // A throw from construction or from the read deletes the window and shows the message. A
        // read that gives false has already said why, and the window is deleted without being
        // shown.
        delete window;
        ShowServerMessage(e.what(), -1);
        return;
    }
    QApplication::restoreOverrideCursor();
    if (opened) window->exec();
    delete window;
}
