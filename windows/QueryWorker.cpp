#include "windows/QueryWorker.h"

#include <exception>

#include "client/MySQLDataset.h"
#include "client/StallWatch.h"
#include "platform/UserPrompts.h"

TSQLDesignThread::TSQLDesignThread(TMySQLDatasetBase* dataset, TStringList statements, int mode, QObject* parent)
    : QThread(parent), Dataset(dataset), Statements(std::move(statements)), Mode(mode) {}

void TSQLDesignThread::run() {
    status_ = 0;
    try {
        switch (Mode) {
        case 0: Dataset->Open(); break;
        case 1: Dataset->FetchAll(); break;
        case 3: Dataset->ExecTypedScript(Statements.Text()); break;
        default: break;
        }
    } catch (const std::exception& e) {
        status_ = -1;
        // The box is shown on the main thread; this thread waits until it is closed.
        if (Watch && Watch->Expired())
            // A server that stopped answering: a read changed nothing, a script may have.
            ShowServerMessage(Mode == 3 ? TMySQLServer::StalledMessage() : TMySQLServer::ReadStoppedMessage(false), -1);
        else
            ShowServerMessage(e.what(), Dataset->FixedCodePage());
    } catch (...) {
        status_ = -1;
    }
}
