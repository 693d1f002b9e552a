/*
 * Serves the report designer and engine with MySQL access through servers looked up by name.
 * GetDatabaseNames walks a session's data owner and the forms provider's objects, and adds each
 * server it finds to a process-wide list of guarded pointers. FindMySQLServer searches that list
 * and falls back to a shared default server when nothing matches. TdaMySQLDataset and
 * TdaMySQLQueryDataView attach their datasets to the found server through BindReportDataset and
 * describe fields through FieldInfos. ReportSearchSQL wraps a data view's SQL with its filled-in
 * search criteria, and TReportMySQLRows runs that statement under the connection's lock, decoding
 * each column from the server's code page into text or typed values.
 */
#include "report/ReportMySQLData.h"

#include <QCoreApplication>

#include "platform/CodePages.h"
#include "platform/DateTime.h"

namespace {

// Words the designer must not use as bare names, and what counts as a function call.
const char kReservedWords[] =
    "action,add,aggregate,all,alter,after,and,as,asc,avg,avg_row_length,auto_increment,"
    "between,bigint,bit,binary,blob,bool,both,by,cascade,case,char,character,change,check,"
    "checksum,column,columns,comment,constraint,create,cross,current_date,current_time,"
    "current_timestamp,data,database,databases,date,datetime,day,day_hour,day_minute,"
    "day_second,dayofmonth,dayofweek,dayofyear,dec,decimal,default,delayed,delay_key_write,"
    "delete,desc,describe,distinct,distinctrow,double,drop,end,else,escape,escaped,enclosed,"
    "enum,explain,exists,fields,file,first,float,float4,float8,flush,foreign,from,for,full,"
    "function,global,grant,grants,group,having,heap,high_priority,hour,hour_minute,hour_second,"
    "hosts,identified,ignore,in,index,infile,inner,insert,insert_id,int,integer,interval,int1,"
    "int2,int3,int4,int8,into,if,is,isam,join,key,keys,kill,last_insert_id,leading,left,length,"
    "like,lines,limit,load,local,lock,logs,long,longblob,longtext,low_priority,max,max_rows,"
    "match,mediumblob,mediumtext,mediumint,middleint,min_rows,minute,minute_second,modify,"
    "month,monthname,myisam,natural,numeric,no,not,null,on,optimize,option,optionally,or,order,"
    "outer,outfile,pack_keys,partial,password,precision,primary,procedure,process,processlist,"
    "privileges,read,real,references,reload,regexp,rename,replace,restrict,returns,revoke,"
    "rlike,row,rows,second,select,set,show,shutdown,smallint,soname,sql_big_tables,"
    "sql_big_selects,sql_low_priority_updates,sql_log_off,sql_log_update,sql_select_limit,"
    "sql_small_result,sql_big_result,sql_warnings,straight_join,starting,status,string,table,"
    "tables,temporary,terminated,text,then,time,timestamp,tinyblob,tinytext,tinyint,trailing,"
    "to,type,use,using,unique,unlock,unsigned,update,usage,values,varchar,variables,varying,"
    "varbinary,with,write,when,where,year,year_month,zerofill";
// ContainsFunction matches each entry as a substring of uppercased text. Most entries end in "(",
// so a bare word such as SUM does not count but SUM( does.
const char kFunctionNames[] =
    "ABS(,ACOS(,ADDDATE(,ASCII(,ASIN(,ATAN(,ATAN(,AVG(,BENCHMARK(,BIN(,BIT_AND(,BIT_COUNT(,"
    "BIT_OR(,CEILING(,CHAR(,CHAR_LENGTH(,CHARACTER_LENGTH(,COALESCE(,CONCAT(,CONV(,COS(,COT(,"
    "COUNT(,CURDATE(,CURRENT_DATE,CURRENT_TIME,CURRENT_TIMESTAMP,CURTIME(,DATABASE(,DATE_ADD(,"
    "DATE_FORMAT(,DATE_SUB(,DAYNAME(,DAYOFMONTH(,DAYOFWEEK(,DAYOFYEAR(,DECODE(,DEGREES(,ELT(,"
    "ENCODE(,ENCRYPT(,EXP(,EXPORT_SET(,EXTRACT(,FIELD(,FIND_IN_SET(,FLOOR(,FORMAT(,FROM_DAYS(,"
    "FROM_UNIXTIME(,GET_LOCK(,GREATEST(,HEX(,HOUR(,IF(,IFNULL(,INSERT(,INSTR(,INTERVAL(,"
    "ISNULL(,LAST_INSERT_ID(,LCASE(,LEAST(,LEFT(,LENGTH(,LOCATE(,LOG(,LOWER(,LPAD(,LTRIM(,"
    "MAKE_SET(,MAX(,MD(,MID(,MIN(,MINUTE(,MOD(,MONTH(,MONTHNAME(,NOW(,OCT(,OCTET_LENGTH(,ORD(,"
    "PASSWORD(,PERIOD_ADD(,PERIOD_DIFF(,PI(,POSITION(,POW(,POWER(,QUARTER(,RADIANS(,RAND(,"
    "RELEASE_LOCK(,REPEAT(,REPLACE(,REVERSE(,RIGHT(,ROUND(,RPAD(,RTRIM(,SEC_TO_TIME(,SECOND(,"
    "SESSION_USER(,SIGN(,SIN(,SOUNDEX(,SPACE(,SQRT(,STD(,STDDEV(,STRCMP(,SUBDATE(,SUBSTRING(,"
    "SUBSTRING_INDEX(,SUM(,SYSDATE(,SYSTEM_USER(,TAN(,TIME_FORMAT(,TIME_TO_SEC(,TO_DAYS(,TRIM(,"
    "TRUNCATE(,UCASE(,UNIX_TIMESTAMP(,UPPER(,USER(,VERSION(,WEEK(,WEEKDAY(,YEAR(";

// Splits on every comma without trimming, so entries must have no spaces around the commas.
QStringList CommaText(const char* text) { return QString::fromLatin1(text).split(QLatin1Char(',')); }

// Built once on first use. The language guarantees that a function-local static is initialised
// exactly once, even with concurrent callers.
const QStringList& ReservedWordList() {
    static const QStringList list = CommaText(kReservedWords);
    return list;
}

const QStringList& FunctionList() {
    static const QStringList list = CommaText(kFunctionNames);
    return list;
}

// A QPointer turns null when its server object is destroyed, and the pruning below tests for that.
// The list is reachable only through this function, so callers never see such entries.
std::vector<QPointer<TMySQLServer>>& ServerList() {
    static std::vector<QPointer<TMySQLServer>> list;
    // Destroyed servers leave the list.
    std::erase_if(list, [](const QPointer<TMySQLServer>& p) { return p.isNull(); });
    return list;
}

// Stays empty until SetReportFormsProvider is called, and GetDatabaseNames tests it before calling
// it.
std::function<QObjectList()>& FormsProvider() {
    static std::function<QObjectList()> provider;
    return provider;
}

// Every field type not listed here, including the string types, maps to dtString.
TReportDataType DataTypeOf(const TField& field) {
    switch (field.DataType()) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc: return TReportDataType::dtInteger;
    case TFieldType::ftLargeint: return TReportDataType::dtLargeInt;
    case TFieldType::ftFloat: case TFieldType::ftFMTBcd: return TReportDataType::dtFloat;
    case TFieldType::ftCurrency: return TReportDataType::dtCurrency;
    case TFieldType::ftBoolean: return TReportDataType::dtBoolean;
    case TFieldType::ftDate: return TReportDataType::dtDate;
    case TFieldType::ftTime: return TReportDataType::dtTime;
    case TFieldType::ftDateTime: return TReportDataType::dtDateTime;
    case TFieldType::ftMemo: return TReportDataType::dtMemo;
    case TFieldType::ftBlob: return TReportDataType::dtBLOB;
    default: return TReportDataType::dtString;
    }
}

