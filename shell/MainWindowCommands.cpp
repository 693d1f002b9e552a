// The main window's commands on one object kind at a time: open, design and create tables
// and queries, delete, empty and rename objects, table maintenance, information boxes,
// flush, create and drop databases, help, about and the options dialog.
#include <functional>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QScreen>
#include <QTreeWidget>
#include <QUrl>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmHelpers.h"
#include "model/AdmServer.h"
#include "model/MySQLClasses.h"
#include "model/PageTableNames.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"
#include "shell/InformationBoxes.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowItems.h"
#include "shell/ObjectWalk.h"
#include "shell/OptionsDialog.h"
#include "windows/QueryWindow.h"
#include "windows/TableDesigner.h"

using namespace mainwindow;

namespace {

// The database's connection code page, or 0 when there is no database or it has no server object.
// EncodeTypedName treats 0 as "send the text unconverted".
int CodePageOf(const TAdmDatabase* db) { return db && db->Server() ? db->Server()->Codepage() : 0; }

// A typed name in the connection's code page; false (after a message) when the code page
// cannot hold it, so no other name reaches the server.
bool EncodeTypedName(const QString& text, int codePage, std::string& out) {
    // Code page 0 means no conversion: the typed name goes out as Qt's UTF-8 std::string and is
    // always accepted.
    if (codePage == 0) {
        out = text.toStdString();
        return true;
    }
    // lossless starts true and is passed to the conversion so it can clear it. A conversion error
    // clears it too, so a lossy result and a throw both end in the same message and in false.
    bool lossless = true;
    try {
        out = UnicodeToCodePage(codePage, text, &lossless);
    } catch (const EConvertError&) {
        lossless = false;
    }
    // Only a lossless conversion lets the caller go on. Otherwise the user is told which name and
    // code page failed, and nothing is sent.
    if (lossless) return true;
    ShowMessageBox(QStringLiteral("The name %1 cannot be written in the connection's code page %2.")
                       .arg(text)
                       .arg(codePage));
    return false;
}

// Centres the widget on the primary screen's available area, and does nothing when there is no
// primary screen. Example: available centre (960,520) and a 400x300 widget, whose rect().center()
// is (199,149), give a position of (761,371).
void CentreOnScreen(QWidget* w) {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        w->move(screen->availableGeometry().center() - w->rect().center());
}

// A window that could not be opened: the half-built window freed, then the message.
template <class W>
W* Abandon(W* w, const std::exception& e) {
    // The window is deleted before the message is shown, so the user never sees a half-loaded
    // window behind the message box. Returning nullptr lets each command write "return Abandon(w,
    // e)" to both clean up and report the failure.
    delete w;
    ShowServerMessage(e.what(), -1);
    return nullptr;
}

}  // namespace

// The focus item is the first selected top-level item in list order, not Qt's current item. With
// rows 2 and 5 selected and the cursor on row 5, row 2 is the focus. Child items are never looked
// at, and nullptr means nothing is selected.
QTreeWidgetItem* TfrmInterface::FocusItem(QTreeWidget* list) const {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->isSelected()) return list->topLevelItem(i);
    return nullptr;
}

void TfrmInterface::ShowBox(QDialog* box) {
    // With the hook set, the hook gets the box instead of exec(). The QPointer tells whether the
    // hook already deleted it. A box that still lives and carries WA_DeleteOnClose is deleted
    // here, as exec() would have deleted it on closing.
    if (OnModalBox) {
        QPointer<QDialog> keep = box;
        OnModalBox(box);
        if (keep && keep->testAttribute(Qt::WA_DeleteOnClose)) delete keep.data();
        return;
    }
    // exec() runs the box modally. Qt deletes a WA_DeleteOnClose dialog once exec() returns, which
    // OnSetting relies on.
    box->exec();
}

// ---------------------------------------------------------------------------------------
// Opening and creating

TfrmTblDesign* TfrmInterface::OnDesignTable() {
    // Each opener first requires an open current database; CheckDatabaseOpen(true) shows its own
    // message when there is none.
    if (!CheckDatabaseOpen(true)) return nullptr;
    TObjectItem* item = ObjItem(FocusItem(lvTables));
    // With nothing selected, Design means designing a new table.
    if (!item) return OnNewTable();
    // The table list also holds import and export profiles. A focused profile row opens nothing
    // here.
    if (item->Kind != TObjKind::Table) return nullptr;
    auto* table = static_cast<TAdmTable*>(item->Object);
    // The designer only loads a table whose held name names exactly that table on the server;
    // otherwise NamedInPage has already said why.
    if (!NamedInPage(CurrentDatabase, {table})) return nullptr;
    TWaitCursor wait;
    auto* w = new TfrmTblDesign(this);
    // LoadTable reads over the server and may throw. AddChildWindow and show() come after it, so
    // only a loaded window is registered and shown.
    try {
        w->Table = table;
        w->LoadTable();
        AddChildWindow(w);
        w->show();
    } catch (const std::exception& e) {
        return Abandon(w, e);
    }
    return w;
}

TfrmTblDesign* TfrmInterface::OnNewTable() {
    if (!CheckDatabaseOpen(true)) return nullptr;
    TWaitCursor wait;
    // The nameless item stays in the collection, unlisted until the designer saves it.
    TAdmTable* table = CurrentDatabase->Tables().Add(CurrentDatabase);
    // Unlike OnDesignTable, no name check is made: the new table has no name yet.
    auto* w = new TfrmTblDesign(this);
    try {
        w->Table = table;
        w->LoadTable();
        AddChildWindow(w);
        w->show();
    } catch (const std::exception& e) {
        return Abandon(w, e);
    }
    return w;
}

