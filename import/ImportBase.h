#pragma once
// TZqImportBaseComponent: the import engine every reader is built on.
//
// A reader (text, spreadsheet, dBase, HTML, XML, Paradox, Access) derives from it and
// overrides the source operations (OpenSource, CloseSource, First, Next, HasRecord,
// RecordCount, GetSourceValue and, where it names required settings, CheckProperties).
// The engine turns each source row into values for the mapped fields of the target
// dataset, converts them to the field types with DataFormats, and appends, updates or
// deletes rows; for an import into new tables it first creates them from
// TableStructures. It counts what it did in Statistic, writes an error log beside the
// source file ("<source>_kelvanelog.txt") and shows its progress through
// import/ImportProgress.h. Readers are made by type through import/ImporterRegistry.h.
//
// Text values: a reader hands cells as bytes (QByteArray) or Unicode (QString). Bytes are
// the program's UTF-8 ("ANSI"), or, with csiASCII_MSDOS, the DOS page of the connection's
// code page; "ANSI" bytes that are not valid UTF-8 are read as Windows-1252, the page of
// text files made on Windows. String and memo fields receive
// Unicode through their own setter, which encodes into the connection's page; blob fields
// receive the bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "client/LostLinkSettlement.h"
#include "import/ImportBatch.h"
#include "client/KeyFingerprints.h"
#include "platform/data/DataSetFields.h"
#include "platform/Exception.h"

class TMySQLDatasetBase;

class TField;

enum class TImportMode { imAppend, imUpdate, imAppendUpdate, imDelete, imCopy };
enum class TTableTypeImport {
    teParadox, teDBase, teText, teHTML, teXLS, teWKS, teQuattro, teXML, teAccess, teWord, teODBC
};
enum class TZqICharacterSet { csiANSI_WINDOWS, csiASCII_MSDOS };
enum TZqIOption : unsigned {
    soShowMessage = 1, soExtendedStatistic = 2, soSkipEmptyRow = 4, soUseAnimatedControl = 8, soWaitCursor = 16
};
using TZqIOptions = unsigned;
inline constexpr TZqIOptions kAllImportOptions = 31;
enum class TZqITrimSpaces { tsNoTrim, tsTrimRight, tsTrimLeft, tsTrimLeftRight };
enum class TZqIFieldDelimiter { fdNone, fdCustom, fdTab, fdSemicolon, fdComma, fdSpace };
enum class TZqITextQualifier { tqNone, tqCustom, tqQuot, tqApos };
enum class TZqIRecordSeparator { rsCustom, rsCRLF, rsCR, rsLF };
enum class TZqIAction { iaUnknown, iaAdd, iaUpdate, iaDelete };
enum class TZqIResult { irUnknown, irExecuted, irCanceled, irFailed };
enum class TZqIDateOrder { doMDY, doDMY, doYMD, doYDM, doDYM, doMYD };
enum class TZqIDataType { itString, itInteger, itFloat, itDateTime, itDate, itTime, itBoolean };

// The usual file extension of a source format (".TXT", ".XLS", ...; "" for Word and ODBC).
QString GetImportFileExt(TTableTypeImport type);

// Counters and result of a run.
struct TZqIStatistic {
    int TotalCount = 0;     // source rows the reader reports for the current table
    int TotalTable = 0;     // target tables processed
    int TotalImported = 0;  // source rows processed for the current table
    int TotalAdded = 0;
    int TotalDeleted = 0;
    int TotalUpdated = 0;
    int TotalErrors = 0;
    int UpdateStep = 1;     // progress display interval in rows
    TZqIAction LastAction = TZqIAction::iaUnknown;
    TZqIResult Result = TZqIResult::irUnknown;
    void Assign(const TZqIStatistic& from);  // everything but Result
};

