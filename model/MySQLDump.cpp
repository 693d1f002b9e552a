// The dump engine's run: its steps, log, progress and stop, and Execute.
#include "model/MySQLDump.h"

#include "platform/UserPrompts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include "client/MySQLServer.h"
#include "model/MySQLDumpInternals.h"

using namespace mysqldump;

namespace mysqldump {

std::string Cut(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    return text.substr(0, limit) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string InSessionDatabase(const std::string& column) {
    return "(" + column + " = database() and cast(" + column + " as binary) = cast(database() as binary))";
}

std::string SameName(const std::string& column, const std::string& quoted) {
    return "(" + column + " = " + quoted + " and cast(" + column + " as binary) = cast(" + quoted + " as binary))";
}

std::string Percentage(double position, double max) {
    double p = max > 0 ? position * 100.0 / max : 0.0;
    if (p >= 100.0)
        p = std::round(p * 10.0) / 10.0;
    else if (p >= 10.0)
        p = std::round(p * 100.0) / 100.0;
    else
        p = std::round(p * 1000.0) / 1000.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", p);
    return text;
}

}  // namespace mysqldump

namespace {

// Progress numbers are integers; a larger total is scaled down alike.
void ScaleToInt(std::int64_t& max, std::int64_t& position) {
    while (max > 0x7FFFFFFF) {
        max /= 1024;
        position /= 1024;
    }
}

}  // namespace

TMySQLDumpUi& MySQLDumpUi() {
    // The program's own boxes unless a caller (a test, a progress window) installs others.
    static TMySQLDumpUi ui{
        [](const std::string& text, int codePage) { ::ShowServerMessage(text, codePage); },
        [](const QString& text) { return ::ConfirmBox(text); }};
    return ui;
}

TMySQLDump::Run::~Run() {
    replay_.reset();
    RestoreSourceSession();
    buffer_.OnChange = nullptr;
    if (log_) log_->close();
}

void TMySQLDump::Run::LogLine(bool ok, const std::string& text) {
    if (!log_) return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    std::string line = ok ? "OK " : "ER ";
    line += stamp.toStdString();
    line += " -> ";
    line += Cut(text, 500);
    line += "\r\n";
    std::lock_guard<std::mutex> lock(logMutex_);
    log_->write(line.data(), qint64(line.size()));
}

void TMySQLDump::Run::KeepStranded(const std::string& table, const TLostLinkSettlement::TTriggers& triggers,
                                   const TLostLinkSettlement::TStranded& rows) {
    if (rows.Count() == 0) return;
    std::lock_guard<std::mutex> lock(strandedMutex_);
    const auto kept = std::find_if(stranded_.begin(), stranded_.end(),
                                   [&](const TStrandedRows& s) { return s.table == table; });
    if (kept != stranded_.end()) {
        kept->rows.Add(rows);
        return;
    }
    stranded_.push_back(TStrandedRows{table, triggers, rows});
}

std::string TMySQLDump::Run::StrandedText() {
    std::lock_guard<std::mutex> lock(strandedMutex_);
    std::string text;
    for (const TStrandedRows& s : stranded_)
        text += "\nTable " + s.table + ": " + TLostLinkSettlement::StrandedText(s.triggers, s.rows) + ".";
    return text;
}

void TMySQLDump::Run::Pump(bool always) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;
    // Window messages run about every 50 ms, not once a row.
    if (!always && pump_.elapsed() < 50) return;
    // Callers on the main thread hold a TRunInputGuard: only their progress window's
    // Cancel or Stop takes input meanwhile.
    QCoreApplication::processEvents();
    pump_.restart();
    // A stop asked for while events ran is asked about now: the step under way may
    // otherwise end at its next look at the flag without the question.
    if (d.Stopped()) d.AskStop();
}

void TMySQLDump::Run::Report(const std::string& text, std::int64_t max, std::int64_t position) {
    shownMax_ = max;
    shownPosition_ = position;
    if (d.OnProgress) {
        ScaleToInt(max, position);
        d.OnProgress(text, int(max), int(position));
    }
    Pump();
}

void TMySQLDump::Run::CheckStop() {
    if (d.AskStop()) throw StopSignal{};
}

void TMySQLDump::Run::Failed(const std::string& message) {
    // The bar stays where the run ended. Rows refused before, when errors were ignored, may
    // have left what their triggers wrote outside transactions (a refusal that ends the run
    // names its own in the message).
    Report("Finished-Unsuccessfully" + (Has(TO::toIgnoreErrors) ? StrandedText() : std::string()), shownMax_,
           std::min(shownPosition_, shownMax_));
    LogLine(false, "Dump failed. With message: " + message);
}

void TMySQLDump::Run::Setup() {
    if (Has(TO::toLogToFile)) {
        log_ = std::make_unique<QFile>(QString::fromStdString(d.logFileName_));
        if (!log_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            const std::string reason = log_->errorString().toStdString();
            log_.reset();
            throw EFCreateError("Cannot create file \"" + d.logFileName_ + "\". " + reason);
        }
    }
    // The script file is written directly and the target takes each chunk from memory
    // as it is made: no temporary file is needed.
    buffer_.OnChange = [this](TStringList&) { Flush(); };
}

