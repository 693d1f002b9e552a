#pragma once
// TMySQLDataset: a dataset over the result of SQL statements on a TMySQLServer.
//
// Rows are kept as the server's texts in a row store (one block per row) and converted
// only when a field value is read. Results are read row by row (mysql_use_result):
// rtLocal reads all rows at open, rtDynamic one row and the rest with FetchAll (which a
// worker thread may run while the owner thread reads the rows already complete), and
// rtIncremental reads rows as the cursor needs them. A forward-only dataset (ForwardOnly)
// keeps no rows at all: it holds the current row only, reads the next when the cursor
// moves on, and runs its statement again to go back to the first (an export reads a
// table of any size this way in constant memory).
//
// NULL and empty: a value is NULL, empty or bytes; an empty TEXT or BLOB value is kept
// apart from one holding the single byte 0x01. The grids' blob interface
// (SetBlobData) still takes "" for NULL and the single byte 1 for an empty value.
//
// Edits are written back with statements built from templates (SQLUpdate, SQLInsert,
// SQLDelete) whose bracketed macros are replaced first; the filter and master condition
// are placed into each SELECT. Locate and Lookup of whole keys use a hash index over
// the row cache that follows appends and posted edits.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QString>

#include "client/MySQLServer.h"
#include "client/SessionReading.h"
#include "platform/DateTime.h"
#include "platform/StringList.h"
#include "platform/data/DB.h"
#include "platform/data/RowStore.h"

class TMySQLDatasetBase;

// One macro: a name and an 8-bit text value (nullopt: no value, which drops a statement).
class TMySQLMacro {
public:
    explicit TMySQLMacro(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }
    const std::optional<std::string>& Value() const { return value_; }
    void SetValue(const std::optional<std::string>& v) { value_ = v; }
    std::string AsString() const { return value_.value_or(std::string()); }
    void SetAsString(const std::string& v) { value_ = v; }
    bool IsNull() const { return !value_; }
    void Clear() { value_.reset(); }

private:
    std::string name_;
    std::optional<std::string> value_;
};

// The macro list of a dataset; names are found without regard to case.
class TMySQLMacros {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    TMySQLMacro& operator[](int i) const { return *items_.at(static_cast<size_t>(i)); }
    TMySQLMacro* FindParam(const std::string& name) const;
    // Raises EDatabaseError "Parameter '<name>' not found".
    TMySQLMacro& ParamByName(const std::string& name) const;
    TMySQLMacro& CreateParam(const std::string& name);
    void Clear() { items_.clear(); }
    // Copies the values of from's items into the macros of the same names.
    void AssignValues(const TMySQLMacros& from);
    // The macro names of sql (square brackets always; a name is word 1 of the token
    // split at any character of delimiters); with add, new names become macros.
    std::vector<std::string> ParseSQL(const std::string& sql, const std::string& delimiters, bool add);

private:
    std::vector<std::unique_ptr<TMySQLMacro>> items_;
};

// FindRecord options.
enum TFindOption : unsigned {
    frFromFirst = 1, frForward = 2, frBackward = 4, frFromLast = 8, frOneKeyForAll = 16, frAllMustMatch = 32
};

// A value as a hexadecimal literal: NULL "null", empty "''", else 0x and two upper-case
// digits per byte.
std::string BlobToHex(const std::optional<std::string>& value);
// The grids' convention: "" is NULL and the single byte 1 the empty value.
std::string BlobToHex(const std::string& value);

enum class TMySQLResultOptions { rtLocal, rtIncremental, rtDynamic };
enum class TMySQLStringTypes { stNone, stNormal, stEnum, stSet };

// Called before each statement: the handler may change the text or stop (Continue false).
using TMySQLEvent = std::function<void(TMySQLDatasetBase* server, std::string& sql, bool& Continue)>;

// Column flags of the client library.
enum : std::uint32_t {
    kFlagNotNull = 1, kFlagPrimaryKey = 2, kFlagUniqueKey = 4, kFlagMultipleKey = 8,
    kFlagBlob = 16, kFlagUnsigned = 32, kFlagBinary = 128, kFlagEnum = 256,
    kFlagAutoIncrement = 512, kFlagSet = 2048
};

