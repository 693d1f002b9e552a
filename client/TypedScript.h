#pragma once
// A script the user typed (the query window's text), cut into statements each in the
// bytes of the character set the session reads it in.
#include <string>
#include <string_view>

#include <QString>

#include "client/MySQLParser.h"
#include "client/SQLScriptReader.h"

// The text goes to the splitter in the connection's code page at first and, from the
// statement after one that switches the session's client set (as the session tells when
// asked after it, TStatementSplitter::SetSession), in that set's page ("binary": UTF-8).
// A character the page cannot hold waits for a switch before it, on an earlier
// line or on the same (the splitter's text cut short there), and is refused when the
// statement that holds it is reached: nothing of that statement is sent, so no character
// reaches the server as another.
class TTypedScript {
public:
    // text: UTF-8; codePage: the connection's (0: UTF-8).
    TTypedScript(std::string_view text, int codePage);

    // Gives the splitter the text, as far as the connection's page holds it.
    void Start(TStatementSplitter& splitter);
    // The next statement, in the bytes of the set the session reads it in; false when none
    // is left. Raises EConvertError at a character the set cannot hold.
    bool Next(TStatementSplitter& splitter, std::string& statement);

private:
    // The held text and what waits behind it, in the page of the session's set.
    void Follow(TStatementSplitter& splitter);
    // Gives the splitter text in page as far as that page holds it; the rest waits.
    void Give(TStatementSplitter& splitter, int page, const QString& text, bool replace);

    QString text_;      // the whole text
    QString waiting_;   // its end, not given to the splitter: the page cannot hold its first character
    int connectionPage_ = 0;
    TSetFollower sets_;  // the page of the text given
};