TfrmSQLDesign* TfrmInterface::OnOpenQuery() {
    if (!CheckDatabaseOpen(true)) return nullptr;
    TObjectItem* item = ObjItem(FocusItem(lvQueries));
    // Only a focused query row opens. No selection, or another kind of row, returns nullptr
    // without a message.
    if (!item || item->Kind != TObjKind::Query) return nullptr;
    // The window's own connection starts afresh; the table list is read over the shared one.
    if (!CurrentDatabase->Relink(this)) return nullptr;
    auto* query = static_cast<TAdmQuery*>(item->Object);
    TWaitCursor wait;
    auto* w = new TfrmSQLDesign(this);
    try {
        w->Query = query;
        // Only select and show queries run on opening. LoadQuery gets 1 for them and 0 otherwise,
        // so other statements are loaded for editing and never sent by merely opening them.
        const bool run = query->Kind == TAdmQueryKind::qkSelect || query->Kind == TAdmQueryKind::qkShow;
        w->LoadQuery(run ? 1 : 0);
        AddChildWindow(w);
        w->show();
        if (run) {
            w->RunQuery();
            // The result tab is made current only when it is visible after the run, so a run that
            // leaves it hidden keeps the page LoadQuery chose.
            if (w->SQLPageControl->isTabVisible(TfrmSQLDesign::pgResult))
                w->SQLPageControl->setCurrentIndex(TfrmSQLDesign::pgResult);
        }
    } catch (const std::exception& e) {
        return Abandon(w, e);
    }
    return w;
}

TfrmSQLDesign* TfrmInterface::OnNewQuery() {
    // The || short-circuits, so Relink is only tried once an open database is confirmed. Either
    // failure returns nullptr before anything is added.
    if (!CheckDatabaseOpen(true) || !CurrentDatabase->Relink(this)) return nullptr;
    TWaitCursor wait;
    // The new query is added to the database's collection before the window loads it, with the
    // database as owner.
    TAdmQuery* query = CurrentDatabase->Queries().Add(CurrentDatabase);
    auto* w = new TfrmSQLDesign(this);
    try {
        w->Query = query;
        w->LoadQuery(0);
        AddChildWindow(w);
        w->show();
    } catch (const std::exception& e) {
        return Abandon(w, e);
    }
    return w;
}

TfrmSQLDesign* TfrmInterface::OnDesignQuery() {
    if (!CheckDatabaseOpen(true)) return nullptr;
    TObjectItem* item = ObjItem(FocusItem(lvQueries));
    // As with tables, Design with no selection starts a new query.
    if (!item) return OnNewQuery();
    if (item->Kind != TObjKind::Query || !CurrentDatabase->Relink(this)) return nullptr;
    TWaitCursor wait;
    auto* w = new TfrmSQLDesign(this);
    try {
        w->Query = static_cast<TAdmQuery*>(item->Object);
        // Design loads with 0 even for select queries, so nothing runs until the user asks.
        w->LoadQuery(0);
        AddChildWindow(w);
        w->show();
    } catch (const std::exception& e) {
        return Abandon(w, e);
    }
    return w;
}

// ---------------------------------------------------------------------------------------
// Deleting and emptying

bool TfrmInterface::DeleteWalk(QTreeWidget* list, std::optional<TObjKind> kind,
                               const std::function<std::optional<QString>(QTreeWidgetItem*)>& step) {
    // The selection as it stands, in list order.
    std::vector<QTreeWidgetItem*> items;
    // ofKind runs in parallel with items. It is true for every selected item when no kind is
    // given. Otherwise it is true only for items whose TObjectItem has that kind, and an item
    // without a TObjectItem is false.
    std::vector<bool> ofKind;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* it = list->topLevelItem(i); it->isSelected()) {
            items.push_back(it);
            const TObjectItem* o = ObjItem(it);
            ofKind.push_back(!kind || (o && o->Kind == *kind));
        }
    // WalkObjects gets the count, a name for each index (empty for items of another kind, so those
    // are never named in its message), the step and the verb "Deleted". Items and ofKind are
    // captured by reference; they live until WalkObjects returns.
    return WalkObjects(
        static_cast<int>(items.size()), [&](int i) { return ofKind[i] ? items[i]->text(0) : QString(); },
        [&](int i) -> std::optional<QString> {
            // A reason from step stops the walk before the list item is deleted, so the item that
            // stopped it and all after it stay listed.
            if (ofKind[i])
                if (auto stop = step(items[i])) return stop;
            // Deleting a QTreeWidgetItem removes it from its list. Example: the selection [table
            // a, profile p, table b] with kind Table drops a and removes its row, removes p's row
            // only, then drops b.
            delete items[i];
            return std::nullopt;
        },
        QStringLiteral("Deleted"));
}

namespace {

// Counts only selected rows of one kind, so a selection of two tables and one profile gives "2
// tables" in the table confirmation.
int CountSelected(QTreeWidget* list, TObjKind kind) {
    int n = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        TObjectItem* item = ObjItem(list->topLevelItem(i));
        if (item && item->isSelected() && item->Kind == kind) ++n;
    }
    return n;
}

// Counts every selected top-level row whatever its kind. The query and report confirmations use
// it, as those lists hold one kind.
int CountSelected(QTreeWidget* list) {
    int n = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->isSelected()) ++n;
    return n;
}

bool ConfirmDrop(const QString& what) {
    // Example: DropWhat(3, "query ", "sel", "%1 queries") gives "3 queries", so the question reads
    // "Are you sure? This will drop 3 queries from the database."
    return ConfirmBox(QStringLiteral("Are you sure? This will drop %1 from the database.").arg(what), true);
}

// "query sel" for one item, "3 queries" for several.
QString DropWhat(int n, const QString& one, const QString& name, const QString& several) {
    return n == 1 ? one + name : several.arg(n);
}