// One result column.
struct TFieldInfo {
    std::string Name;          // the column's own name
    std::string TableName;     // empty for expressions and temporary tables
    std::string DefaultValue;
    QString Values;            // ENUM/SET value list as comma text
    std::uint8_t FieldType = 0;  // library type; 247 ENUM, 248 SET
    std::uint32_t Length = 0;    // declared width in bytes of the connection's character set
    std::uint32_t MaxLength = 0;
    std::uint32_t Flags = 0;
    std::uint32_t Decimals = 0;
    std::uint32_t CharsetNr = 0;  // 63: binary
    std::uint32_t CharLength = 0;  // width in characters (Length for binary columns)
    bool Modified = false;
    bool DefaultMarked = false;        // marked by a new record's default, not by the user
    bool DefaultIsExpression = false;  // the default is a function or expression
    bool IsBinary() const { return CharsetNr == 63; }
    bool IsBlob() const { return Flags & kFlagBlob; }
    // FLOAT: its text, read back as a double, is not the value the column holds.
    bool IsFloat() const { return FieldType == 4; }
    // DECIMAL (old and new type codes).
    bool IsDecimal() const { return FieldType == 0 || FieldType == 246; }
};

// The record buffer: a reference to a cached row, or values of its own (insert).
struct TRecInfo : TRecordBuffer {
    bool Own = false;
    TRowValues Values;
};

class TMySQLDatasetBase : public TDataSet, public TMySQLServerClient {
public:
    TMySQLDatasetBase();
    ~TMySQLDatasetBase() override;

