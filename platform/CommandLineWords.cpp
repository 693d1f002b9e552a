#include "platform/CommandLineWords.h"

namespace {

bool IsBlank(QChar c) { return c.unicode() <= 32; }

QStringList SplitPlain(const QString& text)
{
    QStringList list;
    const QString work = text.trimmed() + QLatin1Char(' ');
    bool inside = false;
    QString word;
    for (QChar c : work) {
        if (!inside && IsBlank(c)) {
            word = word.trimmed();
            // "" is the empty word QuoteCommandLineWord writes: it is kept, so that a
            // round trip gives the words it started with.
            const bool quotedEmpty = word == QLatin1String("\"\"");
            if (word.startsWith(QLatin1Char('"')) && word.endsWith(QLatin1Char('"')))
                word = word.size() >= 2 ? word.mid(1, word.size() - 2) : QString();
            if (!word.isEmpty() || quotedEmpty)
                list << word;
            word.clear();
        }
        word += c;
        if (c == QLatin1Char('"'))
            inside = !inside;
    }
    return list;
}

// False when a quote is left open at the end: no text written with escapes.
bool SplitEscaped(const QString& text, QStringList& list)
{
    QString word;
    bool inWord = false, quoted = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = text[i];
        if (!quoted && IsBlank(c)) {
            if (inWord)
                list << word;
            word.clear();
            inWord = false;
            ++i;
            continue;
        }
        inWord = true;
        if (c == QLatin1Char('\\')) {
            qsizetype end = i;
            while (end < n && text[end] == QLatin1Char('\\'))
                ++end;
            const qsizetype count = end - i;
            if (end < n && text[end] == QLatin1Char('"')) {
                // 2n backslashes and a quote: n backslashes and the quote opens or closes;
                // 2n+1: n backslashes and a literal quote.
                word += QString(count / 2, QLatin1Char('\\'));
                if (count % 2)
                    word += QLatin1Char('"');
                else
                    quoted = !quoted;
                i = end + 1;
            } else {
                word += QString(count, QLatin1Char('\\'));
                i = end;
            }
            continue;
        }
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else
            word += c;
        ++i;
    }
    if (inWord)
        list << word;
    return !quoted;
}

}  // namespace

QString QuoteCommandLineWord(const QString& word)
{
    QString out(QLatin1Char('"'));
    qsizetype backslashes = 0;
    for (QChar c : word) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"'))
            out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        else
            out += QString(backslashes, QLatin1Char('\\'));
        out += c;
        backslashes = 0;
    }
    out += QString(backslashes * 2, QLatin1Char('\\'));
    out += QLatin1Char('"');
    return out;
}

QStringList SplitCommandLineWords(const QString& text)
{
    // Items saved before names were escaped must start the same program with the same
    // arguments as before: they hold no \", or (a name ending in "\") leave a quote open.
    QStringList escaped;
    if (text.contains(QLatin1String("\\\"")) && SplitEscaped(text, escaped))
        return escaped;
    return SplitPlain(text);
}
