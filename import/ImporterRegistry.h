#pragma once
// The one place that knows every reader. A new reader (spreadsheet, dBase, HTML, XML,
// Paradox, Access) is a unit of its own deriving from TZqImportBaseComponent plus one
// line in the table of ImporterRegistry.cpp; the wizard and the command line make
// readers only through CreateImporter.
#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "import/ImportBase.h"

struct TImporterInfo {
    TTableTypeImport Type;
    QString Name;        // the profile's "TableType" text: "Text", "HTML", ...
    QString DefaultExt;  // ".TXT"
    std::function<QString()> FileFilter;
    std::function<std::unique_ptr<TZqImportBaseComponent>()> Create;
};

// Every format that has a reader, in the order of TTableTypeImport.
const std::vector<TImporterInfo>& Importers();
const TImporterInfo* FindImporter(TTableTypeImport type);
// A new reader of that format with the settings of from (when given) copied into it.
// Raises Exception "No reader for the file format <name>" for a format without one.
std::unique_ptr<TZqImportBaseComponent> CreateImporter(TTableTypeImport type, const TZqImportBaseComponent* from = nullptr);
// The profile name of a format ("Paradox", "DBase", "Text", ...).
QString ImportFormatName(TTableTypeImport type);
