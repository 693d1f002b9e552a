// The dump script: its first and last lines, and the buffer written out in chunks to the
// script file and to the target.
#include <string>
#include <vector>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>

#include "client/MySQLServer.h"
#include "model/AdmHelpers.h"
#include "model/MySQLDumpInternals.h"

using namespace mysqldump;

namespace mysqldump {

const std::string Separator = "#----------------------------";

char FileOnlyMark;

std::string CommentText(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    for (size_t p; (p = text.find("*/")) != std::string::npos;) text.insert(p + 1, " ");
    return text;
}

const std::string UniqueChecksOff = "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;";
const std::string UniqueChecksKept = "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=1 */;";

const std::vector<std::string>& RestoreSettings() {
    static const std::vector<std::string> lines = {
        "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;",
        "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;",
        "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;",
        "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;",
        "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;",
        "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;",
        "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;",
    };
    return lines;
}

}  // namespace mysqldump

namespace {

constexpr int BufferLines = 1000;
// A chunk also ends once it holds this much: large rows would otherwise fill the buffer
// with a thousand of them.
constexpr std::size_t BufferBytes = 4u << 20;

constexpr qint64 WriteBehindBytes = 4 << 20;

// Session settings a script changes while it loads, in the version-comment form the
// server's own dump tool writes, so that other clients load it alike: the character set
// its bytes are in, no renumbering of 0 in auto-increment columns, no checks while tables
// and rows arrive in name order. The old values are kept in user variables and put back
// by RestoreSettings.
std::vector<std::string> SaveAndSetSettings(const std::string& charset) {
    return {
        "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;",
        "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;",
        "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;",
        "/*!40101 SET NAMES " + charset + " */;",
        // TIMESTAMP values travel as UTC text, whatever zone either server runs in.
        "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;",
        "/*!40103 SET TIME_ZONE='+00:00' */;",
        UniqueChecksOff,
        "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;",
        "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;",
    };
}

}  // namespace

void TMySQLDump::Run::OpenScript() {
    if (!Has(TO::toDumpToFile)) return;
    if (d.scriptDevice_) {
        out_ = d.scriptDevice_;
        return;
    }
    // The old script stays until the new one is complete.
    script_ = std::make_unique<QSaveFile>(d.fileName_);
    if (!script_->open(QIODevice::WriteOnly)) {
        const std::string message = "Cannot create file \"" + d.fileName_.toStdString() + "\". " +
                                    script_->errorString().toStdString();
        script_.reset();
        LogLine(false, "Saving dump script file: " + message);
        throw EFCreateError(message);
    }
    out_ = script_.get();
}

void TMySQLDump::Run::AppendLines(std::string& out, int from, bool fileOnly) {
    size_t size = 0;
    for (int i = from; i < buffer_.Count(); ++i) size += buffer_[i].size() + 2;
    out.reserve(out.size() + size + 2);
    for (int i = from; i < buffer_.Count(); ++i) {
        if (!fileOnly && fileOnly_ && buffer_.Objects(i) == &FileOnlyMark) continue;
        out += buffer_[i];
        out += "\r\n";
    }
}

std::string TMySQLDump::Run::TargetText() {
    std::string text;
    AppendLines(text, targetSent_, false);
    targetSent_ = buffer_.Count();
    return text;
}

void TMySQLDump::Run::WriteOut() {
    const bool toTarget = Has(TO::toDumpToServer);
    // The target takes the same text unless part of it was taken already or is the
    // file's only.
    const bool sameText = targetSent_ == 0 && !fileOnly_;
    // The chunk's text is built in storage kept across chunks: a new block of a few
    // hundred kilobytes per chunk would be handed back to the system and faulted in
    // again every time.
    std::string& text = chunk_;
    text.clear();
    if (out_ || (toTarget && sameText)) AppendLines(text, 0, true);
    std::string targetText;
    if (toTarget && !sameText) targetText = TargetText();
    if (out_) {
        // Each chunk ends with an empty line, as the script always showed.
        text += "\r\n";
        WriteScript(text);
    }
    targetSent_ = 0;
    fileOnly_ = false;
    extraLines_ = 0;
    bufferBytes_ = 0;
    // The target keeps its text until it ran; the chunk storage is made anew then.
    if (toTarget) ToTarget(TargetPiece::Script(sameText ? std::move(chunk_) : std::move(targetText)));
}

