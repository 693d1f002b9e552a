/*
 * Points a text writer at the dataset's own columns, with no progress animation and no message
 * box, then runs it and turns its status into "" on success or the status text on failure.
 */
#include "tests/engines/TextExportRun.h"

#include "client/MySQLDataset.h"
#include "export/ExportToText.h"

std::string ExportToTextFile(TMySQLDataset& ds, const std::string& file) {
    TZqExportToText w;
    w.SetDataSet(&ds);
    w.SetColumnSource(TColumnSource::csDataSet);
    w.SetAnimatedStatus(false);
    w.SetOptions(w.Options() & ~soShowMessage);
    w.SetFileName(QString::fromStdString(file));
    w.Execute();
    return w.Status() == esDone ? std::string() : w.StatusText().toStdString();
}
