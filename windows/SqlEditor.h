#pragma once
// The query window's SQL editor: a QScintilla editor with a line-number margin, the SQL
// lexer below and the popup "Undo", "Redo", "Cut", "&Copy", "&Paste", "Select All".
//
// The lexer takes its keyword set 1 from the settings' keyword list and its colours from
// the settings (TColor: red in the low byte). QScintilla's SQL lexer matches only
// lower-case keyword lists, so the words are given in lower case; the text itself is
// matched without regard to case.
#include <QByteArray>
#include <QColor>

#include <Qsci/qscilexersql.h>
#include <Qsci/qsciscintilla.h>

#include "model/ProgramSettings.h"

class QAction;
class QMenu;

class TSqlLexer : public QsciLexerSQL {
public:
    explicit TSqlLexer(QObject* parent = nullptr);
    const char* keywords(int set) const override;
    const char* wordCharacters() const override;
    // Keyword set 1 (the words are lowered here).
    void SetKeywords(const TStringList& words);
    // Text, keyword, comment, string and number colours; keywords on the paper colour.
    void SetColours(TColor common, TColor keywords, TColor comments, TColor strings, TColor numbers,
                    const QColor& paper, const QColor& windowText);

private:
    QByteArray keywords_;
    QByteArray wordChars_;
};

QColor ColorOf(TColor c);

class TSqlEditor : public QsciScintilla {
    Q_OBJECT
public:
    explicit TSqlEditor(QWidget* parent = nullptr);
    TSqlLexer* Lexer() const { return lexer_; }
    // The style of the character at a position (0 based, in bytes of the UTF-8 text).
    int StyleAt(int position);
    QMenu* PopupMenu = nullptr;
    QAction *JfUndo = nullptr, *JfRedo = nullptr, *JfCut = nullptr, *JfCopy = nullptr, *JfPaste = nullptr,
            *JfSelectAll = nullptr;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    TSqlLexer* lexer_ = nullptr;
};
