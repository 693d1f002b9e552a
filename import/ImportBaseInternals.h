#pragma once
// What the import engine's row-by-row run (ImportBase.cpp) and its batched run
// (ImportBatchedRun.cpp) share.
#include <cstdint>
#include <string>
#include <vector>

#include <QVariant>

#include "client/LostLinkSettlement.h"
#include "import/ImportBase.h"

class TMySQLDatasetBase;

namespace importbase {

// Empty for the import: no value, NULL, or an empty text.
bool IsEmptyValue(const QVariant& v);
// A column name quoted for the dataset's server.
std::string Quote(TMySQLDatasetBase* ds, const std::string& name);
// value (not negative) in at least width digits, zeros in front, appended to out.
void AppendNumber(std::string& out, long long value, int width);
// The first row of a query on the dataset's own connection (empty when none); the
// server's refusal raises.
std::vector<std::string> FirstRow(TMySQLDatasetBase* ds, const std::string& sql);
// What the target table's triggers write, proved on the dataset's own session (whose
// temporary tables are its own); where it cannot be told, triggers that may write anywhere.
TLostLinkSettlement::TTriggers SessionTriggers(TMySQLDatasetBase* ds);
// The names of the dataset's primary key columns, in order.
std::vector<std::string> PrimaryKeyNames(TMySQLDatasetBase* ds);

}  // namespace importbase

// How a batched column's cell goes into the statement.
enum class TDirectKind { None, Text, Memo, Int, Number, Date, DateTime };

struct TZqImportBaseComponent::BatchColumn {
    int field = -1;   // dataset field index
    int merged = -1;  // position in the merged list
    TField* f = nullptr;
    QVariant source;  // the source column name handed to GetSourceValue
    TDirectKind kind = TDirectKind::None;
    bool required = false;
    bool chars = false;         // width in characters (else bytes)
    std::uint32_t width = 0;    // text columns
    std::int64_t lo = 0, hi = 0;  // integer columns
    bool autoInc = false;
    // FLOAT and DOUBLE columns take numbers as double literals ("10.5e0"), which the
    // server reads with less work than a quoted text or a decimal literal, to the same value.
    bool doubleLiteral = false;
};
