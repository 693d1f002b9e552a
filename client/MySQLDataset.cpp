#include "client/MySQLDataset.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

#include <QDateTime>

#include "client/MySQLParser.h"
#include "client/StringUtils.h"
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

// A BIT value given as a number or as its decimal text; unsigned, all 64 bits.
std::uint64_t BitNumber(const QVariant& v) {
    if (v.typeId() == QMetaType::QByteArray || v.typeId() == QMetaType::QString) {
        const std::string text(TrimView(v.toByteArray().toStdString()));
        std::uint64_t n = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), n);
        if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
            throw EConvertError("'" + text + "' is not a valid BIT value");
        return n;
    }
    return v.toULongLong();
}

std::string BitBytes(std::uint64_t v, std::uint32_t bits) {
    const size_t n = std::max<size_t>(1, (bits + 7) / 8);
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[n - 1 - i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// The server's own forms, read by hand: Qt's format parser costs more than the rest of
// reading a row. Digits at pos, count of them; -1 when one is not a digit.
int Digits(std::string_view t, size_t pos, size_t count) {
    if (pos + count > t.size()) return -1;
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (t[i] < '0' || t[i] > '9') return -1;
        v = v * 10 + (t[i] - '0');
    }
    return v;
}

// "HH:MM:SS" with an optional fraction of at least three digits (milliseconds taken);
// false for any other form, which the format parser then reads.
bool FastTime(std::string_view t, QTime& out) {
    const int h = Digits(t, 0, 2), m = Digits(t, 3, 2), s = Digits(t, 6, 2);
    if (h < 0 || m < 0 || s < 0 || t[2] != ':' || t[5] != ':') return false;
    int ms = 0;
    if (t.size() > 8 && t[8] == '.') {
        ms = Digits(t, 9, 3);
        if (ms < 0) return false;
    }
    out = QTime(h, m, s, ms);
    return true;
}

// "YYYY-MM-DD" alone or followed by a blank and a time FastTime reads.
bool FastDateTime(std::string_view t, QDateTime& out) {
    const int y = Digits(t, 0, 4), mo = Digits(t, 5, 2), d = Digits(t, 8, 2);
    if (y < 0 || mo < 0 || d < 0 || t[4] != '-' || t[7] != '-') return false;
    QTime tm(0, 0);
    if (t.size() > 10) {
        if (t[10] != ' ' || t.size() <= 11) return false;
        QTime read;
        if (!FastTime(t.substr(11), read)) return false;
        if (read.isValid()) tm = read;
    }
    const QDate date(y, mo, d);
    out = date.isValid() ? QDateTime(date, tm, Qt::UTC) : QDateTime();
    return true;
}

// DATETIME, DATE and TIMESTAMP texts are wall-clock values: they are read without a
// time zone (as UTC), so an hour that the local zone skips or repeats stays as written.
QDateTime ParseDateTime(std::string_view text, bool compactTimestamp) {
    if (!compactTimestamp) {
        QDateTime fast;
        if (FastDateTime(TrimView(text), fast)) return fast;
    }
    const std::string t(TrimView(text));
    if (compactTimestamp || (t.size() == 14 && std::all_of(t.begin(), t.end(), ::isdigit))) {
        if (t.size() >= 14) {
            const QString q = QString::fromLatin1(t.substr(0, 14));
            const QDate d = QDate::fromString(q.left(8), QStringLiteral("yyyyMMdd"));
            const QTime tm = QTime::fromString(q.mid(8), QStringLiteral("HHmmss"));
            return d.isValid() && tm.isValid() ? QDateTime(d, tm, Qt::UTC) : QDateTime();
        }
    }
    const QString q = QString::fromLatin1(t);
    const QDate d = QDate::fromString(q.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) return QDateTime();
    QTime tm;
    if (q.size() > 11) {
        tm = QTime::fromString(q.mid(11, 12), QStringLiteral("HH:mm:ss.zzz"));
        if (!tm.isValid()) tm = QTime::fromString(q.mid(11, 8), QStringLiteral("HH:mm:ss"));
    }
    return QDateTime(d, tm.isValid() ? tm : QTime(0, 0), Qt::UTC);
}

QTime ParseTime(std::string_view text) {
    {
        std::string_view t = TrimView(text);
        const size_t blank = t.find(' ');
        if (blank != std::string_view::npos) t = t.substr(blank + 1);
        QTime fast;
        if (FastTime(t, fast)) return fast;
    }
    const QString q = QString::fromLatin1(std::string(TrimView(text)));
    const int blank = q.indexOf(QLatin1Char(' '));
    const QString t = blank >= 0 ? q.mid(blank + 1) : q;  // the time part of a date-time
    QTime tm = QTime::fromString(t.left(12), QStringLiteral("HH:mm:ss.zzz"));
    if (!tm.isValid()) tm = QTime::fromString(t.left(8), QStringLiteral("HH:mm:ss"));
    return tm;
}

// An UPDATE or DELETE statement (leading blanks and comments skipped).
bool ChangesRows(const std::string& sql) {
    TBasicParser p(sql);
    p.SetLineComments({"-- ", "#"});
    p.SetBlockStarts({"/*"});
    p.SetBlockEnds({"*/"});
    for (p.NextToken(); p.Token().Kind != TokenKind::End; p.NextToken()) {
        const std::uint8_t kind = p.Token().Kind;
        if (kind == TokenKind::Word) {
            const std::string w = p.TokenString();
            return EqualsNoCase(w, "UPDATE") || EqualsNoCase(w, "DELETE");
        }
        if (kind != TokenKind::LineFeed && kind != TokenKind::LineComment && kind != TokenKind::BlockComment)
            return false;
    }
    return false;
}

// A UNION, INTERSECT or EXCEPT outside parentheses.
bool HasTopLevelSetOperator(const std::string& sql) {
    TBasicParser p(sql);
    p.SetLineComments({"-- ", "#"});
    p.SetBlockStarts({"/*"});
    p.SetBlockEnds({"*/"});
    int depth = 0;
    for (p.NextToken(); p.Token().Kind != TokenKind::End; p.NextToken()) {
        const std::uint8_t kind = p.Token().Kind;
        if (kind == '(') ++depth;
        else if (kind == ')' && depth > 0) --depth;
        else if (kind == TokenKind::Word && depth == 0) {
            const std::string w = p.TokenString();
            if (EqualsNoCase(w, "UNION") || EqualsNoCase(w, "INTERSECT") || EqualsNoCase(w, "EXCEPT")) return true;
        }
    }
    return false;
}

// Marks the statements run in its scope as writing back one row of the cache.
struct RowStatements {
    explicit RowStatements(bool& flag, bool on = true) : flag_(flag), was_(flag) { flag_ = on; }
    ~RowStatements() { flag_ = was_; }
    bool& flag_;
    bool was_;
};

// The members of an ENUM or SET column type ("enum('a','it''s')"), exactly: quoted
// members with doubled quotes and backslash escapes, whatever they hold.
std::vector<std::string> EnumMembers(std::string_view type) {
    std::vector<std::string> out;
    size_t i = type.find('(');
    if (i == std::string_view::npos) return out;
    ++i;
    while (i < type.size()) {
        while (i < type.size() && (type[i] == ' ' || type[i] == ',')) ++i;
        if (i >= type.size() || type[i] != '\'') break;  // ")" or anything unexpected ends the list
        std::string member;
        for (++i; i < type.size(); ++i) {
            const char c = type[i];
            if (c == '\'') {
                if (i + 1 < type.size() && type[i + 1] == '\'') {
                    member += '\'';
                    ++i;
                    continue;
                }
                ++i;
                break;
            }
            if (c == '\\' && i + 1 < type.size()) {
                const char e = type[++i];
                member += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? '\0' : e == 'Z' ? '\x1a' : e;
                continue;
            }
            member += c;
        }
        out.push_back(std::move(member));
    }
    return out;
}

// Fields whose value is the text itself, so that '' and blanks are values.
bool HoldsText(const TField& field) {
    switch (field.DataType()) {
    case TFieldType::ftString: case TFieldType::ftFixedChar: case TFieldType::ftWideString:
    case TFieldType::ftVariant:
        return true;
    default:
        return field.IsBlob();
    }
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
    for (TStringList* l : {&sqlUpdate_, &sqlInsert_, &sqlDelete_, &sqlBatch_})
        l->OnChange = [this](TStringList&) { MacroListsChanged(); };
    masterLink_ = std::make_unique<TMasterDataLink>(this);
    masterLink_->OnMasterChange = [this] { MasterChanged(); };
    masterLink_->OnMasterDisable = [this] { MasterChanged(); };
    MacroListsChanged();
}

void TMySQLDatasetBase::SQLChanged() {
    MacroListsChanged();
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
        // Nothing may escape a destructor: queued statements that fail are given up.
        applyOnClose_ = false;
        try {
            Close();
        } catch (...) {
        }
    }
    masterLink_->SetDataSource(nullptr);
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
    if (Active()) {
        try {
            Close();
        } catch (...) {
            // The connection goes away: queued statements cannot run any more.
            applyOnClose_ = false;
            Close();
        }
        applyOnClose_ = true;
    }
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

    // A script reports the rows all its statements changed and the whole run's time.
    const auto runStart = Clock::now();
    std::uint64_t changed = 0;
    for (const std::string& statement : statements) {
        std::string text = statement;
        if (macrosEnabled_) {
            macros_.ParseSQL(statement, macroDel_, true);
            text = ExpandStatement(statement);
            if (text.size() <= 2) continue;  // a macro without value dropped it
        }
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
        if (!result_ && rowsAffected_ != "-1") changed += std::stoull(rowsAffected_);
    }
    runRowsAffected_ = changed;
    runTime_ = Elapsed(runStart);

    ClearFieldInfos();
    ++cacheVersion_;
    cacheExists_ = true;
    const char* cs = Api().mysql_character_set_name ? Api().mysql_character_set_name(handle_) : nullptr;
    charset_ = cs ? cs : "";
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
    tableKeys_.clear();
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
    // The table list is read once, over the dataset's own connection.
    TStringList tables;
    bool tablesRead = false;
    for (int t = 0; t < tableNames_.Count(); ++t) {
        const std::string table = tableNames_[t];
        try {
            if (!tablesRead) {
                tables.Clear();
                server_->SendQuery(handle_, databaseName_.empty() ? "show tables"
                                                                   : "show tables from " + server_->QuoteName(databaseName_));
                TMySQLResult r = TMySQLResult::Use(handle_, intVer);
                while (MYSQL_ROW row = r.Fetch())
                    if (row[0]) tables.Add(std::string(row[0], r.Lengths()[0]));
                tablesRead = true;
            }
            if (tables.IndexOf(table) < 0) continue;
            server_->SendQuery(handle_, "show columns from " + server_->QuoteName(table));
            TMySQLResult r = TMySQLResult::Use(handle_, intVer);
            if (!r) continue;
            int defaultColumn = -1, keyColumn = -1;
            const unsigned nf = Api().mysql_num_fields(r.Get());
            MYSQL_FIELD* fields = Api().mysql_fetch_fields(r.Get());
            for (unsigned i = 0; i < nf; ++i) {
                if (fields[i].name && std::strcmp(fields[i].name, "Default") == 0) defaultColumn = static_cast<int>(i);
                if (fields[i].name && std::strcmp(fields[i].name, "Key") == 0) keyColumn = static_cast<int>(i);
            }
            std::vector<std::string>& keys = tableKeys_[table];
            keys.clear();
            while (MYSQL_ROW row = r.Fetch()) {
                if (!row[0]) break;
                const unsigned long* len = r.Lengths();
                const std::string column(row[0], len[0]);
                if (keyColumn >= 0 && row[keyColumn] && std::string(row[keyColumn], len[keyColumn]) == "PRI")
                    keys.push_back(column);
                int i = fieldInfos_.IndexOf(table + "." + column);
                if (i < 0) i = fieldInfos_.IndexOf(column);
                if (i < 0) continue;
                TFieldInfo& info = *infoStore_[static_cast<size_t>(i)];
                if ((info.FieldType == 247 || info.FieldType == 248) && nf > 1 && row[1] &&
                    (encodingMode_ == TTntStringFieldEncodingMode::emNone || convert)) {
                    TWideStringList members;
                    for (const std::string& m : EnumMembers(std::string_view(row[1], len[1])))
                        members.Add(convert ? DecodeFieldText(encodingMode_, fixedCodePage_, m) : QString::fromStdString(m));
                    info.Values = members.CommaText();
                }
                if (defaultColumn >= 0 && row[defaultColumn] && info.DefaultValue.empty())
                    info.DefaultValue.assign(row[defaultColumn], len[defaultColumn]);
            }
            r.Free();
            MarkDefaultExpressions(table);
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
    const TFieldInfo* info = FieldInfoOf(field);
    return info && (info->Flags & kFlagMultipleKey);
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
    if (type == TFieldType::ftMemo) return std::make_unique<TMySQLMemoField>();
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
    locateIndex_.reset();
    ++cacheVersion_;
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
    // A position beyond the rows goes to the last row.
    if (i >= GetRecordCount() || i >= rows_.Count()) i = rows_.Count() - 1;
    cursor_ = i;
}

std::int64_t TMySQLDatasetBase::GetRecNo() {
    TRecordBuffer* b = GetActiveRecBuf();
    return b && State() != TDataSetState::dsInsert ? b->RecordIndex : -1;
}

void TMySQLDatasetBase::SetRecNoImpl(std::int64_t value) {
    if (value == GetRecNo()) return;
    if (BeforeScroll) BeforeScroll(this);
    cursor_ = value;
    Resync();
    if (AfterScroll) AfterScroll(this);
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
    // Only SQL NULL is NULL: '' and blanks are values of text columns. A column of
    // another type never holds blank text, so there it reads as no value.
    if (!info->IsBinary() && !HoldsText(field) && TrimView(*cell).empty()) return false;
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
    if (!field.IsBlob() && !info->IsBinary() && !HoldsText(field) && TrimView(*cell).empty()) return false;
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
    if (info.FieldType == 16) return BitBytes(BitNumber(v), info.Length);
    // Text set through AsString was checked by the field and is kept as given, so that
    // DECIMAL digits and DATETIME(6) fractions are not rounded through a double.
    if (v.typeId() == QMetaType::QByteArray && !field.IsBlob() && field.DataType() != TFieldType::ftString &&
        field.DataType() != TFieldType::ftVariant)
        return v.toByteArray().toStdString();
    switch (field.DataType()) {
    case TFieldType::ftString: {
        std::string s = v.toByteArray().toStdString();
        // Cut to the column's width: characters of a UTF-8 connection, else bytes.
        const bool chars = !info.IsBinary() && utf8Connection_;
        const std::size_t size = s.size();
        if (chars) CutUtf8(s, info.CharLength);
        else if (s.size() > info.Length) s.resize(info.Length);
        if (refuseOverlong_ && s.size() != size)
            throw EConvertError("The value for column '" + field.FieldName().toStdString() + "' does not fit: the column holds " +
                                std::to_string(chars ? info.CharLength : info.Length) + (chars ? " characters" : " bytes") +
                                ".");
        return s;
    }
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord:
    case TFieldType::ftAutoInc: case TFieldType::ftLargeint:
        return std::to_string(v.toLongLong());
    case TFieldType::ftFloat:
        return ShortestFloatText(v.toDouble());
    case TFieldType::ftDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    case TFieldType::ftTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
    case TFieldType::ftDateTime: {
        QDateTime dt = v.typeId() == QMetaType::QDate ? QDateTime(v.toDate(), QTime(0, 0), Qt::UTC) : v.toDateTime();
        // The fields as they stand: no zone conversion (the text is a wall-clock value).
        dt = QDateTime(dt.date(), dt.time(), Qt::UTC);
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
        info->DefaultMarked = false;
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
    info->DefaultMarked = false;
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
    // Key columns by whole name: a column "d" beside a key "id" is no key.
    std::vector<std::string> named;
    for (int n = 1;; ++n) {
        const std::string w = ExtractWordN(n, fieldName_, ",;");
        if (w.empty()) break;
        named.emplace_back(TrimView(w));
    }
    for (size_t i = 0; i < infoStore_.size() && i < rec.Values.size(); ++i) {
        TFieldInfo& info = *infoStore_[i];
        info.Modified = false;
        info.DefaultMarked = false;
        if (!info.IsBlob()) {
            rec.Values[i] = info.DefaultValue;
            info.Modified = !info.DefaultValue.empty();
            info.DefaultMarked = info.Modified;
        }
        const bool key = (info.Flags & kFlagPrimaryKey) ||
                         std::any_of(named.begin(), named.end(), [&](const std::string& n) { return EqualsNoCase(n, info.Name); });
        if (!info.Name.empty() && key) {
            info.Modified = true;
            info.DefaultMarked = false;
        }
    }
    // A detail's new row carries its master's values.
    TDataSet* master = masterLink_->DataSet();
    if (master && master->Active() && !master->IsEmpty()) {
        TStringList pairs;
        pairs.SetCommaText(masterFields_);
        for (int p = 0; p < pairs.Count(); ++p) {
            const std::string pair = pairs[p];
            const size_t eq = pair.find('=');
            if (eq == std::string::npos) continue;
            TField* mf = master->FindField(QString::fromStdString(pair.substr(eq + 1)));
            TField* df = FieldByColumnName(pair.substr(0, eq));
            if (!mf || mf->IsNull() || !df || df->FieldKind() != TFieldKind::fkData) continue;
            const size_t col = static_cast<size_t>(df->FieldNo() - 1);
            if (col >= rec.Values.size()) continue;
            rec.Values[col] = mf->AsString();
            infoStore_[col]->Modified = true;
            infoStore_[col]->DefaultMarked = false;
        }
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
    for (auto& info : infoStore_) info->Modified = info->DefaultMarked = false;
    editCopy_.reset();
}

void TMySQLDatasetBase::InternalPost() {
    FinishResult();
    if (State() == TDataSetState::dsInsert) {
        AddRecord();
    } else {
        // An edit that changed nothing sends nothing; one that did must find its row.
        const bool modified = std::any_of(infoStore_.begin(), infoStore_.end(), [](const auto& i) { return i->Modified; });
        RowStatements guard(rowBound_, modified);
        ExecSQLList(sqlUpdate_, macrosEnabled_, cachedUpdates_);
        if (cursor_ >= 0 && cursor_ < rows_.Count()) IndexRowChanged(cursor_, editCopy_ ? &*editCopy_ : nullptr);
    }
    editCopy_.reset();
    for (auto& info : infoStore_) info->Modified = info->DefaultMarked = false;
}

void TMySQLDatasetBase::AddRecord() {
    if (!ExecSQLList(sqlInsert_, macrosEnabled_, cachedUpdates_)) return;
    if (!AllRowsFetched()) {
        Requery();
        ++cacheVersion_;
        return;
    }
    auto* rec = static_cast<TRecInfo*>(ActiveBufferAlways());
    TRowValues values(static_cast<size_t>(rows_.Columns()));
    for (size_t i = 0; i < infoStore_.size() && i < values.size(); ++i) {
        TFieldInfo& info = *infoStore_[i];
        if (!info.Modified || i >= rec->Values.size() || !rec->Values[i]) continue;
        // A default the server computed is not known here.
        if (info.DefaultMarked && info.DefaultIsExpression) continue;
        if ((info.Flags & kFlagAutoIncrement) && !cachedUpdates_) values[i] = lastInsertId_;
        else values[i] = rec->Values[i];
        info.Modified = false;
    }
    const std::int64_t count = rows_.Count();
    const std::int64_t at = cursor_ < 0 || cursor_ > count ? count : cursor_;
    rows_.Insert(at, values);
    if (at != count) ++cacheVersion_;  // positions behind it moved
    cursor_ = at;
}

void TMySQLDatasetBase::InternalDelete() {
    FinishResult();
    if (cursor_ < 0 || cursor_ >= rows_.Count()) return;
    {
        RowStatements guard(rowBound_);
        if (!ExecSQLList(sqlDelete_, macrosEnabled_, cachedUpdates_)) return;
    }
    if (!AllRowsFetched()) {
        Requery();
        ++cacheVersion_;
    } else {
        IndexRowRemoving(cursor_);
        rows_.Remove(cursor_);
        if (cursor_ >= rows_.Count()) cursor_ = rows_.Count() - 1;
    }
    editCopy_.reset();
}

void TMySQLDatasetBase::FinishResult() {
    if (AllRowsFetched() || !cacheExists_) return;
    // A worker reading the rest is waited for; otherwise the rest is read here.
    while (fetching_.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (AllRowsFetched()) return;
    const auto start = Clock::now();
    while (FetchRow()) {
    }
    clientTime_ = Elapsed(start);
    if (allFieldValues_) LoadFieldValues();
    NotifyRowsAvailable();
}

void TMySQLDatasetBase::InternalRefresh() {
    ApplyUpdates();
    if (handle_) Requery();
    ++cacheVersion_;
}

void TMySQLDatasetBase::InternalBeforeClose() {
    if (applyOnClose_ && updateQueue_.Count() > 0) ApplyUpdates();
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

namespace {
// Text in the field's code page; a character the page has no exact byte for would be
// stored as "?" or a look-alike, so it raises instead, naming the column.
std::string EncodeColumnText(const TField& field, TTntStringFieldEncodingMode mode, int codePage, const QString& text) {
    const bool fixed = mode == TTntStringFieldEncodingMode::emFixedCodePage ||
                       mode == TTntStringFieldEncodingMode::emFixedCodePage_Safe;
    if (!fixed || codePage == 0 || codePage == CP_UTF8) return EncodeFieldText(mode, codePage, text);
    bool lossless = true;
    std::string bytes = UnicodeToCodePage(codePage, text, &lossless);
    if (lossless) return bytes;
    QString lost;
    for (const uint c : text.toUcs4()) {
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
        bool ok = true;
        UnicodeToCodePage(codePage, one, &ok);
        if (!ok) {
            lost = one + QStringLiteral(" (U+") + QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0')) +
                   QLatin1Char(')');
            break;
        }
    }
    throw EConvertError(QStringLiteral("The value of column '%1' holds a character that code page %2 cannot store: %3. "
                                       "Nothing was changed.")
                            .arg(field.FieldName())
                            .arg(codePage)
                            .arg(lost));
}
}  // namespace

void TMySQLStringField::SetText(const QString& value) {
    SetValue(QVariant(QByteArray::fromStdString(EncodeColumnText(*this, EncodingMode(), FixedCodePage(), value))));
}

void TMySQLMemoField::SetText(const QString& value) {
    SetValue(QVariant(QByteArray::fromStdString(EncodeColumnText(*this, EncodingMode(), FixedCodePage(), value))));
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
    // A position before the start (a negative Seek) reads nothing, as in other streams.
    if (!opened_ || position_ < 0) return 0;
    const auto v = ValueNow();
    const std::int64_t size = v ? static_cast<std::int64_t>(v->size()) : 0;
    const std::int64_t n = std::max<std::int64_t>(0, std::min(count, size - position_));
    if (n > 0) std::memcpy(buffer, v->data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TMySQLBlobStream::Write(const void* buffer, std::int64_t count) {
    if (!opened_ || !throughRecord_ || mode_ == TBlobStreamMode::bmRead || count < 0 || position_ < 0) return 0;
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

// =======================================================================================
// Macros and generated statements.

namespace {

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}


void SetMacroParser(TBasicParser& p, const std::string& open, const std::string& close) {
    p.SetOperators({"+", "-", "*", "/", "=", "||", "&&", "&", "<>", "<<", ">>", ">", "|", "<", "~", "!", "%"});
    p.SetHexPrefix("0x");
    p.SetLineComments({"-- ", "#"});
    p.SetBlockStarts({"/*"});
    p.SetBlockEnds({"*/"});
    p.SetMacroStarts({open});
    p.SetMacroEnds({close});
}

// The next word of text from pos on, upper-cased, past blanks and comments.
std::string NextWordAt(const std::string& text, size_t pos) {
    for (;;) {
        while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= ' ') ++pos;
        if (text.compare(pos, 2, "/*") == 0) {
            const size_t e = text.find("*/", pos + 2);
            pos = e == std::string::npos ? text.size() : e + 2;
        } else if (text.compare(pos, 3, "-- ") == 0 || (pos < text.size() && text[pos] == '#')) {
            const size_t e = text.find('\n', pos);
            pos = e == std::string::npos ? text.size() : e + 1;
        } else {
            break;
        }
    }
    size_t end = pos;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    return Upper(text.substr(pos, end - pos));
}

std::vector<std::string> SplitNames(const std::string& text) {
    std::vector<std::string> out;
    for (int n = 1;; ++n) {
        std::string w = ExtractWordN(n, text, ",;");
        if (w.empty()) break;
        out.push_back(std::string(TrimView(w)));
    }
    return out;
}

// Literal defaults of information_schema: quoted text, numbers, bit and hex literals, NULL.
bool IsLiteralDefault(const std::string& d) {
    if (d.empty() || d == "NULL" || d[0] == '\'') return true;
    if ((d.size() > 1 && (d[0] == 'b' || d[0] == 'B' || d[0] == 'x' || d[0] == 'X') && d[1] == '\'') ||
        (d.size() > 2 && d[0] == '0' && (d[1] == 'x' || d[1] == 'b')))
        return true;
    return std::all_of(d.begin(), d.end(), [](unsigned char c) {
        return std::isdigit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    });
}

}  // namespace

std::string BlobToHex(const std::optional<std::string>& value) {
    if (!value) return "null";
    if (value->empty()) return "''";
    static const char* digits = "0123456789ABCDEF";
    std::string out = "0x";
    out.reserve(2 + value->size() * 2);
    for (unsigned char c : *value) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string BlobToHex(const std::string& value) {
    if (value.empty()) return BlobToHex(std::optional<std::string>());
    if (value == std::string(1, '\x01')) return BlobToHex(std::optional<std::string>(std::string()));
    return BlobToHex(std::optional<std::string>(value));
}

TMySQLMacro* TMySQLMacros::FindParam(const std::string& name) const {
    for (const auto& m : items_)
        if (EqualsNoCase(m->Name(), name)) return m.get();
    return nullptr;
}

TMySQLMacro& TMySQLMacros::ParamByName(const std::string& name) const {
    if (TMySQLMacro* m = FindParam(name)) return *m;
    throw EDatabaseError("Parameter '" + name + "' not found");
}

TMySQLMacro& TMySQLMacros::CreateParam(const std::string& name) {
    items_.push_back(std::make_unique<TMySQLMacro>(name));
    return *items_.back();
}

void TMySQLMacros::AssignValues(const TMySQLMacros& from) {
    for (const auto& m : from.items_)
        if (TMySQLMacro* own = FindParam(m->Name())) own->SetValue(m->Value());
}

std::vector<std::string> TMySQLMacros::ParseSQL(const std::string& sql, const std::string& delimiters, bool add) {
    TBasicParser p(sql);
    p.SetOperators({"+", "-", "*", "/", "=", "||", "&&", "&", "<>", "<<", "|", ">>", ">", "<", "~", "!", "%"});
    SetMacroParser(p, "[", "]");
    std::vector<std::string> names;
    for (p.NextToken(); p.Token().Kind != TokenKind::End; p.NextToken()) {
        if (p.Token().Kind != TokenKind::Macro) continue;
        const std::string name = ExtractWordN(1, p.TokenString(), delimiters);
        if (name.empty()) continue;
        names.push_back(name);
        if (add && !FindParam(name)) CreateParam(name);
    }
    return names;
}

void TMySQLDatasetBase::MacroListsChanged() {
    if (!macrosEnabled_) return;
    macros_.Clear();
    for (TStringList* l : {&sql_, &sqlUpdate_, &sqlInsert_, &sqlDelete_, &sqlBatch_})
        macros_.ParseSQL(l->Text(), macroDel_, true);
}

void TMySQLDatasetBase::SetMacroDel(const std::string& value) {
    if (value == macroDel_) return;
    macroOpen_ = ExtractWordN(1, value, ",;");
    macroClose_ = ExtractWordN(2, value, ",;");
    macroDel_ = macroOpen_ + "," + macroClose_;
}

namespace {
void SetListText(TStringList& list, const std::string& text) {
    TStringList l;
    l.SetText(text);
    if (l.Text() != list.Text()) list.SetText(text);
}
}  // namespace

void TMySQLDatasetBase::SetSQLUpdate(const std::string& text) { SetListText(sqlUpdate_, text); }
void TMySQLDatasetBase::SetSQLInsert(const std::string& text) { SetListText(sqlInsert_, text); }
void TMySQLDatasetBase::SetSQLDelete(const std::string& text) { SetListText(sqlDelete_, text); }
void TMySQLDatasetBase::SetSQLBatch(const std::string& text) { SetListText(sqlBatch_, text); }

void TMySQLDatasetBase::SetCachedUpdates(bool v) {
    if (v == cachedUpdates_) return;
    if (!v) {
        if (Active()) Refresh();  // runs the queue
        else if (updateQueue_.Count() > 0) ApplyUpdates();
    }
    cachedUpdates_ = v;
    if (Active()) DataEvent(TDataEvent::deDataSetChange);
}

std::string TMySQLDatasetBase::Quote(const std::string& name) const {
    return server_ ? server_->QuoteName(name) : name;
}

std::string TMySQLDatasetBase::Escape(const std::string& text) const {
    if (server_) return server_->EscapeString(text);
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\0': out += "\\0"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\x1a': out += "\\Z"; break;
        case '\'': case '"': case '\\': out += '\\'; out += c; break;
        default: out += c;
        }
    }
    return out;
}

TField* TMySQLDatasetBase::FieldOfColumn(int column) const {
    for (int i = 0; i < FieldCount(); ++i) {
        TField* f = Fields()[i];
        if (f->FieldKind() == TFieldKind::fkData && f->FieldNo() == column + 1) return f;
    }
    return nullptr;
}

std::optional<std::string_view> TMySQLDatasetBase::OldCell(int column) {
    if (editCopy_) {
        if (column < 0 || column >= static_cast<int>(editCopy_->size()) || !(*editCopy_)[static_cast<size_t>(column)])
            return std::nullopt;
        return std::string_view(*(*editCopy_)[static_cast<size_t>(column)]);
    }
    return Cell(GetActiveRecBuf(), column);
}

std::string TMySQLDatasetBase::HexValue(const TField& field, std::optional<std::string_view> cell) const {
    const std::string hex = BlobToHex(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
    // Text bytes are in the connection's character set; a bare hex literal would be
    // taken as the column's own.
    const TFieldInfo* info = FieldInfoOf(field);
    if (cell && !cell->empty() && info && !info->IsBinary() && !charset_.empty()) return "_" + charset_ + " " + hex;
    return hex;
}

std::string TMySQLDatasetBase::FieldValueSQL(TField& field, const TRecordBuffer* buffer) {
    if (field.Tag() == 9) {
        field.SetTag(0);
        return "NULL";
    }
    const auto cell = Cell(buffer, field.FieldNo() - 1);
    if (field.IsBlob()) return HexValue(field, cell);
    if (!cell) return "NULL";
    // An empty auto-increment value lets the server assign one (strict mode refuses '').
    const TFieldInfo* info = FieldInfoOf(field);
    if (info && (info->Flags & kFlagAutoIncrement) && TrimView(*cell).empty()) return "NULL";
    return "'" + Escape(std::string(*cell)) + "'";
}

std::string TMySQLDatasetBase::Condition(const std::vector<int>& columns) {
    std::string out;
    for (int col : columns) {
        TField* field = FieldOfColumn(col);
        const TFieldInfo* info = FieldInfo(col);
        // Expressions are not columns of the table.
        if (!field || !info || info->TableName.empty()) continue;
        const std::string name = Quote(info->Name);
        const auto cell = OldCell(col);
        if (!cell) out += "(isnull(" + name + ")) AND ";
        else if (field->IsBlob()) out += "(" + name + "=concat(" + HexValue(*field, cell) + ")) AND ";
        else out += "(" + name + "='" + Escape(std::string(*cell)) + "') AND ";
    }
    if (out.size() >= 5) out.resize(out.size() - 5);
    return out;
}

std::string TMySQLDatasetBase::ColumnCondition(const std::string& names) {
    std::vector<int> columns;
    for (const std::string& n : SplitNames(names)) {
        TField* f = FieldByColumnName(n);
        if (f && f->FieldKind() == TFieldKind::fkData) columns.push_back(f->FieldNo() - 1);
    }
    return Condition(columns);
}

std::string TMySQLDatasetBase::PrimaryCondition() {
    bool fallback = primaryKeyFields_.empty();
    if (!fallback) {
        // Only a whole primary key finds one row.
        std::string table = tableName_;
        if (table.empty() && tableNames_.Count() == 1) table = tableNames_[0];
        const auto it = tableKeys_.find(table);
        if (it != tableKeys_.end()) {
            for (const std::string& key : it->second) {
                bool present = false;
                for (const auto& info : infoStore_)
                    if (EqualsNoCase(info->Name, key) && info->TableName == table) present = true;
                if (!present) fallback = true;
            }
        }
    }
    if (!fallback) return ColumnCondition(primaryKeyFields_);
    limitOne_ = true;
    std::vector<int> all;
    for (int i = 0; i < static_cast<int>(infoStore_.size()); ++i) all.push_back(i);
    return Condition(all);
}

std::string TMySQLDatasetBase::ModifiedList(bool modified, bool names, bool values) {
    TRecordBuffer* buf = GetActiveRecBuf();
    if (!buf) return std::string();
    std::string out;
    for (int i = 0; i < static_cast<int>(infoStore_.size()); ++i) {
        TField* field = FieldOfColumn(i);
        if (!field) continue;
        const TFieldInfo& info = *infoStore_[static_cast<size_t>(i)];
        const QString wrap = field->DefaultExpression();
        if (values) field->SetDefaultExpression(QString());
        if (info.Modified != modified || field->ReadOnly()) continue;
        // A default the server computes is left to the server unless the user set it.
        if (modified && info.DefaultMarked && info.DefaultIsExpression) continue;
        std::string piece;
        if (names) piece = Quote(info.Name);
        if (names && values) piece += "=";
        if (values) {
            std::string v = FieldValueSQL(*field, buf);
            if (modified && !wrap.isEmpty()) v = wrap.toStdString() + "(" + v + ")";
            piece += v;
        }
        if (!out.empty()) out += ",";
        out += piece;
    }
    return out;
}

std::string TMySQLDatasetBase::MacroValue(const std::string& name) {
    if (name == "$RELOAD") {
        if (server_) server_->Reload();
        return std::string();
    }
    if (name == "$DATABASENAME") return Quote(databaseName_);
    if (name == "$TABLENAME") {
        if (tableName_.empty() && rowBound_)
            throw EDatabaseError("The record cannot be written back: the dataset names no table. Nothing was changed.");
        return Quote(tableName_);
    }
    if (name == "$FIELDNAME") return Quote(ExtractWordN(1, fieldName_, ",;"));
    if (name == "$FIELDS") {
        if (DefaultFields() || FieldCount() == 0) return "*";
        std::string out;
        for (int i = 0; i < FieldCount(); ++i) {
            const TField* f = Fields()[i];
            if (f->FieldKind() != TFieldKind::fkData) continue;
            if (!out.empty()) out += ",";
            out += EncodeFieldText(encodingMode_, fixedCodePage_, f->FieldName());
        }
        return out.empty() ? "*" : out;
    }
    if (name == "$WHERE") {
        const std::string c = FilterCondition();
        return c.empty() ? std::string() : "WHERE " + c;
    }
    if (name == "$MODIFIED$FIELDS&VALUES") return ModifiedList(true, true, true);
    if (name == "$UNMODIFIED$FIELDS&VALUES") return ModifiedList(false, true, true);
    if (name == "$MODIFIED$FIELD$NAMES") return ModifiedList(true, true, false);
    if (name == "$UNMODIFIED$FIELD$NAMES") return ModifiedList(false, true, false);
    if (name == "$MODIFIED$FIELD$VALUES") return ModifiedList(true, false, true);
    if (name == "$UNMODIFIED$FIELD$VALUES") return ModifiedList(false, false, true);
    {
        std::optional<std::string> condition;
        if (name == "$OLD$FIELDS&VALUES") {
            std::vector<int> all;
            for (int i = 0; i < static_cast<int>(infoStore_.size()); ++i) all.push_back(i);
            condition = Condition(all);
        } else if (name == "$PRIMARYFIELDS&VALUES") {
            condition = PrimaryCondition();
        } else if (name == "$UNIQUEFIELDS&VALUES") {
            condition = ColumnCondition(uniqueKeyFields_);
        } else if (name == "$MULTIFIELDS&VALUES") {
            condition = ColumnCondition(multipleKeyFields_);
        } else if (name == "$FIELDNAMES&VALUES") {
            condition = ColumnCondition(fieldName_);
        }
        if (condition) {
            // Without a condition the statement would be dropped and the edit shown as done.
            if (condition->empty() && rowBound_)
                throw EDatabaseError("The record cannot be written back: no column of the result identifies its row "
                                     "in the table. Nothing was changed.");
            return *condition;
        }
    }
    if (name == "$FIELDNAMES&VALUES$COMMA") {
        TRecordBuffer* buf = GetActiveRecBuf();
        if (!buf) return std::string();
        std::string out;
        for (const std::string& n : SplitNames(fieldName_)) {
            TField* f = FieldByColumnName(n);
            if (!f || f->FieldKind() != TFieldKind::fkData) continue;
            if (!out.empty()) out += ",";
            out += Quote(n) + "=" + FieldValueSQL(*f, buf);
        }
        return out;
    }
    std::string column = name;
    if (name == "$FIELDNAME$VALUE") column = Upper(ExtractWordN(1, fieldName_, ",;"));
    if (column.rfind("$OLD$", 0) == 0) {
        TField* f = FieldByColumnName(column.substr(5));
        if (f && f->FieldKind() == TFieldKind::fkData) {
            if (editCopy_) {
                TRecInfo copy;
                copy.Own = true;
                copy.Values = *editCopy_;
                return FieldValueSQL(*f, &copy);
            }
            return GetActiveRecBuf() ? FieldValueSQL(*f, GetActiveRecBuf()) : std::string();
        }
    }
    if (TField* f = FieldByColumnName(column); f && f->FieldKind() == TFieldKind::fkData && GetActiveRecBuf())
        return FieldValueSQL(*f, GetActiveRecBuf());
    if (const TMySQLMacro* m = macros_.FindParam(name)) return m->AsString();
    return std::string();
}

std::string TMySQLDatasetBase::ExpandMacros(const std::string& text, bool firstPass) {
    if (firstPass) limitOne_ = false;
    TBasicParser p(text);
    SetMacroParser(p, macroOpen_, macroClose_);
    const std::string& src = p.Text();
    // One blank stands for the separators behind a token (tabs and carriage returns too,
    // so "select\t*" keeps its words apart).
    auto blankBehind = [&] {
        const size_t pos = p.Position();
        return pos < src.size() && static_cast<unsigned char>(src[pos]) <= ' ' && src[pos] != '\n';
    };
    std::string out, firstWord, cond;
    int words = 0;
    int depth = 0;  // parentheses: the condition goes into the outermost SELECT only
    bool leadingParen = false;
    bool placed = true;
    bool inWhere = false;  // the statement's own condition is open in parentheses
    bool seenFrom = false;
    bool afterLineComment = false;
    // Words that end the WHERE clause of the outermost SELECT. FOR only before UPDATE or
    // SHARE (FOR SYSTEM_TIME belongs to a table and stays in front of the WHERE), LOCK
    // only before IN SHARE MODE.
    auto endsWhere = [&](const std::string& upper) {
        if (upper == "GROUP" || upper == "HAVING" || upper == "WINDOW" || upper == "ORDER" || upper == "LIMIT" ||
            upper == "PROCEDURE")
            return true;
        if (!seenFrom) return false;
        if (upper == "INTO" || upper == "OFFSET" || upper == "FETCH") return true;
        if (upper == "FOR") {
            const std::string next = NextWordAt(src, p.Position());
            return next == "UPDATE" || next == "SHARE";
        }
        return upper == "LOCK" && NextWordAt(src, p.Position()) == "IN";
    };
    auto closeWhere = [&] {
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += ") ";
        inWhere = false;
    };
    for (;;) {
        p.NextToken();
        const std::uint8_t kind = p.Token().Kind;
        if (kind == TokenKind::Macro) {
            const std::string value = MacroValue(ExtractWordN(1, p.TokenString(), macroDel_));
            if (value.empty()) return std::string();  // a macro without value drops the statement
            out += value;
            if (blankBehind()) out += ' ';
            continue;
        }
        if (kind == TokenKind::LineFeed) {
            // A line comment must keep its line end, or it would swallow what follows.
            out += afterLineComment ? '\n' : ' ';
            afterLineComment = false;
            continue;
        }
        afterLineComment = kind == TokenKind::LineComment;
        if (kind == '(' && words == 0 && out.find_first_not_of(" \n") == std::string::npos) leadingParen = true;
        if (kind == '(') ++depth;
        if (kind == ')' && depth > 0) --depth;
        if (kind == TokenKind::Word || kind == TokenKind::End) {
            const std::string word = p.TokenString();
            const std::string upper = Upper(word);
            if (kind == TokenKind::Word && ++words == 1) {
                firstWord = upper;
                cond = upper == "SELECT" || upper == "WITH" ? FilterCondition() : std::string();
                placed = cond.empty();
            }
            if (!firstPass && depth == 0 && kind == TokenKind::Word && upper == "FROM") seenFrom = true;
            if (!firstPass && inWhere && depth == 0 && (kind == TokenKind::End || endsWhere(upper))) closeWhere();
            if (!firstPass && !placed && depth == 0) {
                if (kind == TokenKind::End) {
                    out += " WHERE " + cond + " ";
                    placed = true;
                } else if (upper == "WHERE") {
                    // The statement's own condition is kept whole: "a or b" must not bind
                    // to the filter.
                    out += " WHERE " + cond + " AND (";
                    placed = true;
                    inWhere = true;
                    continue;
                } else if (endsWhere(upper)) {
                    out += " WHERE " + cond + " " + word;
                    if (blankBehind()) out += ' ';
                    placed = true;
                    continue;
                }
            }
            if (kind == TokenKind::End) break;
        }
        out += p.TokenString();
        if (blankBehind()) out += ' ';
    }
    if (firstPass && !placed) {
        // A UNION or a WITH cannot take the condition in place: it filters the whole result.
        if (firstWord == "WITH" || leadingParen || HasTopLevelSetOperator(out)) {
            size_t end = out.size();
            while (end > 0 && (static_cast<unsigned char>(out[end - 1]) <= ' ' || out[end - 1] == ';')) --end;
            out = "select * from (" + out.substr(0, end) + ") as kv_filtered where " + cond;
        } else {
            out = ExpandMacros(out, false);
        }
    }
    if (firstPass && limitOne_ && (firstWord == "UPDATE" || firstWord == "DELETE") && !out.empty()) {
        // The condition names every old value: change one row only.
        size_t end = out.size();
        while (end > 0 && (out[end - 1] == ' ' || out[end - 1] == ';')) --end;
        out.insert(end, " LIMIT 1");
    }
    return out;
}

std::string TMySQLDatasetBase::FilterCondition() {
    std::string filterPart;
    if (Filtered() && !Filter().isEmpty()) filterPart = "(" + EncodeFieldText(encodingMode_, fixedCodePage_, Filter()) + ")";
    std::string masterPart;
    TDataSet* master = masterLink_->DataSet();
    TStringList pairs;
    pairs.SetCommaText(masterFields_);
    if (pairs.Count() > 0 && master && masterLink_->Active() && master->Active()) {
        for (int i = 0; i < pairs.Count(); ++i) {
            const std::string pair = pairs[i];
            const size_t eq = pair.find('=');
            const std::string detail = pair.substr(0, eq);
            const std::string masterName = eq == std::string::npos ? detail : pair.substr(eq + 1);
            TField* f = master->FindField(QString::fromStdString(masterName));
            if (f && !master->IsEmpty() && !f->IsNull())
                masterPart += "(" + Quote(detail) + "='" + Escape(f->AsString()) + "') AND ";
            else
                masterPart += "(" + Quote(detail) + "=NULL) AND ";  // matches no row
        }
    }
    if (filterPart.empty()) return masterPart.size() >= 5 ? masterPart.substr(0, masterPart.size() - 5) : masterPart;
    return masterPart + filterPart;
}

bool TMySQLDatasetBase::ExecSQL(const std::string& text, bool expandMacros, bool queueOnly) {
    std::string sql = text;
    if (expandMacros) {
        if (macrosEnabled_) macros_.ParseSQL(sql, macroDel_, true);
        sql = ExpandMacros(sql);
    }
    if (sql.size() <= 2) return true;
    const bool mustMatch = rowBound_ && ChangesRows(sql);
    if (queueOnly) {
        updateQueue_.AddObject(sql, mustMatch ? this : nullptr);
        return true;
    }
    CheckServer();
    if (!handle_) OpenConnection();
    if (!handle_) throw EDatabaseError("No server connection");
    if (OnExecSQL) {
        bool cont = true;
        OnExecSQL(this, sql, cont);
        if (!cont) throw EAbort("Operation aborted");
    }
    lastStatement_ = sql;
    const std::uint32_t intVer = server_->IntVer();
    if (intVer < 32200 && !sql.empty() && sql.back() == ';') sql.pop_back();
    std::unique_lock<std::recursive_mutex> lock;
    if (SharedHandle()) lock = server_->LockHandle();
    // An open result is read to its end first, so that every row stays reachable.
    if (cacheExists_) FinishResult();
    FreeResult();
    if (Api().mysql_real_query(handle_, sql.data(), sql.size()) != 0) TMySQLServer::RaiseMySQLError(handle_, {}, intVer);
    const auto affected = static_cast<std::uint64_t>(Api().mysql_affected_rows(handle_));
    rowsAffected_ = std::to_string(affected);
    if (rowsAffected_ == std::to_string(static_cast<std::uint64_t>(~0ull))) rowsAffected_ = "-1";
    lastInsertId_ = intVer < 32112 ? "0" : std::to_string(static_cast<std::uint64_t>(Api().mysql_insert_id(handle_)));
    TMySQLServer::DiscardResults(handle_, intVer);
    // The connection counts matched rows: none means the row is gone or its values
    // changed since it was read.
    if ((mustMatch || (rowBound_ && ChangesRows(sql))) && affected == 0)
        throw EDatabaseError("The record was not found: it was changed or deleted since it was read. "
                             "Nothing was changed.");
    return true;
}

bool TMySQLDatasetBase::ExecSQLList(const std::string& text, bool expandMacros, bool queueOnly) {
    const std::vector<std::string> statements = SplitSQL(text);
    if (statements.empty()) return false;
    const auto start = Clock::now();
    bool ok = false;
    std::uint64_t changed = 0;
    runRowsAffected_ = 0;
    for (const std::string& s : statements) {
        rowsAffected_ = "0";  // a statement a macro dropped changes nothing
        ok = ExecSQL(s, expandMacros, queueOnly);
        if (!ok) break;
        if (!queueOnly && rowsAffected_ != "-1") changed += std::stoull(rowsAffected_);
        runRowsAffected_ = changed;  // kept when a later statement fails
    }
    serverTime_ = Elapsed(start);
    runTime_ = serverTime_;
    return ok;
}

bool TMySQLDatasetBase::ExecSQLList(const TStringList& list, bool expandMacros, bool queueOnly) {
    return ExecSQLList(list.Text(), expandMacros, queueOnly);
}

void TMySQLDatasetBase::ApplyUpdates() {
    // Statements that ran leave the queue at once, so a failure never sends them twice.
    while (updateQueue_.Count() > 0) {
        const std::string sql = updateQueue_[0];
        RowStatements guard(rowBound_, updateQueue_.Objects(0) != nullptr);
        ExecSQL(sql, false, false);
        updateQueue_.Delete(0);
    }
}

void TMySQLDatasetBase::MarkDefaultExpressions(const std::string& table) {
    if (!server_ || server_->IntVer() < 50000) return;
    const bool maria = server_->ServerVersion().find("MariaDB") != std::string::npos;
    const std::string schema = databaseName_.empty() ? "database()" : "'" + Escape(databaseName_) + "'";
    server_->SendQuery(handle_, "select COLUMN_NAME, COLUMN_DEFAULT, EXTRA from information_schema.COLUMNS where TABLE_SCHEMA=" +
                                    schema + " and TABLE_NAME='" + Escape(table) + "'");
    TMySQLResult r = TMySQLResult::Use(handle_, server_->IntVer());
    while (MYSQL_ROW row = r.Fetch()) {
        if (!row[0] || !row[1]) continue;
        const unsigned long* len = r.Lengths();
        const std::string column(row[0], len[0]), def(row[1], len[1]);
        const std::string extra = row[2] ? Upper(std::string(row[2], len[2])) : std::string();
        int i = fieldInfos_.IndexOf(table + "." + column);
        if (i < 0) i = fieldInfos_.IndexOf(column);
        if (i < 0) continue;
        bool expression;
        if (maria && server_->IntVer() >= 100207) expression = !IsLiteralDefault(def);  // literals come quoted
        else expression = extra.find("DEFAULT_GENERATED") != std::string::npos || Upper(def).rfind("CURRENT_TIMESTAMP", 0) == 0;
        infoStore_[static_cast<size_t>(i)]->DefaultIsExpression = expression;
    }
}

// --- Filter and master -------------------------------------------------------------------

void TMySQLDatasetBase::SetFiltered(bool value) {
    if (value == Filtered()) return;
    TDataSet::SetFiltered(value);
    if (Active()) Refresh();
}

void TMySQLDatasetBase::SetFilterText(const QString& value) {
    if (value == Filter()) return;
    TDataSet::SetFilterText(value);
    if (Active()) Refresh();
}

void TMySQLDatasetBase::SetMasterFields(const std::string& value) {
    TStringList now, given;
    now.SetCommaText(masterFields_);
    given.SetCommaText(value);
    if (now.CommaText() == given.CommaText()) return;
    masterFields_ = given.CommaText();
    QStringList masters;
    for (int i = 0; i < given.Count(); ++i) {
        const std::string pair = given[i];
        const size_t eq = pair.find('=');
        masters << QString::fromStdString(eq == std::string::npos ? pair : pair.substr(eq + 1));
    }
    masterLink_->SetFieldNames(masters.join(QLatin1Char(';')));
    if (Active()) Refresh();
}

void TMySQLDatasetBase::SetMasterSource(TDataSource* source) {
    if (source && source->DataSet() == this) throw EDatabaseError("Circular Reference");
    masterLink_->SetDataSource(source);
}

void TMySQLDatasetBase::MasterChanged() {
    if (Active() && State() == TDataSetState::dsBrowse) Refresh();
}

// --- Search and navigation ---------------------------------------------------------------

// The locate index of whole keys. Each indexed row gets an id in the order it entered
// (ids rise with the row number); a deleted row's id goes dead, and counts of live ids
// in a Fenwick tree turn an id into its row number and back, so a delete neither
// rebuilds the index nor renumbers the rows behind it.
struct TMySQLDatasetBase::LocateIndex {
    std::vector<int> columns;
    bool upper = false;
    std::uint64_t version = 0;
    std::int64_t rows = 0;  // live ids: the cached rows from the top that are indexed
    std::unordered_map<QString, std::vector<std::int64_t>> map;  // key -> ids, ascending
    std::vector<std::int32_t> tree{0};  // 1-based Fenwick tree over live flags

    std::int64_t Prefix(std::int64_t j) const {  // live ids among the first j
        std::int64_t sum = 0;
        for (; j > 0; j -= j & -j) sum += tree[static_cast<size_t>(j)];
        return sum;
    }
    std::int64_t Add() {
        const auto j = static_cast<std::int64_t>(tree.size());
        tree.push_back(static_cast<std::int32_t>(1 + Prefix(j - 1) - Prefix(j - (j & -j))));
        ++rows;
        return j - 1;
    }
    std::int64_t RowOf(std::int64_t id) const { return Prefix(id + 1) - 1; }
    std::int64_t IdOf(std::int64_t row) const {  // the (row + 1)-th live id
        const auto size = static_cast<std::int64_t>(tree.size()) - 1;
        std::int64_t pos = 0, k = row + 1;
        for (std::int64_t step = std::bit_floor(static_cast<std::uint64_t>(size)); step > 0; step >>= 1) {
            if (pos + step <= size && tree[static_cast<size_t>(pos + step)] < k) {
                pos += step;
                k -= tree[static_cast<size_t>(pos)];
            }
        }
        return pos;  // 0-based id
    }
    void Kill(std::int64_t id) {
        const auto size = static_cast<std::int64_t>(tree.size()) - 1;
        for (std::int64_t j = id + 1; j <= size; j += j & -j) --tree[static_cast<size_t>(j)];
        --rows;
    }
    // Takes id out of key's list; false when it was not there.
    bool Erase(const QString& key, std::int64_t id) {
        const auto it = map.find(key);
        if (it == map.end()) return false;
        auto& ids = it->second;
        const auto at = std::lower_bound(ids.begin(), ids.end(), id);
        if (at == ids.end() || *at != id) return false;
        ids.erase(at);
        if (ids.empty()) map.erase(it);
        return true;
    }
    void Insert(const QString& key, std::int64_t id) {
        auto& ids = map[key];
        ids.insert(std::lower_bound(ids.begin(), ids.end(), id), id);
    }
};

QString TMySQLDatasetBase::KeyPart(const TField& field, std::optional<std::string_view> cell, bool upper) const {
    std::string s;
    if (!CellString(cell, field, &s)) return QString();
    const QString t = field.StringToText(s);
    return upper ? t.toUpper() : t;
}

QString TMySQLDatasetBase::KeyText(const TField& field, const QVariant& key, bool upper) const {
    QString t;
    if (key.isValid() && !key.isNull())
        t = key.typeId() == QMetaType::QByteArray ? field.StringToText(key.toByteArray().toStdString()) : key.toString();
    return upper ? t.toUpper() : t;
}

bool TMySQLDatasetBase::RowMatches(std::int64_t row, const std::vector<TField*>& keys, const std::vector<QString>& values,
                                   TLocateOptions options) {
    const bool upper = options & loCaseInsensitive;
    for (size_t i = 0; i < keys.size(); ++i) {
        const QString part = KeyPart(*keys[i], rows_.Get(row, keys[i]->FieldNo() - 1), upper);
        if (options & loPartialKey) {
            if (!part.contains(values[i])) return false;
        } else if (part != values[i]) {
            return false;
        }
    }
    return true;
}

namespace {
QString JoinKey(const std::vector<QString>& parts) {
    QString k;
    for (const QString& p : parts) {
        k += p;
        k += QChar(0x1F);
    }
    return k;
}
}  // namespace

std::int64_t TMySQLDatasetBase::FindRow(const std::vector<TField*>& keys, const std::vector<QString>& values,
                                        TLocateOptions options) {
    if (effectiveType_ == TMySQLResultOptions::rtIncremental && !fetching_.load(std::memory_order_acquire))
        while (!AllRowsFetched() && FetchRow()) {
        }
    const std::int64_t count = rows_.Count();
    if (options & loPartialKey) {
        for (std::int64_t r = 0; r < count; ++r)
            if (RowMatches(r, keys, values, options)) return r;
        return -1;
    }
    // Whole keys go through a hash index kept across calls: rows appended since are
    // added, edits move their row, other changes rebuild it.
    const bool upper = options & loCaseInsensitive;
    std::vector<int> columns;
    for (TField* f : keys) columns.push_back(f->FieldNo() - 1);
    if (!locateIndex_ || locateIndex_->columns != columns || locateIndex_->upper != upper ||
        locateIndex_->version != cacheVersion_ || locateIndex_->rows > count) {
        locateIndex_ = std::make_unique<LocateIndex>();
        locateIndex_->columns = columns;
        locateIndex_->upper = upper;
        locateIndex_->version = cacheVersion_;
    }
    LocateIndex& ix = *locateIndex_;
    std::vector<QString> parts(keys.size());
    while (ix.rows < count) {
        for (size_t i = 0; i < keys.size(); ++i) parts[i] = KeyPart(*keys[i], rows_.Get(ix.rows, columns[i]), upper);
        const QString key = JoinKey(parts);
        ix.map[key].push_back(ix.Add());
    }
    const auto it = ix.map.find(JoinKey(values));
    return it == ix.map.end() || it->second.empty() ? -1 : ix.RowOf(it->second.front());
}

bool TMySQLDatasetBase::IndexKeyOf(const TRowValues* values, std::int64_t row, QString* key) const {
    std::vector<QString> parts;
    for (int col : locateIndex_->columns) {
        const TField* f = FieldOfColumn(col);
        if (!f) return false;
        std::optional<std::string_view> cell;
        if (values) {
            const auto& v = col < static_cast<int>(values->size()) ? (*values)[static_cast<size_t>(col)] : std::nullopt;
            if (v) cell = std::string_view(*v);
        } else {
            cell = rows_.Get(row, col);
        }
        parts.push_back(KeyPart(*f, cell, locateIndex_->upper));
    }
    *key = JoinKey(parts);
    return true;
}

void TMySQLDatasetBase::IndexRowChanged(std::int64_t row, const TRowValues* before) {
    if (!locateIndex_ || locateIndex_->version != cacheVersion_ || row >= locateIndex_->rows) return;
    LocateIndex& ix = *locateIndex_;
    QString oldKey, newKey;
    if (!before || !IndexKeyOf(before, row, &oldKey) || !IndexKeyOf(nullptr, row, &newKey)) {
        locateIndex_.reset();
        return;
    }
    if (oldKey == newKey) return;
    const std::int64_t id = ix.IdOf(row);
    if (!ix.Erase(oldKey, id)) {
        locateIndex_.reset();
        return;
    }
    ix.Insert(newKey, id);
}

void TMySQLDatasetBase::IndexRowRemoving(std::int64_t row) {
    if (!locateIndex_ || locateIndex_->version != cacheVersion_ || row >= locateIndex_->rows) return;
    LocateIndex& ix = *locateIndex_;
    QString key;
    const std::int64_t id = ix.IdOf(row);
    // A key the index does not hold for this row (it changed unseen): build it afresh.
    if (!IndexKeyOf(nullptr, row, &key) || !ix.Erase(key, id)) {
        locateIndex_.reset();
        return;
    }
    ix.Kill(id);
}

void TMySQLDatasetBase::MoveToRow(std::int64_t row) {
    if (BeforeScroll) BeforeScroll(this);
    cursor_ = row;
    Resync();
    if (AfterScroll) AfterScroll(this);
}

bool TMySQLDatasetBase::LocateRecord(const QString& keyFields, const QVariant& keyValues, TLocateOptions options,
                                     bool move) {
    CheckBrowseMode();
    if (IsEmpty()) return false;
    std::vector<TField*> keys;
    for (const QString& n : keyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) keys.push_back(FieldByName(n.trimmed()));
    if (keys.empty()) return false;
    const QVariantList list = keyValues.typeId() == QMetaType::QVariantList ? keyValues.toList() : QVariantList{keyValues};
    std::vector<QString> values;
    for (size_t i = 0; i < keys.size(); ++i)
        values.push_back(KeyText(*keys[i], static_cast<qsizetype>(i) < list.size() ? list[static_cast<qsizetype>(i)] : QVariant(),
                                 options & loCaseInsensitive));
    const bool dataKeys = std::all_of(keys.begin(), keys.end(), [](const TField* f) { return f->FieldKind() == TFieldKind::fkData; });
    if (!dataKeys) {
        // Calculated keys exist only in a record buffer: walk the records.
        auto matches = [&] {
            for (size_t i = 0; i < keys.size(); ++i) {
                QString t = keys[i]->Text();
                if (options & loCaseInsensitive) t = t.toUpper();
                if ((options & loPartialKey) ? !t.contains(values[i]) : t != values[i]) return false;
            }
            return true;
        };
        if (matches()) return true;
        DisableControls();
        const TBookmark bm = GetBookmark();
        bool found = false;
        First();
        while (!Eof() && !(found = matches())) Next();
        if (!found || !move) GotoBookmark(bm);
        EnableControls();
        return found;
    }
    const std::int64_t current = RecNo();
    if (current >= 0 && current < rows_.Count() && RowMatches(current, keys, values, options)) return true;
    const std::int64_t row = FindRow(keys, values, options);
    if (row < 0) return false;
    if (move) {
        DisableControls();
        MoveToRow(row);
        EnableControls();
    }
    return true;
}

bool TMySQLDatasetBase::Locate(const QString& keyFields, const QVariant& keyValues, TLocateOptions options) {
    CheckBrowseMode();
    if (IsEmpty()) return false;
    First();
    return LocateRecord(keyFields, keyValues, options, true);
}

QVariant TMySQLDatasetBase::Lookup(const QString& keyFields, const QVariant& keyValues, const QString& resultFields) {
    if (!LocateRecord(keyFields, keyValues, 0, true)) return QVariant();
    return FieldValues(resultFields);
}

bool TMySQLDatasetBase::FindRecord(const QString& keyFields, const QVariant& keyValues, TField*& foundField,
                                   unsigned options, TLocateOptions locateOptions) {
    CheckBrowseMode();
    foundField = nullptr;
    if (IsEmpty()) return false;
    std::vector<TField*> keys;
    for (const QString& n : keyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) keys.push_back(FieldByName(n.trimmed()));
    if (keys.empty()) return false;
    const QVariantList list = keyValues.typeId() == QMetaType::QVariantList ? keyValues.toList() : QVariantList{keyValues};
    const bool upper = locateOptions & loCaseInsensitive;
    auto keyFor = [&](size_t i) {
        const qsizetype at = (options & frOneKeyForAll) || keys.size() == 1 ? 0 : static_cast<qsizetype>(i);
        return KeyText(*keys[i], at < list.size() ? list[at] : QVariant(), upper);
    };
    auto fieldMatches = [&](size_t i) {
        QString t = keys[i]->Text();
        if (upper) t = t.toUpper();
        const QString k = keyFor(i);
        return (locateOptions & loPartialKey) ? t.contains(k) : t == k;
    };
    auto test = [&] {
        TField* first = nullptr;
        bool all = true;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (fieldMatches(i)) {
                if (!first) first = keys[i];
            } else {
                all = false;
            }
        }
        const bool ok = keys.size() == 1 ? first != nullptr : (options & frAllMustMatch) ? all : first != nullptr;
        if (ok) foundField = first;
        return ok;
    };
    const TBookmark start = GetBookmark();
    DisableControls();
    bool found = false;
    try {
        if (options & frFromFirst) First();
        if (options & frFromLast) Last();
        while (((options & frForward) && !Eof()) || ((options & frBackward) && !Bof())) {
            if ((found = test())) break;
            if (options & frForward) Next();
            if (options & frBackward) Prior();
        }
        if (!found) GotoBookmark(start);
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
    return found;
}

bool TMySQLDatasetBase::BookmarkValid(const TBookmark& bookmark) {
    if (bookmark.size() != static_cast<qsizetype>(sizeof(std::int64_t)) || !cacheExists_ || GetRecordCount() <= 0) return false;
    std::int64_t i = -1;
    std::memcpy(&i, bookmark.constData(), sizeof i);
    return i >= 0 && i < rows_.Count();
}

int TMySQLDatasetBase::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) {
    if (!BookmarkValid(b1)) return -1;
    if (!BookmarkValid(b2)) return 1;
    std::int64_t p1 = 0, p2 = 0;
    std::memcpy(&p1, b1.constData(), sizeof p1);
    std::memcpy(&p2, b2.constData(), sizeof p2);
    return p1 == p2 ? 0 : p1 > p2 ? 1 : -1;
}