    // --- Properties.
    TMySQLServer* Server() const { return server_; }
    void SetServer(TMySQLServer* server);
    const std::string& DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string& value);
    TTntStringFieldEncodingMode EncodingMode() const { return encodingMode_; }
    void SetEncodingMode(TTntStringFieldEncodingMode value) { encodingMode_ = value; }
    int FixedCodePage() const { return fixedCodePage_; }
    void SetFixedCodePage(int value) { fixedCodePage_ = value; }
    TDateTime ServerTime() const { return serverTime_; }
    TDateTime ClientTime() const { return clientTime_; }
    const std::string& TableName() const { return tableName_; }
    void SetTableName(const std::string& value);
    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& value);
    bool MacrosEnabled() const { return macrosEnabled_; }
    void SetMacrosEnabled(bool v) { macrosEnabled_ = v; }
    const std::string& MacroDel() const { return macroDel_; }
    // Words 1 and 2 of value, split at "," or ";", become the opening and closing text.
    void SetMacroDel(const std::string& value);
    TMySQLMacros& Macros() { return macros_; }
    void SetMacros(const TMySQLMacros& value) { macros_.AssignValues(value); }
    // Raises EDatabaseError "Parameter '<name>' not found".
    TMySQLMacro& MacroByName(const std::string& name) { return macros_.ParamByName(name); }
    TStringList& SQL() { return sql_; }
    void SetSQL(const std::string& text);  // closes an open dataset when the text differs
    // The SQL is text the user typed, in UTF-8 (the query window's): read as
    // ExecTypedScript reads a script. The statement templates stay in the connection's page.
    void SetTypedSQL(bool on) { typedSQL_ = on; }
    TStringList& SQLUpdate() { return sqlUpdate_; }
    TStringList& SQLInsert() { return sqlInsert_; }
    TStringList& SQLDelete() { return sqlDelete_; }
    TStringList& SQLBatch() { return sqlBatch_; }
    void SetSQLUpdate(const std::string& text);
    void SetSQLInsert(const std::string& text);
    void SetSQLDelete(const std::string& text);
    void SetSQLBatch(const std::string& text);
    bool CachedUpdates() const { return cachedUpdates_; }
    // Switching it off applies the queue first (by a refresh of an open dataset).
    void SetCachedUpdates(bool v);
    const TStringList& UpdateQueue() const { return updateQueue_; }
    // Server-side filter: Filter is SQL condition text placed into each SELECT.
    void SetFiltered(bool value) override;
    void SetFilterText(const QString& value) override;
    // Pairs "detail column=master field" as comma text.
    const std::string& MasterFields() const { return masterFields_; }
    void SetMasterFields(const std::string& value);
    TDataSource* MasterSource() const { return masterLink_->DataSource(); }
    void SetMasterSource(TDataSource* source);  // raises "Circular Reference" for itself
    TMasterDataLink& MasterLink() { return *masterLink_; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    bool ShareConnection() const { return shareConnection_; }
    void SetShareConnection(bool value);
    bool AllFieldValues() const { return allFieldValues_; }
    void SetAllFieldValues(bool v) { allFieldValues_ = v; }
    TMySQLResultOptions ResultType() const { return resultType_; }
    void SetResultType(TMySQLResultOptions value);
    // Forward-only: rows are read one at a time as the cursor moves on and none is kept
    // (no row cache, no view rows); the dataset is read-only, needs a connection of its
    // own (setting it clears ShareConnection; setting ShareConnection clears it), and
    // moving back runs the statement again. A result not read to its end is abandoned
    // at close without reading the rest.
    bool ForwardOnly() const { return forwardOnly_; }
    void SetForwardOnly(bool value);
    // Forward-only: a statement whose first value is the number of rows the dataset's
    // statement gives, run before it on the dataset's connection. Exact: run in one
    // consistent snapshot (repeatable read) with the rows, so RecordCount is exact before
    // they are read. Not exact (an estimate, such as the table's status): RecordCount is
    // the estimate, never below the rows read so far plus one while more may come, and
    // the rows read once they have ended. Empty: RecordCount counts as without estimate.
    const std::string& RowCountSQL() const { return rowCountSQL_; }
    bool RowCountExact() const { return rowCountExact_; }
    void SetRowCountSQL(const std::string& sql, bool exact = true);
    // Off (the default), a string value longer than its column is cut to the column's
    // width; on, it raises EConvertError naming the column (the import's rows fail so
    // rather than lose the end of a value).
    bool RefuseOverlongText() const { return refuseOverlong_; }
    void SetRefuseOverlongText(bool v) { refuseOverlong_ = v; }
    // On, a link the server dropped while idle (a restart) is made again before a row's
    // statement, for a dataset whose statements need no session settings of their own
    // (a table's rows); off (the default), the statement fails with the library's error,
    // so nothing runs on a session that lost what a script had set.
    bool RelinkLostConnection() const { return relinkLost_; }
    void SetRelinkLostConnection(bool v) { relinkLost_ = v; }
    // The window whose wait box the dataset's statements wait behind (TBoxOwner).
    void SetBoxOwner(QObject* window) { boxOwner_ = window; }
    TMySQLEvent OnExecSQL;

    // --- Public state.
    TStringList& FieldInfos() { return fieldInfos_; }  // shown names; objects: TFieldInfo*
    TFieldInfo* FieldInfo(int column) const;            // by result position
    TFieldInfo* FieldInfoOf(const TField& field) const;  // nullptr for calculated fields
    TStringList& TableNames() { return tableNames_; }
    // The client character set of the session at the last open (a statement of the SQL may
    // have switched it).
    const std::string& SessionCharset() const { return charset_; }
    const std::string& PrimaryKeyFields() const { return primaryKeyFields_; }
    const std::string& UniqueKeyFields() const { return uniqueKeyFields_; }
    const std::string& MultipleKeyFields() const { return multipleKeyFields_; }
    const std::string& RowsAffected() const { return rowsAffected_; }  // of the last statement
    // Of the last open or statement list as a whole: the rows its statements without a
    // result set changed, and the time it took.
    std::uint64_t RunRowsAffected() const { return runRowsAffected_; }
    TDateTime RunTime() const { return runTime_; }
    const std::string& LastInsertId() const { return lastInsertId_; }
    const std::string& LastStatement() const { return lastStatement_; }
    MYSQL* Handle() const { return handle_; }
    bool AllRowsFetched() const { return allFetched_.load(std::memory_order_acquire); }
    const TRowStore& Rows() const { return rows_; }

    // --- Statements.
    // Macro expansion with the filter placed into a SELECT; empty when a macro is empty.
    std::string ExpandMacros(const std::string& text, bool firstPass = true);
    // The filter and master condition placed into each SELECT (no WHERE word).
    std::string FilterCondition();
    // Runs one statement on the dataset's connection (queued instead with queueOnly); an
    // empty text, and with expandMacros one of two characters or fewer, is skipped. Raises
    // the server's error.
    bool ExecSQL(const std::string& text, bool expandMacros = true, bool queueOnly = false);
    // Splits the text into statements and runs them in order; false when there is none.
    bool ExecSQLList(const TStringList& list, bool expandMacros = true, bool queueOnly = false);
    bool ExecSQLList(const std::string& text, bool expandMacros = true, bool queueOnly = false);
    // The same for a script the user typed, in UTF-8: each statement goes in the code page
    // of the set the session reads it in, the connection's at first, then that of each set
    // the script switches the session to (TTypedScript); a character that set cannot hold
    // is refused (EConvertError) before its statement is sent. Macros are expanded as the
    // session reads each statement (ExpandTyped).
    bool ExecTypedScript(const std::string& text);
    // The refusal of a typed statement that a macro without a value would have dropped.
    static std::string NotSentMessage(std::int64_t line, const std::string& macro);
    // Runs the queue in order; a failing statement raises and stays queued with the
    // ones behind it (those that ran are taken off).
    void ApplyUpdates();
    // Seconds a row's statement (a post, an insert, a delete, the queue) waits for the
    // server before it checks whether the server still answers a new connection, and again
    // every as many seconds; when it does not, the connection is shut and the statement fails.
    // Longer than an ordinary lock wait (50 s by default).
    static constexpr unsigned kStallCheckSeconds = TMySQLServer::kStallCheckSeconds;
    // A row's change (a post, an insert, a delete) whose statement ended without an
    // answer: the link was cut while it waited (the stall watch, Cancel in the wait box)
    // or lost. Until it is settled, the next row statement first looks the change up on
    // the server (by key where the table has one, else by counting rows), says whether
    // it is there and sends it only when it is not (or the user says so); a refresh or a
    // new open re-reads the rows instead.
    bool OutcomeUnknown() const { return unknown_.has_value(); }

    // --- Search and navigation.
    bool Locate(const QString& keyFields, const QVariant& keyValues, TLocateOptions options) override;
    // Searches from the current record, then from the top; with move the match becomes
    // current (the current record stays when nothing matches).
    bool LocateRecord(const QString& keyFields, const QVariant& keyValues, TLocateOptions options, bool move = true);
    QVariant Lookup(const QString& keyFields, const QVariant& keyValues, const QString& resultFields) override;
    // options: TFindOption bits; foundField: the field that matched, nullptr when none.
    bool FindRecord(const QString& keyFields, const QVariant& keyValues, TField*& foundField, unsigned options,
                    TLocateOptions locateOptions);
    bool BookmarkValid(const TBookmark& bookmark) override;
    int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) override;

    // --- Operations.
    // Reads the remaining rows of an rtDynamic result (may run on a worker thread;
    // notices reach the owner thread). Does nothing for the other result types.
    void FetchAll();
    // Runs the query again and reads as many rows as were cached before.
    void Requery();
    // Asks the server over the dataset's own connection whether it answers, waiting as a
    // row's statement waits (a lost link made again, the wait box with Cancel, the stall
    // watch), before the rows shown are given up for a reload. Raises EServerUnreachable
    // when it does not answer; does nothing without a connection of its own.
    void CheckAnswers();
    void CheckServer();
    virtual void OpenConnection();
    virtual void CloseConnection();
    // Copies EncodingMode and FixedCodePage into every string and memo field.
    void ApplyFieldEncoding();
    // A value of the current row that the connection's character set cannot show whole
    // (the server sent each character it lacks as "?") is not written: raises
    // EDatabaseError naming those characters, and also when the server cannot tell (the
    // row not found). A value read without a "?", a new row's, or one over a set that holds
    // every character passes without a question to the server; an answer is kept until
    // the rows are read again. The string and memo fields' SetText and Post check so.
    void CheckShownWhole(const TField& field);
    // The field's text as the server sent it, untrimmed and in full (blobs: the bytes);
    // nullopt only for NULL.
    std::optional<std::string> GetFieldText(const TField& field);
    // The same bytes in place, valid until the record changes (the cursor moves, an
    // edit); nullopt only for NULL.
    std::optional<std::string_view> GetFieldView(const TField& field);
    // Blob values of the active record: false for NULL; out gets the exact bytes.
    bool GetBlobData(const TField& field, TRecordBuffer* buffer, std::string* out);
    // The editing interface of grids: "" sets NULL, the single byte 1 an empty value.
    void SetBlobData(TField& field, TRecordBuffer* buffer, const std::string& value);
    // Sets a blob value exactly (nullopt: NULL).
    void SetBlobValue(TField& field, TRecordBuffer* buffer, const std::optional<std::string>& value);
    TRecordBuffer* GetActiveRecBuf() override;
    // Field lookup by column name (case-insensitive; the code-page rule of field names).
    TField* FieldByColumnName(const std::string& columnName) const;
    // True when the field's column is part of a non-unique index (MultipleKeyFields).
    bool GetIsIndexField(const TField& field) const;
    // The column's name as a field name (converted with the fixed code page).
    QString ColumnToFieldName(const std::string& columnName) const;

    std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
    std::int64_t ViewRowCount() const override { return rows_.Count(); }
    std::int64_t ActiveViewRow() override;
    bool GetFieldString(const TField& field, std::string* out) override;
    bool GetRowString(std::int64_t row, const TField& field, std::string* out) override;

    // TMySQLServerClient
    void ServerConnectionChanged(TMySQLServer* server, bool connected) override;