// Builds one entry per dataset field, in field order.
std::vector<TReportFieldInfo> FieldInfos(TMySQLDatasetBase& ds) {
    std::vector<TReportFieldInfo> out;
    for (int i = 0; i < ds.Fields().Count(); ++i) {
        TField* f = ds.Fields()[i];
        TReportFieldInfo info;
        info.Alignment = f->Alignment() == TAlignment::taRightJustify ? Qt::AlignRight
                         : f->Alignment() == TAlignment::taCenter     ? Qt::AlignHCenter
                                                                      : Qt::AlignLeft;
        info.DisplayWidth = f->DisplayWidth();
        info.Size = f->Size();
        info.DataType = DataTypeOf(*f);
        info.FieldAlias = f->FieldName();
        // When the dataset knows the column behind the field, the column's name and table are
        // reported, and the field's own name serves only as the alias. Without column info, the
        // dataset name is used as both name and alias, and the table stays empty.
        if (const TFieldInfo* column = ds.FieldInfoOf(*f)) {
            info.FieldName = QString::fromStdString(column->Name);
            info.TableName = info.TableAlias = QString::fromStdString(column->TableName);
        } else {
            info.FieldName = f->FieldName();
        }
        // Only fields of kind fkData may be linked, selected, searched or sorted. A field of any
        // other kind gets all four flags false.
        const bool data = f->FieldKind() == TFieldKind::fkData;
        info.Linkable = info.Selectable = info.Searchable = info.Sortable = data;
        out.push_back(info);
    }
    return out;
}

}  // namespace

