#pragma once
// The splash shown while the windowed program starts: borderless, 313 x 281, centred,
// our own picture. The main window closes it at the end of its construction, so it is
// gone before the main window shows.
class QSplashScreen;

void ShowSplash();
void CloseSplash();
QSplashScreen* Splash();  // nullptr when none is shown