protected:
    // Statement text before it is sent; the macro expansion hooks in here.
    virtual std::string ExpandStatement(const std::string& sql) { return ExpandMacros(sql); }
    // A statement of typed text (begun at line) expanded as the session reads it (reading:
    // the one it was cut under): strings and quoted names end where the server ends them,
    // and [x] under MSSQL is a name, no macro. One that a macro without a value would drop
    // unsent is refused (EDatabaseError, NotSentMessage): nothing of it runs, nor after it.
    std::string ExpandTyped(const std::string& statement, const TSqlReading& reading, std::int64_t line);
    // SQL changed: closes the dataset.
    virtual void SQLChanged();
    void ExecuteQuery();
    bool FetchRow();
    void LoadFieldValues();
    // Forward-only: the row at position target read into the row buffer (running the
    // statement again when target lies behind it); false when the rows end before it.
    bool ForwardSeek(std::int64_t target);
    void ForwardRewind();
    TGetResult ForwardRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck);
    TGetResult CursorRecord(TRecordBuffer& buffer, TGetResult result, bool doCheck);
    void CountRows();
    void AbandonResult();
    void DropResult();
    void FreeResult();
    // Reads the rest of an unfinished result (or waits for the worker reading it), so
    // that a statement on the connection leaves every row reachable.
    void FinishResult();
    std::int64_t Cursor() const { return cursor_; }
    void SetCursor(std::int64_t c) { cursor_ = c; }
    TRowStore& RowStore() { return rows_; }
    const TRowValues* EditCopy() const { return editCopy_ ? &*editCopy_ : nullptr; }

    std::unique_ptr<TRecordBuffer> AllocRecordBuffer() override;
    TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return cacheExists_; }
    void InternalFirst() override { cursor_ = -1; }
    void InternalLast() override;
    void InternalInitFieldDefs() override;
    void InternalInitRecord(TRecordBuffer& buffer) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalRefresh() override;
    void InternalBeforeClose() override;
    void InternalSetToRecord(TRecordBuffer& buffer) override { cursor_ = buffer.RecordIndex; }
    void InternalGotoBookmark(const TBookmark& bookmark) override;
    std::int64_t GetRecordCount() override;
    std::int64_t GetRecNo() override;
    void SetRecNoImpl(std::int64_t value) override;
    bool GetCanModify() override { return !readOnly_ && !forwardOnly_; }
    bool StoresText() const override { return true; }
    std::unique_ptr<TField> CreateFieldForType(TFieldType type) override;
    bool GetFieldData(const TField& field, QVariant* out) override;
    void SetFieldData(TField& field, const QVariant* value) override;
    bool GetRowFieldData(std::int64_t row, const TField& field, QVariant* out) override;
    bool FillRowBuffer(std::int64_t row, TRecordBuffer& buffer) override;

