/*
 * Maps each import format to its name, default extension, file filter and factory, and builds
 * readers from that table.
 */
#include "import/ImporterRegistry.h"

#include "import/ImportFromAccess.h"
#include "import/ImportFromHTML.h"
#include "import/ImportFromParadox.h"
#include "import/ImportFromSpreadsheet.h"
#include "import/ImportFromText.h"
#include "import/ImportFromXML.h"

namespace {

// Builds one table entry from a reader class's static members and a factory that creates a new
// instance of that class.
template <class Reader>
TImporterInfo Entry(TTableTypeImport type) {
    return TImporterInfo{type, ImportFormatName(type), Reader::StaticDefaultExt(), &Reader::StaticFileFilter,
                         [] { return std::unique_ptr<TZqImportBaseComponent>(new Reader); }};
}

}  // namespace

QString ImportFormatName(TTableTypeImport type) {
    // The order must follow the enum's numeric values, because the enum value is used as the index
    // and the names are stored in profiles.
    static const char* const names[] = {"Paradox", "DBase", "Text", "HTML", "XLS", "WKS",
                                        "Quattro", "XML",   "Access", "Word", "ODBC"};
    const auto i = static_cast<size_t>(type);
    // Any value beyond the list gives an empty name, which matches no profile text.
    return i < std::size(names) ? QString::fromLatin1(names[i]) : QString();
}

const std::vector<TImporterInfo>& Importers() {
    // One line per reader.
    static const std::vector<TImporterInfo> readers{
        Entry<TZqImportFromBDE>(TTableTypeImport::teParadox),
        Entry<TZqImportFromDBF>(TTableTypeImport::teDBase),
        Entry<TZqImportFromText>(TTableTypeImport::teText),
        Entry<TZqImportFromHTML>(TTableTypeImport::teHTML),
        Entry<TZqImportFromXLS>(TTableTypeImport::teXLS),
        Entry<TZqImportFromWKS>(TTableTypeImport::teWKS),
        Entry<TZqImportFromQuattro>(TTableTypeImport::teQuattro),
        Entry<TZqImportFromXML>(TTableTypeImport::teXML),
        Entry<TZqImportFromAccess>(TTableTypeImport::teAccess),
    };
    return readers;
}

const TImporterInfo* FindImporter(TTableTypeImport type) {
    for (const TImporterInfo& i : Importers())
        if (i.Type == type) return &i;
    return nullptr;
}

std::unique_ptr<TZqImportBaseComponent> CreateImporter(TTableTypeImport type, const TZqImportBaseComponent* from) {
    const TImporterInfo* info = FindImporter(type);
    if (!info) throw Exception(QStringLiteral("No reader for the file format %1").arg(ImportFormatName(type)));
    std::unique_ptr<TZqImportBaseComponent> reader = info->Create();
    // Assign copies the settings of from, and the dataset is attached separately with SetDataSet.
    if (from) {
        reader->Assign(*from);
        reader->SetDataSet(from->DataSet());
    }
    // Set after Assign, so the copied settings cannot overwrite the format that was asked for.
    reader->TableType = type;
    return reader;
}
