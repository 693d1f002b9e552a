#pragma once
// The export components' common ground: every setting of an export, copying them from
// one component to another (the monitor hands its settings to the writer it creates),
// field texts and cell types, and the frame of a run (PrepareExport, InternalExecute,
// FinishExport) with its status, messages and action after export.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QString>

#include "export/ExportColumns.h"
#include "export/ExportDataEngine.h"
#include "export/ExportHelpers.h"
#include "export/ExportSettings.h"
#include "export/ExportTypes.h"
#include "platform/Format.h"
#include "platform/StringList.h"
#include "platform/data/DB.h"

class TAdmExportProfile;
class TZqECustomBaseComponent;

using TZqENotifyEvent = std::function<void(TZqECustomBaseComponent* sender)>;
// Called before each record with the records written so far; abort cancels the run.
using TZqEProgress = std::function<void(TZqECustomBaseComponent* sender, int curValue, int maxValue, bool& abort)>;
using TZqEGetFileName = std::function<void(TZqECustomBaseComponent* sender, int curFileNumber, QString& fileName)>;
using TGetLanguageStringEvent = std::function<void(TZqECustomBaseComponent* sender, int id, std::string& text)>;
// Every header, footer, title and record cell before it is written; field is null but
// for record cells that have a source field.
using TGetCellParamsEvent = std::function<void(TZqECustomBaseComponent* sender, TField* field, std::string& text,
                                               TZqEFont& font, TAlignment& alignment, TColor& background,
                                               TCellType& cellType)>;

// Run status.
enum : int { esPrepared = 0, esDone = 1, esCanceled = 2, esFailed = 3 };

class TZqECustomBaseComponent {
public:
    TZqECustomBaseComponent();
    virtual ~TZqECustomBaseComponent();
    TZqECustomBaseComponent(const TZqECustomBaseComponent&) = delete;
    TZqECustomBaseComponent& operator=(const TZqECustomBaseComponent&) = delete;

    bool AnimatedStatus() const { return animatedStatus_; }
    void SetAnimatedStatus(bool v) { animatedStatus_ = v; }
    TZqEDataFormats& DataFormats() { return dataFormats_; }
    const TZqEDataFormats& DataFormats() const { return dataFormats_; }
    const QString& KeyGenerator() const { return keyGenerator_; }
    void SetKeyGenerator(const QString& v) { keyGenerator_ = v; }
    bool SelectedRecord() const { return selectedRecord_; }
    void SetSelectedRecord(bool v) { selectedRecord_ = v; }
    bool BlankIfZero() const { return blankIfZero_; }
    void SetBlankIfZero(bool v) { blankIfZero_ = v; }
    bool OrigEncode() const { return origEncode_; }
    void SetOrigEncode(bool v) { origEncode_ = v; }
    TZqOptions Options() const { return options_; }
    void SetOptions(TZqOptions v) { options_ = v; }
    bool HasOption(TZqOption o) const { return (options_ & o) != 0; }
    bool RightToLeft() const { return rightToLeft_; }
    void SetRightToLeft(bool v) { rightToLeft_ = v; }
    TZqESendTo& SendTo() { return sendTo_; }
    const TZqESendTo& SendTo() const { return sendTo_; }
    bool ExportIfEmpty() const { return exportIfEmpty_; }
    void SetExportIfEmpty(bool v) { exportIfEmpty_ = v; }

    TStringList& Header() { return header_; }
    TStringList& Footer() { return footer_; }
    TZqExportStyle& ExportStyle() { return exportStyle_; }
    int RowsPerFile() const { return rowsPerFile_; }
    void SetRowsPerFile(int v) { rowsPerFile_ = v; }
    bool AddTitle() const { return addTitle_; }
    void SetAddTitle(bool v) { addTitle_ = v; }
    TCharacterSet CharacterSet() const { return characterSet_; }
    void SetCharacterSet(TCharacterSet v) { characterSet_ = v; }
    char Separator() const { return separator_; }
    void SetSeparator(char v) { separator_ = v; }
    char TextQualifier() const { return textQualifier_; }
    void SetTextQualifier(char v) { textQualifier_ = v; }
    const std::string& RecordSeparator() const { return recordSeparator_; }
    void SetRecordSeparator(const std::string& v) { recordSeparator_ = v; }
    bool Fixed() const { return fixed_; }
    void SetFixed(bool v) { fixed_ = v; }
    const QString& TableName() const { return tableName_; }
    void SetTableName(const QString& v) { tableName_ = v; }
    TTableTypeExport TableType() const { return tableType_; }
    virtual void SetTableType(TTableTypeExport v) { tableType_ = v; }
    int Status() const { return status_; }
    // The message of the last run's outcome ("" while prepared).
    const QString& StatusText() const { return statusText_; }
    // Its end that names the values the format could not hold ("" when none).
    const QString& LossText() const { return lossText_; }

