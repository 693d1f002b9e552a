#pragma once
// The writer of each export format. A writer is a unit of its own (a class derived from
// TZqExportToCellFile, or from TZqExportBaseComponent when it runs its own loop) made
// known in one place: the table in ExportWriters.cpp. A host may also register or
// replace a writer at run time.
#include <functional>
#include <memory>

#include "export/ExportBase.h"

using TExportWriterFactory = std::function<std::unique_ptr<TZqExportBaseComponent>()>;

// Registers (or replaces) the writer of a format; an empty factory removes it.
void RegisterExportWriter(TTableTypeExport type, TExportWriterFactory factory);
// A new writer for the format, or null when none is available. A value past the last
// format (a damaged profile) gets the Paradox writer, which takes its table type from
// the file name.
std::unique_ptr<TZqExportBaseComponent> CreateExportWriter(TTableTypeExport type);
bool ExportWriterAvailable(TTableTypeExport type);
