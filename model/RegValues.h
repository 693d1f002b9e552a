#pragma once
// Stored forms of settings values, shared by the program settings and the
// data-transfer profiles: reading with a fallback to the default for a value of the
// wrong type, and a snapshot of what a key holds so that a save writes only what
// changed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

class TRegistry;
struct TSetTypeInfo;

struct TStoredValue {
    enum Kind { String, Integer, Other } kind = Other;
    QString text;            // String
    std::uint32_t number = 0;  // Integer
    bool operator==(const TStoredValue&) const = default;
    static TStoredValue Str(const QString& s) { return {String, s, 0}; }
    static TStoredValue Int(std::uint32_t n) { return {Integer, {}, n}; }
};

// Value name -> stored value, in write order.
using TValueList = std::vector<std::pair<QString, TStoredValue>>;
// Upper-cased value name -> stored value, as found in the store.
using TKeyImage = std::map<QString, TStoredValue>;

// What the open key holds (values only).
TKeyImage ReadKeyImage(TRegistry& reg);
// True when writing values would leave image unchanged.
bool ImageHolds(const TKeyImage& image, const TValueList& values);
void WriteValues(TRegistry& reg, const TValueList& values);

// Missing gives nullopt; a value of the wrong type gives nullopt and one line on
// stderr naming where.
std::optional<QString> ReadStringOpt(TRegistry& reg, const QString& name);
std::optional<std::uint32_t> ReadDwordOpt(TRegistry& reg, const QString& name);
void ReportBadValue(TRegistry& reg, const QString& name, const QString& why);

// Text of the current key for messages: "Software\...\Key\Name".
QString ValuePath(TRegistry& reg, const QString& name);

class TMySQLDumpOptions;
// A profile's values in the order they are written.
TValueList ProfileValues(const TMySQLDumpOptions& options);

// Set text as stored: unknown member names are skipped, each with one line on stderr.
std::uint32_t ParseStoredSet(TRegistry& reg, const QString& name, const QString& text,
                             const TSetTypeInfo& type);
