// Test entry: a QApplication on the offscreen platform unless a display is asked for,
// so that widget tests and worker-thread tests have an event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "client/MySQLServer.h"
#include "widgets/MessageBoxPrompter.h"
#include "widgets/StatementWaitBox.h"

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Boxes show as the windowed program shows them (on a display, or when a test asks).
    InstallMessageBoxPrompter();
    // A statement that waits for the server shows the wait box, as in the program.
    MySQLServerUi().WaitForStatement = WaitForStatementWithBox;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
