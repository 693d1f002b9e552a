#pragma once
// Kelvane's process entry: start-up order, the choice between command-line and
// windowed mode, and the shut-down that saves the settings on every exit path.
#include <functional>

#include <QStringList>

// Runs the program; returns its exit code.
int RunKelvane(int argc, char** argv);

// The command-line mode: given the arguments (argv without the program), returns the
// exit code (RunCommandLine unless replaced).
std::function<int(const QStringList& args)>& CommandLineMode();

// Points the client, model and scheduler layers' boxes at the dialogs layer.
void InstallDialogHooks();
