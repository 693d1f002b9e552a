#pragma once
// A window's close handler may ask its questions (save, flush) in boxes, each a nested
// event loop. A close of that window asked again meanwhile (the window manager's title bar,
// Alt+F4) is the same close: the handler's answer decides it, Cancel keeps the window. The
// platform lets such a second close through to a window whose close runs, and Qt then
// destroys the window's native window under the question, so the window vanished while its
// question stayed and Cancel left nothing to keep. Once installed (at start-up, with the
// message box prompter), a close that reaches a window whose close handler runs is dropped,
// and CloseRunning tells the input guard of a box or a wait which windows those are.
//
// A close of a window takes in the closes of the windows it owns (its dialogs), and a close
// of the program's window (SetProgramWindow) those of every window: such a close asked while
// one of those runs waits for its answer, and Cancel there ends it too (CloseWhenDecided).
#include <QList>
#include <QPointer>
#include <QtGlobal>

class QByteArray;
class QWidget;

void InstallCloseTracking();

// True while window's close handler (its closeEvent) runs.
bool CloseRunning(const QWidget* window);

// The window whose close ends the program. While a modal window blocks it, the platform
// drops the window manager's close of it unseen; the tracker takes that close and carries
// it out, and the window's own handler asks the modal windows first.
void SetProgramWindow(QWidget* window);

// The windows other than window whose close runs now and which a close of window takes in:
// its own dialogs, or every window for the program's window.
QList<QPointer<QWidget>> ClosesTakenIn(const QWidget* window);

// True while a modal window that has closed still has its run on the stack (the command
// that showed it has not returned): a close of its owner now would free what that command
// still uses.
bool ModalRunEnding();

// Carries out a close of window that was asked while the closes of decidedBy ran, or while
// a modal run was ending: once the event loop turns at level or an outer one, every close of
// decidedBy has ended and no modal run is ending. It is dropped where one of decidedBy stayed
// open (its question was answered Cancel, which ends the whole close), and, for any window
// but the program's, where a modal window of its own is open (the platform would not let
// it close). One such close is pending per window at most.
void CloseWhenDecided(QWidget* window, const QList<QPointer<QWidget>>& decidedBy, int level);

// The window the window manager asks to close with this native event (WM_DELETE_WINDOW on
// an X display), as its X window id; 0 for any other event.
quintptr WindowManagerCloseOf(const QByteArray& eventType, void* message);