// How source texts read as numbers, dates and booleans. A separator of 0 means none.
struct TZqIDataFormats {
    TZqIDateOrder DateOrder = TZqIDateOrder::doMDY;
    QChar DateSeparator = QLatin1Char('/');
    QChar TimeSeparator = QLatin1Char(':');
    bool FourDigitYear = true;
    bool LeadingZerosInDate = false;  // kept in profiles; the conversion does not read it
    QChar ThousandSeparator = QLatin1Char(',');
    QChar DecimalSeparator = QLatin1Char('.');
    QString CurrencyString = QStringLiteral("$");
    QString BooleanTrue = QStringLiteral("True");
    QString BooleanFalse = QStringLiteral("False");
    // The date mask (e.g. "MM/DD/YYYY") and the time mask ("HH:NN:SS"; "T" first for XML).
    QString DateMask() const;
    QString TimeMask(bool xml) const;
};

// One source column.
struct TZqIColumn {
    QString FieldName;
    QString Caption;
    TZqIDataType DataType = TZqIDataType::itString;
    int Size = 0;
    int Precision = 0;
    int Alignment = 0;  // 0 left, 1 right, 2 centre
};

struct TZqILoadCondition {  // kept in profiles, never evaluated
    QString LoadWhen, SkipIf;
};

// A table to create for an import into new tables.
struct TImportColumnStructure {
    QString Name;    // column name
    QString Type;    // MySQL type text: "varchar", "int", "decimal", "datetime", ...
    QString Length;  // length text
    QString Source;  // source expression (the right side of the mapping line)
};
struct TImportTableStructure {
    std::vector<TImportColumnStructure> Columns;
    QString TableName;        // table to create
    QString SourceTableName;  // source table (the Access reader opens it)
};

// One entry of the working lists: target field (upper case), source expression,
// value, index (see PrepareMappings and MergeFields).
struct TImportEntry {
    QString Name;
    QString Expression;
    QVariant Value;
    int Index = -1;
};

// A source file's bytes (at most maxBytes when not negative). Raises EFOpenError or
// EReadError with the reason.
QByteArray ReadImportFile(const QString& fileName, qint64 maxBytes = -1);

// The row callback of the readers' previews: row number (from 1) and its values.
using TPreviewAddRow = std::function<void(int row, const QVariantList& values)>;

// Two-digit years are placed around the current year of this clock (tests set it).
void SetImportClock(std::function<QDate()> today);
QDate ImportToday();

// A value the source states is the empty text, '' apart from NULL (a qualified empty
// field of a text file, an empty XML element). Text and byte columns take '', other
// columns NULL, as an empty field gives them.
struct TImportEmptyText {};
QVariant ImportEmptyText();
bool IsImportEmptyText(const QVariant& value);

// Reads text by a mask of D, M, Y, H, N, S letters and separators (" ", "/", ":" and the
// two given). Raises EConvertError for a date or time part out of range, for parts that
// are not numbers and for text giving neither a date nor a time. hasDate/hasTime tell
// which parts were found.
QDateTime StrToDateTimeByMask(const QString& text, const QString& mask, QChar dateSeparator, QChar timeSeparator,
                              bool* hasDate = nullptr, bool* hasTime = nullptr);

// The server's text of a value for a DATE (ftDate), DATETIME or TIMESTAMP (ftDateTime,
// ftTimeStamp) or TIME (ftTime) column read from a source's text: first the server's own
// forms ("2021-06-30 12:34:56.5", zero dates, "838:59:59", "-01:00:00"), then for XML
// sources the forms of the XML writer ("20210630", "20210630T12:34:56.5", "123456.5"),
// then the masks of formats; a fraction of seconds after the seconds is kept (to six
// digits). Empty when the text is none of these forms; raises as StrToDateTimeByMask.
std::string ImportDateTimeText(std::string_view text, TFieldType type, const TZqIDataFormats& formats, bool xml);

// HTML character references: amp lt gt quot apos nbsp deg para brvbar plusmn copy trade.
// An "&" that starts no known name ends the decoding; the rest stays as it is.
void DecodeHTMLEntities(QString& text);

// Text in the DOS page of the connection's code page as Unicode.
QString OemToAnsiText(const QByteArray& text, int connectionCodePage);
// "ANSI (Windows)" text as Unicode: UTF-8 when the bytes are valid UTF-8, else Windows-1252.
QString AnsiText(const QByteArray& text);

