#include "client/TypedScript.h"

#include <cstdio>

#include "client/SQLScriptReader.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"

namespace {

int Normal(int page) { return page <= 0 || page == CP_UTF8 ? 0 : page; }

// The start of text that page holds, in out: all of it, or up to its first character the
// page cannot hold; its length in UTF-16 units.
qsizetype HeldStart(int page, const QString& text, std::string& out) {
    if (page < 0 || !IsCodePageInstalled(page)) {
        // A set no page here writes: ASCII only, which every client set reads alike.
        qsizetype n = 0;
        while (n < text.size() && text[n].unicode() < 0x80) ++n;
        out = text.left(n).toLatin1().toStdString();
        return n;
    }
    bool lossless = true;
    out = UnicodeToCodePage(page, text, &lossless);
    return lossless ? text.size() : FittingStart(page, text, out);
}

}  // namespace

TTypedScript::TTypedScript(std::string_view text, int codePage)
    : text_(QString::fromUtf8(text.data(), qsizetype(text.size()))), page_(Normal(codePage)),
      connectionPage_(page_) {}

void TTypedScript::Start(TStatementSplitter& splitter) { Give(splitter, text_, false); }

void TTypedScript::Give(TStatementSplitter& splitter, const QString& text, bool replace) {
    std::string bytes;
    waiting_ = text.mid(HeldStart(page_, text, bytes));
    const bool more = !waiting_.isEmpty();
    if (replace) splitter.ReplaceRest(bytes, more);
    else splitter.Append(bytes);
    splitter.SetCutShort(more);
    if (!more) splitter.Finish();
}

void TTypedScript::Follow(TStatementSplitter& splitter) {
    const std::optional<std::string>& charset = splitter.Session().Charset();
    // Not known yet: the session is asked once the statement has run.
    if (!charset || charset->empty() || *charset == followed_) return;
    followed_ = *charset;
    const bool binary = QString::fromStdString(*charset).compare(QLatin1String("binary"), Qt::CaseInsensitive) == 0;
    const int page = Normal(binary ? CP_UTF8 : PageOfCharset(*charset));
    switchedTo_ = page == connectionPage_ ? std::string() : *charset;
    if (page == page_) return;
    // The text held behind the last statement is in the page written until now, every
    // character of it exactly (only what that page holds was given).
    const std::string_view rest = splitter.Rest();
    const QString held = page_ < 0 ? QString::fromLatin1(rest.data(), qsizetype(rest.size()))
                                   : CodePageToUnicode(page_, rest);
    page_ = page;
    Give(splitter, held + waiting_, true);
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
    std::string set;
    if (switchedTo_.empty()) set = "the connection's code page " + std::to_string(page_);
    else if (page_ < 0) set = "the character set " + switchedTo_ + ", which the session reads,";
    else set = "the code page " + std::to_string(page_) + " of the character set " + switchedTo_ +
               ", which the session reads,";
    throw EConvertError("The query holds a character that " + set + " cannot hold (" + which +
                        "); the statement that holds it and those after it have not run.");
}
