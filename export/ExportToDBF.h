#pragma once
// A dBase or FoxPro table written byte by byte, without a database engine: a header,
// one 32-byte descriptor per visible column, fixed-length records of blank-padded
// texts, and for blob fields a memo file beside the table (".dbt", or ".fpt" for
// FoxPro). The record count in the header is set again when the file closes, so a
// cancelled run leaves a table that says how many records it holds.
#include <memory>
#include <string>
#include <vector>

#include "export/ExportToCellFile.h"

class QSaveFile;

enum class TDBFVersion { dBase3, dBase3Memo, FoxPro, FoxProMemo, dBase4, dBase4Memo, VFP3 };
enum class TDBFMemoType { dmDBT, dmFPT };

class TZqExportToDBF : public TZqExportToCellFile {
public:
    TZqExportToDBF();
    ~TZqExportToDBF() override;

    QString DefaultExt() const override { return QStringLiteral(".DBF"); }
    TDBFVersion DBFVersion() const { return version_; }
    void SetDBFVersion(TDBFVersion v) { version_ = v; }
    TDBFMemoType DBFMemoType() const { return memoType_; }
    void SetDBFMemoType(TDBFMemoType v) { memoType_ = v; }

    // The memo file that goes with a table file of this writer's settings.
    QString MemoFileName(const QString& tableFile) const;
    // The first byte of the table: the version's byte, the memo variant of it when the
    // table has memo fields.
    unsigned VersionByte(bool hasMemo) const;
    // Field names cut to 10 bytes with blanks as "_", made unique in order.
    static std::vector<std::string> FieldNames(const std::vector<QString>& names);

protected:
    void PrepareExport() override;
    void FinishExport() override;
    void WriteDimensions(int rowCount, int columnCount) override;
    void WriteColumnWidth(int column, int width) override;
    void WriteDataBegin() override;
    void WriteRowStart(bool isHeader) override;
    void WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                   TAlignment alignment, const TZqEFont& font, TColor color) override;
    void WriteFileEnd() override;
    void CloseFile() override;

private:
    struct Descriptor {
        std::string name;
        char type = 'C';
        int length = 10;
        int decimals = 0;
        QString columnName;
        // A date-time or time in a character field: the server's text.
        bool momentText = false;
    };
    enum class MemoLayout { dBase3, dBase4, FoxPro };
    MemoLayout Layout() const;
    bool FoxProMemo() const;
    std::string FieldBytes(const Descriptor& d, TField* field, TCellType cellType, const std::string& text);
    std::string NumberText(const Descriptor& d, TField* field, const std::string& text);
    std::string DateText(const Descriptor& d, TField* field, const std::string& text);
    std::string TimeStampBytes(const Descriptor& d, TField* field);
    unsigned WriteMemo(const std::string& text);
    void WriteMemoHeader();
    void FlushMemo();
    void CloseMemo(bool keep);

    TDBFVersion version_ = TDBFVersion::dBase3;
    TDBFMemoType memoType_ = TDBFMemoType::dmDBT;

    std::vector<Descriptor> fields_;
    std::vector<QString> visibleNames_;
    bool hasMemoFields_ = false;
    std::unique_ptr<QSaveFile> memo_;
    std::string memoBuffer_;
    QString memoFileName_;
    unsigned nextBlock_ = 1;
    std::int64_t records_ = 0;
};