// One step of a delete walk for an item of the walk's kind: busy(item) names why the item
// cannot go now (the walk stops with it as the reason); remove(item) deletes it and gives
// nothing, or the reason the walk stops (empty: it said why itself).
template <class Item>
std::function<std::optional<QString>(QTreeWidgetItem*)> DeleteStep(std::function<QString(Item*)> busy,
                                                                   std::function<std::optional<QString>(Item*)> remove) {
    // The lambda owns busy and remove by move. DeleteWalk calls it only for items whose
    // TObjectItem has the walk's kind, so ObjItem(it) is non-null there and Object has type Item.
    return [busy = std::move(busy), remove = std::move(remove)](QTreeWidgetItem* it) -> std::optional<QString> {
        auto* object = static_cast<Item*>(ObjItem(it)->Object);
        // The busy check comes first: a non-empty reason stops the walk before remove runs, so
        // nothing of that object is touched.
        if (const QString why = busy(object); !why.isEmpty()) return why;
        return remove(object);
    };
}


// An import or export profile shown by a wizard, itself or an item of the same name.
template <class Profile, class List>
bool ProfileOpenInWindow(const Profile* p, List& all) {
    // A profile open in a wizard counts as open itself. An unnamed one can only match itself.
    if (p->OpenInWindows > 0) return true;
    if (p->Name.isEmpty()) return false;
    // Other entries are matched without regard to case, so while "Daily" is open in a wizard, a
    // separate entry named "daily" cannot be deleted either.
    for (const Profile* other : all)
        if (other->OpenInWindows > 0 && other->Name.compare(p->Name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The confirmation of deleting the selected profiles of one kind ("import", "export").
bool ConfirmProfilesDrop(QTreeWidget* list, TObjKind kind, const QString& word, const QString& focusName) {
    // Example: two selected import profiles give "2 import profiles"; one gives "import profile "
    // followed by the focused profile's name.
    return ConfirmDrop(DropWhat(CountSelected(list, kind), word + QStringLiteral(" profile "), focusName,
                                QStringLiteral("%1 ") + word + QStringLiteral(" profiles")));
}

// The delete step of import or export profiles. A profile shown by a wizard stops the
// walk: its wizard still writes to it. So does a profile whose key cannot be deleted; it
// keeps its item.
template <class Profile, class List>
std::function<std::optional<QString>(QTreeWidgetItem*)> ProfileDeleteStep(const QString& word, List& all,
                                                                         std::function<void(const QString&)> drop) {
    // word is captured by copy and all by reference, so the profile list passed in must outlive
    // the walk. Callers pass the current database's own list.
    return DeleteStep<Profile>(
        [&all, word](Profile* p) {
            return ProfileOpenInWindow(p, all)
                       ? QStringLiteral("You cannot delete the %1 profile %2 while it is open").arg(word, p->Name)
                       : QString();
        },
        [&all, word, drop = std::move(drop)](Profile* p) -> std::optional<QString> {
            // The store is written first through Removed, which runs drop and returns a reason on
            // failure. The in-memory profile leaves the list only after that succeeded, so a
            // failed write keeps both the profile and its row.
            if (auto failed = Removed(word + QStringLiteral(" profile ") + p->Name, [&] { drop(p->Name); }))
                return failed;
            all.Remove(p);
            return std::nullopt;
        });
}

// Runs one statement of a walk over tables (verb: what it does, "dropped") behind the box
// on the window; nothing when done, else why it failed, naming the table. A statement cut
// while it waited is looked up before the next command (TfrmInterface::Settled).
std::optional<QString> TableStatement(TAdmDatabase* db, TAdmTable* table, QWidget* window, const std::string& sql,
                                      const QString& verb) {
    TMySQLServer* server = db->Server();
    // The box covers the login and the statement. Its lifetime is the whole try block, so it
    // closes before the caller shows any message.
    TWaitInBox box(server, window);
    try {
        // Connecting first lets a closed database log in behind the same box before the statement.
        db->SetConnected(true);
        // A false ExecSQL without a throw is reported as a lost connection to the server.
        if (server->ExecSQL(sql)) return std::nullopt;
        return QStringLiteral("The table %1 could not be %2: there is no connection to the server.")
            .arg(table->GetDisplayName(), verb);
    } catch (const EOutcomeUnknown& e) {
        return QStringLiteral("Whether the table %1 was %2 is not known.\n").arg(table->GetDisplayName(), verb) +
               DecodeServerText(e.what(), server->Codepage());
    } catch (const std::exception& e) {
        // The server's text is decoded with the connection's code page before it is appended to
        // the message.
        return QStringLiteral("The table %1 could not be %2.\n").arg(table->GetDisplayName(), verb) +
               DecodeServerText(e.what(), server->Codepage());
    }
}

}  // namespace

bool TfrmInterface::Settled() {
    TAdmServer* s = CurrentServer;
    TAdmDatabase* db = CurrentDatabase;
    // The current server and the current database each have their own server object and are
    // checked apart, so both look-ups can run in one call.
    const bool onServer = s && s->Server()->Unsettled();
    const bool onDatabase = db && db->Server()->Unsettled();
    if (!onServer && !onDatabase) return true;
    // The session that carried the change could still carry it out: it is ended first,
    // then the lists are read again, so that they show what the server has. The command
    // that asked is not run: it was given against what the lists showed before.
    try {
        // Each side ends its unsettled session behind its own box, then re-reads: the database
        // list for the server, the table list for the database.
        if (onServer) {
            TWaitInBox box(s->Server(), this);
            s->Server()->EndUnsettledSession();
            s->RefreshDatabases();
        }
        if (onDatabase) {
            TWaitInBox box(db->Server(), this);
            db->Server()->EndUnsettledSession();
            db->RefreshTables();
        }
    } catch (const std::exception& e) {
        // Said why; the look-up is tried again by the next command.
        ShowServerMessage(e.what(), -1);
        return false;
    }
    // The tree is rebuilt only after both look-ups succeeded, from the freshly read database list.
    if (onServer) {
        RefreshDatabaseNodes(s);
        RepaintTree();
    }
    // The table list is refilled only if db is still the current database after the tree was
    // rebuilt.
    if (onDatabase && CurrentDatabase == db) FillTableList();
    ShowMessageBox(QStringLiteral(
        "Whether the last change reached the server was not known, so the lists were read again: they show what "
        "the server has. Nothing else was sent; give the command again if it is still wanted."));
    // The result is false even when the look-up succeeded: the asking command was based on the old
    // lists and must be given again.
    return false;
}

namespace {

// A look-up of the tables' names as the server holds them, behind the box on the window;
// false with the refusal or the server's message shown.
bool CheckPageNames(QWidget* owner, TAdmDatabase* db, const std::vector<TAdmTable*>& tables,
                    const std::function<bool(const std::vector<std::string>&, QString*)>& check) {
    // No database means no check and no message.
    if (!db) return false;
    std::vector<std::string> names;
    // The names are passed as the main window holds them, in the connection's code page.
    for (const TAdmTable* t : tables) names.push_back(t->Name);
    QString refusal;
    try {
        // The box covers only the check. A thrown error shows the server's message; a plain
        // refusal is shown after the box has closed.
        TWaitInBox box(db->Server(), owner);
        if (check(names, &refusal)) return true;
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), -1);
        return false;
    }
    ShowMessageBox(refusal);
    return false;
}

}  // namespace