// Created once, with no parent, and never deleted, so the returned pointer stays valid for the
// life of the process.
TMySQLServer* DefaultMySQLServer() {
    static TMySQLServer* server = [] {
        auto* s = new TMySQLServer(nullptr);
        s->setObjectName(QStringLiteral("DefaultMySQLDatabase"));
        return s;
    }();
    return server;
}

// Copies raw pointers out of the pruned list. Once copied, they are no longer guarded against the
// server being destroyed.
std::vector<TMySQLServer*> MySQLServerList() {
    std::vector<TMySQLServer*> out;
    for (const auto& p : ServerList()) out.push_back(p.data());
    return out;
}

// Ignores null and servers already present, so repeated walks over the same objects do not grow
// the list.
void AddToMySQLServerList(TMySQLServer* server) {
    if (!server) return;
    auto& list = ServerList();
    for (const auto& p : list)
        if (p.data() == server) return;
    list.emplace_back(server);
}

void SetReportFormsProvider(std::function<QObjectList()> provider) { FormsProvider() = std::move(provider); }

// Searches in three passes, in priority order: a server whose DatabaseName equals the name, then
// one whose objectName does, then the default server. Example: with server A (object name
// "ThisDB", database "sales") and server B (database "ThisDB"), "ThisDB" returns B, because the
// DatabaseName pass runs first.
TMySQLServer* FindMySQLServer(const QString& name) {
    const std::string wanted = name.toStdString();
    // Takes one pruned snapshot, so both passes look at the same servers.
    const auto list = MySQLServerList();
    for (TMySQLServer* s : list)
        if (s->DatabaseName() == wanted) return s;
    for (TMySQLServer* s : list)
        if (s->objectName() == name) return s;
    TMySQLServer* def = DefaultMySQLServer();
    // The default server is closed when it is connected to a different database, so its open
    // connection is not reused under another name.
    if (def->DatabaseName() != wanted && def->Connected()) def->Close();
    return def;
}

// Only a nonzero server code page switches the dataset to fixed-code-page mode. Otherwise the
// dataset's encoding mode is left as it was.
void BindReportDataset(TMySQLDatasetBase& dataset, const QString& databaseName) {
    TMySQLServer* server = FindMySQLServer(databaseName);
    dataset.SetServer(nullptr);
    dataset.SetServer(server);
    dataset.SetAllFieldValues(false);
    if (server->Codepage() != 0) {
        dataset.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
        dataset.SetFixedCodePage(server->Codepage());
    }
}

// --- Session.

void TdaMySQLSession::SetDataOwner(QObject* owner) {
    dataOwner_ = owner;
    // The gathered names are thrown away. The call is made for its side effect of adding every
    // server found under the new owner to the shared server list.
    QStringList names;
    GetDatabaseNames(names);
}