void TMySQLDump::Run::WriteScript(const std::string& text) {
    if (out_->write(text.data(), qint64(text.size())) != qint64(text.size())) {
        const std::string message = "Stream write error: " + WriteFailure();
        LogLine(false, "Saving dump script file: " + message);
        throw EWriteError(message);
    }
    if (script_) WriteBehind(qint64(text.size()));
}

void TMySQLDump::Run::WriteBehind(qint64 written) {
    scriptWritten_ += written;
    if (scriptWritten_ - scriptStarted_ < WriteBehindBytes) return;
    // The disk starts on what is written while the rows are still read, so the sync
    // before the script replaces the old one waits only for the last part.
    if (!script_->flush()) return;  // the next write or the commit reports it
    const int fd = script_->handle();
    if (fd >= 0)
        ::sync_file_range(fd, scriptStarted_, scriptWritten_ - scriptStarted_, SYNC_FILE_RANGE_WRITE);
    scriptStarted_ = scriptWritten_;
}

std::string TMySQLDump::Run::WriteFailure() {
    if (script_) {
        // A write that stops short leaves Qt without the system's error ("Unknown
        // error"): one more byte through the file's own descriptor gives it (a full disk,
        // a file-size limit). The file is dropped anyway.
        const int fd = script_->handle();
        if (fd >= 0 && ::write(fd, "\n", 1) < 0) return std::strerror(errno);
    }
    return out_ ? out_->errorString().toStdString() : std::string("Unknown error");
}

void TMySQLDump::Run::Flush() {
    if (buffer_.Count() + extraLines_ <= BufferLines && bufferBytes_ < BufferBytes) return;
    WriteOut();
    // The change report of emptying finds an empty buffer and writes nothing.
    buffer_.Clear();
}

void TMySQLDump::Run::Header() {
    TMySQLServer& s = *d.source_;
    TMySQLServer& t = *d.target_;
    buffer_.BeginUpdate();
    Add("/*");
    Add("MySQL Backup");
    Add(CommentText("Source Host:           " + s.Host()));
    Add(CommentText("Source Server Version: " + s.ServerVersion()));
    Add(CommentText("Source Database:       " + s.DatabaseName()));
    if (Has(TO::toDumpToServer) && t.Connected()) {
        Add(CommentText("Target Host:           " + t.Host()));
        Add(CommentText("Target Server Version: " + t.ServerVersion()));
        Add(CommentText("Target Database:       " + d.targetDatabase_));
    }
    Add("Date:                  " + QDateTime::currentDateTime()
                                        .toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"))
                                        .toStdString());
    Add("*/");
    Add("");
    // The script's bytes are in the source connection's character set.
    scriptCharset_ = d.SourceCharset();
    for (const std::string& line : SaveAndSetSettings(scriptCharset_)) Add(line);
    // The name is quoted: an unquoted name with a blank or a reserved word would fail.
    if (Has(TO::toCreateDatabase) && !d.targetDatabase_.empty()) {
        createDatabaseLine_ = std::string(Has(TO::toDropTables) ? "create database if not exists "
                                                                : "create database ") +
                              ServerQuoteName(quoteServer_, d.targetDatabase_) + " ;";
        Add(createDatabaseLine_);
    }
    if (!d.targetDatabase_.empty() && Has(TO::toDumpToFile))
        Add("use " + ServerQuoteName(quoteServer_, d.targetDatabase_) + " ;");
    buffer_.EndUpdate();
}

void TMySQLDump::Run::Trailer() {
    buffer_.BeginUpdate();
    Add("");
    for (const std::string& line : RestoreSettings()) Add(line);
    buffer_.EndUpdate();
}

void TMySQLDump::Run::SaveScript() {
    Report("Saving backup file...", 10000, 9999);
    // A caller's device is ended by the caller.
    if (!script_) return;
    // Flushed first: a failure is then told while the file is still open.
    if (!script_->flush() || !script_->commit()) {
        const std::string message = "Stream write error: " + WriteFailure();
        script_.reset();
        LogLine(false, "Saving dump script file: " + message);
        throw EWriteError(message);
    }
    script_.reset();
    LogLine(true, "Saving dump script file");
}
