/*
 * Keeps one table from format number to a factory for its writer, built from BuiltInWriters the
 * first time Writers is reached and changed afterwards only through RegisterExportWriter.
 * Registering, creating and the availability check all take g_mutex before touching the table.
 * CreateExportWriter and ExportWriterAvailable map an out-of-range format to the Paradox key the
 * same way, so the check answers for the writer that creation would build.
 */
#include "export/ExportWriters.h"

#include <map>
#include <mutex>

#include "export/ExportToAccess.h"
#include "export/ExportToBIFF.h"
#include "export/ExportToDBF.h"
#include "export/ExportToDIF.h"
#include "export/ExportToExcel.h"
#include "export/ExportToHTML.h"
#include "export/ExportToLDIF.h"
#include "export/ExportToLotus.h"
#include "export/ExportToPDF.h"
#include "export/ExportToParadox.h"
#include "export/ExportToRTF.h"
#include "export/ExportToSPSS.h"
#include "export/ExportToSQL.h"
#include "export/ExportToSYLK.h"
#include "export/ExportToText.h"
#include "export/ExportToWord.h"
#include "export/ExportToXML.h"

namespace {
// Each call default-constructs a fresh writer that the caller alone owns; the instantiation
// converts to TExportWriterFactory in the table below.
template <class W>
std::unique_ptr<TZqExportBaseComponent> Make() {
    return std::make_unique<W>();
}

// The writers built into the program; a new format adds its line here.
std::map<int, TExportWriterFactory> BuiltInWriters() {
    using T = TTableTypeExport;
    // One line for each of the 19 formats of TTableTypeExport, so every format has a writer until
    // a host removes one.
    return {
        {static_cast<int>(T::teText), Make<TZqExportToText>},
        {static_cast<int>(T::teClipboard), Make<TZqExportToClipboard>},
        {static_cast<int>(T::teSQL), Make<TZqExportToSQL>},
        {static_cast<int>(T::teXLS), Make<TZqExportToXLS>},
        {static_cast<int>(T::teSYLK), Make<TZqExportToSYLK>},
        {static_cast<int>(T::teDIF), Make<TZqExportToDIF>},
        {static_cast<int>(T::teWKS), Make<TZqExportToWKS>},
        {static_cast<int>(T::teQuattro), Make<TZqExportToQuattro>},
        {static_cast<int>(T::teHTML), Make<TZqExportToHTML>},
        {static_cast<int>(T::teXML), Make<TZqExportToXML>},
        {static_cast<int>(T::teRTF), Make<TZqExportToRTF>},
        {static_cast<int>(T::teLDIF), Make<TZqExportToLDIF>},
        {static_cast<int>(T::teDBase), Make<TZqExportToDBF>},
        {static_cast<int>(T::teParadox), Make<TZqExportToBDE>},
        {static_cast<int>(T::teExcel), Make<TZqExportToExcel>},
        {static_cast<int>(T::teAccess), Make<TZqExportToAccess>},
        {static_cast<int>(T::teWord), Make<TZqExportToWord>},
        {static_cast<int>(T::teSPSS), Make<TZqExportToSPSS>},
        {static_cast<int>(T::tePDF), Make<TZqExportToPDF>},
    };
}

std::mutex g_mutex;
std::map<int, TExportWriterFactory>& Writers() {
    static std::map<int, TExportWriterFactory> writers = BuiltInWriters();
    return writers;
}
}  // namespace

void RegisterExportWriter(TTableTypeExport type, TExportWriterFactory factory) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Assigning through operator[] replaces an existing factory for the same format; erasing a
    // format that has none does nothing.
    if (factory) Writers()[static_cast<int>(type)] = std::move(factory);
    else Writers().erase(static_cast<int>(type));
}

std::unique_ptr<TZqExportBaseComponent> CreateExportWriter(TTableTypeExport type) {
    int key = static_cast<int>(type);
    // A stored value of 25, for example, is past ExportFormatCount (19), so key becomes 0
    // (teParadox) and the TZqExportToBDE writer is built; if a host removed that entry, the result
    // is null.
    if (key < 0 || key >= ExportFormatCount) key = static_cast<int>(TTableTypeExport::teParadox);
    TExportWriterFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Writers().find(key);
        if (it == Writers().end()) return nullptr;
        factory = it->second;
    }
    return factory();
}

bool ExportWriterAvailable(TTableTypeExport type) {
    std::lock_guard<std::mutex> lock(g_mutex);
    int key = static_cast<int>(type);
    if (key < 0 || key >= ExportFormatCount) key = static_cast<int>(TTableTypeExport::teParadox);
    return Writers().count(key) > 0;
}
