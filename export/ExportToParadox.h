#pragma once
// A Paradox table (.db, written through pxlib) with one field per visible export column
// and one record per row. It runs its own record loop: headers, footers, titles, layout
// and colours do not apply.
//
// Field types follow the source fields: text → Alpha (longer than 255 → Memo), small
// integer → Short, word, integer and auto-increment → Long, large integer, float and
// BCD → Number, currency → Currency, Boolean → Logical, date → Date, time → Time,
// date-time → Timestamp, memo → Memo, every binary type → Binary, kept in <name>.mb.
// Names are cut to 25 characters and made unique; text is written in a single-byte page
// (SingleByteCodePage) that the table's header names.
//
// With soMergeData and an existing table, records are appended to it, each column
// filling the field of its name, else the field at its position. Values the table cannot
// hold (a longer text, a number out of the field's range, a memo that would need the
// table's memo file) end the run naming the column and the row.
#include "export/ExportBase.h"

class TZqExportToBDE : public TZqExportBaseComponent {
public:
    TZqExportToBDE();

    QString DefaultExt() const override { return QStringLiteral(".DB"); }
    // pxlib keeps the header's count as records are put.
    bool WritesRecordCount() const override { return false; }

protected:
    void InternalExecute() override;
};