private:
    struct LocateIndex;
    bool RunStatements(const std::string& text, bool expandMacros, bool queueOnly, bool typed);
    void MacroListsChanged();
    void MarkDefaultExpressions(const std::string& table);
    std::string MacroValue(const std::string& name);
    std::string FieldValueSQL(TField& field, const TRecordBuffer* buffer);
    std::string HexValue(const TField& field, std::optional<std::string_view> cell) const;
    std::string Condition(const std::vector<int>& columns);
    // The one condition builder: the columns that are the table's, each equal to its cell
    // (missing: NULL), joined by AND. A text compared with a FLOAT column is taken as a
    // double, never equal to the float the column holds: the column's own text is compared
    // (what the server sent), or with exactOnly (a look-up of typed values) it is left out.
    // With exactOnly a typed text is compared as the server stores it (StoredText, where
    // told; a value whose stored text is not told is left out by the look-up, StoredOtherwise).
    // asShown: a text that reads with "?" over a set that lacks characters (MayStandForLost)
    // is compared as the set shows the column (ShownAs), so the rows it finds are every
    // row that reads the same.
    std::string ConditionOf(const std::vector<int>& columns,
                            const std::function<std::optional<std::string_view>(int)>& cell, bool exactOnly,
                            bool asShown = false);
    // The columns ConditionOf compares (exactOnly as there).
    std::vector<int> ComparedColumns(const std::vector<int>& columns, bool exactOnly) const;
    // The data columns of a list of names ("a;b" or "a,b").
    std::vector<int> ColumnsNamed(const std::string& names) const;
    std::vector<int> AllColumns() const;
    // The columns that find the current row: its table's whole primary key, else every
    // column (everyColumn: then one row is changed, LIMIT 1).
    std::vector<int> PrimaryColumns(bool* everyColumn) const;
    std::string ModifiedList(bool modified, bool names, bool values);
    std::string Quote(const std::string& name) const;
    std::string Escape(const std::string& text) const;
    TField* FieldOfColumn(int column) const;
    std::optional<std::string_view> OldCell(int column);
    void AddRecord();
    // The new row of a posted insert into the row cache (useInsertId: auto-increment
    // columns take the connection's insert id).
    void CacheNewRow(bool useInsertId);
    // DECIMAL cells of the columns marked Modified as the server stores them.
    void StoreDecimalsAsServer(TRowValues& values) const;
    // The text a column holds once the server has stored text sent for it, or nothing
    // where that is not told here: a DECIMAL rounded to its scale (nothing beyond its
    // range), a CHAR without trailing blanks, a BINARY padded with zero bytes, a SET's
    // members in its order; nothing for a time with a fraction beyond the column's
    // precision, a DATE with a time, an ENUM or SET text that is not its members as
    // listed. Other texts as they are (the server compares a YEAR's two digits as a year).
    static std::optional<std::string> StoredText(std::string_view text, const TFieldInfo& info);
    // Sends a row's statement on the dataset's connection, watched for a stalled server.
    void SendRowStatement(const std::string& sql, std::uint32_t intVer);
    // Sends sql and waits for its answer, watched, through the installed wait (the window
    // stays painted, Cancel cuts the link); returns the library's result code.
    int SendWatched(const std::string& sql, bool* cut, bool* cancelled);
    // RelinkIfLost of the dataset's handle through the same wait.
    void RelinkWaited();
    // Whether the statements of this thread wait in the box: its own handle on its owner
    // thread, or the server's own where that server waits in the box.
    bool InBox() const;
    // --- Values the set cannot show (MySQLDatasetPageLoss.cpp).
    // The value the current row had when it was read (an edit's copy), and its row; nullopt
    // for NULL and for a new row.
    std::optional<std::string_view> ShownCell(int column, std::int64_t* row);
    // For each column, the characters of its value the connection's set cannot show (none:
    // empty); nullopt where the server could not tell.
    std::vector<std::optional<std::u32string>> CharactersNotShown(const std::vector<int>& columns);
    // Raises EDatabaseError for the first column whose value is not shown whole.
    void RefuseNotShown(const std::vector<int>& columns);
    // Whether a column's text cell may stand for characters the connection's set lacks:
    // the set lacks some, the column is text and the cell holds a "?".
    bool MayStandForLost(int column, std::string_view cell) const;
    // The comparison of a column as the set shows it with cell, byte for byte.
    std::string ShownAs(int column, std::string_view cell) const;
    // The rows a condition finds against the rows that read as its cells; asked of the
    // server only where a compared cell MayStandForLost.
    struct TShownRows {
        std::vector<int> Columns;  // the compared columns whose cell may stand for lost characters
        bool Known = true;         // false: the server could not be asked (no single table)
        std::uint64_t All = 0;     // rows found by the condition or read the same
        std::uint64_t Found = 0;   // of them, found by the condition
        std::uint64_t Shown = 0;   // read the same
        std::uint64_t Whole = 0;   // read the same and hold those very characters
        // The condition finds exactly the rows that read as the cells: one row, or rows
        // that hold the characters shown; or none at all.
        bool Exact() const {
            return Columns.empty() ||
                   (Known && (All == 0 || (Found == All && Shown == All && (All == 1 || Whole == All))));
        }
    };
    TShownRows ShownRows(const std::vector<int>& columns,
                         const std::function<std::optional<std::string_view>(int)>& cell, bool exactOnly);
    // Raises EDatabaseError, nothing sent, where the current row's condition on columns is
    // not Exact: it would change another row, or none.
    void RefuseUnlikeShown(const std::vector<int>& columns);
    // Sends a question on the dataset's link, watched, and hands each row of its answer on.
    void AskServer(const std::string& sql, const std::function<void(MYSQL_ROW, const unsigned long*)>& each);
    struct TPageCheck {
        std::uint64_t Version;  // cacheVersion_ when asked
        std::int64_t Row;
        int Column;
        std::string Cell;  // the value as read
        std::u32string Lost;
    };
    std::vector<TPageCheck> pageChecks_;
    // --- Unknown outcomes (MySQLDatasetOutcome.cpp).
    enum class TRowChange { None, Insert, Update, Delete };
    struct TUnknownOutcome {
        TRowChange Change = TRowChange::None;
        TServerSession Session;     // the connection's session on the server when it was sent
        TRowValues Before, After;   // the row as it was, as it is to be
        std::vector<bool> Sent;     // the columns the insert or update named
        std::int64_t Rows = 0;      // rows cached when it was sent
        std::int64_t Matches = 0;   // of them, rows equal to Before where the look-up compares (the changed one counted)
        bool Complete = false;      // the cache held the whole table
    };
    enum class TVerdict { Present, Absent, Undecided };
    void RememberUnknownOutcome(const TServerSession& session);
    // Looks the pending change up; true when the current change is to be sent now.
    // keyKnown as Verdict's.
    bool SettleUnknownOutcome(TRowChange change, bool* keyKnown = nullptr);
    // keyKnown: an insert's key as the server stored it is the one cached.
    TVerdict Verdict(const TUnknownOutcome& u, std::uint64_t* equalRows, bool* keyKnown);
    // The columns whose value in the table the change may have left otherwise than it sent
    // it: a value the server numbers anew or stores as another number, one whose stored
    // text is not told here (StoredText: a DECIMAL beyond its range, a time's fraction
    // beyond the column's precision, ...; one that is told is compared so), and any column a
    // BEFORE trigger of the change's event may set (all of them, where one may). One
    // question to the server, on the session that looks the change up.
    struct TStoredOtherwise {
        std::vector<int> values;  // by the value sent
        bool triggers = true;     // by a trigger: every column
    };
    TStoredOtherwise StoredOtherwise(const TUnknownOutcome& u);
    // Waits until the server has let the given session go (it is ended if it lives), so
    // its statement can no longer run behind a look-up.
    void EndSession(const TServerSession& session);
    std::uint64_t CountRows(const std::string& condition);
    // The look-up's condition: the image's cells, FLOAT columns left out.
    std::string ImageCondition(const TRowValues& image, const std::vector<int>& columns);
    static std::function<std::optional<std::string_view>(int)> ImageCells(const TRowValues& image);
    std::vector<int> KeyColumns() const;
    bool CacheIsWholeTable();
    std::string OutcomeTable() const;
    void MasterChanged();
    // Locate support.
    QString KeyPart(const TField& field, std::optional<std::string_view> cell, bool upper) const;
    QString KeyText(const TField& field, const QVariant& key, bool upper) const;
    bool RowMatches(std::int64_t row, const std::vector<TField*>& keys, const std::vector<QString>& values,
                    TLocateOptions options);
    std::int64_t FindRow(const std::vector<TField*>& keys, const std::vector<QString>& values, TLocateOptions options);
    void IndexRowChanged(std::int64_t row, const TRowValues* before);
    // Before the cached row is removed: its id leaves the locate index.
    void IndexRowRemoving(std::int64_t row);
    // The index key of values (nullptr: the cached row); false when a key column has no field.
    bool IndexKeyOf(const TRowValues* values, std::int64_t row, QString* key) const;
    void RowsRenumbered() { ++cacheVersion_; }
    void MoveToRow(std::int64_t row);
    std::optional<std::string_view> Cell(const TRecordBuffer* buffer, int column) const;
    bool ReadCell(std::optional<std::string_view> cell, const TField& field, QVariant* out) const;
    bool CellString(std::optional<std::string_view> cell, const TField& field, std::string* out) const;
    std::string CellText(const TField& field, const TFieldInfo& info, const QVariant& value) const;
    void StoreCell(TRecordBuffer* buffer, int column, const std::optional<std::string>& value);
    TFieldType MapFieldType(const TFieldInfo& info) const;
    void ClearFieldInfos();
    bool SharedHandle() const { return server_ && handle_ && handle_ == server_->Handle(); }

    TMySQLServer* server_ = nullptr;
    std::string databaseName_;
    TTntStringFieldEncodingMode encodingMode_ = TTntStringFieldEncodingMode::emNone;
    int fixedCodePage_ = 0;
    TDateTime serverTime_ = 0, runTime_ = 0;
    std::uint64_t runRowsAffected_ = 0;
    TDateTime clientTime_ = 0;
    std::string tableName_, fieldName_;
    bool macrosEnabled_ = true;
    bool typedSQL_ = false;
    std::string macroDel_ = "[,]";
    TStringList sql_, sqlUpdate_, sqlInsert_, sqlDelete_, sqlBatch_;
    bool cachedUpdates_ = false;
    bool readOnly_ = false;
    bool shareConnection_ = true;
    bool allFieldValues_ = true;
    bool refuseOverlong_ = false;
    bool relinkLost_ = false;
    TMySQLResultOptions resultType_ = TMySQLResultOptions::rtLocal;
    TMySQLResultOptions effectiveType_ = TMySQLResultOptions::rtLocal;
    bool forwardOnly_ = false;
    std::string rowCountSQL_;
    bool rowCountExact_ = true;
    std::int64_t countedRows_ = -1;  // from RowCountSQL; -1 not counted
    TRowBuffer current_;             // forward-only: the row at currentRow_
    std::int64_t currentRow_ = -1;
    std::string forwardStatement_;   // forward-only: what a rewind runs again

    TStringList fieldInfos_;
    std::vector<std::unique_ptr<TFieldInfo>> infoStore_;
    TStringList tableNames_;
    std::string primaryKeyFields_, uniqueKeyFields_, multipleKeyFields_;
    std::string rowsAffected_ = "0", lastInsertId_ = "0", lastStatement_;
    MYSQL* handle_ = nullptr;
    bool registered_ = false;
    TMySQLResult result_;
    TRowStore rows_;
    bool cacheExists_ = false;
    std::atomic<bool> allFetched_{true};
    std::atomic<bool> fetching_{false};
    std::int64_t cursor_ = -1;
    int mbMaxLen_ = 1;
    bool utf8Connection_ = false;
    std::string charset_;  // the connection's character set name
    std::optional<TRowValues> editCopy_;
    bool destroying_ = false;

    TMySQLMacros macros_;
    std::string macroOpen_ = "[", macroClose_ = "]";
    // While a typed statement is expanded: how the session reads it (ExpandTyped).
    const TSqlReading* macroReading_ = nullptr;
    std::string emptyMacro_;  // the macro without a value that dropped the last expansion
    TStringList updateQueue_;
    bool limitOne_ = false;  // the last condition fell back to every old value
    bool rowBound_ = false;  // the statements running write back one cached row
    bool rowStatements_ = false;  // the statements running are a row's own (post, insert, delete, queue)
    TRowChange rowChange_ = TRowChange::None;  // the change the statements running make
    std::optional<TUnknownOutcome> unknown_;
    bool waiting_ = false;  // a statement waits for the server (the window's events turn)
    QPointer<QObject> boxOwner_;
    bool applyOnClose_ = true;
    std::string masterFields_;
    std::unique_ptr<TMasterDataLink> masterLink_;
    std::unordered_map<std::string, std::vector<std::string>> tableKeys_;  // primary key columns per table
    std::uint64_t cacheVersion_ = 0;
    std::unique_ptr<LocateIndex> locateIndex_;
};

