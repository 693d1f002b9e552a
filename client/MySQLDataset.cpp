#include "client/MySQLDataset.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

#include <QDateTime>

#include "client/MySQLParser.h"
#include "platform/CodePages.h"

namespace {

const TMySQLFunctions& Api() { return MySQLFunctions(); }

using Clock = std::chrono::steady_clock;

TDateTime Elapsed(Clock::time_point start) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return ms / 86400000.0;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Bytes per character of a connection character set (lengths of text columns are
// reported in these bytes).
int MaxBytesPerChar(const char* charset) {
    if (!charset) return 1;
    const std::string cs(charset);
    if (cs == "utf8mb4" || cs == "utf16" || cs == "utf16le" || cs == "utf32") return 4;
    if (cs == "utf8" || cs == "utf8mb3" || cs == "ujis" || cs == "eucjpms") return 3;
    if (cs == "ucs2" || cs == "big5" || cs == "gbk" || cs == "gb2312" || cs == "euckr" ||
        cs == "sjis" || cs == "cp932")
        return 2;
    return 1;
}

// Integer text (trimmed) -> value; raises the conversion error of the platform.
std::int64_t ParseInt(std::string_view text) {
    const std::string_view t = TrimView(text);
    std::int64_t n = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return n;
}

double ParseFloat(std::string_view text) {
    const std::string_view t = TrimView(text);
    double d = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), d);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return d;
}