    // 0 here; the text writer gives 1 for fixed width and 2 for delimited.
    virtual int GetTextLayout() const { return 0; }
    // The default extension of the format (".EXP" here).
    virtual QString DefaultExt() const { return QStringLiteral(".EXP"); }

    // The language table's text, passed through OnGetLanguageString.
    std::string GetLanguageString(int id);
    QString LanguageText(int id) { return QString::fromStdString(GetLanguageString(id)); }

    TGetLanguageStringEvent OnGetLanguageString;
    TZqENotifyEvent OnBeforeExecute, OnAfterExecute;
    TZqEGetFileName OnGetFileName;
    TZqEProgress OnProgress;
    TGetCellParamsEvent OnGetCellParams;

    // Copies the settings of another component (not OrigEncode).
    virtual void Assign(const TZqECustomBaseComponent& from);

protected:
    virtual void InternalExecute() {}
    int status_ = esPrepared;
    QString statusText_;
    QString lossText_;

private:
    bool animatedStatus_ = true;
    TZqEDataFormats dataFormats_;
    QString keyGenerator_ = QStringLiteral("ZqExport 4.40");
    bool selectedRecord_ = false;
    bool blankIfZero_ = false;
    bool origEncode_ = false;
    TZqOptions options_ = soShowMessage | soWaitCursor | soDisableControls | soColLines | soRowLines;
    bool rightToLeft_ = false;
    TZqESendTo sendTo_;
    bool exportIfEmpty_ = true;
    TStringList header_, footer_;
    TZqExportStyle exportStyle_;
    int rowsPerFile_ = 0;
    bool addTitle_ = false;
    TCharacterSet characterSet_ = TCharacterSet::csANSI_WINDOWS;
    char separator_ = '\t';
    char textQualifier_ = '\0';
    std::string recordSeparator_ = "\r\n";
    bool fixed_ = false;
    QString tableName_;
    TTableTypeExport tableType_ = TTableTypeExport::teText;
};

class TZqExportBaseComponent : public TZqECustomBaseComponent {
public:
    TZqExportBaseComponent();
    ~TZqExportBaseComponent() override;

    TZqEColumns& Columns() { return columns_; }
    // A grid QObject (see ExportDataEngine.h); raises "Assigned DBGrid (%s) is not a
    // supported type" for others. Cleared when the grid is destroyed.
    QObject* DBGrid() const { return dbGrid_; }
    void SetDBGrid(QObject* grid);
    // Cleared when the dataset is destroyed.
    TDataSet* DataSet() const { return dataSetLink_.DataSet(); }
    void SetDataSet(TDataSet* ds) { dataSetLink_.SetDataSet(ds); }
    // A host's engine (not owned); cleared when it is destroyed.
    TZqECustomDataEngine* DataEngine() const { return dataEngine_; }
    void SetDataEngine(TZqECustomDataEngine* engine) { dataEngine_ = engine; }
    TColumnSource ColumnSource() const { return columnSource_; }
    void SetColumnSource(TColumnSource v) { columnSource_ = v; }
    TActionAfterExport ActionAfterExport() const { return actionAfterExport_; }
    void SetActionAfterExport(TActionAfterExport v) { actionAfterExport_ = v; }
    const QString& FileName() const { return fileName_; }
    void SetFileName(const QString& v) { fileName_ = v; }
    TZqELayout Layout() const { return layout_; }
    void SetLayout(TZqELayout v) { layout_ = v; }
    TAdmExportProfile* Profile() const { return profile_; }
    void SetProfile(TAdmExportProfile* p) { profile_ = p; }

    // Replaces the extension of a non-empty FileName with the format's, then stores it.
    void SetTableType(TTableTypeExport v) override;
    void Assign(const TZqECustomBaseComponent& from) override;

    // Runs the export; never raises. The outcome is Status() and StatusText().
    virtual void Execute();
    // True when the format puts the row count into its file (dimensions, a header's
    // count) before the rows, so that a run must know it exactly at the start; a format
    // that only shows it as progress may start from an estimate.
    virtual bool WritesRecordCount() const { return true; }

    // Export profiles: the registry key of Profile() (ExportSpecification.cpp).
    // Reads the profile's values; a missing profile or flag raises ERegistryException.
    void LoadSpecification();
    // Writes the settings under the profile, asking for a name first when it has none.
    void SaveSpecification();
    // Whether a profile of that name exists for the profile's database.
    bool SpecificationExists(const QString& name) const;

