/*
 * Splits expression texts into tokens and evaluates expressions of exactly one token.
 * TokenizeExpression feeds three users: the TZqIParserFunction constructor parses a
 * "NAME(args)=body" header, Evaluate reads the body, and TZqIParser::Calculate reads Text. User
 * functions live in a TZqIParserFunctions list that is searched by name ignoring case, and
 * ParserFunctions holds one such list for the whole process. Calculate answers numbers and GETDATE
 * itself, refuses bare built-in names, and lets a user function and the OnEvaluate resolver settle
 * other names, with ProcessBeforeEvent choosing which of the two goes first.
 */
#include "import/ImportExpression.h"

#include <QDateTime>

#include "platform/Format.h"

namespace {

// The number of argument slots a resolver receives, and the most arguments a function header may
// name.
constexpr int kArgumentSlots = 11;

const QStringList& BuiltInNames() {
    static const QStringList names{"SUBSTR", "UPPER", "LOWER", "TRIM", "TRIMLEFT", "TRIMRIGHT", "MAX", "MIN",
                                   "FRAC", "INT", "ROUND", "DIV", "MOD", "RANDOM", "IIF", "GETDATE", "YEAR",
                                   "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
    return names;
}

// tcOperator is never returned, so symbols such as '+' or '*' are name characters; "a+1" is
// therefore a single name token.
int CharClass(QChar c) {
    if (c == QLatin1Char('(') || c == QLatin1Char(')')) return tcParenthesis;
    if (c == QLatin1Char(',')) return tcComma;
    if (c.isDigit() || c == QLatin1Char('.')) return tcNumber;
    // Codes up to 32 cover tab and newline as well as space, and only spaces are skipped between
    // tokens, so an inner tab makes the tokenizer raise.
    if (c.unicode() <= 32 || c.category() == QChar::Other_Control) return tcBlank;
    return tcName;
}

bool IsQuote(QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); }

QVariant NumberValue(const QString& text) {
    return QVariant(StrToFloat(text.toStdString()));
}

QVariantList EmptyArguments() {
    QVariantList args;
    for (int i = 0; i < kArgumentSlots; ++i) args.push_back(QVariant());
    return args;
}

}  // namespace

std::vector<TExpToken> TokenizeExpression(const QString& source) {
    const QString text = source.trimmed();
    std::vector<TExpToken> tokens;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (true) {
        while (i < n && text[i] == QLatin1Char(' ')) ++i;
        if (i >= n) break;
        const QChar c = text[i];
        const int cls = CharClass(c);
        if (cls == tcBlank)
            throw EParserError(QStringLiteral("Parse error: illegal character \"%1\" at position %2.")
                                   .arg(QString(c)).arg(i + 1));
        TExpToken t;
        if (cls == tcParenthesis || cls == tcOperator) {
            t.Text = c;
            t.Class = cls;
            ++i;
        } else if (IsQuote(c)) {
            ++i;
            while (i < n && !IsQuote(text[i])) t.Text += text[i++];
            if (i < n) ++i;  // the closing quote
            while (i < n && (CharClass(text[i]) == tcName || CharClass(text[i]) == tcNumber)) t.Text += text[i++];
            t.Class = tcName;
        } else {
            t.Class = cls;
            while (i < n) {
                const int k = CharClass(text[i]);
                // A number continues only with digits and dots, so "12ab" gives the number "12"
                // and then the name "ab". A name also takes digits, so "ab12" stays one token.
                // Commas run together, so ",," is one token.
                const bool goesOn = cls == tcNumber ? k == tcNumber
                                  : cls == tcName   ? (k == tcName || k == tcNumber)
                                                    : k == cls;
                if (!goesOn) break;
                t.Text += text[i++];
            }
        }
        tokens.push_back(std::move(t));
    }
    return tokens;
}

// --- User functions ---------------------------------------------------------------------

