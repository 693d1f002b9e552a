#pragma once
// An Excel workbook (.xlsx, written by libxlsxwriter row by row in constant memory) of
// one sheet named after KeyGenerator: header lines in column A and in the left page
// header, the title row, one row per record, footer lines in column A and the left page
// footer. Cells hold what Excel makes of typed text under each column's number format:
// whole-number columns ("0") numbers, date and time columns dates, text columns ("@")
// text. Column widths are the export columns' (at most 50); AutoFitColumns fits them to
// the longest text.
//
// Workbooks are written anew only: a template or appending to an existing workbook ends
// the run. A text past Excel's 32,767 characters or a row past its last ends the run
// naming the column or row.
#include "export/ExportBase.h"

enum class TMSExcelVersion {
    evExcelAuto, evExcel2, evExcel2FarEast, evExcel3, evExcel4, evExcel5, evExcel7, evExcel9597
};

// The message of a run asked to fill a template or add to an existing workbook or document.
QString WrittenAnewOnlyMessage();

class TZqExportToExcel : public TZqExportBaseComponent {
public:
    TZqExportToExcel();

    QString DefaultExt() const override { return QStringLiteral(".XLSX"); }
    // The sheet's dimensions are written when the workbook closes.
    bool WritesRecordCount() const override { return false; }
    void Assign(const TZqECustomBaseComponent& from) override;

    bool AutoFitColumns() const { return autoFitColumns_; }
    void SetAutoFitColumns(bool v) { autoFitColumns_ = v; }
    // Kept for stored settings; they change nothing here.
    bool UseCurrentInstance() const { return useCurrentInstance_; }
    void SetUseCurrentInstance(bool v) { useCurrentInstance_ = v; }
    TMSExcelVersion ExcelVersion() const { return excelVersion_; }
    void SetExcelVersion(TMSExcelVersion v) { excelVersion_ = v; }
    const QString& TemplateFile() const { return templateFile_; }
    void SetTemplateFile(const QString& v) { templateFile_ = v; }

    // "0" for small integer, integer, word and auto-increment; "" for date, time and
    // date-time; "@" for every other type.
    virtual QString GetNumberFormat(TFieldType type) const;

protected:
    void InternalExecute() override;

private:
    bool autoFitColumns_ = false;
    bool useCurrentInstance_ = false;
    TMSExcelVersion excelVersion_ = TMSExcelVersion::evExcelAuto;
    QString templateFile_;
};