// The decimal text of a number at a scale, rounded half away from zero as the server
// rounds DECIMAL values ("1.5" at 2 gives "1.50"). Text that is no plain decimal
// number is returned unchanged.
QString DecimalTextAtScale(const QString& text, int scale);

TZqIDataType FieldTypeToDataType(const TField& field);

// A number as text: the shortest that reads back as the same double, in plain decimal
// notation ("-0.0001", "1000000000000000") unless that takes more than 17 digits before
// the point ("1e+18") or more than 17 zeros after it ("1e-19").
QString NumberAsText(double d);
// A cell for a text column: dates as "yyyy-MM-dd" (with " HH:mm:ss" when they have a
// time), times as "HH:mm:ss", Booleans as 1 and 0, numbers by NumberAsText; other values
// unchanged.
QVariant TextOfCell(const QVariant& value);
// A reader's date, time or date-time value for a column of the type as the server's text
// ("2003-01-31 12:00:00.250"); other values unchanged.
QVariant MomentOfCell(const QVariant& value, TFieldType type);

class TZqImportBaseComponent {
public:
    TZqImportBaseComponent();
    virtual ~TZqImportBaseComponent();
    TZqImportBaseComponent(const TZqImportBaseComponent&) = delete;
    TZqImportBaseComponent& operator=(const TZqImportBaseComponent&) = delete;

    // Copies every setting (not the dataset, the events or the statistic's result).
    void Assign(const TZqImportBaseComponent& from);

    // --- Settings.
    TMySQLDatasetBase* DataSet() const { return dataSet_; }
    void SetDataSet(TMySQLDatasetBase* dataSet) { dataSet_ = dataSet; }
    QString DatasetKeys;        // target key fields separated by ";"
    QStringList Mappings;       // "FIELD=source expression"
    TImportMode Mode = TImportMode::imAppend;
    std::vector<TImportTableStructure> TableStructures;  // import into new tables
    QString SourceTableName, TargetTableName;
    TZqICharacterSet CharacterSet = TZqICharacterSet::csiANSI_WINDOWS;
    bool OrigEncode = false;
    TZqIDataFormats DataFormats;
    TZqITrimSpaces TrimSpaces = TZqITrimSpaces::tsNoTrim;
    TZqILoadCondition LoadCondition;
    TZqIOptions Options = kAllImportOptions;
    bool AnimatedStatus = true;
    bool FreeProgressDlg = false;
    bool AbortOnProblem = true;
    QString TitleStatus = QStringLiteral("Importing...");
    TZqIStatistic Statistic;
    QString SpecificationDir;
    bool UseDisplayNames = false;
    QString SourceFileName;
    bool Fixed = false;
    int RowFirst = 1;
    int RowLast = 2147483647;
    TTableTypeImport TableType = TTableTypeImport::teText;
    std::vector<TZqIColumn> Columns;  // source columns

    // The text settings keep each pair in step.
    TZqIFieldDelimiter FieldDelimiter() const { return fieldDelimiter_; }
    void SetFieldDelimiter(TZqIFieldDelimiter v);
    char FieldDelimiterCustom() const { return fieldDelimiterCustom_; }
    void SetFieldDelimiterCustom(char c);
    TZqITextQualifier TextQualifier() const { return textQualifier_; }
    void SetTextQualifier(TZqITextQualifier v);
    char TextQualifierCustom() const { return textQualifierCustom_; }
    void SetTextQualifierCustom(char c);
    TZqIRecordSeparator RecordSeparator() const { return recordSeparator_; }
    void SetRecordSeparator(TZqIRecordSeparator v);
    const std::string& RecordSeparatorCustom() const { return recordSeparatorCustom_; }
    void SetRecordSeparatorCustom(const std::string& v);

