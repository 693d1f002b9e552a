#pragma once
// The evaluator of mapping expressions. Every expression the import builds is one
// source name in double quotes, so evaluation reads one token: a number, GETDATE, or a
// name that the resolver (OnEvaluate) or a user function answers. Texts of more than
// one token are refused.
#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVariant>

#include "platform/Exception.h"

KV_DECLARE_EXCEPTION(EParserError, Exception)

// Token classes.
enum TExpTokenClass { tcBlank = 0, tcName = 1, tcNumber = 2, tcParenthesis = 4, tcOperator = 5, tcComma = 6 };

struct TExpToken {
    QString Text;
    int Class = tcBlank;
};

// Splits a text (trimmed first) into tokens; raises EParserError on a control character.
std::vector<TExpToken> TokenizeExpression(const QString& text);

// The resolver: eval is the name; args hold 11 argument slots; on entry value is the
// name. Set done when value is the answer.
using TOnEvaluate = std::function<void(const QString& eval, const QVariantList& args, int argCount,
                                       QVariant& value, bool& done)>;

// A user function "NAME(a,b)=body" (at most 11 arguments).
class TZqIParserFunction {
public:
    explicit TZqIParserFunction(const QString& definition);  // raises EParserError
    const QString& Definition() const { return definition_; }
    const QString& Name() const { return name_; }
    const QStringList& Arguments() const { return arguments_; }
    const QString& Body() const { return body_; }
    // The body evaluated with the argument values in its slots.
    QVariant Evaluate(const QVariantList& args) const;

private:
    QString definition_, name_, body_;
    QStringList arguments_;
};

class TZqIParserFunctions {
public:
    TZqIParserFunction& Add(const QString& definition);
    void Delete(int index);
    int Count() const { return static_cast<int>(items_.size()); }
    TZqIParserFunction& operator[](int i) const { return *items_.at(static_cast<size_t>(i)); }
    const TZqIParserFunction* Find(const QString& name) const;  // ignoring case

private:
    std::vector<std::unique_ptr<TZqIParserFunction>> items_;
};

// The program's user functions: SQR(x)=x*x, SQRT(x)=x^(1/2), PI=3.14.
TZqIParserFunctions& ParserFunctions();

class TZqIParser {
public:
    QString Text;
    bool ProcessBeforeEvent = false;
    TOnEvaluate OnEvaluate;
    QVariant Value;
    // Evaluates Text into Value; raises EParserError (or what the resolver raises).
    void Calculate();
};
