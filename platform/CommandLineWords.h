#pragma once
// Program arguments written into one line of text and read back, as stored in work
// items ("/backup "<connection>" "<database>"").
#include <QString>
#include <QStringList>

// word in double quotes: a quote inside becomes \" with the backslashes before it
// doubled, backslashes before the closing quote are doubled, other backslashes stay.
QString QuoteCommandLineWord(const QString& word);

// The words of a command line. Text holding \" follows the quoting above (blanks
// outside quotes separate, "" is an empty word) unless that leaves a quote open. Other
// text is split as stored items always were: blanks outside double quotes separate, a
// word wholly enclosed in quotes loses them, quotes elsewhere stay; "" is an empty word
// there too (so every word list survives QuoteCommandLineWord and this), other empty
// words are dropped.
QStringList SplitCommandLineWords(const QString& text);
