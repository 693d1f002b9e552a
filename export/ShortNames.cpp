/*
 * Gives each column a field name that fits the format's byte limit and that no earlier name
 * repeats when case is ignored. Names are handled in order: each is cut with CutToBytes, compared
 * in case-folded form against a set of the names already given out, and on a clash gets a higher
 * trailing number until it no longer collides.
 */
#include "export/ShortNames.h"

#include <algorithm>

#include <QSet>
#include <QString>

#include "export/SpreadsheetCells.h"

namespace {
// A name as a case-insensitive comparison sees it: each character case folded.
QString Folded(const std::string& name) {
    // Folding runs per code point, so characters outside the Basic Multilingual Plane are folded
    // too rather than handled as two surrogates.
    QList<uint> points = QString::fromStdString(name).toUcs4();
    for (uint& c : points) c = QChar::toCaseFolded(static_cast<char32_t>(c));
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size());
}
}  // namespace

std::vector<std::string> UniqueShortNames(const std::vector<std::string>& names, size_t maxBytes) {
    std::vector<std::string> out;
    out.reserve(names.size());
    // The names given out so far, folded: a look-up each, however many columns there are.
    QSet<QString> taken;
    taken.reserve(static_cast<qsizetype>(names.size()));
    for (const std::string& given : names) {
        std::string name = CutToBytes(given, maxBytes, false);
        QString folded = Folded(name);
        // Each pass raises the trailing number by one: with maxBytes 6, "Amount" after "amount"
        // has no digits, counts as 0, and becomes "amoun1"; if that is also taken, "1" is read
        // back and the name becomes "amoun2".
        while (taken.contains(folded)) {
            size_t digits = name.size();
            while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
            const std::string tail = name.substr(digits);
            unsigned long long n = 0;
            // A run of 19 digits or more is treated as no number, so std::stoull is never given
            // more digits than an unsigned long long can hold.
            if (!tail.empty() && tail.size() < 19) n = std::stoull(tail);
            const std::string number = std::to_string(n + 1);
            // The stem is cut by the width of the new number so that stem plus number stays within
            // maxBytes.
            name = CutToBytes(name.substr(0, digits), maxBytes - std::min(number.size(), maxBytes), false) + number;
            folded = Folded(name);
        }
        taken.insert(folded);
        out.push_back(name);
    }
    return out;
}
