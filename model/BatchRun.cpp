#include "model/BatchRun.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "client/JoinedStatements.h"
#include "client/MySQLLibrary.h"
#include "client/MySQLServer.h"
#include "client/SQLScriptReader.h"
#include "model/SessionSettings.h"

namespace {

// The largest text of joined statements: a quarter of the server's max_allowed_packet, at
// most 256 KB; 0 (nothing joined) when it cannot be read.
std::size_t JoinLimit(TMySQLServer& server) {
    try {
        const auto rows = server.SelectRows("select @@max_allowed_packet");
        if (rows.empty() || rows[0].empty() || !rows[0][0]) return 0;
        const unsigned long long packet = std::stoull(*rows[0][0]);
        return std::size_t(std::min<unsigned long long>(packet / 4, 256 << 10));
    } catch (const std::exception&) {
        return 0;
    }
}

// Statements taken from the reader a block of the file ahead, so that each one's share of
// the file is known when it runs: the reader tells only the bytes read when a statement
// was cut, a block at a time, and the statements cut from one block share its bytes in
// equal parts. Nothing is taken past a statement after which the reader asks the session:
// the statements up to it run first (theirs is the share reached before them, the rest of
// the block shared by the statements after it). Memory holds a block's statements at
// most; their storage is used again.
class TStatementsAhead {
public:
    explicit TStatementsAhead(TSQLScriptReader& reader)
        : reader_(reader), size_(std::max<std::int64_t>(1, reader.Size())) {}
    // The next statement, its place (with its share of the file done once it has run) and
    // whether the session is asked after it; false at the end. What the reader raised
    // comes after the statements before it.
    bool Next(std::string& statement, TJoinedStatements::Place& place, bool& asks) {
        if (first_ == measured_) {
            // The statements left (of a later block) move to the front.
            for (std::size_t i = first_; i < end_; ++i) std::swap(items_[i - first_], items_[i]);
            end_ -= first_;
            first_ = measured_ = 0;
            while (!ended_ && (end_ == 0 || (!items_[end_ - 1].asks && items_[end_ - 1].bytesRead == items_[0].bytesRead)))
                ReadOne();
            if (end_ == 0) {
                if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
                return false;
            }
            const std::int64_t blockEnd = items_[0].bytesRead;
            std::size_t n = 0;
            while (n < end_ && items_[n].bytesRead == blockEnd) ++n;
            if (n == end_ && !ended_) {
                // Stopped at an asking statement inside the block: how many statements the
                // block holds after it is not known yet.
                for (std::size_t i = 0; i < n; ++i) items_[i].place.progress = Share(blockStart_);
            } else {
                for (std::size_t i = 0; i < n; ++i)
                    items_[i].place.progress =
                        Share(blockStart_ + (blockEnd - blockStart_) * std::int64_t(i + 1) / std::int64_t(n));
                blockStart_ = blockEnd;
            }
            measured_ = n;
        }
        Item& item = items_[first_++];
        // The caller's last string is filled again by a later read.
        statement.swap(item.statement);
        place = std::move(item.place);
        asks = item.asks;
        return true;
    }

private:
    struct Item {
        std::string statement;
        TJoinedStatements::Place place;
        std::int64_t bytesRead = 0;
        bool asks = false;
    };
    int Share(std::int64_t at) const { return int(std::min(at, size_) * TBatchRun::kBarMaximum / size_); }
    void ReadOne() {
        if (end_ == items_.size()) items_.emplace_back();
        Item& item = items_[end_];
        try {
            if (!reader_.Next(item.statement)) {
                ended_ = true;
                return;
            }
        } catch (...) {
            error_ = std::current_exception();
            ended_ = true;
            return;
        }
        item.place = reader_.Here(item.statement);
        item.bytesRead = reader_.BytesRead();
        item.asks = reader_.AsksSessionAfter();
        ++end_;
    }

    TSQLScriptReader& reader_;
    const std::int64_t size_;
    std::vector<Item> items_;
    // items_[first_, end_) wait; those before measured_ have their share set.
    std::size_t first_ = 0, measured_ = 0, end_ = 0;
    std::int64_t blockStart_ = 0;
    std::exception_ptr error_;
    bool ended_ = false;
};

}  // namespace