bool TfrmInterface::NamedInPage(TAdmDatabase* db, const std::vector<TAdmTable*>& tables) {
    return CheckPageNames(this, db, tables, [&](const std::vector<std::string>& names, QString* refusal) {
        // Every name must name exactly one table when sent as it stands.
        return TPageTableNames::AllExact(*db, names, refusal);
    });
}

bool TfrmInterface::OwnNames(TAdmDatabase* db, const std::vector<TAdmTable*>& tables, std::vector<std::string>& own) {
    // The output is cleared first so that names from an earlier call never mix into this one.
    own.clear();
    return CheckPageNames(this, db, tables, [&](const std::vector<std::string>& names, QString* refusal) {
        return TPageTableNames(*db).ResolveAll(names, own, refusal);
    });
}

void TfrmInterface::OnDeleteTable() {
    // Settled runs before anything else, so a pending unknown outcome turns this command into a
    // re-read instead of a drop.
    if (!CheckDatabaseOpen(true) || !Settled()) return;
    TObjectItem* focus = ObjItem(FocusItem(lvTables));
    // The focus must be a table row. The selection may still mix in profiles, which the walk only
    // unlists.
    if (!focus || focus->Kind != TObjKind::Table) return;
    // A name the page shows for another table is never sent: "tbl_?" may be a real table.
    if (!NamedInPage(CurrentDatabase, SelectedTables(lvTables))) return;
    // The count covers only selected tables. Example: one table gives "table t1" from the focus
    // caption; three give "3 tables".
    if (!ConfirmDrop(DropWhat(CountSelected(lvTables, TObjKind::Table), QStringLiteral("table "), focus->text(0),
                              QStringLiteral("%1 tables"))))
        return;
    // db is captured now because the step lambdas run during the walk.
    TAdmDatabase* db = CurrentDatabase;
    TWaitCursor wait;
    const bool done = DeleteWalk(
        lvTables, TObjKind::Table,
        DeleteStep<TAdmTable>(
                      [this](TAdmTable* t) {
                          // An open table window stops the walk at that table with this reason.
                          return IsTableWindowOpen(t) ? QStringLiteral("You cannot delete the table %1 while it is open")
                                                            .arg(t->GetDisplayName())
                                                      : QString();
                      },
                      [db, this](TAdmTable* t) -> std::optional<QString> {
                          TMySQLServer* server = db->Server();
                          // The table is removed from the collection only after the server dropped
                          // it. A failure or unknown outcome stops the walk and keeps its row.
                          if (auto failed = TableStatement(db, t, this, "drop table " + ServerQuoteName(server, t->Name),
                                                           QStringLiteral("dropped")))
                              return failed;
                          db->Tables().Remove(t);
                          return std::nullopt;
                      }));
    // Only a walk that reached its end re-reads the list. A stopped walk leaves the remaining rows
    // as they are.
    if (done) OnRefreshTable();
}

void TfrmInterface::OnDeleteQuery() {
    if (!CheckDatabaseOpen(true)) return;
    TObjectItem* focus = ObjItem(FocusItem(lvQueries));
    if (!focus || focus->Kind != TObjKind::Query) return;
    // Unlike the table command, the count takes every selected row, and the name comes from the
    // query object rather than the row caption.
    if (!ConfirmDrop(DropWhat(CountSelected(lvQueries), QStringLiteral("query "),
                              static_cast<TAdmQuery*>(focus->Object)->Name, QStringLiteral("%1 queries"))))
        return;
    TAdmDatabase* db = CurrentDatabase;
    DeleteWalk(lvQueries, TObjKind::Query, DeleteStep<TAdmQuery>(
                              [this](TAdmQuery* q) {
                                  return IsQueryWindowOpen(q)
                                             ? QStringLiteral("You cannot delete the query %1 while it is open").arg(q->Name)
                                             : QString();
                              },
                              [db](TAdmQuery* q) -> std::optional<QString> {
                                  // The stored query is removed by name with the connection's code
                                  // page. The in-memory entry goes only when that succeeded.
                                  if (auto failed = Removed(QStringLiteral("query ") + q->Name,
                                                            [&] { db->RemoveQuery(q->Name); }, db->Server()->Codepage()))
                                      return failed;
                                  db->Queries().Remove(q);
                                  return std::nullopt;
                              }));
}

