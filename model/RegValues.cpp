/*
 * Reads and writes one open registry key's values through TRegistry. ReadKeyImage takes a snapshot
 * of the key, ImageHolds checks a planned TValueList against that snapshot, and WriteValues writes
 * the list. ReadStringOpt and ReadDwordOpt return nullopt for a missing value or one of the wrong
 * type, and report the wrong type on stderr. ParseStoredSet reads set text and reports each
 * unknown member.
 */
#include "model/RegValues.h"

#include <cstdio>

#include "model/SetTypeText.h"
#include "platform/Exception.h"
#include "platform/Registry.h"

// For example, current key "Software\ostrel\Kelvane" and name "NoOfRows" give
// "Software\ostrel\Kelvane\NoOfRows".
QString ValuePath(TRegistry& reg, const QString& name) {
    return reg.CurrentPath() + QLatin1Char('\\') + name;
}

void ReportBadValue(TRegistry& reg, const QString& name, const QString& why) {
    std::fprintf(stderr, "Kelvane: setting %s: %s; using its default\n",
                 ValuePath(reg, name).toLocal8Bit().constData(), why.toLocal8Bit().constData());
}

TKeyImage ReadKeyImage(TRegistry& reg) {
    TKeyImage image;
    for (const QString& name : reg.GetValueNames()) {
        TStoredValue v;
        switch (reg.GetDataType(name)) {
        case TRegDataType::rdString:
            v = TStoredValue::Str(reg.ReadString(name));
            break;
        case TRegDataType::rdInteger:
            // The signed read is kept as its bit pattern: -1 becomes 4294967295, matching
            // TStoredValue::Int.
            v = TStoredValue::Int(static_cast<std::uint32_t>(reg.ReadInteger(name)));
            break;
        default:
            // An Other entry never equals a String or Integer value, so ImageHolds reports such a
            // value as changed.
            v.kind = TStoredValue::Other;
            break;
        }
        // Upper-cased keys make lookups ignore letter case, and names differing only in case share
        // one entry.
        image[name.toUpper()] = v;
    }
    return image;
}

bool ImageHolds(const TKeyImage& image, const TValueList& values) {
    for (const auto& [name, value] : values) {
        // An empty list gives true; a missing name, or a difference in kind, text or number, gives
        // false.
        auto it = image.find(name.toUpper());
        if (it == image.end() || !(it->second == value)) return false;
    }
    return true;
}

void WriteValues(TRegistry& reg, const TValueList& values) {
    for (const auto& [name, value] : values) {
        if (value.kind == TStoredValue::Integer)
            reg.WriteInteger(name, static_cast<int>(value.number));
        else
            reg.WriteString(name, value.text);
    }
}

std::optional<QString> ReadStringOpt(TRegistry& reg, const QString& name) {
    const TRegDataType type = reg.GetDataType(name);
    if (type == TRegDataType::rdString || type == TRegDataType::rdExpandString)
        return reg.ReadString(name);
    // Only a value that exists with another type is reported; a missing one is silent.
    if (reg.ValueExists(name)) ReportBadValue(reg, name, QStringLiteral("not a text value"));
    return std::nullopt;
}

std::optional<std::uint32_t> ReadDwordOpt(TRegistry& reg, const QString& name) {
    if (reg.GetDataType(name) == TRegDataType::rdInteger)
        return static_cast<std::uint32_t>(reg.ReadInteger(name));
    if (reg.ValueExists(name)) ReportBadValue(reg, name, QStringLiteral("not a DWORD value"));
    return std::nullopt;
}

std::uint32_t ParseStoredSet(TRegistry& reg, const QString& name, const QString& text,
                             const TSetTypeInfo& type) {
    std::vector<std::string> unknown;
    const std::uint32_t value = StringToSetLenient(text.toStdString(), type, &unknown);
    for (const std::string& member : unknown) {
        std::fprintf(stderr, "Kelvane: setting %s: '%s' is not a member of %s; ignored\n",
                     ValuePath(reg, name).toLocal8Bit().constData(), member.c_str(), type.TypeName);
    }
    return value;
}