// Reports whether any list entry occurs anywhere in the uppercased expression. For example,
// "select sum(x)" becomes "SELECT SUM(X)", which contains "SUM(". The test is a plain substring
// search, not a parse.
bool TdaMySQLSession::ContainsFunction(const QString& expression) {
    const QString upper = expression.toUpper();
    for (const QString& f : FunctionList())
        if (upper.contains(f)) return true;
    return false;
}

TReportSQLType TdaMySQLSession::DefaultSQLType(int) { return TReportSQLType::sqSQL2; }

// Walks the data owner and every object the forms provider returns, each with all its descendants.
// Each TMySQLServer found adds its object name to list if not already there, and is registered in
// the shared server list. Nothing happens while the owner is unset or destroyed.
void TdaMySQLSession::GetDatabaseNames(QStringList& list) {
    if (!dataOwner_) return;
    QObjectList roots{dataOwner_.data()};
    if (FormsProvider()) roots += FormsProvider()();
    for (QObject* root : roots) {
        if (!root) continue;
        QObjectList objects = root->findChildren<QObject*>();
        // findChildren leaves out the root itself, so the root is put in front to catch a root
        // that is itself a server.
        objects.prepend(root);
        for (QObject* o : objects) {
            auto* s = dynamic_cast<TMySQLServer*>(o);
            if (!s) continue;
            if (!list.contains(s->objectName())) list.append(s->objectName());
            AddToMySQLServerList(s);
        }
    }
}

// Table names arrive in the server's code page and are converted to Unicode before being appended.
void TdaMySQLSession::GetTableNames(const QString& databaseName, QStringList& list) {
    TMySQLServer* server = FindMySQLServer(databaseName);
    // The default server has no settings: asking it to connect would only prompt.
    if (server == DefaultMySQLServer()) return;
    // Connected is tested again after Open, so a server that stays closed leaves list unchanged.
    if (!server->Connected()) server->Open();
    if (!server->Connected()) return;
    TStringList names;
    server->GetTableNames(server->DatabaseName(), names);
    const int cp = server->Codepage();
    for (int i = 0; i < names.Count(); ++i) list.append(CodePageToUnicode(cp, names[i]));
}

// The comparison ignores case, so "Select" and "SELECT" both count as reserved.
bool TdaMySQLSession::IsReservedWord(const QString& word) {
    return ReservedWordList().contains(word, Qt::CaseInsensitive);
}

// Reports the version of the server found for "ThisDB". By the search order in FindMySQLServer,
// that is the default server when no collected server matches.
std::uint32_t TdaMySQLSession::ServerVersion() { return FindMySQLServer(QStringLiteral("ThisDB"))->IntVer(); }

// --- Dataset.

TdaMySQLDataset::TdaMySQLDataset() = default;
TdaMySQLDataset::~TdaMySQLDataset() = default;

// Created on first use and bound with whatever databaseName_ holds at that moment. Later name
// changes rebind it through SetDatabaseName.
TMySQLDataset& TdaMySQLDataset::Query() {
    if (!query_) {
        query_ = std::make_unique<TMySQLDataset>();
        BindReportDataset(*query_, databaseName_);
    }
    return *query_;
}

// The name is stored before Query() runs, so a query created by this call is already bound to the
// new name. The explicit bind afterwards covers a query that already existed.
void TdaMySQLDataset::SetDatabaseName(const QString& name) {
    databaseName_ = name;
    BindReportDataset(Query(), name);
}

// The condition 'c' <> 'c' is never true, so opening this statement yields the table's fields with
// no rows. The name is quoted by the bound server when there is one, and used as given otherwise.
void TdaMySQLDataset::SetTableName(const QString& name) {
    tableName_ = name;
    TMySQLServer* server = Query().Server();
    const std::string table = server ? server->QuoteName(name.toStdString()) : name.toStdString();
    Query().SetSQL("SELECT * FROM " + table + " WHERE 'c' <> 'c' ");
}

// Stays false until a query exists, and asking does not create one.
bool TdaMySQLDataset::Active() const { return query_ && query_->Active(); }

void TdaMySQLDataset::SetActive(bool value) { Query().SetActive(value); }

