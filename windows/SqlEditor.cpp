/*
 * Builds the query window's SQL editor. TSqlLexer gives QScintilla keyword set 1, the word
 * characters and the colours. TSqlEditor creates one lexer, sets it up from the settings' keyword
 * list and colours, and installs it. It also builds a popup menu whose entries are enabled afresh
 * each time the menu opens.
 */
#include "windows/SqlEditor.h"

#include <QContextMenuEvent>
#include <QFont>
#include <QMenu>
#include <QPalette>

// Red comes from the low byte, green from the next and blue from the third, and the top byte is
// dropped. For example, 0x0080FF gives QColor(255, 128, 0).
QColor ColorOf(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

TSqlLexer::TSqlLexer(QObject* parent) : QsciLexerSQL(parent) {
    // Words end at blanks, tabs, line ends and "$%&,./:;<=>"; every other printable
    // character belongs to a word.
    const QByteArray separators("$%&,./:;<=>");
    // Codes 33 to 126 are the printable ASCII characters, so space, tab and control characters are
    // never word characters.
    for (int c = 33; c < 127; ++c)
        if (!separators.contains(char(c))) wordChars_.append(char(c));
}

const char* TSqlLexer::keywords(int set) const {
    // Only set 1 is replaced; the other sets keep QsciLexerSQL's own lists.
    if (set == 1) return keywords_.constData();
    return QsciLexerSQL::keywords(set);
}

const char* TSqlLexer::wordCharacters() const { return wordChars_.constData(); }

void TSqlLexer::SetKeywords(const TStringList& words) {
    keywords_.clear();
    for (int i = 0; i < words.Count(); ++i) {
        // Each entry is trimmed and lowered, so "  SELECT " becomes "select". Blank entries are
        // skipped, so the space-separated list never gets doubled or leading spaces.
        const QByteArray w = QByteArray::fromStdString(words[i]).trimmed().toLower();
        if (w.isEmpty()) continue;
        if (!keywords_.isEmpty()) keywords_.append(' ');
        keywords_.append(w);
    }
}

void TSqlLexer::SetColours(TColor common, TColor keywords, TColor comments, TColor strings, TColor numbers,
                           const QColor& paper, const QColor& windowText) {
    setDefaultPaper(paper);
    setPaper(paper);
    setDefaultColor(ColorOf(common));
    // Style -1 sets every style first, so the styles not named below keep the common colour.
    setColor(ColorOf(common), -1);
    for (int s : {Default, Identifier, PlusPrompt, QuotedIdentifier}) setColor(ColorOf(common), s);
    setColor(ColorOf(keywords), Keyword);
    setPaper(paper, Keyword);
    for (int s : {Comment, CommentLine, CommentDoc, CommentLineHash, PlusComment, CommentDocKeyword,
                  CommentDocKeywordError}) {
        setColor(ColorOf(comments), s);
        // Each comment style keeps its current font and only turns italic.
        QFont f = font(s);
        f.setItalic(true);
        setFont(f, s);
    }
    setColor(ColorOf(strings), DoubleQuotedString);
    setColor(ColorOf(strings), SingleQuotedString);
    setColor(ColorOf(numbers), Number);
    setColor(windowText, Operator);
    setColor(windowText, QuotedOperator);
}

TSqlEditor::TSqlEditor(QWidget* parent) : QsciScintilla(parent) {
    lexer_ = new TSqlLexer(this);
    lexer_->SetKeywords(KeywordList);
    const QPalette pal = palette();
    lexer_->SetColours(CommonColor, KeywordsColor, CommentsColor, StringsColor, NumbersColor,
                       pal.color(QPalette::Base), pal.color(QPalette::WindowText));
    setLexer(lexer_);
    setUtf8(true);
    setMarginType(0, QsciScintilla::NumberMargin);
    setMarginLineNumbers(0, true);
    // Margin 0 is as wide as five digits; width 0 hides margin 1.
    setMarginWidth(0, QStringLiteral("00000"));
    setMarginWidth(1, 0);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    PopupMenu = new QMenu(this);
    auto add = [&](QAction*& a, const char* caption, auto slot) {
        a = PopupMenu->addAction(QString::fromUtf8(caption));
        connect(a, &QAction::triggered, this, slot);
    };
    add(JfUndo, "Undo", [this] { undo(); });
    add(JfRedo, "Redo", [this] { redo(); });
    PopupMenu->addSeparator();
    add(JfCut, "Cut", [this] { cut(); });
    add(JfCopy, "&Copy", [this] { copy(); });
    add(JfPaste, "&Paste", [this] { paste(); });
    PopupMenu->addSeparator();
    add(JfSelectAll, "Select All", [this] { selectAll(true); });
}

int TSqlEditor::StyleAt(int position) {
    // recolor styles the document before the style is read, so the result holds even for text not
    // yet coloured on screen.
    recolor();
    return int(SendScintilla(SCI_GETSTYLEAT, static_cast<unsigned long>(position)));
}

void TSqlEditor::contextMenuEvent(QContextMenuEvent* e) {
    // Paste and Select All are left enabled; Cut also needs the editor to be writable.
    JfUndo->setEnabled(isUndoAvailable());
    JfRedo->setEnabled(isRedoAvailable());
    JfCut->setEnabled(hasSelectedText() && !isReadOnly());
    JfCopy->setEnabled(hasSelectedText());
    PopupMenu->exec(e->globalPos());
}
