#pragma once
// A window's close handler may ask its questions (save, flush) in boxes, each a nested
// event loop. A close of that window asked again meanwhile (the window manager's title bar,
// Alt+F4) is the same close: the handler's answer decides it, Cancel keeps the window. The
// platform lets such a second close through to a window whose close runs, and Qt then
// destroys the window's native window under the question, so the window vanished while its
// question stayed and Cancel left nothing to keep. Once installed (at start-up, with the
// message box prompter), a close that reaches a window whose close handler runs is dropped,
// and CloseRunning tells the input guard of a box or a wait which windows those are.
class QWidget;

void InstallCloseTracking();

// True while window's close handler (its closeEvent) runs.
bool CloseRunning(const QWidget* window);