// Opens the query if needed so that its fields exist. With a table name set, this runs the no-rows
// statement.
std::vector<TReportFieldInfo> TdaMySQLDataset::GetFieldList() {
    if (!Query().Active()) Query().Open();
    return FieldInfos(Query());
}

// Runs sql on a temporary dataset bound like the main one and lists its field names. list is
// cleared first, so it is left empty if opening fails. The temporary dataset is destroyed on
// return, and Query() is not touched.
void TdaMySQLDataset::GetFieldNamesForSQL(QStringList& list, const QString& sql) {
    list.clear();
    TMySQLDataset temp;
    BindReportDataset(temp, databaseName_);
    temp.SetSQL(sql.toStdString());
    temp.Open();
    for (int i = 0; i < temp.Fields().Count(); ++i) list.append(temp.Fields()[i]->FieldName());
}

// Like GetFieldNamesForSQL, but returns full field descriptions through FieldInfos; the main query
// is left as it is.
std::vector<TReportFieldInfo> TdaMySQLDataset::GetFieldsForSQL(const QString& sql) {
    TMySQLDataset temp;
    BindReportDataset(temp, databaseName_);
    temp.SetSQL(sql.toStdString());
    temp.Open();
    return FieldInfos(temp);
}

// --- Query data view.

TdaMySQLQueryDataView::TdaMySQLQueryDataView(const TReportDataView& view) { SQLChanged(view); }

// An open query is closed before it is rebound. The new SQL is set but not run here.
void TdaMySQLQueryDataView::SQLChanged(const TReportDataView& view) {
    if (query_.Active()) query_.Close();
    BindReportDataset(query_, view.DatabaseName);
    query_.SetSQL(view.SQL.toStdString());
}

// --- Search statement and row source.

std::string ReportSearchSQL(TMySQLServer& server, const TReportDataView& view) {
    // Operators are compared after trimming and lowercasing, so " Like " is accepted as "like"
    // while "between" throws. Only the normalised operator goes into the SQL; field names are
    // quoted and values escaped by the server.
    static const QStringList operators{QStringLiteral("="),  QStringLiteral("<>"), QStringLiteral("<"),
                                       QStringLiteral("<="), QStringLiteral(">"),  QStringLiteral(">="),
                                       QStringLiteral("like"), QStringLiteral("not like")};
    // The SQL and every criterion part are converted to the server's code page before they are
    // joined, so the result is bytes for that connection.
    const int cp = server.Codepage();
    std::string sql = UnicodeToCodePage(cp, view.SQL);
    // A trailing ";" would end the inner select early.
    while (!sql.empty() && (sql.back() == ';' || std::isspace(static_cast<unsigned char>(sql.back())))) sql.pop_back();
    std::string where;
    // A mandatory criterion with an empty value still adds a condition, comparing with ''.
    for (const auto& c : view.AutoSearch) {
        if (c.Value.isEmpty() && !c.Mandatory) continue;  // left blank: all values
        const QString op = c.Operator.trimmed().toLower();
        if (!operators.contains(op)) throw EReportError(QStringLiteral("Invalid search operator %1").arg(c.Operator));
        where += where.empty() ? " where " : " and ";
        where += "q." + server.QuoteName(UnicodeToCodePage(cp, c.Field)) + " " + op.toStdString() + " '" +
                 server.EscapeString(UnicodeToCodePage(cp, c.Value)) + "'";
    }
    // Without conditions, the view's SQL runs unchanged apart from the stripped end. Otherwise it
    // becomes a derived table q. Example: "select * from t;" with criterion city, "=", Oslo gives
    // "select * from (select * from t) as q where q.<quoted city> = 'Oslo'".
    if (where.empty()) return sql;
    return "select * from (" + sql + ") as q" + where;
}

// Uses the server found by the view's database name, which may be the default server; Start
// refuses that one.
TReportMySQLRows::TReportMySQLRows(const TReportDataView& view) : server_(FindMySQLServer(view.DatabaseName)) {
    Start(view);
}

TReportMySQLRows::TReportMySQLRows(TMySQLServer& server, const TReportDataView& view) : server_(&server) {
    Start(view);
}