// BIT values arrive as big-endian bytes.
std::uint64_t BitValue(std::string_view bytes) {
    std::uint64_t v = 0;
    for (char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
    return v;
}

std::string BitBytes(std::uint64_t v, std::uint32_t bits) {
    const size_t n = std::max<size_t>(1, (bits + 7) / 8);
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[n - 1 - i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

QDateTime ParseDateTime(std::string_view text, bool compactTimestamp) {
    const std::string t(TrimView(text));
    if (compactTimestamp || (t.size() == 14 && std::all_of(t.begin(), t.end(), ::isdigit))) {
        if (t.size() >= 14)
            return QDateTime::fromString(QString::fromLatin1(t.substr(0, 14)), QStringLiteral("yyyyMMddHHmmss"));
    }
    const QString q = QString::fromLatin1(t);
    QDateTime dt = QDateTime::fromString(q.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!dt.isValid()) dt = QDateTime::fromString(q.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(q.left(10), QStringLiteral("yyyy-MM-dd"));
        if (d.isValid()) dt = d.startOfDay();
    }
    return dt;
}

QTime ParseTime(std::string_view text) {
    const QString q = QString::fromLatin1(std::string(TrimView(text)));
    const int blank = q.indexOf(QLatin1Char(' '));
    const QString t = blank >= 0 ? q.mid(blank + 1) : q;  // the time part of a date-time
    QTime tm = QTime::fromString(t.left(12), QStringLiteral("HH:mm:ss.zzz"));
    if (!tm.isValid()) tm = QTime::fromString(t.left(8), QStringLiteral("HH:mm:ss"));
    return tm;
}

std::string FloatText(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    if (s.find('e') != std::string::npos && std::fabs(d) < 1e15 && d == std::floor(d)) {
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        s.assign(buf, r.ptr);
    }
    return s;
}

// Cuts UTF-8 text to at most n characters.
void CutUtf8(std::string& s, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == n) { s.resize(i); return; }
            ++chars;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
TMySQLDatasetBase::TMySQLDatasetBase() {
    const std::string o = "[", c = "]";
    sql_.SetText("select " + o + "$FIELDS" + c + " from " + o + "$TABLENAME" + c + " " + o + "JOIN" + c + " " + o +
                 "WHERE" + c + " " + o + "GROUPBY" + c + " " + o + "ORDER" + c + " " + o + "LIMIT" + c);
    sqlUpdate_.SetText("update " + o + "$TABLENAME" + c + " set " + o + "$MODIFIED$FIELDS&VALUES" + c + " where " + o +
                       "$PRIMARYFIELDS&VALUES" + c);
    sqlInsert_.SetText("insert into " + o + "$TABLENAME" + c + " set " + o + "$MODIFIED$FIELDS&VALUES" + c);
    sqlDelete_.SetText("delete from " + o + "$TABLENAME" + c + " where " + o + "$PRIMARYFIELDS&VALUES" + c);
    tableNames_.SetSorted(true);
    tableNames_.SetDuplicates(TDuplicates::dupIgnore);
    sql_.OnChange = [this](TStringList&) { SQLChanged(); };
}

void TMySQLDatasetBase::SQLChanged() {
    // Another statement: close, and forget rows read only for field definitions.
    Close();
    FreeResult();
    rows_.Reset(0);
    cacheExists_ = false;
}

TMySQLDatasetBase::~TMySQLDatasetBase() {
    destroying_ = true;
    try {
        Close();
    } catch (...) {
        // Nothing may escape a destructor; the connection is let go below.
    }
    try {
        CloseConnection();
    } catch (...) {
    }
    if (server_ && registered_) server_->UnRegisterClient(this);
}

// --- Properties --------------------------------------------------------------------------

void TMySQLDatasetBase::SetServer(TMySQLServer* server) {
    if (server == server_) return;
    Close();
    CloseConnection();
    server_ = server;
    if (server_ && databaseName_.empty()) databaseName_ = server_->DatabaseName();
}

void TMySQLDatasetBase::SetDatabaseName(const std::string& value) {
    if (value == databaseName_) return;
    Close();
    databaseName_ = value;
}

void TMySQLDatasetBase::SetTableName(const std::string& value) {
    if (value == tableName_) return;
    Close();
    tableName_ = value;
}

void TMySQLDatasetBase::SetFieldName(const std::string& value) {
    if (!EqualsNoCase(value, fieldName_)) fieldName_ = value;
}

void TMySQLDatasetBase::SetSQL(const std::string& text) {
    TStringList l;
    l.SetText(text);
    if (l.Text() == sql_.Text()) return;
    sql_.SetText(text);  // SQLChanged closes
}

void TMySQLDatasetBase::SetReadOnly(bool value) {
    readOnly_ = value;
    if (Active()) DataEvent(TDataEvent::deDataSetChange);
}

void TMySQLDatasetBase::SetShareConnection(bool value) {
    if (value == shareConnection_) return;
    Close();
    CloseConnection();
    shareConnection_ = value;
    if (value) resultType_ = TMySQLResultOptions::rtLocal;
}

void TMySQLDatasetBase::SetResultType(TMySQLResultOptions value) {
    if (value == resultType_) return;
    Close();
    resultType_ = value;
    if (value == TMySQLResultOptions::rtIncremental && shareConnection_) {
        CloseConnection();
        shareConnection_ = false;
    }
}

TFieldInfo* TMySQLDatasetBase::FieldInfo(int column) const {
    return column >= 0 && column < static_cast<int>(infoStore_.size()) ? infoStore_[static_cast<size_t>(column)].get() : nullptr;
}

TFieldInfo* TMySQLDatasetBase::FieldInfoOf(const TField& field) const {
    return field.FieldKind() == TFieldKind::fkData ? FieldInfo(field.FieldNo() - 1) : nullptr;
}

// --- Connection --------------------------------------------------------------------------

void TMySQLDatasetBase::OpenConnection() {
    CloseConnection();
    if (!server_) return;
    handle_ = shareConnection_ ? server_->Handle() : server_->NewConnection();
    server_->RegisterClient(this);
    registered_ = true;
}

void TMySQLDatasetBase::CloseConnection() {
    if (!server_ || !handle_) return;
    FreeResult();
    if (registered_) server_->UnRegisterClient(this);
    registered_ = false;
    server_->ReleaseConnection(handle_);  // a shared handle is only forgotten
    handle_ = nullptr;
}

void TMySQLDatasetBase::ServerConnectionChanged(TMySQLServer* server, bool connected) {
    if (connected || server != server_ || destroying_) return;
    if (Active()) Close();
    CloseConnection();
    // Rows kept for field definitions refer to the closing connection's result.
    rows_.Reset(0);
    cacheExists_ = false;
}

void TMySQLDatasetBase::CheckServer() {
    if (Active()) return;
    if (!server_) throw EDatabaseError("No server selected for open");
    if (!server_->Connected()) {
        server_->Open();
        if (!server_->Connected()) throw EDatabaseError("Server could not connect");
    }
    if (!handle_) {
        OpenConnection();
        if (!handle_) throw EDatabaseError("No server connection");
    }
    if (!cacheExists_) server_->SelectDatabase(handle_, databaseName_);
}

void TMySQLDatasetBase::FreeResult() {
    if (!result_) return;
    MYSQL* h = result_.Handle();
    result_.Free();
    // Further results (CALL) would leave the connection out of sync.
    const TMySQLFunctions& f = Api();
    while (h && f.mysql_more_results && f.mysql_next_result && f.mysql_more_results(h)) {
        if (f.mysql_next_result(h) != 0) break;
        MYSQL_RES* r = f.mysql_use_result(h);
        if (r) f.mysql_free_result(r);
    }
    allFetched_.store(true, std::memory_order_release);
}

// --- Running the query -------------------------------------------------------------------

void TMySQLDatasetBase::ExecuteQuery() {
    const std::uint32_t intVer = server_->IntVer();
    std::unique_lock<std::recursive_mutex> lock;
    if (SharedHandle()) lock = server_->LockHandle();
    const std::vector<std::string> statements = SplitSQL(sql_.Text());
    if (statements.empty()) throw EDatabaseError("Must have SQL");
    effectiveType_ = SharedHandle() ? TMySQLResultOptions::rtLocal : resultType_;

    for (const std::string& statement : statements) {
        std::string text = macrosEnabled_ ? ExpandStatement(statement) : statement;
        if (OnExecSQL) {
            bool cont = true;
            OnExecSQL(this, text, cont);
            if (!cont) throw EAbort("Operation aborted");
        }
        lastStatement_ = text;
        if (intVer < 32200 && !text.empty() && text.back() == ';') text.pop_back();
        FreeResult();
        const auto start = Clock::now();
        if (Api().mysql_real_query(handle_, text.data(), text.size()) != 0)
            TMySQLServer::RaiseMySQLError(handle_, {}, intVer);
        result_ = TMySQLResult::Use(handle_, intVer);
        rowsAffected_ = std::to_string(static_cast<std::uint64_t>(Api().mysql_affected_rows(handle_)));
        if (rowsAffected_ == std::to_string(static_cast<std::uint64_t>(~0ull))) rowsAffected_ = "-1";
        serverTime_ = Elapsed(start);
    }

    ClearFieldInfos();
    cacheExists_ = true;
    const char* cs = Api().mysql_character_set_name ? Api().mysql_character_set_name(handle_) : nullptr;
    mbMaxLen_ = MaxBytesPerChar(cs);
    utf8Connection_ = cs && std::string(cs).rfind("utf8", 0) == 0;
    if (!result_) {
        rows_.Reset(0);
        allFetched_.store(true, std::memory_order_release);
        return;
    }

    // Column descriptions.
    while (MYSQL_FIELD* f = Api().mysql_fetch_field(result_.Get())) {
        auto info = std::make_unique<TFieldInfo>();
        info->Name.assign(f->name ? f->name : "", f->name ? f->name_length : 0);
        const std::string table(f->table ? f->table : "", f->table ? f->table_length : 0);
        if (!table.empty() && table.find('#') == std::string::npos) {
            info->TableName = table;
            tableNames_.Add(table);
        }
        if (f->def) info->DefaultValue.assign(f->def, f->def_length);
        info->FieldType = static_cast<std::uint8_t>(f->type);
        info->Length = static_cast<std::uint32_t>(f->length);
        info->MaxLength = static_cast<std::uint32_t>(f->max_length);
        info->Flags = f->flags;
        info->Decimals = f->decimals;
        info->CharsetNr = f->charsetnr;
        info->CharLength = info->IsBinary() || mbMaxLen_ <= 1 ? info->Length : info->Length / static_cast<std::uint32_t>(mbMaxLen_);
        if (f->flags & kFlagPrimaryKey) primaryKeyFields_ += info->Name + ",";
        if (f->flags & kFlagUniqueKey) uniqueKeyFields_ += info->Name + ",";
        if (f->flags & kFlagMultipleKey) multipleKeyFields_ += info->Name + ",";
        if (f->flags & kFlagEnum) info->FieldType = 247;
        if (f->flags & kFlagSet) info->FieldType = 248;
        fieldInfos_.AddObject(info->Name, info.get());
        infoStore_.push_back(std::move(info));
    }

    // Names that occur more than once in a result over several tables are qualified.
    if (tableNames_.Count() >= 2) {
        const int n = fieldInfos_.Count();
        for (int i = 0; i < n; ++i) {
            const TFieldInfo& fi = *infoStore_[static_cast<size_t>(i)];
            if (!EqualsNoCase(fieldInfos_[i], fi.Name) || fi.TableName.empty()) continue;
            fieldInfos_.SetStrings(i, fi.TableName + "." + fi.Name);
            int j = -1;
            for (int k = 0; k < n && j < 0; ++k)
                if (k != i && EqualsNoCase(fieldInfos_[k], fi.Name)) j = k;
            if (j < 0) {
                fieldInfos_.SetStrings(i, fi.Name);
                continue;
            }
            for (int k = j; k < n; ++k) {
                const TFieldInfo& o = *infoStore_[static_cast<size_t>(k)];
                if (k != i && EqualsNoCase(fieldInfos_[k], fi.Name)) fieldInfos_.SetStrings(k, o.TableName + "." + o.Name);
            }
        }
    }
    for (std::string* s : {&primaryKeyFields_, &uniqueKeyFields_, &multipleKeyFields_})
        if (!s->empty() && s->back() == ',') s->pop_back();

    rows_.Reset(fieldInfos_.Count());
    allFetched_.store(false, std::memory_order_release);
    const auto start = Clock::now();
    switch (effectiveType_) {
    case TMySQLResultOptions::rtLocal:
        while (FetchRow()) {
        }
        clientTime_ = Elapsed(start);
        break;
    case TMySQLResultOptions::rtDynamic:
        FetchRow();
        break;
    case TMySQLResultOptions::rtIncremental:
        break;
    }
    if (AllRowsFetched() && allFieldValues_) LoadFieldValues();
}

void TMySQLDatasetBase::ClearFieldInfos() {
    fieldInfos_.Clear();
    infoStore_.clear();
    tableNames_.Clear();
    primaryKeyFields_.clear();
    uniqueKeyFields_.clear();
    multipleKeyFields_.clear();
}

bool TMySQLDatasetBase::FetchRow() {
    if (!result_) {
        allFetched_.store(true, std::memory_order_release);
        return false;
    }
    MYSQL_ROW row = result_.Fetch();
    if (!row) {
        FreeResult();
        return false;
    }
    rows_.Append(row, result_.Lengths());
    return true;
}

void TMySQLDatasetBase::FetchAll() {
    if (effectiveType_ != TMySQLResultOptions::rtDynamic || !cacheExists_) return;
    fetching_.store(true, std::memory_order_release);
    const auto start = Clock::now();
    auto second = std::chrono::time_point_cast<std::chrono::seconds>(Clock::now());
    try {
        while (!AllRowsFetched()) {
            const auto now = std::chrono::time_point_cast<std::chrono::seconds>(Clock::now());
            if (now != second) {
                second = now;
                // The grid shows the rows read so far, once a second, on its own thread.
                NotifyRowsAvailable();
                PostToOwnerThread([this] {
                    if (Active() && State() == TDataSetState::dsBrowse) Resync();
                });
            }
            FetchRow();
        }
    } catch (...) {
        fetching_.store(false, std::memory_order_release);
        NotifyRowsAvailable();
        throw;
    }
    fetching_.store(false, std::memory_order_release);
    clientTime_ = Elapsed(start);
    if (allFieldValues_) LoadFieldValues();
    NotifyRowsAvailable();
}

void TMySQLDatasetBase::LoadFieldValues() {
    if (!handle_ || !server_) return;
    std::unique_lock<std::recursive_mutex> lock;
    if (SharedHandle()) lock = server_->LockHandle();
    const std::uint32_t intVer = server_->IntVer();
    const bool convert = encodingMode_ == TTntStringFieldEncodingMode::emFixedCodePage;
    for (int t = 0; t < tableNames_.Count(); ++t) {
        const std::string table = tableNames_[t];
        try {
            // The table list is read over the dataset's own connection.
            TStringList tables;
            server_->SendQuery(handle_, databaseName_.empty() ? "show tables"
                                                               : "show tables from " + server_->QuoteName(databaseName_));
            {
                TMySQLResult r = TMySQLResult::Use(handle_, intVer);
                while (MYSQL_ROW row = r.Fetch())
                    if (row[0]) tables.Add(std::string(row[0], r.Lengths()[0]));
            }
            if (tables.IndexOf(table) < 0) continue;
            server_->SendQuery(handle_, "show columns from " + server_->QuoteName(table));
            TMySQLResult r = TMySQLResult::Use(handle_, intVer);
            if (!r) continue;
            int defaultColumn = -1;
            const unsigned nf = Api().mysql_num_fields(r.Get());
            MYSQL_FIELD* fields = Api().mysql_fetch_fields(r.Get());
            for (unsigned i = 0; i < nf; ++i)
                if (fields[i].name && std::strcmp(fields[i].name, "Default") == 0) defaultColumn = static_cast<int>(i);
            while (MYSQL_ROW row = r.Fetch()) {
                if (!row[0]) break;
                const unsigned long* len = r.Lengths();
                const std::string column(row[0], len[0]);
                int i = fieldInfos_.IndexOf(table + "." + column);
                if (i < 0) i = fieldInfos_.IndexOf(column);
                if (i < 0) continue;
                TFieldInfo& info = *infoStore_[static_cast<size_t>(i)];
                if ((info.FieldType == 247 || info.FieldType == 248) && nf > 1 && row[1]) {
                    std::string type(row[1], len[1]);
                    const size_t open = type.find('(');
                    const size_t close = open == std::string::npos ? std::string::npos : type.find(')', open + 1);
                    std::string list = open == std::string::npos ? std::string()
                                       : type.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
                    std::replace(list.begin(), list.end(), '\'', '"');
                    if (encodingMode_ == TTntStringFieldEncodingMode::emNone) info.Values = QString::fromStdString(list);
                    else if (convert) info.Values = DecodeFieldText(encodingMode_, fixedCodePage_, list);
                }
                if (defaultColumn >= 0 && row[defaultColumn] && info.DefaultValue.empty())
                    info.DefaultValue.assign(row[defaultColumn], len[defaultColumn]);
            }
        } catch (const std::exception&) {
            // A table that cannot be described opens without defaults and value lists.
        }
    }
}

void TMySQLDatasetBase::Requery() {
    DisableControls();
    try {
        const std::int64_t had = rows_.Count();
        ExecuteQuery();
        if (effectiveType_ != TMySQLResultOptions::rtLocal)
            while (rows_.Count() < had && FetchRow()) {
            }
        if (AllRowsFetched() && allFieldValues_ && effectiveType_ != TMySQLResultOptions::rtLocal) LoadFieldValues();
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

// --- Fields --------------------------------------------------------------------------------

TFieldType TMySQLDatasetBase::MapFieldType(const TFieldInfo& info) const {
    const bool isUnsigned = info.Flags & kFlagUnsigned;
    switch (info.FieldType) {
    case 1: case 2: return isUnsigned ? TFieldType::ftWord : TFieldType::ftSmallint;
    case 3: return isUnsigned ? TFieldType::ftLargeint : TFieldType::ftInteger;
    case 8: return isUnsigned ? TFieldType::ftString : TFieldType::ftLargeint;
    case 9: return TFieldType::ftInteger;
    case 13: return TFieldType::ftWord;
    case 0: case 4: case 5: case 246: return TFieldType::ftFloat;  // 246: NEWDECIMAL
    case 6: return TFieldType::ftVariant;
    case 7: case 12: case 14: return TFieldType::ftDateTime;
    case 10: return TFieldType::ftDate;
    case 11: return TFieldType::ftTime;
    case 16: return info.Length < 64 ? TFieldType::ftLargeint : TFieldType::ftString;  // BIT as a number
    case 15: case 247: case 248: case 253: case 254: return TFieldType::ftString;
    case 245: return TFieldType::ftMemo;  // JSON
    case 249: case 250: case 251: case 252: return info.IsBinary() ? TFieldType::ftBlob : TFieldType::ftMemo;
    case 255: return TFieldType::ftBlob;
    default: return TFieldType::ftUnknown;
    }
}

QString TMySQLDatasetBase::ColumnToFieldName(const std::string& columnName) const {
    if (encodingMode_ == TTntStringFieldEncodingMode::emFixedCodePage && fixedCodePage_ != 0)
        return DecodeFieldText(encodingMode_, fixedCodePage_, columnName);
    return QString::fromStdString(columnName);
}

bool TMySQLDatasetBase::GetIsIndexField(const TField& field) const {
    return QString::fromStdString(multipleKeyFields_).toUpper().contains(field.FieldName().toUpper());
}

TField* TMySQLDatasetBase::FieldByColumnName(const std::string& columnName) const {
    return FindField(ColumnToFieldName(columnName));
}

void TMySQLDatasetBase::InternalInitFieldDefs() {
    if (!cacheExists_) {
        CheckServer();
        ExecuteQuery();
    }
    FieldDefs().Clear();
    for (int i = 0; i < fieldInfos_.Count(); ++i) {
        const TFieldInfo& info = *infoStore_[static_cast<size_t>(i)];
        const QString shown = ColumnToFieldName(fieldInfos_[i]);
        QString name = shown;
        for (int n = 1; FieldDefs().IndexOf(name) >= 0; ++n) name = shown + QString::number(n);
        const TFieldType type = MapFieldType(info);
        int size = 0;
        if (type == TFieldType::ftString || IsBlobFieldType(type))
            size = static_cast<int>(std::min<std::uint32_t>(info.CharLength, INT_MAX));
        TFieldDef& def = FieldDefs().Add(name, type, size);
        def.FieldNo = i + 1;
        def.ReadOnly = info.TableName.empty();
        def.InternalCalcField = def.ReadOnly;
        def.Required = (info.Flags & kFlagNotNull) && type != TFieldType::ftAutoInc && !def.ReadOnly;
    }
}

std::unique_ptr<TField> TMySQLDatasetBase::CreateFieldForType(TFieldType type) {
    if (type == TFieldType::ftString) return std::make_unique<TMySQLStringField>();
    if (type == TFieldType::ftMemo) return std::make_unique<TTntMemoField>();
    return TDataSet::CreateFieldForType(type);
}

void TMySQLDatasetBase::ApplyFieldEncoding() {
    for (int i = 0; i < FieldCount(); ++i) {
        TField* f = Fields()[i];
        if (auto* s = dynamic_cast<TTntStringField*>(f)) {
            s->SetEncodingMode(encodingMode_);
            s->SetFixedCodePage(fixedCodePage_);
        } else if (auto* m = dynamic_cast<TTntMemoField*>(f)) {
            m->SetEncodingMode(encodingMode_);
            m->SetFixedCodePage(fixedCodePage_);
        }
    }
}

// --- Open, close, records ------------------------------------------------------------------

void TMySQLDatasetBase::InternalOpen() {
    CheckServer();
    if (!cacheExists_) ExecuteQuery();
    cursor_ = -1;
    InternalInitFieldDefs();
    if (FieldCount() == 0) CreateFields();
    ApplyFieldEncoding();
}

void TMySQLDatasetBase::InternalClose() {
    FreeResult();
    rows_.Reset(0);
    cacheExists_ = false;
    cursor_ = -1;
    editCopy_.reset();
    ClearFieldInfos();
    CloseConnection();
}

std::unique_ptr<TRecordBuffer> TMySQLDatasetBase::AllocRecordBuffer() { return std::make_unique<TRecInfo>(); }

std::int64_t TMySQLDatasetBase::GetRecordCount() {
    if (!cacheExists_) return 0;
    std::int64_t n = rows_.Count();
    if (effectiveType_ == TMySQLResultOptions::rtIncremental && !AllRowsFetched()) ++n;
    return n;
}

void TMySQLDatasetBase::InternalLast() {
    cursor_ = rows_.Count();
    if (effectiveType_ == TMySQLResultOptions::rtIncremental && !AllRowsFetched()) cursor_ = INT32_MAX;
}

TGetResult TMySQLDatasetBase::GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) {
    if (GetRecordCount() < 1) return TGetResult::grEOF;
    // Rows of an incremental result are read as the cursor reaches them; while a worker
    // fetches, the owner thread reads only the rows already complete.
    if (effectiveType_ == TMySQLResultOptions::rtIncremental && !fetching_.load(std::memory_order_acquire))
        while (cursor_ >= rows_.Count() - 1 && !AllRowsFetched()) FetchRow();
    const std::int64_t rows = rows_.Count();
    if (cursor_ > rows) cursor_ = rows;
    TGetResult result = TGetResult::grOK;
    switch (mode) {
    case TGetMode::gmCurrent:
        if (cursor_ < 0 || cursor_ >= rows) result = TGetResult::grError;
        break;
    case TGetMode::gmNext:
        if (cursor_ < GetRecordCount() - 1 && cursor_ + 1 < rows) ++cursor_;
        else result = TGetResult::grEOF;
        break;
    case TGetMode::gmPrior:
        if (cursor_ > 0) --cursor_;
        else result = TGetResult::grBOF;
        break;
    }
    if (result != TGetResult::grOK) {
        if (result == TGetResult::grError && doCheck) throw EDatabaseError("No Records");
        return result;
    }
    auto& rec = static_cast<TRecInfo&>(buffer);
    rec.Own = false;
    rec.Values.clear();
    rec.RecordIndex = cursor_;
    rec.BookmarkFlag = TBookmarkFlag::bfCurrent;
    return TGetResult::grOK;
}

bool TMySQLDatasetBase::FillRowBuffer(std::int64_t row, TRecordBuffer& buffer) {
    if (row < 0 || row >= rows_.Count()) return false;
    auto& rec = static_cast<TRecInfo&>(buffer);
    rec.Own = false;
    rec.Values.clear();
    rec.RecordIndex = row;
    return true;
}

void TMySQLDatasetBase::InternalGotoBookmark(const TBookmark& bookmark) {
    std::int64_t i = -1;
    if (bookmark.size() == sizeof i) std::memcpy(&i, bookmark.constData(), sizeof i);
    cursor_ = i;
}

std::int64_t TMySQLDatasetBase::GetRecNo() {
    TRecordBuffer* b = GetActiveRecBuf();
    return b && State() != TDataSetState::dsInsert ? b->RecordIndex : -1;
}

void TMySQLDatasetBase::SetRecNoImpl(std::int64_t value) {
    if (value == GetRecNo()) return;
    cursor_ = value;
    Resync();
}

std::int64_t TMySQLDatasetBase::ActiveViewRow() {
    TRecordBuffer* b = ActiveBuffer();
    return b && State() != TDataSetState::dsInsert ? b->RecordIndex : -1;
}

TRecordBuffer* TMySQLDatasetBase::GetActiveRecBuf() { return TDataSet::GetActiveRecBuf(); }

// --- Values ----------------------------------------------------------------------------------

std::optional<std::string_view> TMySQLDatasetBase::Cell(const TRecordBuffer* buffer, int column) const {
    if (!buffer || column < 0 || column >= rows_.Columns()) return std::nullopt;
    const auto* rec = static_cast<const TRecInfo*>(buffer);
    if (rec->Own) {
        if (column >= static_cast<int>(rec->Values.size()) || !rec->Values[static_cast<size_t>(column)]) return std::nullopt;
        return std::string_view(*rec->Values[static_cast<size_t>(column)]);
    }
    if (rec->RecordIndex < 0 || rec->RecordIndex >= rows_.Count()) return std::nullopt;
    return rows_.Get(rec->RecordIndex, column);
}

bool TMySQLDatasetBase::ReadCell(std::optional<std::string_view> cell, const TField& field, QVariant* out) const {
    const TFieldInfo* info = FieldInfoOf(field);
    if (!info || !cell) return false;
    if (field.IsBlob()) {
        if (out) *out = QByteArray(cell->data(), static_cast<qsizetype>(cell->size()));
        return true;
    }
    // A text of blanks only reads as NULL; binary values are taken as they are.
    const bool binary = info->IsBinary();
    if (!binary && TrimView(*cell).empty()) return false;
    if (!out) return true;
    if (info->FieldType == 16) {
        const std::uint64_t v = BitValue(*cell);
        *out = field.DataType() == TFieldType::ftString ? QVariant(QByteArray::number(static_cast<qulonglong>(v)))
                                                        : QVariant(qlonglong(v));
        return true;
    }
    switch (field.DataType()) {
    case TFieldType::ftString:
        *out = QByteArray(cell->data(), static_cast<qsizetype>(cell->size()));
        break;
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord: case TFieldType::ftAutoInc:
        *out = qlonglong(static_cast<std::int32_t>(ParseInt(*cell)));
        break;
    case TFieldType::ftLargeint:
        *out = qlonglong(ParseInt(*cell));
        break;
    case TFieldType::ftFloat:
        *out = ParseFloat(*cell);
        break;
    case TFieldType::ftDate: {
        const QDateTime dt = ParseDateTime(*cell, false);
        *out = dt.isValid() ? QVariant(dt.date()) : QVariant(QDate());
        break;
    }
    case TFieldType::ftTime:
        *out = ParseTime(*cell);
        break;
    case TFieldType::ftDateTime:
        *out = ParseDateTime(*cell, info->FieldType == 7 && cell->size() == 14);
        break;
    case TFieldType::ftVariant:
        *out = QByteArray(cell->data(), static_cast<qsizetype>(cell->size()));
        break;
    default:
        *out = QVariant();
        break;
    }
    return true;
}

bool TMySQLDatasetBase::CellString(std::optional<std::string_view> cell, const TField& field, std::string* out) const {
    const TFieldInfo* info = FieldInfoOf(field);
    if (!info || !cell) return false;
    if (!field.IsBlob() && !info->IsBinary() && TrimView(*cell).empty()) return false;
    if (out) {
        if (info->FieldType == 16) *out = std::to_string(BitValue(*cell));
        else out->assign(cell->data(), cell->size());
    }
    return true;
}

bool TMySQLDatasetBase::GetFieldData(const TField& field, QVariant* out) {
    TRecordBuffer* buf = GetActiveRecBuf();
    if (!buf) return false;
    return ReadCell(Cell(buf, field.FieldNo() - 1), field, out);
}

bool TMySQLDatasetBase::GetRowFieldData(std::int64_t row, const TField& field, QVariant* out) {
    if (row < 0 || row >= rows_.Count()) return false;
    return ReadCell(rows_.Get(row, field.FieldNo() - 1), field, out);
}

bool TMySQLDatasetBase::GetFieldString(const TField& field, std::string* out) {
    if (field.FieldKind() != TFieldKind::fkData) return TDataSet::GetFieldString(field, out);
    TRecordBuffer* buf = GetActiveRecBuf();
    if (!buf) return false;
    return CellString(Cell(buf, field.FieldNo() - 1), field, out);
}

bool TMySQLDatasetBase::GetRowString(std::int64_t row, const TField& field, std::string* out) {
    if (field.FieldKind() != TFieldKind::fkData) return TDataSet::GetRowString(row, field, out);
    if (row < 0 || row >= rows_.Count()) return false;
    return CellString(rows_.Get(row, field.FieldNo() - 1), field, out);
}

std::optional<std::string> TMySQLDatasetBase::GetFieldText(const TField& field) {
    // For the dump: NULL only when the server sent NULL, so that '' stays ''.
    TRecordBuffer* buf = GetActiveRecBuf();
    const auto cell = Cell(buf, field.FieldNo() - 1);
    if (!cell) return std::nullopt;
    return std::string(*cell);
}

std::string TMySQLDatasetBase::CellText(const TField& field, const TFieldInfo& info, const QVariant& v) const {
    if (info.FieldType == 16) return BitBytes(static_cast<std::uint64_t>(v.toLongLong()), info.Length);
    // Text set through AsString was checked by the field and is kept as given, so that
    // DECIMAL digits and DATETIME(6) fractions are not rounded through a double.
    if (v.typeId() == QMetaType::QByteArray && !field.IsBlob() && field.DataType() != TFieldType::ftString &&
        field.DataType() != TFieldType::ftVariant)
        return v.toByteArray().toStdString();
    switch (field.DataType()) {
    case TFieldType::ftString: {
        std::string s = v.toByteArray().toStdString();
        // Cut to the column's width: characters of a UTF-8 connection, else bytes.
        if (!info.IsBinary() && utf8Connection_) CutUtf8(s, info.CharLength);
        else if (s.size() > info.Length) s.resize(info.Length);
        return s;
    }
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord:
    case TFieldType::ftAutoInc: case TFieldType::ftLargeint:
        return std::to_string(v.toLongLong());
    case TFieldType::ftFloat:
        return FloatText(v.toDouble());
    case TFieldType::ftDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    case TFieldType::ftTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
    case TFieldType::ftDateTime: {
        QDateTime dt = v.toDateTime();
        dt = dt.addMSecs(dt.time().msec() >= 500 ? 1000 - dt.time().msec() : -dt.time().msec());
        // Servers before 4.1 send and expect TIMESTAMP as fourteen digits.
        if (info.FieldType == 7 && server_ && server_->IntVer() < 40100)
            return dt.toString(QStringLiteral("yyyyMMddHHmmss")).toStdString();
        return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    }
    case TFieldType::ftVariant:
        return v.typeId() == QMetaType::QByteArray ? v.toByteArray().toStdString() : v.toString().toStdString();
    default:
        if (field.IsBlob()) return v.toByteArray().toStdString();
        return std::string();
    }
}

void TMySQLDatasetBase::StoreCell(TRecordBuffer* buffer, int column, const std::optional<std::string>& value) {
    auto* rec = static_cast<TRecInfo*>(buffer);
    const bool inCache = cursor_ >= 0 && cursor_ < rows_.Count();
    if (rec->Own) {
        if (rec->Values.size() < static_cast<size_t>(rows_.Columns())) rec->Values.resize(static_cast<size_t>(rows_.Columns()));
        rec->Values[static_cast<size_t>(column)] = value;
        if (State() == TDataSetState::dsEdit && inCache) rows_.SetValue(cursor_, column, value);
    } else if (State() == TDataSetState::dsEdit && rec->RecordIndex >= 0 && rec->RecordIndex < rows_.Count()) {
        rows_.SetValue(rec->RecordIndex, column, value);
    }
}

void TMySQLDatasetBase::SetFieldData(TField& field, const QVariant* value) {
    TRecordBuffer* buf = GetActiveRecBuf();
    if (!buf) return;
    TFieldInfo* info = FieldInfoOf(field);
    if (!info) return;
    try {
        field.Validate(value ? *value : QVariant());
        info->Modified = true;
        std::optional<std::string> text;
        if (value) text = CellText(field, *info, *value);
        StoreCell(buf, field.FieldNo() - 1, text);
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        // The edit keeps its other values; the failed one ends without a message box.
        throw EAbort(e.what());
    }
    const TDataSetState s = State();
    if (s != TDataSetState::dsCalcFields && s != TDataSetState::dsFilter && s != TDataSetState::dsNewValue)
        DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field));
}

bool TMySQLDatasetBase::GetBlobData(const TField& field, TRecordBuffer* buffer, std::string* out) {
    if (!buffer || buffer != ActiveBufferAlways()) return false;
    const auto cell = Cell(buffer, field.FieldNo() - 1);
    if (!cell) return false;
    if (out) out->assign(cell->data(), cell->size());
    return true;
}

void TMySQLDatasetBase::SetBlobData(TField& field, TRecordBuffer* buffer, const std::string& value) {
    if (value.empty()) SetBlobValue(field, buffer, std::nullopt);
    else if (value == std::string(1, '\x01')) SetBlobValue(field, buffer, std::string());
    else SetBlobValue(field, buffer, value);
}

void TMySQLDatasetBase::SetBlobValue(TField& field, TRecordBuffer* buffer, const std::optional<std::string>& value) {
    if (!buffer || buffer != ActiveBufferAlways()) return;
    if (State() == TDataSetState::dsFilter) throw EDatabaseError("Dataset not in edit or insert mode");
    TFieldInfo* info = FieldInfoOf(field);
    if (!info) return;
    StoreCell(buffer, field.FieldNo() - 1, value);
    info->Modified = true;
}

std::unique_ptr<TStream> TMySQLDatasetBase::CreateBlobStream(TField& field, TBlobStreamMode mode) {
    if (!field.IsBlob()) throw EInvalidCast("Invalid class typecast");
    return std::make_unique<TMySQLBlobStream>(field, mode);
}

// --- Editing in the row cache ---------------------------------------------------------------

void TMySQLDatasetBase::InternalInitRecord(TRecordBuffer& buffer) {
    auto& rec = static_cast<TRecInfo&>(buffer);
    rec.Own = true;
    rec.Values.assign(static_cast<size_t>(rows_.Columns()), std::nullopt);
    std::string keys = primaryKeyFields_ + "," + fieldName_;
    std::transform(keys.begin(), keys.end(), keys.begin(), ::toupper);
    for (size_t i = 0; i < infoStore_.size() && i < rec.Values.size(); ++i) {
        TFieldInfo& info = *infoStore_[i];
        info.Modified = false;
        if (!info.IsBlob()) {
            rec.Values[i] = info.DefaultValue;
            info.Modified = !info.DefaultValue.empty();
        }
        std::string upper = info.Name;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        if (!upper.empty() && keys.find(upper) != std::string::npos) info.Modified = true;
    }
}

void TMySQLDatasetBase::InternalEdit() {
    if (cursor_ >= 0 && cursor_ < rows_.Count()) editCopy_ = rows_.Values(cursor_);
}

void TMySQLDatasetBase::InternalCancel() {
    if (editCopy_ && cursor_ >= 0 && cursor_ < rows_.Count()) {
        for (size_t i = 0; i < infoStore_.size(); ++i)
            if (infoStore_[i]->Modified) rows_.SetValue(cursor_, static_cast<int>(i), (*editCopy_)[i]);
    }
    for (auto& info : infoStore_) info->Modified = false;
    editCopy_.reset();
}

void TMySQLDatasetBase::InternalPost() {
    // The generated statements are sent by the editing layer; here the row cache takes
    // the posted record.
    if (State() == TDataSetState::dsInsert) {
        auto* rec = static_cast<TRecInfo*>(ActiveBufferAlways());
        TRowValues values(static_cast<size_t>(rows_.Columns()));
        for (size_t i = 0; i < infoStore_.size(); ++i)
            if (infoStore_[i]->Modified && i < rec->Values.size()) values[i] = rec->Values[i];
        const std::int64_t at = cursor_ < 0 || cursor_ > rows_.Count() ? rows_.Count() : cursor_;
        rows_.Insert(at, values);
        cursor_ = at;
    }
    editCopy_.reset();
    for (auto& info : infoStore_) info->Modified = false;
}

void TMySQLDatasetBase::InternalDelete() {
    if (cursor_ < 0 || cursor_ >= rows_.Count()) return;
    rows_.Remove(cursor_);
    if (cursor_ >= rows_.Count()) cursor_ = rows_.Count() - 1;
    editCopy_.reset();
}

void TMySQLDatasetBase::InternalRefresh() {
    if (handle_) Requery();
}

// ---------------------------------------------------------------------------------------
TMySQLStringTypes TMySQLStringField::StringType() const {
    if (auto* ds = dynamic_cast<TMySQLDatasetBase*>(DataSet()); ds && FieldNo() > 0) {
        if (const TFieldInfo* info = ds->FieldInfo(FieldNo() - 1)) {
            stringType_ = info->FieldType == 247 ? TMySQLStringTypes::stEnum
                        : info->FieldType == 248 ? TMySQLStringTypes::stSet
                                                 : TMySQLStringTypes::stNormal;
        }
    }
    return stringType_;
}

TWideStringList& TMySQLStringField::StringValues() {
    if (auto* ds = dynamic_cast<TMySQLDatasetBase*>(DataSet()); ds && FieldNo() > 0) {
        if (const TFieldInfo* info = ds->FieldInfo(FieldNo() - 1); info && !info->Values.isEmpty()) {
            stringValues_.Clear();
            stringValues_.SetCommaText(info->Values);
        }
    }
    return stringValues_;
}

void TMySQLStringField::SetStringValues(const TWideStringList& list) {
    if (list.Text() != stringValues_.Text()) stringValues_.Assign(list);
}

bool TMySQLStringField::ContainsValue(const QString& item) const {
    return Text().toUpper().contains(item.toUpper());
}

// ---------------------------------------------------------------------------------------
TMySQLBlobStream::TMySQLBlobStream(TField& field, TBlobStreamMode mode)
    : field_(field), dataSet_(dynamic_cast<TMySQLDatasetBase*>(field.DataSet())), mode_(mode) {
    if (!dataSet_) throw EInvalidCast("Invalid class typecast");
    buffer_ = dataSet_->GetActiveRecBuf();
    if (!buffer_) return;
    const TFieldInfo* info = dataSet_->FieldInfoOf(field);
    if (info && !info->Modified && mode != TBlobStreamMode::bmRead) {
        if (field.ReadOnly()) throw EDatabaseError("Field is readonly");
        const TDataSetState s = dataSet_->State();
        if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert)
            throw EDatabaseError("Dataset not in edit or insert mode");
        throughRecord_ = true;
    } else {
        throughRecord_ = buffer_ == dataSet_->GetActiveRecBuf();
    }
    opened_ = true;
    if (mode == TBlobStreamMode::bmWrite) Truncate();
}

TMySQLBlobStream::~TMySQLBlobStream() {
    if (opened_ && modified_) {
        if (TFieldInfo* info = dataSet_->FieldInfoOf(field_)) info->Modified = true;
    }
    if (modified_) {
        try {
            dataSet_->DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field_));
        } catch (...) {
            // A destructor must not throw; the value is stored already.
        }
    }
}

