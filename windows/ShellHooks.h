#pragma once
// What windows use of the main window, without including it: the saved connections,
// the tree selection, the list refreshers they call after creating objects, and the
// shared image list. The main window fills these when it is created and empties them
// when it goes; until then (command-line mode) the readers give none and the
// refreshers do nothing.
//
// Main thread only.
#include <functional>

#include <QIcon>
#include <QString>

class QWidget;
class TAdmServers;
class TAdmServer;
class TAdmDatabase;
class TAdmQuery;

// A document window bound to one database (table data, table design, query). Before
// the main window disconnects that database or its connection it asks the window to
// close (QWidget::close) and then reads these.
class TShellDocument {
public:
    virtual ~TShellDocument() = default;
    virtual TAdmDatabase* DocumentDatabase() const = 0;
    // True once the window has agreed to close; it is freed later.
    virtual bool Destroying() const = 0;
    // Why it refuses ("You cannot close the table view t while it is loading.");
    // empty: it refused after asking the user, and nothing more is shown.
    virtual QString CloseRefusal() const = 0;
};

struct TShellHooks {
    std::function<TAdmServers*()> Servers;
    std::function<TAdmServer*()> CurrentServer;      // connection of the selected node
    std::function<TAdmDatabase*()> CurrentDatabase;  // database of the selected node
    // Refill the main window's table list (tables, import and export profiles) and
    // backup list (backups, schedules, data-transfer profiles) from CurrentDatabase.
    std::function<void()> FillTableList;
    std::function<void()> FillBackupList;
    // Appends one item for a new saved query to the query list.
    std::function<bool(TAdmQuery*)> AddQueryItem;
    // An icon of the main window's image list by its index.
    std::function<QIcon(int)> ImageListIcon;
    // The main window, owner of the windows it opens.
    std::function<QWidget*()> MainWindow;
    // Gives a top-level window to the main window: it lives at most as long as the main
    // window, is listed in its window list and, when it is a TShellDocument, is asked
    // to close before its database is disconnected.
    std::function<void(QWidget*)> AddChildWindow;
};
TShellHooks& ShellHooks();

// Readers that accept unset hooks.
TAdmServers* ShellServers();
TAdmServer* ShellCurrentServer();
TAdmDatabase* ShellCurrentDatabase();
void ShellFillTableList();
void ShellFillBackupList();
bool ShellAddQueryItem(TAdmQuery* query);
QIcon ShellImageListIcon(int index);
QWidget* ShellMainWindow();
// Without a main window the window stays the caller's.
void ShellAddChildWindow(QWidget* window);
