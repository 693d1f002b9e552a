#pragma once
// A dBase table written from a host dataset with Boolean fields: ids 1, 2 and 3 with
// true, false and NULL. Used by the export tests and by the import round trip.
#include <memory>
#include <string>

#include <QString>

#include "client/MemoryDataset.h"
#include "export/ExportToDBF.h"

namespace kvtest {

// Writes the table to file; the writer's status text when the run did not finish, else "".
inline std::string WriteBooleanDbf(const std::string& file) {
    TRxMemoryData flags;
    flags.AddField(std::make_unique<TIntegerField>(), "id");
    flags.AddField(std::make_unique<TBooleanField>(), "ok");
    flags.Open();
    for (int id = 1; id <= 3; ++id) {
        flags.Append();
        flags.FieldByName("id")->SetAsInteger(id);
        if (id != 3) flags.FieldByName("ok")->SetAsBoolean(id == 1);
        flags.Post();
    }
    flags.First();
    TZqExportToDBF w;
    w.SetDataSet(&flags);
    w.SetColumnSource(TColumnSource::csDataSet);
    w.SetAnimatedStatus(false);
    w.SetOptions(w.Options() & ~soShowMessage);
    w.SetFileName(QString::fromStdString(file));
    w.Execute();
    return w.Status() == esDone ? std::string() : "status " + std::to_string(int(w.Status())) + ": " +
                                                      w.StatusText().toStdString();
}

}  // namespace kvtest