class TMySQLDataset : public TMySQLDatasetBase {
public:
    TMySQLDataset() = default;
};

// The string field of the dataset: ENUM and SET columns know their values.
class TMySQLStringField : public TTntStringField {
public:
    TMySQLStringField() = default;
    TMySQLStringTypes StringType() const;
    void SetStringType(TMySQLStringTypes v) { stringType_ = v; }
    TWideStringList& StringValues();
    void SetStringValues(const TWideStringList& list);
    // True when the value, in upper case, contains the item in upper case.
    bool ContainsValue(const QString& item) const;
    // Raises EConvertError naming the column for a character the code page cannot hold.
    void SetText(const QString& value) override;

private:
    mutable TMySQLStringTypes stringType_ = TMySQLStringTypes::stNormal;
    TWideStringList stringValues_;
};

// The memo field of the dataset: like the string field, a character the code page
// cannot hold is refused rather than written as "?".
class TMySQLMemoField : public TTntMemoField {
public:
    TMySQLMemoField() = default;
    void SetText(const QString& value) override;
};

// A stream over a blob value of the dataset's active record (or of the cached row at
// the current record number when read outside the record).
class TMySQLBlobStream : public TStream {
public:
    TMySQLBlobStream(TField& field, TBlobStreamMode mode);
    ~TMySQLBlobStream() override;
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;
    void Truncate();

private:
    std::optional<std::string> ValueNow() const;
    TField& field_;
    TMySQLDatasetBase* dataSet_;
    TRecordBuffer* buffer_ = nullptr;
    TBlobStreamMode mode_;
    bool opened_ = false;
    bool modified_ = false;
    bool throughRecord_ = false;
    std::int64_t position_ = 0;
};
