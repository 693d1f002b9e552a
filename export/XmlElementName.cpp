/*
 * Makes XML element names from field names character by character; the list version then numbers
 * duplicates through UniqueShortNames with no length cap.
 */
#include "export/XmlElementName.h"

#include <limits>

#include "export/ShortNames.h"

std::string XmlElementName(const QString& name) {
    QString out;
    for (const QChar c : name) {
        const bool ok = c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
        // A surrogate pair becomes "__", one "_" per half.
        out += ok && !c.isSurrogate() ? c : QLatin1Char('_');
    }
    // An empty name gives "_", and "1a" gives "_1a".
    if (out.isEmpty() || !(out[0].isLetter() || out[0] == QLatin1Char('_'))) out.prepend(QLatin1Char('_'));
    return out.toStdString();
}

std::vector<std::string> XmlElementNames(const QStringList& fields) {
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(fields.size()));
    for (const QString& field : fields) names.push_back(XmlElementName(field));
    return UniqueShortNames(names, std::numeric_limits<size_t>::max());
}