TMySQLResult TMySQLDump::Run::Query(TMySQLServer& server, const std::string& sql) {
    server.CheckConnected();
    MYSQL* handle = server.Handle();
    if (!handle) throw EDatabaseError("The server is not connected.");
    server.SendQuery(handle, sql);
    TMySQLResult result = TMySQLResult::Use(handle, server.IntVer());
    if (!result) throw EDatabaseError("The statement gave no result: " + sql);
    return result;
}

void TMySQLDump::Run::Steps() {
    auto step = [this](auto fn) {
        (this->*fn)();
        if (d.Stopped()) {
            Report("Finished-Stopped before completion", 0, 0);
            LogLine(false, "Terminated by user");
            throw StopSignal{};
        }
    };
    step(&Run::Start);
    if (Has(SO::soFlushLogs)) step(&Run::FlushLogs);
    if (Has(SO::soLockTables)) step(&Run::LockTables);
    step(&Run::DumpTables);
    if (WritesRoutines()) step(&Run::Triggers);
    if (Has(SO::soLockTables)) step(&Run::UnlockTables);
    Trailer();
    // The rest of the buffer is the last chunk, even when it is empty.
    WriteOut();
    buffer_.OnChange = nullptr;
    buffer_.Clear();
    if (Has(TO::toDumpToFile)) step(&Run::SaveScript);
    if (Has(TO::toDumpToServer)) step(&Run::RunOnTarget);
    // A run that went on after errors says what the target refused.
    const std::int64_t rows = refusedRows_.load(), statements = refusedStatements_.load();
    if (rows > 0 || statements > 0) {
        const auto count = [](std::int64_t n, const char* one, const char* many) {
            return std::to_string(n) + " " + (n == 1 ? one : many);
        };
        std::string what = rows > 0 ? count(rows, "row", "rows") : std::string();
        if (statements > 0) what += (what.empty() ? "" : " and ") + count(statements, "statement", "statements");
        what += " refused";
        // The tables their triggers wrote outside transactions are named whether or not a
        // log is written.
        Report("Finished-With errors: " + what + (log_ ? "; the reasons are in the log" : "") + StrandedText(), 100,
               100);
        LogLine(false, "Dump completed with errors: " + what + ".");
        return;
    }
    if (!warning_.empty()) {
        Report("Finished-With warnings: " + warning_, 100, 100);
        LogLine(false, "Dump completed with warnings: " + warning_ + ".");
        return;
    }
    Report("Finished-Successfully", 100, 100);
    LogLine(true, "Dump completed successfully.");
}

// ---------------------------------------------------------------------------------------
// TMySQLDump

TMySQLDump::TMySQLDump()
    : source_(std::make_unique<TMySQLServer>()), target_(std::make_unique<TMySQLServer>()) {
    source_->SetLoginPrompt(false);
    target_->SetLoginPrompt(false);
}

TMySQLDump::~TMySQLDump() = default;

bool TMySQLDump::AskStop() {
    if (!stopped_.load()) return false;
    if (stopConfirmed_.load()) return true;
    TMySQLDumpUi& ui = MySQLDumpUi();
    const bool stop =
        ui.ConfirmBox ? ui.ConfirmBox(QStringLiteral("Do you want to stop the dump process?")) : true;
    if (!stop) {
        stopped_.store(false);
        return false;
    }
    stopped_.store(true);
    stopConfirmed_.store(true);
    if (run_) {
        run_->Report("Finished-Stopped before completion", 0, 0);
        run_->LogLine(false, "Terminated by user");
    } else if (OnProgress) {
        OnProgress("Finished-Stopped before completion", 0, 0);
    }
    return true;
}

void TMySQLDump::SetStopped(bool value) {
    stopped_.store(value);
    if (!value) stopConfirmed_.store(false);
}

bool TMySQLDump::Execute(bool processMessages) {
    Run run(*this, processMessages);
    run_ = &run;
    struct Clear {
        Run*& r;
        ~Clear() { r = nullptr; }
    } clear{run_};

    auto show = [this](const std::string& message) {
        TMySQLDumpUi& ui = MySQLDumpUi();
        if (ui.ShowServerMessage)
            ui.ShowServerMessage(message, source_->Codepage());
        else if (MySQLServerUi().ErrorBox)
            MySQLServerUi().ErrorBox(QString::fromStdString(message));
        else
            std::fprintf(stderr, "Kelvane: %s\n", message.c_str());
    };

    try {
        run.Setup();
    } catch (const std::exception& e) {
        if (!showErrors_) throw;
        show(e.what());
        return false;
    }
    try {
        run.Steps();
        return true;
    } catch (const StopSignal&) {
        run.RestoreTargetSession();
        return false;
    } catch (const std::exception& e) {
        run.RestoreTargetSession();
        run.Failed(e.what());
        if (!showErrors_) throw;
        show(e.what());
        return false;
    }
}