// Throws when the server is the default one, or when it has no handle after CheckConnected. The
// comma operator calls CheckConnected only for other servers and then tests Handle.
void TReportMySQLRows::Start(const TReportDataView& view) {
    if (server_ == DefaultMySQLServer() || (server_->CheckConnected(), !server_->Handle()))
        throw EDatabaseError(QStringLiteral("The report's connection \"%1\" is not available.").arg(view.DatabaseName));
    codePage_ = server_->Codepage();
    // The connection lock is taken before the query is sent and kept in lock_ for the object's
    // life. Because lock_ is declared before result_, the result is released before the lock when
    // the object is destroyed.
    lock_ = server_->LockHandle();
    const std::string sql = ReportSearchSQL(*server_, view);
    server_->SendQuery(server_->Handle(), sql);
    // Use starts an unbuffered read, so rows arrive one at a time through Next while the
    // connection stays locked.
    result_ = TMySQLResult::Use(server_->Handle(), server_->IntVer());
    if (!result_) throw EDatabaseError(QStringLiteral("The report's statement gives no rows."));
    // Field metadata is copied once per field: the name decoded from the code page, the raw type
    // code, and a flag for charsetnr 63 that Text uses to hide blob contents.
    const unsigned n = result_.NumFields();
    MYSQL_FIELD* fields = MySQLFunctions().mysql_fetch_fields(result_.Get());
    for (unsigned i = 0; i < n; ++i) {
        names_.append(CodePageToUnicode(codePage_, fields[i].name));
        types_.push_back(std::uint8_t(fields[i].type));
        binary_.push_back(fields[i].charsetnr == 63);
    }
}

TReportMySQLRows::~TReportMySQLRows() = default;

// lengths_ is fetched with each row and cleared at the end of the result, where false is returned.
bool TReportMySQLRows::Next() {
    row_ = result_.Fetch();
    lengths_ = row_ ? result_.Lengths() : nullptr;
    return row_ != nullptr;
}

// Returns an empty string for SQL NULL, for no current row and for an out-of-range index. Values
// are read with their reported lengths, so bytes after an embedded zero are kept. Flagged fields
// of the blob types from MYSQL_TYPE_TINY_BLOB through MYSQL_TYPE_BLOB come back as "(BLOB)".
QString TReportMySQLRows::Text(int field) const {
    if (!row_ || field < 0 || field >= names_.size() || !row_[field]) return QString();
    const std::string_view bytes(row_[field], lengths_[field]);
    if (binary_[std::size_t(field)] && types_[std::size_t(field)] >= MYSQL_TYPE_TINY_BLOB &&
        types_[std::size_t(field)] <= MYSQL_TYPE_BLOB)
        return QStringLiteral("(BLOB)");
    return CodePageToUnicode(codePage_, bytes);
}

// Returns an invalid QVariant for NULL, while Text gives an empty string, so callers can tell NULL
// from ''. Each case falls back to the text when conversion fails.
QVariant TReportMySQLRows::Value(int field) const {
    if (!row_ || field < 0 || field >= names_.size() || !row_[field]) return QVariant();
    const QString text = Text(field);
    bool ok = false;
    switch (types_[std::size_t(field)]) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: {
        // Example: 18446744073709551615 fails toLongLong, parses as unsigned, and is returned as a
        // double near 1.8447e19, losing its low digits.
        const qlonglong v = text.toLongLong(&ok);
        if (ok) return v;
        const qulonglong u = text.toULongLong(&ok);  // BIGINT UNSIGNED above the signed range
        return ok ? QVariant(double(u)) : QVariant(text);
    }
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: {
        const double d = text.toDouble(&ok);
        return ok ? QVariant(d) : QVariant(text);
    }
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: {
        const QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        return d.isValid() ? QVariant(d) : QVariant(text);  // zero dates keep their text
    }
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: {
        // Only the first 19 characters are parsed, so fractional seconds after them are dropped.
        QDateTime dt = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        return dt.isValid() ? QVariant(dt) : QVariant(text);
    }
    // Other types, among them TIME, strings and blobs, stay as the text from Text.
    default:
        return text;
    }
}