    // The field's text in the current record (see FieldText), then BlankIfZero.
    virtual std::string GetFieldText(TField* field);
    TCellType GetCellType(TField* field, bool blankIfZero) const;
    // Odd rows take the style's odd colour, even rows its even colour (not esNormal).
    void GetRowStyleColor(int row, TColor& color);
    // The dataset the rows come from.
    TDataSet* GetSourceDataSet();
    // The source connection's Windows code page (0: UTF-8); of a run that reads its rows
    // whole, the page of the connection the user chose.
    int SourceCodePage();
    // The run reads its rows whole (UTF-8) on a connection of its own, where the user's
    // connection is in page: the file's sets still follow page, and the server's bytes
    // (OrigEncode) are made from the text by the writer, each character page lacks named.
    // Set by the run's OnBeforeExecute; 0 (not so) at the start of each run.
    void SetWholeTextPage(int page) { wholeTextPage_ = page; }
    int WholeTextPage() const { return wholeTextPage_; }
    // The fields (by name) of columns in a set the connection's page cannot hold whole,
    // page being that page: the server sent each character the page lacks as "?", so each
    // value of them with a "?" is named as one that may have lost characters. The window
    // that exports the rows it shows sets them; none unless set.
    void SetPageReplacedFields(std::vector<QString> fields, int page) {
        pageReplacedFields_ = std::move(fields);
        pageReplacedPage_ = page;
    }
    const std::vector<QString>& PageReplacedFields() const { return pageReplacedFields_; }
    // text in the MS-DOS character set; fromField: a field's text (the server's bytes
    // when OrigEncode is on). A character the DOS page lacks is named under column (a
    // value of it; none named when column is empty).
    std::string ConvertToOem(const std::string& text, bool fromField, const QString& column = QString());
    // True when the cell's bytes are one per character (the DOS set, or server bytes of
    // a single-byte page).
    bool SingleByteText(const TField* field);
    // Mails fileName (text empty) or text through xdg-email; see SendMail in ExportMail.h.
    int SendMail(const QString& fileName, const std::string& text);

    // Cancel of the run: the progress form's button, OnProgress' abort or this.
    bool ProgressCanceled() const;
    void SetProgressCanceled(bool v);

    // The settings of this run (separators and patterns of DataFormats).
    const TFormatSettings& FormatSettings() const { return formatSettings_; }
    int RecordCount() const { return recordCount_; }
    int VisibleColumnCount() const { return visibleColumnCount_; }
    TZqECustomDataEngine* Engine() const { return engine_; }

protected:
    virtual void CreateDataEngine();
    virtual void FreeDataEngine();
    virtual void PrepareExport();
    virtual void FinishExport();
    virtual void DoActionAfterExport();
    // Sets status 3 with the message and shows it (soShowMessage).
    void ReportFailure(const QString& message);
    // Counts a value of column that the format could not hold as it is ("cut to 255 bytes");
    // a finished run names each column and count in its status text.
    void NoteLoss(const QString& column, const QString& what);
    // A text field's UTF-8 text of a run that reads whole, as the server's bytes in the
    // page (OrigEncode): each value with a character the page lacks is named.
    std::string TextInPage(const TField* field, std::string_view text);
    // Names the value (the server's bytes) of field when it has a "?" that may stand for
    // a character the page lacks (see SetPageReplacedFields).
    void NotePageReplaced(const TField* field, std::string_view bytes);

    int rowCounter_ = 0;  // writers with their own record loop
    int recordCount_ = 0;
    int visibleColumnCount_ = 0;

private:
    std::string FieldText(TField* field);
    // What FieldText needs to know of a field, worked out once per run: the records
    // of a run ask for the same fields over and over.
    struct TFieldTextKind {
        enum Kind : unsigned char { Plain, Number, Date, ServerBytes, Decoded };
        const TField* field;
        TFieldType type;
        Kind kind;
        bool serverText;  // a data field of a dataset that keeps the server's text
        bool inPage;      // UTF-8 text read whole, to be written as the page's bytes
        bool replaced;    // its "?" may be a character the page lacks
    };
    const TFieldTextKind& FieldTextKind(TField* field);
    // Values of a column the format could not hold as they are, by what became of them.
    struct TLoss {
        QString column;
        QString what;
        int count;
    };
    std::vector<TLoss> losses_;
    std::vector<TFieldTextKind> fieldKinds_;
    size_t nextFieldKind_ = 0;
    TFieldTextKind outsideRunKind_{};

    TZqEColumns columns_;
    QPointer<QObject> dbGrid_;
    TDataSource dataSetLink_;
    QPointer<TZqECustomDataEngine> dataEngine_;
    TColumnSource columnSource_ = TColumnSource::csDBGrid;
    TActionAfterExport actionAfterExport_ = TActionAfterExport::aeNone;
    QString fileName_;
    TZqELayout layout_ = TZqELayout::elColumnar;
    TAdmExportProfile* profile_ = nullptr;

    TZqECustomDataEngine* engine_ = nullptr;
    std::unique_ptr<TZqECustomDataEngine> ownEngine_;
    TFormatSettings formatSettings_;
    TDateTimeTexts dateTexts_;  // of formatSettings_
    bool columnsGiven_ = true;
    bool controlsDisabled_ = false;
    bool waitCursor_ = false;
    bool canceled_ = false;
    bool finished_ = true;
    int sourceCodePage_ = -1;
    int wholeTextPage_ = 0;
    std::vector<QString> pageReplacedFields_;
    int pageReplacedPage_ = 0;
};