    // --- Events.
    std::function<void(TZqImportBaseComponent*, const std::exception& error, bool& abort)> OnErrorEvent;
    std::function<void(TZqImportBaseComponent*, TField* field, QVariant& value)> OnGetCellParams;
    std::function<void(TZqImportBaseComponent*, const QString& fields, std::vector<TImportEntry>& values, bool& accept)>
        OnBeforeRecordEvent;
    std::function<void(TZqImportBaseComponent*, bool& abort)> OnAfterRecordEvent;
    std::function<void(TZqImportBaseComponent*)> OnBeforeExecute, OnAfterExecute, OnBeforeUpdate;

    // --- Operations.
    // Runs an import; the outcome is Statistic.Result. Raises only for a missing
    // required setting ("Property %s wasn't specified.").
    void Execute();
    // The dataset's table name, else its SQL text; empty without a dataset.
    QString GetDataSetTableName() const;
    // The error log of SourceFileName.
    QString LogFileName() const { return SourceFileName + QStringLiteral("_kelvanelog.txt"); }
    virtual QString DefaultExt() const { return QStringLiteral(".ZQI"); }
    virtual QString FileFilter() const;
    // Columns from the dataset's fields (columns already listed stay).
    virtual void FillColumns();
    // Mappings from Columns by name (display labels too with UseDisplayNames), else by position.
    virtual void AutoMapColumns();
    // The working lists of the run in progress.
    const std::vector<TImportEntry>& KeyList() const { return keys_; }
    const std::vector<TImportEntry>& MappingList() const { return maps_; }
    const std::vector<TImportEntry>& MergedList() const { return merged_; }

protected:
    // --- What a reader provides.
    virtual void OpenSource() {}
    virtual void CloseSource() {}
    virtual void First() {}
    virtual void Next() {}
    virtual bool HasRecord() { return false; }
    virtual int RecordCount() { return 0; }
    // Readers that read their source as a stream do not count its rows ahead: they tell
    // how far they have read (bytes done of total), and the progress bar follows that.
    virtual bool SourcePosition(qint64& done, qint64& total) const {
        (void)done;
        (void)total;
        return false;
    }
    // A source that finds damage only as it reads (Next may raise after earlier rows were
    // handed on, the last Next after reading the rest of the source). The run then keeps
    // its rows in one transaction it can take back, or has the source checked first by
    // CheckSourceAhead, before First. ReadSourceToEnd reads what is left after the last
    // row the run wants, so damage there is found before the rows are kept.
    virtual bool SourceCheckedAsRead() const { return false; }
    virtual void CheckSourceAhead() {}
    virtual void ReadSourceToEnd() {}
    // The current row's cell of the named source column (base: the name itself).
    virtual QVariant GetSourceValue(const QVariant& column) { return column; }
    // Bytes handed for a binary column are its value as the file stores it (an XML
    // section's Base64, a table's blob), not text in the file's character set, which the
    // DOS set would decode.
    virtual bool BinaryValuesAsStored() const { return false; }
    // The page of a source whose bytes hold a single-byte page of their own (not "ANSI",
    // which reads UTF-8 first) in the "ANSI" set; 0 for the others.
    virtual int SourceTextPage() const { return 0; }
    // The same value for the direct path, which also takes text as UTF-8 bytes (QByteArray).
    virtual QVariant GetDirectSourceValue(const QVariant& column) { return GetSourceValue(column); }
    // A cell the direct path takes without a value in between, for a reader whose cells
    // are such text: a plain decimal number ("-12.50": digits, a point, a minus), which a
    // floating-point or decimal column takes as it stands (its value the same as through a
    // double); a valid date; ASCII text in place; a double. False: ask GetDirectSourceValue.
    struct TDirectCell {
        enum class Kind { Decimal, Date, Ascii, Double } kind = Kind::Ascii;
        std::string_view text;  // Decimal, Ascii
        int year = 0, month = 0, day = 0;  // Date
        double number = 0;  // Double
    };
    virtual bool GetDirectCell(const QVariant& column, TDirectCell& cell) {
        (void)column;
        (void)cell;
        return false;
    }
    virtual bool UseShortNames() { return false; }
    // The source table of a new-table structure (the Access reader opens it).
    virtual void SelectSourceTable(const QString& name) { (void)name; }
    // True and the name of a required setting that is missing.
    virtual bool CheckProperties(QString& propertyName);
    // Computes the values of the current row; false skips the row. Readers that cut the
    // row into cells first do so and then call this.
    virtual bool ReadRecord();

