#pragma once
// The hidden application window: a window that is never shown, created once,
// under which the program's windows can be parked so that nothing appears in the
// task bar while the program sits in the tray.
class QWidget;

namespace brenwick {

// The hidden window, created on the first call (50 by 50 pixels at the centre of
// the screen, never shown); later calls return the same window.
QWidget* GetHiddenAppWindow();
bool IsHiddenAppWindowCreated();
// Destroys the hidden window (at shutdown); a later GetHiddenAppWindow makes a new one.
void DestroyHiddenAppWindow();

// Runs the application's event loop without showing any window; returns the
// loop's exit code when the application quits.
int RunHiddenApplication();

}  // namespace brenwick
