#pragma once
// How reports reach MySQL data: the session that answers the designer's questions
// (databases, tables, reserved words, functions, server version), the dataset that
// describes a table's or a statement's fields, the query data view of a template, and
// the row source that streams a data view's rows to the engine.
//
// Reports find their connection by name: the first collected server whose DatabaseName
// is the name, else the one whose object name is the name ("ThisDB"), else the default
// server, which never connects.
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "report/ReportEngine.h"

enum class TReportDataType { dtString, dtInteger, dtFloat, dtCurrency, dtDate, dtTime, dtDateTime, dtBoolean, dtMemo, dtBLOB, dtLargeInt };

// What the designer knows of one field.
struct TReportFieldInfo {
    QString FieldAlias;  // the dataset's field name
    QString FieldName;   // the column's own name
    QString TableName, TableAlias;
    TReportDataType DataType = TReportDataType::dtString;
    Qt::Alignment Alignment = Qt::AlignLeft;
    int DisplayWidth = 0;
    int Size = 0;
    bool Linkable = false, Selectable = false, Searchable = false, Sortable = false;
};

TMySQLServer* FindMySQLServer(const QString& name);
TMySQLServer* DefaultMySQLServer();
// The collected servers; a server leaves the list when it is destroyed.
std::vector<TMySQLServer*> MySQLServerList();
void AddToMySQLServerList(TMySQLServer* server);
// Where the session looks for server objects besides its data owner (the shell hands
// in its open windows).
void SetReportFormsProvider(std::function<QObjectList()> provider);
// Binds a report dataset to the server found for name, with the code-page rule.
void BindReportDataset(TMySQLDatasetBase& dataset, const QString& databaseName);

class TdaMySQLSession {
public:
    static constexpr int dtMySQL = 10;  // position among the designer's 13 database types

    QObject* DataOwner() const { return dataOwner_; }
    void SetDataOwner(QObject* owner);
    static QString Description() { return QStringLiteral("MySQLSession"); }
    static QString DataSetClassName() { return QStringLiteral("TdaMySQLDataset"); }
    static QString DatabaseClassName() { return QStringLiteral("TMySQLServer"); }
    static bool ContainsFunction(const QString& expression);
    static TReportSQLType DefaultSQLType(int databaseType);
    void GetDatabaseNames(QStringList& list);
    static int DatabaseType(const QString&) { return dtMySQL; }
    void GetTableNames(const QString& databaseName, QStringList& list);
    static bool IsReservedWord(const QString& word);
    static unsigned SupportedDatabaseTypes() { return 1u << dtMySQL; }
    static std::uint32_t ServerVersion();
    static QString SearchCriteriaDateFormat() { return QStringLiteral("YYYY-MM-DD"); }
    static QString SearchCriteriaTimeFormat() { return QStringLiteral("HH:MM:SS"); }

private:
    QPointer<QObject> dataOwner_;
};

class TdaMySQLDataset {
public:
    TdaMySQLDataset();
    ~TdaMySQLDataset();
    static QString Description() { return QStringLiteral("MySQLDataset"); }
    const QString& DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const QString& name);
    const QString& TableName() const { return tableName_; }
    void SetTableName(const QString& name);
    bool Active() const;
    void SetActive(bool value);
    std::vector<TReportFieldInfo> GetFieldList();
    void GetFieldNamesForSQL(QStringList& list, const QString& sql);
    std::vector<TReportFieldInfo> GetFieldsForSQL(const QString& sql);
    TMySQLDataset& Query();

private:
    QString databaseName_, tableName_;
    std::unique_ptr<TMySQLDataset> query_;
};

// The query of a data view: stored with its view, never as a window's component.
class TdaChildMySQLQuery : public TMySQLDataset {
public:
    bool HasParent() const { return true; }
};

class TdaMySQLQueryDataView {
public:
    explicit TdaMySQLQueryDataView(const TReportDataView& view);
    static QString PreviewFormClassName() { return QStringLiteral("TdaPreviewDataDialog"); }
    static QString SessionClassName() { return QStringLiteral("TdaMySQLSession"); }
    // The view's SQL or database changed: the query is closed and bound anew.
    void SQLChanged(const TReportDataView& view);
    TdaChildMySQLQuery& Query() { return query_; }

private:
    TdaChildMySQLQuery query_;
};

// The statement a data view runs: its SQL, with the filled-in search criteria as
// conditions on the outer select; values are escaped on the connection.
std::string ReportSearchSQL(TMySQLServer& server, const TReportDataView& view);

// Streams a data view's rows on its server (found with FindMySQLServer), unbuffered.
class TReportMySQLRows : public TReportRowSource {
public:
    explicit TReportMySQLRows(const TReportDataView& view);
    // On a given connection (a window's own report connection).
    TReportMySQLRows(TMySQLServer& server, const TReportDataView& view);
    ~TReportMySQLRows() override;
    QStringList FieldNames() const override { return names_; }
    bool Next() override;
    QVariant Value(int field) const override;
    QString Text(int field) const override;

private:
    void Start(const TReportDataView& view);
    TMySQLServer* server_;
    std::unique_lock<std::recursive_mutex> lock_;
    TMySQLResult result_;
    QStringList names_;
    std::vector<std::uint8_t> types_;
    std::vector<bool> binary_;
    MYSQL_ROW row_ = nullptr;
    unsigned long* lengths_ = nullptr;
    int codePage_ = 0;
};
