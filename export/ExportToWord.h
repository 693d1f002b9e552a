#pragma once
// A Word document (.docx: WordprocessingML zipped by libzip): header lines as
// paragraphs, the title row and the records as one table (w:tbl) with the columns'
// fonts, colours and alignment, footer lines as paragraphs after it. The document body
// is written to a temporary file row by row, so memory does not grow with the rows.
//
// Table borders follow soColLines (vertical) and soRowLines (horizontal). Column widths
// are 4 × the export width in points, scaled down when they pass the table's column
// width (PageSetup.TableWidth, else the page's text width over the columns). Font
// colours and cell colours take the 16 Word colours only (w:color, w:highlight).
// Documents are written anew only: a template or appending ends the run.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>

#include "export/ExportToCellFile.h"

class QFile;
class TStagedFile;

enum class TZqEMeasure { emPoint, emInch, emCentimeters, emPicas };

class TZqEPageSetup {
public:
    TZqEMeasure Measure = TZqEMeasure::emPoint;
    bool UseDefault = true;
    float TopMargin = 0, BottomMargin = 0, LeftMargin = 0, RightMargin = 0;
    float TableWidth = 0;
    void Assign(const TZqEPageSetup& from) { *this = from; }
    // value in Measure as points and as twips (1/20 point).
    double ToPoints(float value) const;
    int ToTwips(float value) const;
};

class TZqExportToWord : public TZqExportToCellFile {
public:
    TZqExportToWord();
    ~TZqExportToWord() override;

    QString DefaultExt() const override { return QStringLiteral(".DOCX"); }
    void Assign(const TZqECustomBaseComponent& from) override;

    TZqEPageSetup& PageSetup() { return pageSetup_; }
    void SetPageSetup(const TZqEPageSetup& v) { pageSetup_.Assign(v); }
    bool UseCurrentInstance() const { return useCurrentInstance_; }  // no effect
    void SetUseCurrentInstance(bool v) { useCurrentInstance_ = v; }
    const QString& TemplateFile() const { return templateFile_; }
    void SetTemplateFile(const QString& v) { templateFile_ = v; }
    bool AutoFitColumns() const { return autoFitColumns_; }
    void SetAutoFitColumns(bool v) { autoFitColumns_ = v; }

    // The Word colour index (1 to 16) of an RGB colour; 0 for any other colour.
    static int WordColorIndex(TColor color);

protected:
    void InternalExecute() override;
    void CreateFileStream(const QString& fileName) override;
    void WriteDimensions(int rowCount, int columnCount) override;
    void WriteColumnWidth(int column, int width) override;
    void WriteDataBegin() override;
    void WriteDataEnd() override;
    void WriteRowEnd(bool isHeader) override;
    void WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                   TAlignment alignment, const TZqEFont& font, TColor color) override;
    void CloseFile() override;

private:
    void Emit(const std::string& xml);
    void FlushRows();
    void Discard();
    std::string Unicode(TField* field, const std::string& text);
    std::string PictureRun(const QByteArray& bytes);

    TZqEPageSetup pageSetup_;
    bool useCurrentInstance_ = false;
    QString templateFile_;
    bool autoFitColumns_ = false;

    // The document being written.
    std::unique_ptr<TStagedFile> staged_;
    std::unique_ptr<QFile> body_;
    QString bodyName_;
    QString target_;
    int rowCount_ = 0, columnCount_ = 0;
    std::vector<double> widths_;  // points
    std::vector<int> cellTwips_;
    bool tableOpen_ = false;
    std::map<int, std::vector<std::string>> rows_;  // cells of rows not yet written
    std::vector<QByteArray> media_;                 // PNG pictures, word/media/image<n>.png
};