    // --- The engine.
    virtual void ImportData();
    virtual void PrepareMappings();
    virtual void MergeFields();
    virtual QVariant CalculateValue(const QString& expression, int fieldIndex);
    // The name resolver: the source cell of name, trimmed and converted for the field.
    QVariant EvaluateSourceValue(const QString& name);
    // The cell as Unicode text (decoding bytes by CharacterSet), or bytes for blob fields.
    QVariant DecodeSourceText(const QVariant& value, const TField* field, const QString& name) const;
    QVariant ConvertValue(const QVariant& value, TField* field) const;
    // The field whose value is being computed takes bytes (see TakesBytes).
    bool CurrentFieldTakesBytes() const;
    bool Aborted() const { return abort_; }
    QStringList& Log() { return log_; }

private:
    void CreateTargetTable(const TImportTableStructure& s);
    void OpenTarget(const std::string& sql);
    void WriteFieldValues();
    QVariant KeyValue(const TImportEntry& key) const;
    void SaveLog();
    // Adds the current table's counters to the run's.
    void CountTable();
    // "Rows added: a, updated: u, refused: r. The reasons are in the log <file>", with
    // ", deleted: d" after the updated rows when a copy deleted any, the rows a lost link
    // took back and those it left of unknown outcome, the rows the run never read, and
    // the triggers that wrote for the rows kept of a run that ended in an error, and for
    // rows a lost link left out.
    QString FailureSummary() const;
    // The rows of the current table's source after the last one read, when a run ends in
    // an error: counted where the source knows them (a stream is not read on), before
    // the source closes. NotReadText: "8173 (rows 6001-14173)", "the rows from row 6001
    // on", "every row"; empty for none.
    void NoteRowsNotRead();
    QString NotReadText() const;
    // The target table's triggers (their names, in the order they fire), read when a run
    // ends in an error with rows kept; empty when it has none the account may see.
    QString TargetTriggers();
    // Empties the target of a copy, counting what its foreign keys took from other tables.
    void EmptyTarget();
    // The row in flight through the dataset when its link was lost: ended there, looked
    // up by key where it can be (TLostLinkSettlement), and the run ended (raises).
    [[noreturn]] void RowLinkLost(const std::exception& e, int* counted, TZqIAction action);
    // What the target's triggers write, asked over a new connection (the run's is gone).
    TLostLinkSettlement::TTriggers TargetTriggerWrites();
    // Rows whose triggers' writes outside transactions may outlive them, kept for the
    // run's account with the triggers as proved, and that account.
    void KeepStranded(const TLostLinkSettlement::TStranded& rows, const TLostLinkSettlement::TTriggers& triggers);
    QString StrandedText() const;
    // The print of the key of the dataset's current row (TKeyFingerprints); renumbered:
    // whether the server may number it anew (a 0 in an AUTO_INCREMENT column).
    std::uint64_t RowKeyPrint(bool* renumbered = nullptr);
    // Asked once on the run's session before its first row: whether the target held any
    // row (rowsBefore_, true where that cannot be told), and whether the session's
    // sql_mode keeps a key of 0 (zeroKept_).
    void ReadTargetFacts();
    // Whether a row's failure is a lost link.
    bool LinkLost(const std::exception& e) const;
    void RunTable(int& reopenCounter);
    // Batched appends (and append/updates on the primary key): see import/ImportBatch.h.
    struct BatchColumn;
    bool StartBatch();
    bool ReadDirect();
    void QueueRow(TZqIStatistic& st);
    void FlushBatch(bool last);
    TImportBatch::TCounted ResolveRow(const std::string& key);
    int ServerCodePage() const;
    // A blob that is no memo, or a BINARY or VARBINARY column: its values are bytes.
    bool TakesBytes(const TField& field) const;
    // A text, blob or byte column: one where '' is a value of its own.
    bool HoldsEmptyText(const TField& field) const;
    QString ErrorText(const std::exception& e) const;