void TfrmInterface::OnDeleteReport() {
    if (!CheckDatabaseOpen(true)) return;
    TObjectItem* focus = ObjItem(FocusItem(lvReports));
    if (!focus || focus->Kind != TObjKind::Report) return;
    if (!ConfirmDrop(DropWhat(CountSelected(lvReports), QStringLiteral("report "),
                              static_cast<TAdmReport*>(focus->Object)->Name, QStringLiteral("%1 reports"))))
        return;
    TAdmDatabase* db = CurrentDatabase;
    DeleteWalk(lvReports, TObjKind::Report, DeleteStep<TAdmReport>(
                              [this](TAdmReport* r) {
                                  return IsReportWindowOpen(r)
                                             ? QStringLiteral("You cannot delete the report %1 while it is open").arg(r->Name)
                                             : QString();
                              },
                              [db](TAdmReport* r) -> std::optional<QString> {
                                  // As with queries: the stored report goes first, then its entry
                                  // in the collection.
                                  if (auto failed = Removed(QStringLiteral("report ") + r->Name,
                                                            [&] { db->RemoveReport(r->Name); }, db->Server()->Codepage()))
                                      return failed;
                                  db->Reports().Remove(r);
                                  return std::nullopt;
                              }));
}

void TfrmInterface::OnDeleteImportProfile() {
    if (!CheckDatabaseOpen(true)) return;
    TObjectItem* focus = ObjItem(FocusItem(lvTables));
    // The confirmation appears only when the focused row is an import profile; the walk then only
    // deletes import profiles.
    if (!focus || focus->Kind != TObjKind::ImportProfile) return;
    TAdmDatabase* db = CurrentDatabase;
    if (!ConfirmProfilesDrop(lvTables, TObjKind::ImportProfile, QStringLiteral("import"),
                             static_cast<TAdmImportProfile*>(focus->Object)->Name))
        return;
    TWaitCursor wait;
    // The table list is re-read only after a complete walk, since the walk also unlisted tables
    // and export profiles of the selection.
    if (DeleteWalk(lvTables, TObjKind::ImportProfile, ProfileDeleteStep<TAdmImportProfile>(
                                 QStringLiteral("import"), db->ImportProfiles(),
                                 [db](const QString& name) { db->RemoveImportProfile(name); })))
        OnRefreshTable();
}

void TfrmInterface::OnDeleteExportProfile() {
    if (!CheckDatabaseOpen(true)) return;
    TObjectItem* focus = ObjItem(FocusItem(lvTables));
    if (!focus || focus->Kind != TObjKind::ExportProfile) return;
    TAdmDatabase* db = CurrentDatabase;
    if (!ConfirmProfilesDrop(lvTables, TObjKind::ExportProfile, QStringLiteral("export"),
                             static_cast<TAdmExportProfile*>(focus->Object)->Name))
        return;
    TWaitCursor wait;
    if (DeleteWalk(lvTables, TObjKind::ExportProfile, ProfileDeleteStep<TAdmExportProfile>(
                                 QStringLiteral("export"), db->ExportProfiles(),
                                 [db](const QString& name) { db->RemoveExportProfile(name); })))
        OnRefreshTable();
}

void TfrmInterface::OnDeleteImportExportProfile() {
    TObjectItem* focus = ObjItem(FocusItem(lvTables));
    if (!focus) return;
    // The command is dispatched on the focused row's kind; each command repeats its own checks.
    // Tables and other kinds do nothing.
    if (focus->Kind == TObjKind::ImportProfile) OnDeleteImportProfile();
    else if (focus->Kind == TObjKind::ExportProfile) OnDeleteExportProfile();
}

void TfrmInterface::OnEmptyTable() {
    // Emptying sends statements, so it is gated by Settled and by the name check like dropping.
    if (!CheckDatabaseOpen(true) || !Settled()) return;
    TObjectItem* focus = ObjItem(FocusItem(lvTables));
    if (!focus || focus->Kind != TObjKind::Table) return;
    if (!NamedInPage(CurrentDatabase, SelectedTables(lvTables))) return;
    const int n = CountSelected(lvTables, TObjKind::Table);
    // Built like DropWhat: "table t1" for one selected table, "3 tables" for three.
    const QString what = n == 1 ? QStringLiteral("table ") + focus->text(0) : QStringLiteral("%1 tables").arg(n);
    if (!ConfirmBox(QStringLiteral("Are you sure? This will empty %1").arg(what), true)) return;
    TAdmDatabase* db = CurrentDatabase;
    // The tables are read after the confirmation. Rows are never removed here, since emptied
    // tables stay.
    const std::vector<TAdmTable*> tables = SelectedTables(lvTables);
    TWaitCursor wait;
    // One table after another, each only once the one before is done: a failure or a
    // Cancel ends the command, and nothing is sent for the tables after it.
    WalkObjects(
        static_cast<int>(tables.size()), [&](int i) { return tables[i]->GetDisplayName(); },
        [&](int i) {
            // "delete from" removes every row and keeps the table. Each statement waits behind its
            // own box in TableStatement.
            TMySQLServer* server = db->Server();
            return TableStatement(db, tables[i], this, "delete from " + ServerQuoteName(server, tables[i]->Name),
                                  QStringLiteral("emptied"));
        },
        QStringLiteral("Emptied"));
}

// ---------------------------------------------------------------------------------------
// Renaming in place

void TfrmInterface::StartRename(QTreeWidget* list) {
    QTreeWidgetItem* item = FocusItem(list);
    if (!item) return;
    list->setCurrentItem(item);
    // editing_ is cleared while the flags change, so the change report this raises reaches
    // ListItemEdited for an item it does not match and is ignored.
    editing_ = nullptr;
    // Changing the flags reports a change of the item too: the edit starts after it.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    editing_ = item;
    // The old caption is kept so ListItemEdited can put it back before the rename decides the
    // final caption.
    editingOld_ = item->text(0);
    list->editItem(item);
}

void TfrmInterface::OnRenameTable() { StartRename(lvTables); }
void TfrmInterface::OnRenameQuery() { StartRename(lvQueries); }
void TfrmInterface::OnRenameReport() { StartRename(lvReports); }

