#include "client/TypedScript.h"

#include <cstdio>

#include "client/SQLScriptReader.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"

namespace {

int Normal(int page) { return page <= 0 || page == CP_UTF8 ? 0 : page; }

}  // namespace

TTypedScript::TTypedScript(std::string_view text, int codePage)
    : text_(QString::fromUtf8(text.data(), qsizetype(text.size()))), connectionPage_(Normal(codePage)),
      sets_(connectionPage_) {}

void TTypedScript::Start(TStatementSplitter& splitter) { Give(splitter, connectionPage_, text_, false); }

void TTypedScript::Give(TStatementSplitter& splitter, int page, const QString& text, bool replace) {
    waiting_ = sets_.Give(splitter, page, text, replace);
    if (waiting_.isEmpty()) splitter.Finish();
}

void TTypedScript::Follow(TStatementSplitter& splitter) {
    const std::optional<int> switched = sets_.Switched(splitter, CP_UTF8);
    if (!switched) return;
    // The text held behind the last statement is in the page written until now, every
    // character of it exactly (only what that page holds was given).
    // A set no page writes stays below 0: ASCII alone goes in it.
    Give(splitter, *switched == CP_UTF8 ? 0 : *switched, sets_.Held(splitter.Rest()) + waiting_, true);
}

bool TTypedScript::Next(TStatementSplitter& splitter, std::string& statement) {
    Follow(splitter);
    if (splitter.Next(statement)) return true;
    if (splitter.Done() || waiting_.isEmpty()) return false;
    // The statement that holds the character is not sent: the server would read another.
    const qsizetype at = text_.size() - waiting_.size();
    const char32_t c = waiting_.size() > 1 && waiting_[0].isHighSurrogate()
                           ? QChar::surrogateToUcs4(waiting_[0], waiting_[1])
                           : waiting_[0].unicode();
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
    const std::string which = std::string(code) + ", line " + std::to_string(text_.left(at).count(QLatin1Char('\n')) + 1);
    // The session's set, where the page is its page and not the connection's.
    const std::string switchedTo = sets_.Page() == connectionPage_ ? std::string() : sets_.Set();
    std::string set;
    if (switchedTo.empty()) set = "the connection's code page " + std::to_string(sets_.Page());
    else if (sets_.Page() < 0) set = "the character set " + switchedTo + ", which the session reads,";
    else set = "the code page " + std::to_string(sets_.Page()) + " of the character set " + switchedTo +
               ", which the session reads,";
    throw EConvertError("The query holds a character that " + set + " cannot hold (" + which +
                        "); the statement that holds it and those after it have not run.");
}