TZqIParserFunction::TZqIParserFunction(const QString& definition) : definition_(definition) {
    // The split is at the first '='. With no '=', the body is empty and Evaluate returns a null
    // value.
    const qsizetype eq = definition.indexOf(QLatin1Char('='));
    const QString header = eq < 0 ? definition : definition.left(eq);
    body_ = eq < 0 ? QString() : definition.mid(eq + 1);
    const std::vector<TExpToken> tokens = TokenizeExpression(header);
    if (tokens.empty() || tokens[0].Class != tcName)
        throw EParserError(QStringLiteral("Function \"%1\" is not valid.").arg(definition));
    name_ = tokens[0].Text;
    // A bare name such as "PI" has no argument list.
    if (tokens.size() == 1) return;
    const auto invalidHeader = [&] {
        return EParserError(QStringLiteral("Function header \"%1\" is not valid.").arg(header));
    };
    if (tokens[1].Text != QLatin1String("(")) throw invalidHeader();
    bool expectName = true;
    for (size_t k = 2; k < tokens.size(); ++k) {
        const TExpToken& t = tokens[k];
        if (t.Text == QLatin1String(")")) {
            // The closing parenthesis must be the last token of the header.
            if (k + 1 != tokens.size()) throw invalidHeader();
            if (arguments_.size() > kArgumentSlots) throw invalidHeader();
            return;
        }
        if (t.Class == tcParenthesis) throw invalidHeader();
        if (t.Class == tcComma) {
            expectName = true;
            continue;
        }
        if (!expectName)
            throw EParserError(QStringLiteral("Function parse error: delimitor \";\" expected between arguments."));
        arguments_.push_back(t.Text);
        expectName = false;
    }
    // The tokens ran out without a closing parenthesis.
    throw invalidHeader();
}

QVariant TZqIParserFunction::Evaluate(const QVariantList& args) const {
    const std::vector<TExpToken> tokens = TokenizeExpression(body_);
    if (tokens.empty()) return QVariant();
    if (tokens.size() > 1)
        throw EParserError(QStringLiteral("Function \"%1\" is not valid.").arg(definition_));
    const TExpToken& t = tokens[0];
    // For "PI=3.14" the body token "3.14" is a number and becomes the float 3.14.
    if (t.Class == tcNumber) return NumberValue(t.Text);
    for (qsizetype a = 0; a < arguments_.size(); ++a)
        if (arguments_[a].compare(t.Text, Qt::CaseInsensitive) == 0) return a < args.size() ? args[a] : QVariant();
    return t.Text;
}

TZqIParserFunction& TZqIParserFunctions::Add(const QString& definition) {
    // The definition is parsed before the push, so a bad definition raises and the list stays
    // unchanged.
    items_.push_back(std::make_unique<TZqIParserFunction>(definition));
    return *items_.back();
}

void TZqIParserFunctions::Delete(int index) {
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    items_.erase(items_.begin() + index);
}

const TZqIParserFunction* TZqIParserFunctions::Find(const QString& name) const {
    for (const auto& f : items_)
        if (f->Name().compare(name, Qt::CaseInsensitive) == 0) return f.get();
    return nullptr;
}

TZqIParserFunctions& ParserFunctions() {
    // The list is built on the first call and never freed, and the later calls share it.
    static TZqIParserFunctions* functions = [] {
        auto* f = new TZqIParserFunctions;
        f->Add(QStringLiteral("SQR(x)=x*x"));
        f->Add(QStringLiteral("SQRT(x)=x^(1/2)"));
        f->Add(QStringLiteral("PI=3.14"));
        return f;
    }();
    return *functions;
}

// --- Parser ------------------------------------------------------------------------------

void TZqIParser::Calculate() {
    const std::vector<TExpToken> tokens = TokenizeExpression(Text);
    if (tokens.empty()) {
        Value = QVariant();
        return;
    }
    if (tokens.size() > 1)
        throw EParserError(QStringLiteral("Expression \"%1\" is not supported.").arg(Text.trimmed()));
    const TExpToken& t = tokens[0];
    if (t.Class == tcNumber) {
        Value = NumberValue(t.Text);
        return;
    }
    if (t.Class != tcName) throw EParserError(QStringLiteral("Parse error: unexpected \"%1\".").arg(t.Text));
    if (t.Text.compare(QLatin1String("GETDATE"), Qt::CaseInsensitive) == 0) {
        Value = QDateTime::currentDateTime();
        return;
    }
    // A built-in function named without its arguments reads an argument that is not there.
    for (const QString& b : BuiltInNames())
        if (b.compare(t.Text, Qt::CaseInsensitive) == 0) throw EListError("List index out of bounds (0)");
    // Every slot is null, because a one-token expression passes no arguments.
    const QVariantList args = EmptyArguments();
    const TZqIParserFunction* function = ParserFunctions().Find(t.Text);
    QVariant value = t.Text;
    bool done = false;
    // When ProcessBeforeEvent is set and a user function matches, the resolver is never called.
    if (ProcessBeforeEvent && function) {
        Value = function->Evaluate(args);
        return;
    }
    // The resolver receives the name as the value and sets done to keep its answer.
    if (OnEvaluate) OnEvaluate(t.Text, args, kArgumentSlots, value, done);
    // If no resolver answered and no function matches, Value ends up as the name text itself.
    if (!done && !ProcessBeforeEvent && function) value = function->Evaluate(args);
    Value = value;
}