TBatchRun::TBatchRun(TMySQLServer& server, const QString& fileName, int codePage)
    : server_(server), reader_(std::make_unique<TSQLScriptReader>(fileName, codePage, server.Codepage())) {
    // The next statements are read while the server runs this one.
    reader_->SetReadAhead(true);
}

TBatchRun::~TBatchRun() = default;

void TBatchRun::Step(int executed, int progress) {
    executed_ = executed;
    progress_at_ = progress;
    if (progress_) progress_(executed, progress);
}

void TBatchRun::Run() {
    TSavedSessionSettings session;
    session.Save(server_);  // connects the server
    // Each statement is read in the session's character set and modes, as the script sets
    // them, so that it ends where the server ends it.
    reader_->FollowSession(server_);
    bool multi = false;
    try {
        std::string statement;
        TJoinedStatements::Place place;
        bool asks = false;
        TStatementsAhead ahead(*reader_);
        const auto runAlone = [&](const std::string& text, const TJoinedStatements::Place& at) {
            try {
                server_.ExecSQL(text);
            } catch (const EDatabaseError& e) {
                const bool unknown =
                    server_.Handle() && TMySQLServer::NoAnswerCode(MySQLFunctions().mysql_errno(server_.Handle()));
                // The server counts lines within the statement only.
                std::string message = std::string(e.what()) + "\n" + TSQLScriptReader::Where(at);
                if (unknown)
                    message += "\nThe link to the server was lost while the statement ran: whether the server ran it is "
                               "unknown.";
                throw EBatchFailed(message, e.what(), at.number, unknown, std::string());
            }
            Step(executed_ + 1, at.progress);
        };
        // Runs of INSERTs go a group to a round trip; multi-statements are on only while a
        // group is sent, so that no statement sent alone is split by the server.
        TJoinedStatements group(JoinLimit(server_));
        bool joining = group.Limit() > 0;
        const auto setMulti = [&](bool on) {
            if (multi == on) return true;
            if (!server_.SetMultiStatements(on)) {
                joining = false;
                if (on) return false;
                throw EDatabaseError("The server did not turn multi-statements off again");
            }
            multi = on;
            return true;
        };
        const auto flush = [&] {
            if (group.Empty()) return;
            const std::size_t count = group.Count();
            if (count >= TJoinedStatements::kMinCount && setMulti(true)) {
                std::string error;
                bool unknown = false;
                const int before = executed_;
                // The count and bar follow each reply as it comes.
                const std::size_t done = server_.ExecJoined(group.Text(), count, error, unknown, [&](std::size_t replies) {
                    replies = std::min(replies, count);
                    Step(before + int(replies), group.PlaceOf(replies - 1).progress);
                });
                // What is counted is what the server is known to have run.
                Step(before + int(done), done > 0 ? group.PlaceOf(done - 1).progress : progress_at_);
                if (!error.empty()) {
                    const TJoinedStatements::Place& at = group.PlaceOf(std::min(done, count - 1));
                    const std::string where = TSQLScriptReader::Where(at);
                    const std::string outcome = group.Outcome(done, unknown);
                    throw EBatchFailed(error + "\n" +
                                           (unknown ? outcome + "\nThe first not known to have run: " + where
                                                    : where + "\n" + outcome),
                                       error, at.number, unknown, outcome);
                }
            } else {
                setMulti(false);
                for (std::size_t i = 0; i < count; ++i) runAlone(std::string(group.Statement(i)), group.PlaceOf(i));
            }
            group.Clear();
        };
        while (ahead.Next(statement, place, asks)) {
            if (joining && !asks && TJoinedStatements::Joinable(statement)) {
                if (!group.Fits(statement.size())) flush();
                // The group's strings are read with backslash escapes: so must the server
                // read them (nothing has run since the group's first statement was taken).
                if (joining && (!group.Empty() || !server_.NoBackslashEscapes())) {
                    group.Add(statement, std::move(place));
                    continue;
                }
            }
            flush();
            setMulti(false);
            // A statement after which the session is asked runs before the next is read.
            runAlone(statement, place);
        }
        flush();
        setMulti(false);
    } catch (...) {
        // The connection is not left reading several statements in one text.
        if (multi) {
            try {
                server_.SetMultiStatements(false);
            } catch (const std::exception&) {
            }
        }
        throw;
    }
    session.Restore();
}
