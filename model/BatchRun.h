#pragma once
// TBatchRun: the run of an SQL file's statements on a connection, the batch window's and
// "/query"'s alike. The file is read a block ahead of the statement running, but never
// past a statement after which the session's reading must be asked of the server (that
// one runs first); runs of INSERTs go as one text a group; the statements known run and
// the share of the file done follow each reply. A failure names its statement, and when
// the link was lost, leaves open whether the server ran it: such a statement is never
// counted as run.
#include <functional>
#include <memory>
#include <string>

#include <QString>

#include "platform/Exception.h"

class TMySQLServer;
class TSQLScriptReader;

// A statement of the file failed, or its reply was lost. what(): the server's message,
// then where the statement stands and what ran of its group, one line each.
class EBatchFailed : public EDatabaseError {
public:
    EBatchFailed(const std::string& message, std::string serverMessage, int number, bool outcomeUnknown,
                 std::string group)
        : EDatabaseError(message), serverMessage_(std::move(serverMessage)), number_(number),
          unknown_(outcomeUnknown), group_(std::move(group)) {}
    const std::string& ServerMessage() const { return serverMessage_; }
    // The failing statement's number in the file, or (outcome unknown) the first not known
    // to have run.
    int Number() const { return number_; }
    // The link was lost before the reply: whether the server ran the statement is unknown.
    bool OutcomeUnknown() const { return unknown_; }
    // What the replies show of the statement's group, when it went in one ("Statements 7
    // to 9 went to the server as one group: ..."); empty for a statement sent alone.
    const std::string& Group() const { return group_; }

private:
    std::string serverMessage_;
    int number_;
    bool unknown_;
    std::string group_;
};

class TBatchRun {
public:
    // The bar's measure: thousandths of the file.
    static constexpr int kBarMaximum = 1000;

    // server: the connection the statements run on (connected by Run when it is not).
    // codePage: the file's page (below 1: the program's UTF-8; a byte-order mark wins).
    // Opens the file; raises when it cannot be read.
    TBatchRun(TMySQLServer& server, const QString& fileName, int codePage);
    ~TBatchRun();
    TBatchRun(const TBatchRun&) = delete;
    TBatchRun& operator=(const TBatchRun&) = delete;

    // Called on the run's thread as the statements known run and the share of the file
    // done (thousandths) move, each reply of a group included; two plain stores is what a
    // caller should do there.
    void SetProgress(std::function<void(int executed, int progress)> progress) { progress_ = std::move(progress); }

    // Runs the statements in order; the first failure ends the run (EBatchFailed for a
    // statement, else what the file or the connection raised), the statements before it
    // staying applied. The session's settings are set back after a whole run.
    void Run();

    // The statements known run, and the bar's place.
    int Executed() const { return executed_; }
    int Progress() const { return progress_at_; }

private:
    void Step(int executed, int progress);

    TMySQLServer& server_;
    std::unique_ptr<TSQLScriptReader> reader_;
    std::function<void(int, int)> progress_;
    int executed_ = 0;
    int progress_at_ = 0;
};
