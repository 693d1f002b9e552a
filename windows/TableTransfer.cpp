/*
 * Holds one table export factory and one table import factory, each in a function-local static
 * built on first use. The setters swap in a new factory and hand back the old one; the getters
 * return a reference to the one held.
 */
#include "windows/TableTransfer.h"

#include <utility>

namespace {
TTableExportFactory& ExportSlot() {
    static TTableExportFactory f;
    return f;
}
TTableImportFactory& ImportSlot() {
    static TTableImportFactory f;
    return f;
}
}  // namespace

TTableExportFactory SetTableExportFactory(TTableExportFactory factory) {
    return std::exchange(ExportSlot(), std::move(factory));
}

TTableImportFactory SetTableImportFactory(TTableImportFactory factory) {
    return std::exchange(ImportSlot(), std::move(factory));
}

const TTableExportFactory& TableExportFactory() { return ExportSlot(); }
const TTableImportFactory& TableImportFactory() { return ImportSlot(); }