void TfrmInterface::ListItemEdited(QTreeWidget* list, QTreeWidgetItem* item, const QString& text) {
    // Only the item StartRename armed counts as an edit. Other item changes, such as flag changes
    // and captions set while signals are blocked, are ignored.
    if (!item || item != editing_) return;
    // editing_ is cleared before anything else, so item changes made below cannot be taken as a
    // second edit.
    editing_ = nullptr;
    // The item stops being editable until the next StartRename.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    {
        const QSignalBlocker block(list);
        // The old caption is put back with the list's signals blocked. The shown caption then
        // comes only from the rename's result, and a refused rename leaves the old name.
        item->setText(0, editingOld_);
    }
    if (list == lvTables) lvTablesEdited(item, text);
    else if (list == lvQueries) lvQueriesEdited(item, text);
    else if (list == lvReports) lvReportsEdited(item, text);
    else if (list == lvBackups) lvBackupsEdited(item, text);
}

void TfrmInterface::lvTablesEdited(QTreeWidgetItem* it, const QString& text) {
    TObjectItem* item = ObjItem(it);
    if (!item) return;
    // caption starts as the restored old caption, so any refused step below leaves the row showing
    // the old name.
    QString caption = item->text(0);
    switch (item->Kind) {
    case TObjKind::Table: {
        auto* table = static_cast<TAdmTable*>(item->Object);
        std::string encoded;
        // The steps run in order, and each can stop the rename: the text changed, Settled, the
        // held name is exact, and the typed name fits the code page. The encoding serves only as
        // that check; Rename gets the typed text.
        if (text != caption && Settled() && NamedInPage(table->Database, {table}) &&
            EncodeTypedName(text, CodePageOf(table->Database), encoded)) {
            // The box covers the server round trip. With no database there is no server object to
            // wait on.
            TWaitInBox box(table->Database ? table->Database->Server() : nullptr, this);
            caption = table->Rename(text);
        }
        break;
    }
    // Profiles rename without any server check, and their Rename returns the caption to show.
    case TObjKind::ImportProfile: caption = static_cast<TAdmImportProfile*>(item->Object)->Rename(text); break;
    case TObjKind::ExportProfile: caption = static_cast<TAdmExportProfile*>(item->Object)->Rename(text); break;
    // Other kinds keep the restored old caption and the list is not re-sorted.
    default: return;
    }
    // Signals are blocked so that SetCaption does not reach ListItemEdited. Re-sorting lets the
    // new name move to its place.
    const QSignalBlocker block(lvTables);
    item->SetCaption(caption);
    lvTables->sortItems(0, Qt::AscendingOrder);
}

void TfrmInterface::lvQueriesEdited(QTreeWidgetItem* it, const QString& text) {
    TObjectItem* item = ObjItem(it);
    if (!item || item->Kind != TObjKind::Query) return;
    // Rename returns the caption to show, new or old.
    const QString caption = static_cast<TAdmQuery*>(item->Object)->Rename(text);
    const QSignalBlocker block(lvQueries);
    item->SetCaption(caption);
    lvQueries->sortItems(0, Qt::AscendingOrder);
}

void TfrmInterface::lvReportsEdited(QTreeWidgetItem* it, const QString& text) {
    TObjectItem* item = ObjItem(it);
    if (!item || item->Kind != TObjKind::Report) return;
    const QString caption = static_cast<TAdmReport*>(item->Object)->Rename(text);
    const QSignalBlocker block(lvReports);
    item->SetCaption(caption);
    lvReports->sortItems(0, Qt::AscendingOrder);
}

// ---------------------------------------------------------------------------------------
// Table maintenance and information

std::string TfrmInterface::GetSelectedTableNames() const {
    // Example: tables a and b selected, with a profile between them, give the quoted a, ", " and
    // the quoted b. No selected table gives "", which OnMaintainTable treats as nothing to do.
    std::string names;
    TAdmDatabase* db = CurrentDatabase;
    for (int i = 0; i < lvTables->topLevelItemCount(); ++i) {
        TObjectItem* item = ObjItem(lvTables->topLevelItem(i));
        if (!item || !item->isSelected() || item->Kind != TObjKind::Table) continue;
        if (!names.empty()) names += ", ";
        // With no current database the server object passed for quoting is null.
        names += ServerQuoteName(db ? db->Server() : nullptr, static_cast<TAdmTable*>(item->Object)->Name);
    }
    return names;
}

std::string TfrmInterface::MaintenanceStatement(int tag, const std::string& names, QString* title) {
    struct Row {
        const char* word;
        const char* option;
        const char* title;
    };
    // The rows are indexed by tag - 1 and keep the order the header's tag list gives.
    static const Row rows[] = {
        {"analyze", nullptr, "[Analyze table results]"},   {"check", nullptr, "[Check table results]"},
        {"check", "quick", "[Check table results]"},       {"check", "fast", "[Check table results]"},
        {"check", "changed", "[Check table results]"},     {"check", "extended", "[Check table results]"},
        {"optimize", nullptr, "[Optimize table results]"}, {"repair", "quick", "[Repair table results]"},
        {"repair", "extended", "[Repair table results]"},
    };
    // A tag outside 1..9 gives "" and leaves *title untouched.
    if (tag < 1 || tag > 9) return {};
    const Row& r = rows[tag - 1];
    if (title) *title = QString::fromLatin1(r.title);
    // Example: tag 3 with names "x, y" gives "check table x, y quick" and the title "[Check table
    // results]". Tag 7 has no option: "optimize table x, y".
    std::string sql = std::string(r.word) + " table " + names;
    if (r.option) sql += std::string(" ") + r.option;
    return sql;
}