    TMySQLDatasetBase* dataSet_ = nullptr;
    TZqIFieldDelimiter fieldDelimiter_ = TZqIFieldDelimiter::fdTab;
    char fieldDelimiterCustom_ = '\t';
    TZqITextQualifier textQualifier_ = TZqITextQualifier::tqQuot;
    char textQualifierCustom_ = '"';
    TZqIRecordSeparator recordSeparator_ = TZqIRecordSeparator::rsCRLF;
    std::string recordSeparatorCustom_ = "\r\n";

    std::vector<TImportEntry> keys_, maps_, merged_;
    int currentFieldIndex_ = -1;
    bool found_ = false;
    bool abort_ = false;
    QStringList log_;

    std::unique_ptr<TImportBatch> batch_;
    std::vector<BatchColumn> batchColumns_;
    std::vector<size_t> batchKeys_;    // the key columns of an upsert, in key-list order
    QString keyNames_;                 // their names for the lookup
    bool upsert_ = false;
    bool direct_ = false;              // rows read straight into statement text
    bool rowDirect_ = false;           // the current row was so read
    std::vector<std::string> texts_;   // the current row's values (direct rows)
    std::vector<char> textKinds_;      // per value: 'n' NULL, 'q' quoted, 'r' as it is,
                                       // 'v' quoted from views_
    std::vector<std::string_view> views_;  // text read in place, valid until the next row
    std::string scratch_;
    std::string dateMask_, fullMask_, currency_;  // DataFormats as the direct reading uses them
    char decimal_ = 0;
    std::unordered_set<std::string> addedKeys_;     // keys this run added (upserts)
    int runAdded_ = 0, runUpdated_ = 0, runDeleted_ = 0, runErrors_ = 0;  // over every table of the run
    // Rows a lost link left of unknown outcome, rows it took back with their transaction
    // and rows looked up not carried out (both counted among the errors, but no refusal of
    // the server's), and rows read but not sent: in the current table, over the run.
    int unknown_ = 0, runUnknown_ = 0;
    int takenBack_ = 0, runTakenBack_ = 0;
    int notCarried_ = 0, runNotCarried_ = 0;
    int notSent_ = 0, runNotSent_ = 0;
    // The source's rows the run never read, from row notReadFrom_ (0: none); notRead_
    // of them, or 0 where the source was not read on to count them.
    int notReadFrom_ = 0, notRead_ = 0;
    // The current table: its last row read, whether its rows had begun (its source opened
    // and not refused whole, the table not done), whether First has run, and whether the
    // source stands on the last row read (Next not yet called for it).
    int rowsRead_ = 0;
    bool rowsBegun_ = false, sourceFirst_ = false, onReadRow_ = false;
    // Rows refused, taken back or left out of the table by a lost link whose triggers'
    // writes outside transactions may outlive them (TLostLinkSettlement::StrandedText).
    TLostLinkSettlement::TStranded strandedRows_;
    TLostLinkSettlement::TTriggers strandedTriggers_;
    // Rows through the dataset: their target's triggers as proved on its session (before
    // the first row), and the keys of the rows added (a lost link's row is looked up only
    // by a key of its own).
    std::optional<TLostLinkSettlement::TTriggers> rowTriggers_;
    TKeyFingerprints rowKeys_;
    // The target held rows before the run's first row (ReadTargetFacts): the key found of
    // a lost link's row may be one of theirs. The session stores a key of 0 as it is.
    bool rowsBefore_ = true;
    bool zeroKept_ = false;
    // The other tables a copy's emptying of its target took rows from through their
    // foreign keys ("child: 10, grandchild: 3"), over the run.
    QString cascaded_;
    QString triggersKept_;  // the target's triggers, when a run that ended in an error kept rows
    // The progress bar's steps when it follows a stream's position, and the last position.
    static constexpr int kPositionSteps = 1000;
    int lastPosition_ = -1;
};

Q_DECLARE_METATYPE(TImportEmptyText)
