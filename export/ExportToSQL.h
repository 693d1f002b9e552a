#pragma once
// An SQL script: optionally a CREATE TABLE statement, one INSERT statement per record,
// a commit line after every batch of records, header and footer lines as comments.
// Quoted values are escaped the way MySQL and MariaDB read them, so the script runs
// through their client and stores every byte as it was.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/SessionReading.h"
#include "export/ExportToCellFile.h"

// The SQL type text of each field type; "%d" takes the field's data size (a float
// field gives its precision to a second "%d").
struct TZqESQLTypes {
    std::string ftString = "CHAR(%d)";
    std::string ftSmallint = "INTEGER";
    std::string ftInteger = "INTEGER";
    std::string ftWord = "INTEGER";
    std::string ftBoolean = "INTEGER";
    std::string ftFloat = "DECIMAL";
    std::string ftCurrency = "MONEY";
    std::string ftBCD = "DECIMAL";
    std::string ftDate = "DATETIME";
    std::string ftTime = "DATETIME";
    std::string ftDateTime = "DATETIME";
    std::string ftAutoInc = "IDENTITY";
    std::string ftBlob = "BLOB";
    std::string ftMemo = "BLOB";
    std::string ftGraphic = "IMAGE";
    std::string ftLargeint = "INTEGER";

    void Assign(const TZqESQLTypes& from) { *this = from; }
    // The text for a field type; "#UNKNOWN#" for a type without one.
    std::string TypeText(TFieldType type) const;
};

enum class TFieldCharCase { ecNormal, ecUpperCase, ecLowerCase, ecProper };

class TMySQLDatasetBase;

class TZqExportToSQL : public TZqExportToCellFile {
public:
    TZqExportToSQL();
    // The row count is no part of the file.
    bool WritesRecordCount() const override { return false; }

    bool AddCreateTable() const { return addCreateTable_; }
    void SetAddCreateTable(bool v) { addCreateTable_ = v; }
    const std::string& CommitTerm() const { return commitTerm_; }
    void SetCommitTerm(const std::string& v) { commitTerm_ = v; }
    int BatchRecCount() const { return batchRecCount_; }
    void SetBatchRecCount(int v) { batchRecCount_ = v; }
    TFieldCharCase FieldNameCharCase() const { return fieldNameCharCase_; }
    void SetFieldNameCharCase(TFieldCharCase v) { fieldNameCharCase_ = v; }
    // Quote of values and of names that need one; '\0' for none.
    char SQLQuote() const { return sqlQuote_; }
    void SetSQLQuote(char v) { sqlQuote_ = v; }
    // Quote of names when it differs from SQLQuote ('`' for MySQL names beside
    // double-quoted values); '\0' means SQLQuote.
    char NameQuote() const { return nameQuote_; }
    void SetNameQuote(char v) { nameQuote_ = v; }
    const std::string& SQLTerm() const { return sqlTerm_; }
    void SetSQLTerm(const std::string& v) { sqlTerm_ = v; }
    TZqESQLTypes& SQLTypes() { return sqlTypes_; }
    void SetSQLTypes(const TZqESQLTypes& v) { sqlTypes_.Assign(v); }

    QString DefaultExt() const override { return QStringLiteral(".SQL"); }
    std::string GetFieldText(TField* field) override;

    // name as the script writes it: enclosed in the name quote (that character
    // doubled) unless it is only ASCII letters, digits and "_", starts with a letter or
    // "_" and is no reserved word.
    std::string QuoteName(const std::string& name) const;
    // value between quote characters, escaped as MySQL reads a quoted string.
    static std::string QuoteValue(const std::string& value, char quote);
    // multiByte: the set of the value's bytes, when its characters may hold a "\".
    static void AppendQuoted(std::string& out, std::string_view value, char quote,
                             TMultiByteKind multiByte = TMultiByteKind::None);
    // The server character set of the script's text, which its first line names:
    // utf8mb4 for the program's own text, the connection's set for the server's bytes
    // (OrigEncode), the DOS page's set; empty where no server set matches.
    const std::string& ScriptCharset() const { return scriptCharset_; }

protected:
    bool MergeSupported() override { return true; }
    bool TitlesSupported() override { return false; }
    void WriteFileBegin() override;
    void WriteFileEnd() override;
    void WriteString(const std::string& text) override;
    void WriteRowStart(bool isHeader) override;
    void WriteRowEnd(bool isHeader) override;
    void WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                   TAlignment alignment, const TZqEFont& font, TColor color) override;
    // Counts one record and writes the commit line when the batch is full.
    virtual void WriteCommit();

private:
    // How a column's values are written.
    enum class TSqlKind : unsigned char { Text, Number, Date, Bit, Binary, Boolean, Skip };
    struct TSqlColumn {
        TField* field = nullptr;
        TSqlKind kind = TSqlKind::Text;
        bool serverText = false;  // the value is read as the server sent it
        bool rawText = false;     // a text taken as the server's bytes
        bool inPage = false;      // ... of rows read whole, made in the page (OrigEncode)
        bool replaced = false;    // ... whose "?" may be a character the page lacks
    };
    void BuildPlan(const QString& table);
    const TSqlColumn* ColumnOf(const TField* field);
    std::string Literal(const TSqlColumn& c, TField* field, std::optional<std::string_view> server);
    static std::vector<std::string> GeneratedColumns(TMySQLDatasetBase* dataSet, const std::string& table);
    std::string ColumnName(const QString& fieldName) const;
    // name in the script's page (namePage_); one the page cannot hold is refused.
    std::string NameInPage(const QString& kind, const QString& name) const;
    // Which set the script's text is in (see ScriptCharset).
    void SettleCharset();
    std::string ColumnType(TField* field) const;

    bool addCreateTable_ = false;
    std::string commitTerm_ = "COMMIT;";
    int batchRecCount_ = 2147483647;
    TFieldCharCase fieldNameCharCase_ = TFieldCharCase::ecNormal;
    char sqlQuote_ = '"';
    char nameQuote_ = '\0';
    std::string sqlTerm_ = ";";
    TZqESQLTypes sqlTypes_;

    std::string columnList_;
    std::string runTableName_;
    std::string insertHead_;
    int commitCount_ = 0;
    bool commentRow_ = false;
    std::vector<TSqlColumn> plan_;  // one per visible column
    size_t nextColumn_ = 0;
    size_t cell_ = 0;         // cells of the current row so far
    int valuesInRow_ = 0;     // values written in the current row
    const TField* lastField_ = nullptr;  // the field GetFieldText read last, and whether it was NULL
    bool lastNull_ = false;
    std::string rowEnd_;
    std::string scriptCharset_;
    TMultiByteKind multiByte_ = TMultiByteKind::None;
    int namePage_ = 0;  // the code page names are written in (0: UTF-8)
};