void TfrmInterface::OnMaintainTable(int tag) {
    TAdmDatabase* db = CurrentDatabase;
    if (!db) return;
    const std::string names = GetSelectedTableNames();
    TMySQLServer* server = db->Server();
    // The order matters: an empty selection or a server with IntVer below 32314 returns silently,
    // before Settled or the name check can show anything.
    if (names.empty() || server->IntVer() < 32314 || !Settled() || !NamedInPage(db, SelectedTables(lvTables)))
        return;
    QString title;
    const std::string sql = MaintenanceStatement(tag, names, &title);
    if (sql.empty()) return;
    TMySQLDataset ds;
    ds.SetServer(server);
    ds.SetDatabaseName(db->Name);
    // A connection with a code page decodes the result's strings with that fixed code page; code
    // page 0 keeps the dataset's own mode.
    if (server->Codepage() != 0) {
        ds.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
        ds.SetFixedCodePage(server->Codepage());
    }
    ds.SetReadOnly(true);
    ds.SetSQL(sql);
    TfrmTableMaintenance* w = nullptr;
    try {
        {
            TWaitCursor wait;
            // Its login and statement wait behind the box, whose Cancel cuts them.
            TWaitInBox box(server, this);
            ds.Open();
        }
        // The window is created only after Open succeeded. On an earlier throw w is still null,
        // and the delete below does nothing.
        w = new TfrmTableMaintenance(this);
        w->setWindowTitle(title);
        w->LabelTitle->setText(title);
        w->SetResultDataSet(&ds);
        ShowBox(w);
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), -1);
    }
    // Deleted after ShowBox has returned, and before ds, which it reads, goes out of scope.
    delete w;
}

void TfrmInterface::OnTableInformation() {
    TObjectItem* item = ObjItem(FocusItem(lvTables));
    if (!item || item->Kind != TObjKind::Table) return;
    auto* t = static_cast<TAdmTable*>(item->Object);
    // There is no open-database check here: the table comes from the focused row, and only its
    // held name is checked.
    if (!NamedInPage(t->Database, {t})) return;
    const QString name = t->GetDisplayName();
    // The labels (15, the table name and 14 fields) and the values are kept in the same order, so
    // line n of each column pairs up.
    const QStringList labels = {
        "Table :",          "Type :",        "Row Format :",  "Rows :",        "Avg. Row Length :",
        "Data Length :",    "Max Data Length :", "Index Length :", "Data Free :", "Auto Increment :",
        "Create Time :",    "Update Time :", "Check Time :",  "Create Options :", "Comment :"};
    const int cp = CodePageOf(t->Database);
    QStringList values = {name};
    for (const std::string* v : {&t->Type, &t->Row_format, &t->Rows, &t->Avg_row_length, &t->Data_length,
                                 &t->Max_data_length, &t->Index_length, &t->Data_free, &t->Auto_increment,
                                 &t->Create_time, &t->Update_time, &t->Check_time, &t->Create_options,
                                 &t->Comment})
        values << DecodeServerText(*v, cp);
    auto* box = new TFormProperties(nullptr);
    try {
        // The two labels are joined with CRLF as two side-by-side columns, one line per field.
        box->StrLabel->setText(labels.join(QStringLiteral("\r\n")));
        box->StrLabel2->setText(values.join(QStringLiteral("\r\n")));
        box->LabelTitle->setText(QStringLiteral("[Table Information] ") + name);
        TMySQLServer* server = t->Database ? t->Database->Server() : nullptr;
        // The DDL pane is hidden when there is no server object or IntVer is below 32320.
        if (!server || server->IntVer() < 32320) {
            box->SetDDLVisible(false);
        } else {
            TWaitInBox wait(server, this);
            // GetCreateTable waits behind the box. A throw frees the box and shows the message
            // instead.
            const std::string ddl = server->GetCreateTable(t->Name);
            // The DDL is preceded by a blank line, a heading naming the table and another blank
            // line.
            QStringList lines = {QString(), QStringLiteral("# Table \"%1\" DDL").arg(name), QString()};
            lines << DecodeServerText(ddl, cp).split(QLatin1Char('\n'));
            box->Memo1->setPlainText(lines.join(QLatin1Char('\n')));
        }
    } catch (const std::exception& e) {
        delete box;
        ShowServerMessage(e.what(), -1);
        return;
    }
    // Size and position are set only after the text is in, so the box fits its contents.
    box->adjustSize();
    CentreOnScreen(box);
    ShowBox(box);
}

void TfrmInterface::OnConnectionInformation() {
    TAdmServer* s = CurrentServer;
    if (!s) return;
    TMySQLServer* server = s->Server();
    const bool connected = s->GetConnected();
    // There are five lines when not connected. A connected server adds four version lines, and the
    // save path always ends the list.
    QStringList labels = {"Connection Name : ", "Status : ", "Server Host/IP : ", "Server Port : ", "User : "};
    QStringList values = {s->Name, connected ? QStringLiteral("Connected") : QStringLiteral("Not Connected"),
                          QString::fromStdString(server->Host()), QString::number(server->Port()),
                          QString::fromStdString(server->UserName())};
    if (connected) {
        labels << "Server Version : " << "Client Version : " << "Protocol : " << "Info : ";
        values << QString::fromStdString(server->ServerVersion()) << QString::fromStdString(server->ClientVersion())
               << QString::fromStdString(server->Protocol()) << DecodeServerText(server->Info(), server->Codepage());
    }
    labels << "Setting Save Path : ";
    values << s->QuerySavePath;
    auto* box = new TFormProperties(nullptr);
    box->StrLabel->setText(labels.join(QStringLiteral("\r\n")));
    box->StrLabel2->setText(values.join(QStringLiteral("\r\n")));
    box->LabelTitle->setText(QStringLiteral("[Connection Information] ") + s->Name);
    box->SetDDLVisible(false);
    box->adjustSize();
    CentreOnScreen(box);
    ShowBox(box);
}

// ---------------------------------------------------------------------------------------
// Server and databases

