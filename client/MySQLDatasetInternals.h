#pragma once
// Helpers shared by the MySQL dataset's source files (not part of its interface).
#include <chrono>
#include <string>
#include <string_view>

#include "client/MySQLLibrary.h"
#include "client/SessionReading.h"
#include "platform/DateTime.h"

namespace mysqldataset {

// Defined in MySQLDataset.cpp; TrimView beside the value reading in MySQLDatasetValues.cpp,
// which calls it for each cell.
const TMySQLFunctions& Api();

using Clock = std::chrono::steady_clock;

// The time since start in days.
TDateTime Elapsed(Clock::time_point start);

// Without the blanks (bytes up to ' ') at either end.
std::string_view TrimView(std::string_view s);

bool EqualsNoCase(std::string_view a, std::string_view b);

std::string Upper(std::string s);

// The session a script's first statement is read in (ScriptSessionFor). A typed text
// beyond ASCII is not yet in the bytes the server reads, so where it holds a double quote
// the server is asked how the session reads it; so too where a typed text holds a
// bracket, which is a name under MSSQL.
TScriptSession ScriptStartSession(std::string_view text, bool typed, MYSQL* handle, const std::string& serverVersion,
                                  std::uint32_t intVer);

// Sets a flag for the statements run in its scope (whether they write back one row of
// the cache; whether they are a row's own: a post, an insert, a delete, the queue).
struct ScopedFlag {
    explicit ScopedFlag(bool& flag, bool on = true) : flag_(flag), was_(flag) { flag_ = on; }
    ~ScopedFlag() { flag_ = was_; }
    bool& flag_;
    bool was_;
};

}  // namespace mysqldataset