std::optional<std::string> TMySQLBlobStream::ValueNow() const {
    if (throughRecord_) {
        std::string v;
        if (!dataSet_->GetBlobData(field_, buffer_, &v)) return std::nullopt;
        return v;
    }
    const std::int64_t count = dataSet_->Rows().Count();
    if (count == 0) return std::nullopt;
    std::int64_t row = dataSet_->RecNo();
    if (row < 0) row = 0;
    if (row >= count) row = count - 1;
    const auto cell = dataSet_->Rows().Get(row, field_.FieldNo() - 1);
    if (!cell) return std::nullopt;
    return std::string(*cell);
}

std::int64_t TMySQLBlobStream::Read(void* buffer, std::int64_t count) {
    if (!opened_) return 0;
    const auto v = ValueNow();
    const std::int64_t size = v ? static_cast<std::int64_t>(v->size()) : 0;
    const std::int64_t n = std::max<std::int64_t>(0, std::min(count, size - position_));
    if (n > 0) std::memcpy(buffer, v->data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TMySQLBlobStream::Write(const void* buffer, std::int64_t count) {
    if (!opened_ || !throughRecord_ || mode_ == TBlobStreamMode::bmRead || count < 0) return 0;
    std::string v = ValueNow().value_or(std::string());
    if (static_cast<std::int64_t>(v.size()) < position_ + count) v.resize(static_cast<size_t>(position_ + count));
    std::memcpy(v.data() + position_, buffer, static_cast<size_t>(count));
    dataSet_->SetBlobValue(field_, buffer_, v);
    position_ += count;
    modified_ = true;
    return count;
}

std::int64_t TMySQLBlobStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    switch (origin) {
    case TSeekOrigin::soBeginning: position_ = offset; break;
    case TSeekOrigin::soCurrent: position_ += offset; break;
    case TSeekOrigin::soEnd: position_ = Size() + offset; break;
    }
    return position_;
}

std::int64_t TMySQLBlobStream::Size() {
    if (!opened_) return 0;
    const auto v = ValueNow();
    return v ? static_cast<std::int64_t>(v->size()) : 0;
}

void TMySQLBlobStream::Truncate() {
    if (!opened_ || !throughRecord_ || mode_ == TBlobStreamMode::bmRead) return;
    dataSet_->SetBlobValue(field_, buffer_, std::nullopt);
    modified_ = true;
}
