#pragma once
// TSQLDesignThread: the slow part of one step of a query window's run, off the main
// thread: opening the result (mode 0), fetching the rest of a dynamic result (mode 1) or
// running the editor's text as a list of statements (mode 3).
//
// The window connects its completion before starting it and reads Status only there,
// once the thread has ended. While it runs the window keeps away from the dataset: its
// controls and the frame's data source are off and every command that would touch it
// does nothing.
#include <QThread>

#include "platform/StringList.h"

class TMySQLDatasetBase;
class TStallWatch;

class TSQLDesignThread : public QThread {
    Q_OBJECT
public:
    TSQLDesignThread(TMySQLDatasetBase* dataset, TStringList statements, int mode, QObject* parent = nullptr);
    TMySQLDatasetBase* Dataset;  // not owned
    TStringList Statements;      // mode 3: the editor's text, UTF-8
    int Mode;                    // 0 open, 1 fetch the rest, 3 run the statements
    // The watch of the dataset's link (not owned; may be null): a run it cut says so plainly.
    const TStallWatch* Watch = nullptr;
    // 0 success, -1 failure (the error has been shown).
    int Status() const { return status_; }

protected:
    void run() override;

private:
    int status_ = 0;
};