void TfrmInterface::OnFlush(int tag) {
    TAdmServer* s = CurrentServer;
    if (!s || tag < 1 || tag > 5) return;
    // words is indexed by tag - 1: tag 3 flushes "logs".
    static const char* const words[] = {"privileges", "hosts", "logs", "status", "tables"};
    // Settled runs only after the range check, so a bad tag never triggers a look-up.
    if (!Settled()) return;
    TWaitCursor wait;
    // The connection state before the flush is kept, because the flush logs in a closed
    // connection.
    const bool wasConnected = s->GetConnected();
    {
        // A closed connection logs in first: it and the flush wait behind the box.
        TWaitInBox box(s->Server(), this);
        // The box closes at the end of this block, before the tree is touched.
        s->Flush(words[tag - 1]);
    }
    if (!wasConnected) {
        // Flush closed it again; nothing of it may stay listed.
        RemoveDatabaseNodes(s);
        s->Databases().Clear();
        if (s->Server()->Connected()) s->Server()->Close();
    }
    RepaintTree();
}

void TfrmInterface::OnNewDatabase() {
    TAdmServer* s = CurrentServer;
    if (!s || !Settled()) return;
    QString name;
    // Cancel or an empty name ends the command with nothing sent.
    if (InputTextBox(QStringLiteral("Create New Database"), QStringLiteral("Enter Database Name"), name) !=
            TsDialogs::mrOK ||
        name.isEmpty())
        return;
    std::string name8;
    // The code-page bytes, not the typed text, reach CreateDatabase. A name the code page cannot
    // hold is refused here.
    if (!EncodeTypedName(name, s->Server()->Codepage(), name8)) return;
    {
        // A closed connection logs in first: the login and the statements wait behind the box.
        TWaitInBox box(s->Server(), this);
        // A failed create returns with the tree as it was.
        if (!s->CreateDatabase(name8)) return;
        try {
            // A failed re-read is shown, but the tree is still rebuilt below from the current
            // list.
            s->RefreshDatabases();
        } catch (const std::exception& e) {
            ShowServerMessage(e.what(), -1);
        }
    }
    // Tree work happens after the box has closed.
    RefreshDatabaseNodes(s);
    RepaintTree();
}

void TfrmInterface::OnDropDatabase() {
    TAdmDatabase* db = CurrentDatabase;
    if (!db || !Settled()) return;
    TAdmServer* s = db->Owner;
    // The display name is taken before the drop; the database's entry in the settings is found by
    // it afterwards.
    const QString display = db->GetDisplayName();
    if (!ConfirmBox(QStringLiteral("Are you sure? This will drop the %1 database and all its tables, queries and reports.")
                        .arg(display),
                    true))
        return;
    // Open windows of the database must close first. Any that refuse stop the command before
    // anything is sent.
    if (!CloseDatabaseWindows(db)) return;
    // The name is copied because db may be freed once the server list changes.
    const std::string name = db->Name;
    // The database's files go only once the server has dropped it: a refused drop keeps
    // the saved queries, reports and schedules.
    bool dropped = false;
    {
        TWaitInBox box(s->Server(), this);
        dropped = s->DropDatabase(name);
    }
    if (!dropped) {
        // A drop cut while it waited is looked up by the next command; the lists stay.
        if (!s->Server()->Unsettled()) OnOpenDatabase(db);
        return;
    }
    {
        // A temporary database object gets the server's connection settings and the dropped name,
        // only to delete the stored files. It is destroyed at the end of this block.
        TAdmDatabase gone(s);
        AssignConnection(*s->Server(), *gone.Server());
        gone.Name = name;
        gone.DeleteQueryFiles();
        gone.DeleteReportFiles();
        gone.DeleteBackupTasks();
    }
    ClearObjectLists();
    // The item is freed: its node goes before anything reads it.
    for (int i = 0; i < tvConns->topLevelItemCount(); ++i) {
        QTreeWidgetItem* conn = tvConns->topLevelItem(i);
        if (Node(conn)->Server != s) continue;
        for (int j = conn->childCount() - 1; j >= 0; --j) {
            TAdmDatabase* d = Node(conn->child(j))->Database;
            bool alive = false;
            // Liveness is judged by pointer identity against the server's current database list.
            for (TAdmDatabase* x : s->Databases()) alive = alive || x == d;
            if (!alive) delete conn->takeChild(j);
        }
    }
    // The dropped database's saved settings entry goes too; an entry not found is skipped.
    const int at = s->DatabaseSettings().IndexOf(display);
    if (at >= 0) s->DatabaseSettings().Delete(at);
    // The current selection is recomputed from the tree; a connected current database then gets
    // its lists refilled.
    SelectionChanged();
    if (CurrentDatabase && CurrentDatabase->GetConnected()) OnOpenDatabase(CurrentDatabase);
    RepaintTree();
}

// ---------------------------------------------------------------------------------------
// Help, about, options

void TfrmInterface::OnHelp() {
    // An HTML guide of our own, built beside the program, opened in the desktop's browser.
    const QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/kelvane.html");
    // Existence is checked first so the two failures give different messages.
    if (!QFileInfo::exists(file)) {
        ShowMessageBox(QStringLiteral("The help file %1 was not found.").arg(file));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        ShowMessageBox(QStringLiteral("The help file %1 could not be opened.").arg(file));
}

void TfrmInterface::OnAbout() {
    TFormAbout* box = nullptr;
    try {
        // The box is parented to the main window. A throw while building or showing it frees it
        // and shows the message.
        box = new TFormAbout(this);
        ShowBox(box);
    } catch (const std::exception& e) {
        delete box;
        ShowServerMessage(e.what(), -1);
    }
}

void TfrmInterface::OnSetting() {
    auto* dialog = new TfrmOptions(this);
    // Deleted on close: exec() frees it on return, and so does ShowBox when the test hook leaves
    // it alive.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    ShowBox(dialog);
}
