/*
 * Writes the data as a SQL script: an optional SET NAMES line, an optional CREATE TABLE, then one
 * INSERT per data record, with a commit text after each batch of rows. WriteFileBegin builds
 * plan_, one TSqlColumn per visible column, which decides how that column's values are written:
 * skipped, bits, hex, quoted date, bare number, boolean or text. It then picks the script's
 * character set from that plan. For each cell, GetFieldText makes the value's text and remembers
 * whether it was NULL, and WriteData then decides whether to quote it and appends it. All output
 * collects in buffer_ and is handed on by FlushWhenFull and, at the end, by FlushBuffer.
 */
#include "export/ExportToSQL.h"

#include <algorithm>
#include <array>
#include <cctype>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "client/MySQLDataset.h"
#include "client/MySQLServer.h"
#include "client/ReservedWords.h"
#include "client/MySQLLibrary.h"
#include "export/ExportHelpers.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/OemCodePage.h"
#include "platform/StringList.h"

namespace {
const char* const kCrLf = "\r\n";

bool IsDateType(TFieldType t) {
    return t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime;
}

// Numbers the script writes bare: every whole and decimal number type (BIGINT too).
bool IsSqlNumeric(const TField* field) {
    // No field, as for a computed cell, counts as not numeric.
    if (!field) return false;
    const TFieldType t = field->DataType();
    return IsNumericFieldType(t) || t == TFieldType::ftLargeint || t == TFieldType::ftFMTBcd;
}

// The field's size in bytes as the data layer reports it.
int DataSize(const TField* field) {
    switch (field->DataType()) {
    // String sizes include one terminator byte, and wide strings take two bytes per character;
    // e.g. size 20 gives 21 for a string and 42 for a wide string.
    case TFieldType::ftString: case TFieldType::ftFixedChar: return field->Size() + 1;
    case TFieldType::ftWideString: return (field->Size() + 1) * 2;
    case TFieldType::ftSmallint: case TFieldType::ftWord: case TFieldType::ftBoolean: return 2;
    case TFieldType::ftInteger: case TFieldType::ftAutoInc: case TFieldType::ftDate: case TFieldType::ftTime:
        return 4;
    case TFieldType::ftFloat: case TFieldType::ftCurrency: case TFieldType::ftDateTime: case TFieldType::ftLargeint:
    case TFieldType::ftFMTBcd:
        return 8;
    case TFieldType::ftBCD: return 34;
    // Types not listed give 0, which ColumnType then puts into the type text.
    default: return 0;
    }
}

void ReplaceFirst(std::string& text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

bool PlainName(const std::string& name) {
    if (name.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    // A name may go unquoted only if it starts with a letter or "_", holds only ASCII letters,
    // digits and "_", and is no reserved word.
    if (!(std::isalpha(first) || first == '_')) return false;
    for (unsigned char c : name)
        if (!(c < 0x80 && (std::isalnum(c) || c == '_'))) return false;
    return !IsBuiltInReservedWord(name);
}
}  // namespace

// --- Type texts ---------------------------------------------------------------------------

std::string TZqESQLTypes::TypeText(TFieldType type) const {
    using T = TFieldType;
    // Each type maps to the configured text in the member of the same name. Both float kinds share
    // ftFloat and both memo kinds ftMemo, other blob types take ftBlob, and anything else the
    // marker "#UNKNOWN#".
    switch (type) {
    case T::ftString: return ftString;
    case T::ftSmallint: return ftSmallint;
    case T::ftInteger: return ftInteger;
    case T::ftWord: return ftWord;
    case T::ftBoolean: return ftBoolean;
    case T::ftFloat: case T::ftFMTBcd: return ftFloat;
    case T::ftCurrency: return ftCurrency;
    case T::ftBCD: return ftBCD;
    case T::ftDate: return ftDate;
    case T::ftTime: return ftTime;
    case T::ftDateTime: return ftDateTime;
    case T::ftAutoInc: return ftAutoInc;
    case T::ftGraphic: return ftGraphic;
    case T::ftLargeint: return ftLargeint;
    case T::ftMemo: case T::ftFmtMemo: return ftMemo;
    default: return IsBlobFieldType(type) ? ftBlob : std::string("#UNKNOWN#");
    }
}

// --- Writer -------------------------------------------------------------------------------

TZqExportToSQL::TZqExportToSQL() {
    SetOptions(Options() & ~soBlankRowAfterCaptions);
    SetTableType(TTableTypeExport::teSQL);
}

std::string TZqExportToSQL::QuoteName(const std::string& name) const {
    // nameQuote_ takes precedence over sqlQuote_; with neither set, every name is written as it
    // is.
    const char q = nameQuote_ != '\0' ? nameQuote_ : sqlQuote_;
    if (q == '\0' || PlainName(name)) return name;
    std::string out(1, q);
    for (char c : name) {
        out += c;
        // A quote inside the name is doubled; e.g. with ` as the quote, a`b becomes `a``b`.
        if (c == q) out += q;
    }
    return out + q;
}

void TZqExportToSQL::AppendQuoted(std::string& out, std::string_view value, char quote, TMultiByteKind multiByte) {
    // The bytes MySQL reads as escapes, and the quote; everything else is copied in runs.
    static const auto special = [] {
        std::array<bool, 256> t{};
        for (unsigned char c : {'\\', '\0', '\r', '\n', '\x1A'}) t[c] = true;
        return t;
    }();
    // Room for the value and both quotes is reserved once; escapes may grow it further.
    out.reserve(out.size() + value.size() + 2);
    out += quote;
    // run is where the bytes not yet copied start; plain bytes are copied in one append when the
    // next special byte or the end is reached.
    size_t run = 0;
    size_t i = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time over the runs that need no escape (most of a text); not in
    // a set whose characters may end past the sixteen with a "\" of their own.
    if (multiByte == TMultiByteKind::None) {
    const __m128i q = _mm_set1_epi8(quote), bs = _mm_set1_epi8('\\'), nul = _mm_setzero_si128(),
                  cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), eof = _mm_set1_epi8('\x1A');
    // Only whole 16-byte blocks are tested. A block holding any of the six bytes ends the fast
    // scan, and the byte loop below takes over from that block's start.
    while (i + 16 <= value.size()) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value.data() + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, q), _mm_cmpeq_epi8(v, bs)),
                                                      _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, cr))),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, eof)));
        if (_mm_movemask_epi8(hit) != 0) break;
        i += 16;
    }
    }
#endif
    for (; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        // A character of two or four bytes is copied whole: its second byte may be a "\".
        if (c >= 0x81 && multiByte != TMultiByteKind::None) {
            // MultiByteLength gives the character's byte count; a count not above 1 leaves the
            // byte to the normal test.
            if (const size_t n = MultiByteLength(multiByte, value.data() + i, value.size() - i); n > 1) {
                i += n - 1;
                continue;
            }
        }
        // Plain bytes only extend the run.
        if (!special[c] && c != static_cast<unsigned char>(quote)) continue;
        out.append(value.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\x1A': out += "\\Z"; break;
        // Only the quote reaches the default case, and it is doubled; e.g. it's quoted with '
        // becomes 'it''s'.
        default:
            out += quote;
            out += quote;
            break;
        }
    }
    out.append(value.data() + run, value.size() - run);
    out += quote;
}

std::string TZqExportToSQL::QuoteValue(const std::string& value, char quote) {
    std::string out;
    AppendQuoted(out, value, quote);
    return out;
}

void TZqExportToSQL::SettleCharset() {
    // The defaults are utf8mb4, no multi-byte scanning, and names kept in UTF-8 (namePage_ 0).
    scriptCharset_ = "utf8mb4";
    multiByte_ = TMultiByteKind::None;
    namePage_ = 0;
    if (CharacterSet() == TCharacterSet::csASCII_MSDOS) {
        // 437, the DOS page of most, has no server set: such a script names none.
        namePage_ = OemCodePageOf(SourceCodePage());
        // The set follows the OEM page of the source; an empty set name makes WriteFileBegin write
        // no SET NAMES line.
        scriptCharset_ = TMySQLServer::CharsetForCodepage(namePage_);
        return;
    }
    // The program's text is UTF-8; text taken as the server sent it is in the set the
    // connection reads, whose characters may hold a "\". Rows read whole are UTF-8
    // unless the server's bytes are asked for, which the writer then makes in the page.
    if (std::none_of(plan_.begin(), plan_.end(), [](const TSqlColumn& c) { return c.rawText; })) return;
    // When whole rows are read in a page but OrigEncode is off, the writer produces UTF-8, so
    // utf8mb4 stays.
    if (WholeTextPage() != 0 && !OrigEncode()) return;
    auto* my = dynamic_cast<TMySQLDatasetBase*>(GetSourceDataSet());
    // The page is the whole-text page if one is set, else the MySQL connection's code page;
    // without either it is 0 and utf8mb4 stays.
    const int page = WholeTextPage() != 0 ? WholeTextPage() : my && my->Server() ? my->Server()->Codepage() : 0;
    if (page == 0 || page == CP_UTF8) return;
    scriptCharset_ = TMySQLServer::CharsetForCodepage(page);
    // multiByte_ lets AppendQuoted copy characters of this set whole.
    multiByte_ = MultiByteOfCharset(scriptCharset_);
    namePage_ = page;
}

std::string TZqExportToSQL::NameInPage(const QString& kind, const QString& name) const {
    // namePage_ 0 means names stay in UTF-8.
    if (namePage_ == 0) return name.toStdString();
    // A "?" in its place would name another table or column.
    bool lossless = true;
    std::string out = UnicodeToCodePage(namePage_, name, &lossless);
    if (!lossless)
        throw Exception(QStringLiteral("The script's code page %1 cannot hold the %2 name \"%3\"").arg(namePage_).arg(kind, name));
    return out;
}

std::string TZqExportToSQL::ColumnName(const QString& fieldName) const {
    QString name = fieldName;
    switch (fieldNameCharCase_) {
    case TFieldCharCase::ecUpperCase: name = name.toUpper(); break;
    case TFieldCharCase::ecLowerCase: name = name.toLower(); break;
    // Proper case lowers everything, then raises the first character; e.g. "ORDER_date" becomes
    // "Order_date".
    case TFieldCharCase::ecProper:
        name = name.toLower();
        if (!name.isEmpty()) name[0] = name[0].toUpper();
        break;
    case TFieldCharCase::ecNormal: break;
    }
    // The name is converted to the script's page before quoting, so PlainName sees the bytes that
    // are written.
    return QuoteName(NameInPage(QStringLiteral("column"), name));
}

std::string TZqExportToSQL::ColumnType(TField* field) const {
    std::string text = sqlTypes_.TypeText(field->DataType());
    // The first %d takes DataSize, and float kinds fill a second %d with 15; e.g. a type text
    // "VARCHAR(%d)" for a string of size 20 gives "VARCHAR(21)".
    ReplaceFirst(text, "%d", std::to_string(DataSize(field)));
    if (field->DataType() == TFieldType::ftFloat || field->DataType() == TFieldType::ftFMTBcd) ReplaceFirst(text, "%d", "15");  // the float's precision
    // NOT NULL follows the field's Required flag.
    return text + (field->Required() ? " NOT NULL" : " NULL");
}

namespace {
const char kHex[] = "0123456789ABCDEF";

// The date, time or date-time of a value as the server reads it back: "YYYY-MM-DD",
// "hh:mm:ss" and both, with the milliseconds when there are any.
std::string IsoDateText(TFieldType t, const QVariant& v) {
    const auto time = [](const QTime& tm) {
        // Milliseconds appear only when they are not zero.
        std::string s = tm.toString(tm.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss")).toStdString();
        return s;
    };
    if (v.typeId() == QMetaType::QDate && v.toDate().isValid()) {
        const std::string d = v.toDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        // A date in a date-time column gets a midnight time.
        return t == TFieldType::ftDateTime ? d + " 00:00:00" : d;
    }
    if (v.typeId() == QMetaType::QTime && v.toTime().isValid()) return time(v.toTime());
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid()) {
        const QDateTime dt = v.toDateTime();
        const std::string d = dt.date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        if (t == TFieldType::ftDate) return d;
        if (t == TFieldType::ftTime) return time(dt.time());
        return d + " " + time(dt.time());
    }
    // Other values, invalid dates among them, fall back to the variant's own text.
    return v.toString().toStdString();
}
}  // namespace

// The literal of a non-NULL value of a column that is no quoted text.
std::string TZqExportToSQL::Literal(const TSqlColumn& c, TField* field, std::optional<std::string_view> server) {
    // server: the server's text of the value, when the dataset keeps it.
    const bool my = server.has_value();
    // raw views the server's bytes; without them it starts empty and some kinds fill it from the
    // field.
    std::string_view raw = my ? *server : std::string_view();
    std::string own;  // the field's own text, when there is no server text
    switch (c.kind) {
    case TSqlKind::Bit: {
        // b'…' of the server's big-endian bytes, leading zero bits left out.
        if (!my) return std::to_string(field->AsLargeInt());
        std::string bits;
        // E.g. server bytes 00 05 give b'101', and all-zero bytes give b'0'.
        for (unsigned char b : raw)
            for (int i = 7; i >= 0; --i) {
                const bool one = (b >> i) & 1;
                if (one || !bits.empty()) bits += one ? '1' : '0';
            }
        return "b'" + (bits.empty() ? std::string("0") : bits) + "'";
    }
    case TSqlKind::Binary: {
        // own keeps the field's bytes alive while raw views them.
        if (!my) {
            own = field->AsString();
            raw = own;
        }
        // An empty value becomes the empty string literal ''.
        if (raw.empty()) return "''";
        std::string out = "0x";
        out.reserve(2 + raw.size() * 2);
        for (unsigned char b : raw) {
            // Each byte becomes two upper-case hex digits, high nibble first; e.g. 0x1F gives 1F.
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
        return out;
    }
    case TSqlKind::Date: {
        std::string out;
        // Server date text is quoted as it is; otherwise IsoDateText formats the value.
        AppendQuoted(out, my ? raw : IsoDateText(field->DataType(), field->Value()), '\'');
        return out;
    }
    case TSqlKind::Number:
        // A number's server text is written unchanged; without it, the field's AsString is used.
        return my ? std::string(raw) : field->AsString();
    case TSqlKind::Boolean:
        // Booleans use the configured true and false texts, whatever the server sent.
        return field->AsBoolean() ? DataFormats().BooleanTrue() : DataFormats().BooleanFalse();
    case TSqlKind::Text:
    case TSqlKind::Skip:
        break;
    }
    // Text and Skip columns return the server bytes, or an empty string without them.
    return std::string(raw);
}

std::string TZqExportToSQL::GetFieldText(TField* field) {
    // lastField_ and lastNull_ let WriteData tell the NULL keyword from a text "NULL" without
    // asking the field again.
    lastField_ = field;
    lastNull_ = false;
    if (!field) return std::string();
    const TSqlColumn* c = ColumnOf(field);
    if (c && c->serverText) {
        // One look at the server's text gives both NULL and the value.
        const std::optional<std::string_view> t = static_cast<TMySQLDatasetBase*>(field->DataSet())->GetFieldView(*field);
        if (!t) {
            lastNull_ = true;
            return "NULL";
        }
        // Fields whose text was replaced in the page are reported through NotePageReplaced before
        // their value is used.
        if (c->replaced) NotePageReplaced(field, *t);
        // Raw text kept in the page is converted by TextInPage; other raw text and numbers are the
        // server's bytes as they are.
        if (c->rawText && c->inPage) return TextInPage(field, *t);
        if (c->rawText || c->kind == TSqlKind::Number) return std::string(*t);
        // Other non-text kinds become literals from the server's text.
        if (c->kind != TSqlKind::Text) return Literal(*c, field, t);
    }
    // NULL is the keyword whatever BlankIfZero says: 0 or '' would load another value.
    if (field->IsNull()) {
        lastNull_ = true;
        return "NULL";
    }
    // Non-text kinds without server text take their literal from the field.
    if (c && c->kind != TSqlKind::Text) return Literal(*c, field, std::nullopt);
    // A zero keeps its value: a blank number is no SQL, a blank date another value.
    const bool blank = BlankIfZero();
    // BlankIfZero is off only for this call and is restored on both the normal and the exception
    // path, so later cells see the caller's setting.
    SetBlankIfZero(false);
    std::string text;
    try {
        text = TZqExportToCellFile::GetFieldText(field);
    } catch (...) {
        SetBlankIfZero(blank);
        throw;
    }
    SetBlankIfZero(blank);
    return text;
}

const TZqExportToSQL::TSqlColumn* TZqExportToSQL::ColumnOf(const TField* field) {
    // Cells come in column order: try the one after the last first.
    if (nextColumn_ < plan_.size() && plan_[nextColumn_].field == field) return &plan_[nextColumn_++];
    for (size_t i = 0; i < plan_.size(); ++i)
        if (plan_[i].field == field) {
            nextColumn_ = i + 1;
            return &plan_[i];
        }
    // A field not in the plan gets nullptr, and WriteData then quotes by the field's type.
    return nullptr;
}

// Names of the source table's generated columns, which take no value in an INSERT.
std::vector<std::string> TZqExportToSQL::GeneratedColumns(TMySQLDatasetBase* dataSet, const std::string& table) {
    std::vector<std::string> names;
    TMySQLServer* server = dataSet ? dataSet->Server() : nullptr;
    // Without a connected server of version 50700 or later, or without a table name, the list
    // stays empty.
    if (!server || table.empty() || !server->Connected() || server->IntVer() < 50700) return names;
    std::string db = dataSet->DatabaseName();
    if (db.empty()) db = server->DatabaseName();
    // A known database name is escaped and quoted; otherwise the query uses database(), the
    // current database of the connection asked.
    const std::string schema = db.empty() ? std::string("database()") : "'" + server->EscapeString(db) + "'";
    MYSQL* handle = nullptr;
    try {
        // With no database name, the main handle is used, so database() is that handle's current
        // database; otherwise a separate connection is taken.
        handle = db.empty() ? server->Handle() : server->NewConnection();
        if (!handle) return names;
        // The handle lock is held for the query and the whole result.
        auto lock = server->LockHandle();
        server->SendQuery(handle,
                          "select COLUMN_NAME from information_schema.COLUMNS where TABLE_SCHEMA=" + schema +
                              " and TABLE_NAME='" + server->EscapeString(table) +
                              "' and (EXTRA like '%GENERATED%' or EXTRA in ('VIRTUAL', 'PERSISTENT', 'STORED'))");
        TMySQLResult r = TMySQLResult::Use(handle, server->IntVer());
        while (MYSQL_ROW row = r.Fetch())
            if (row[0]) names.emplace_back(row[0], r.Lengths()[0]);
    } catch (...) {
        // Without the list every column is written, as before.
    }
    // Only a connection other than the main handle is released.
    if (handle != server->Handle()) server->ReleaseConnection(handle);
    return names;
}

void TZqExportToSQL::BuildPlan(const QString& table) {
    plan_.clear();
    nextColumn_ = 0;
    TZqECustomDataEngine& engine = *Engine();
    auto* my = dynamic_cast<TMySQLDatasetBase*>(GetSourceDataSet());
    const std::string tableName = table.toStdString();
    // Generated columns are asked for once per build, and only for a MySQL source.
    const std::vector<std::string> generated = my ? GeneratedColumns(my, tableName) : std::vector<std::string>();
    for (int k = 0; k < Columns().Count(); ++k) {
        TZqEColumn& column = Columns()[k];
        if (!column.Visible) continue;
        TSqlColumn c;
        c.field = engine.GetField(column);
        TField* f = c.field;
        const TFieldInfo* info = nullptr;
        // Server field info exists only for data fields of the MySQL source; other fields have no
        // server text.
        if (f && my && f->DataSet() == my && f->FieldKind() == TFieldKind::fkData) info = my->FieldInfoOf(*f);
        c.serverText = info != nullptr;
        const TFieldType t = f ? f->DataType() : TFieldType::ftUnknown;
        const std::uint8_t st = info ? info->FieldType : 0;
        // stringType marks the server type codes 15 and 249–254; code 16 below makes a Bit column.
        const bool stringType = st == 15 || (st >= 249 && st <= 254);
        // A generated column is skipped only when its info names no table or names this one, so a
        // same-named column of another table is kept.
        if (info && (info->TableName.empty() || AnsiSameText(info->TableName, tableName)))
            for (const std::string& g : generated)
                if (AnsiSameText(g, info->Name)) c.kind = TSqlKind::Skip;
        // The first matching branch wins: skipped, no field (text), bits, binary, date, boolean,
        // number; everything else stays Text.
        if (c.kind == TSqlKind::Skip) {
        } else if (!f) {
            c.kind = TSqlKind::Text;
        } else if (st == 16) {
            c.kind = TSqlKind::Bit;
        } else if (info ? info->IsBinary() && stringType : IsBlobFieldType(t) && !IsTextField(f)) {
            c.kind = TSqlKind::Binary;
        } else if (IsDateType(t)) {
            c.kind = TSqlKind::Date;
        } else if (t == TFieldType::ftBoolean) {
            c.kind = TSqlKind::Boolean;
        } else if (IsSqlNumeric(f)) {
            c.kind = TSqlKind::Number;
        }
        // Only text columns with server bytes get the raw-text flags.
        if (c.kind == TSqlKind::Text && c.serverText) {
            // the server's bytes unless the dataset decodes them from another code page
            TTntStringFieldEncodingMode mode = TTntStringFieldEncodingMode::emNone;
            if (auto* st = dynamic_cast<TTntStringField*>(f)) mode = st->EncodingMode();
            else if (auto* m = dynamic_cast<TTntMemoField*>(f)) mode = m->EncodingMode();
            // rawText means the dataset applies no encoding mode, so the script receives the
            // server's bytes unchanged.
            c.rawText = mode == TTntStringFieldEncodingMode::emNone;
            // inPage means the raw bytes stay in the whole-text page when OrigEncode asks for them
            // and the column is not binary.
            c.inPage = c.rawText && WholeTextPage() != 0 && OrigEncode() && info && !info->IsBinary();
            const std::vector<QString>& replaced = PageReplacedFields();
            c.replaced = c.rawText && std::find(replaced.begin(), replaced.end(), f->FieldName()) != replaced.end();
        }
        // plan_ gets an entry for every visible column, Skip ones included, so its positions match
        // the visible columns.
        plan_.push_back(c);
    }
}

void TZqExportToSQL::WriteFileBegin() {
    TZqExportToCellFile::WriteFileBegin();
    // Per-run state is reset before the plan is built.
    buffer_.clear();
    commitCount_ = 0;
    columnList_.clear();
    commentRow_ = false;
    QString table = TableName();
    if (table.isEmpty()) table = GetSourceTableName(GetSourceDataSet());
    // Falls back to the source table name, then to a fixed name, so the statements always name a
    // table.
    if (table.isEmpty()) table = QStringLiteral("ZqExportToSQL1");
    // BuildPlan must come before SettleCharset, which reads the columns' rawText flags, and both
    // come before any name conversion below.
    BuildPlan(table);
    SettleCharset();
    // The script says which set its text is in, so that any client loads it as written.
    if (!scriptCharset_.empty()) WriteString("/*!40101 SET NAMES " + scriptCharset_ + " */;" + kCrLf + kCrLf);
    std::string definitions;
    size_t p = 0;
    for (int k = 0; k < Columns().Count(); ++k) {
        TZqEColumn& column = Columns()[k];
        if (!column.Visible) continue;
        // p walks plan_ in step with the visible columns, since BuildPlan created one entry for
        // each.
        const TSqlColumn& c = plan_[p++];
        if (c.kind == TSqlKind::Skip) continue;  // the server computes it
        const std::string name = ColumnName(column.FieldName);
        if (!columnList_.empty()) columnList_ += ", ";
        columnList_ += name;
        if (addCreateTable_) {
            if (!definitions.empty()) definitions += ", ";
            // A column without a field still gets a definition, with the #UNKNOWN# type marker.
            definitions += std::string(kCrLf) + "   " + name + " " + (c.field ? ColumnType(c.field) : "#UNKNOWN# NULL");
        }
    }
    // The table name goes through the same page conversion and quoting as the column names.
    runTableName_ = QuoteName(NameInPage(QStringLiteral("table"), table));
    insertHead_ =
        "INSERT INTO " + runTableName_ + kCrLf + "  (" + columnList_ + ")" + kCrLf + "VALUES" + kCrLf + "  (";
    rowEnd_ = ")" + sqlTerm_ + kCrLf + kCrLf;
    if (addCreateTable_)
        WriteString("CREATE TABLE " + runTableName_ + " (" + definitions + kCrLf + ")" + sqlTerm_ + kCrLf + kCrLf);
}

void TZqExportToSQL::WriteFileEnd() {
    TZqExportToCellFile::WriteFileEnd();
    WriteCommit();
    // FlushBuffer comes last, so a commit text written just above is included.
    FlushBuffer();
}

void TZqExportToSQL::WriteRowStart(bool isHeader) {
    TZqExportToCellFile::WriteRowStart(isHeader);
    // Each row starts with the plan index and the value count at zero.
    commentRow_ = false;
    cell_ = 0;
    valuesInRow_ = 0;
    // Only data rows open an INSERT; header and footer lines become comments in WriteData.
    if (InData() && !isHeader) WriteString(insertHead_);
}

void TZqExportToSQL::WriteRowEnd(bool isHeader) {
    TZqExportToCellFile::WriteRowEnd(isHeader);
    // A comment row ends with a line break instead of a statement end and counts toward no commit.
    if (commentRow_) {
        WriteString(kCrLf);
        commentRow_ = false;
        return;
    }
    if (!InData() || isHeader) return;
    WriteString(rowEnd_);
    WriteCommit();
}

void TZqExportToSQL::WriteCommit() {
    // E.g. with batchRecCount_ 100, the commit text follows each 100th row; with 1 or less it
    // follows every row.
    if (++commitCount_ < batchRecCount_) return;
    WriteString(commitTerm_ + kCrLf + kCrLf);
    commitCount_ = 0;
}

void TZqExportToSQL::WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                               TAlignment alignment, const TZqEFont& font, TColor color) {
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    if (!InData()) {
        // Header and footer lines: a comment that no text can close early.
        std::string line = text;
        ReplaceAll(line, "*/", "* /");
        WriteString("/* " + line + " */");
        commentRow_ = true;
        return;
    }
    // Uses the next plan entry when its field matches, else looks the field up; a cell without a
    // field has no plan entry.
    const TSqlColumn* c = cell_ < plan_.size() && plan_[cell_].field == field ? &plan_[cell_]
                          : field                                             ? ColumnOf(field)
                                                                              : nullptr;
    ++cell_;
    // A generated column advances cell_ but adds neither a value nor a comma, matching its absence
    // from the column list.
    if (c && c->kind == TSqlKind::Skip) return;
    if (valuesInRow_++ > 0) buffer_ += ", ";
    // For the field GetFieldText just handled, the remembered NULL state is used.
    const bool isNull = field && (field == lastField_ ? lastNull_ : field->IsNull());
    bool quote = false;
    // A text "NULL" from a non-NULL value goes through the quoting rules below, so where quoting
    // applies it is stored as text and not as the keyword.
    if (isNull && text == "NULL") {
        // the keyword; quoted it would store the text NULL
    } else if (c && field && c->kind != TSqlKind::Text) {
        // a literal the server reads as it is: number, bits, hex, quoted date
    } else if (sqlQuote_ != '\0') {
        if (field) {
            quote = !IsSqlNumeric(field) && field->DataType() != TFieldType::ftBoolean;
        } else {
            const char decimal = FormatSettings().DecimalSeparator;
            // With a decimal comma, a bare 1,5 would be read as two values, so such doubles are
            // quoted.
            const bool comma = decimal == ',' && text.find(decimal) != std::string::npos;
            quote = cellType == TCellType::ctString || cellType == TCellType::ctDateTime ||
                    cellType == TCellType::ctDate || cellType == TCellType::ctCurrency ||
                    cellType == TCellType::ctTime || (cellType == TCellType::ctDouble && comma);
        }
    }
    // multiByte_ makes the quoting skip whole characters of the script's set.
    if (quote) AppendQuoted(buffer_, text, sqlQuote_, multiByte_);
    else buffer_ += text;
    FlushWhenFull();
}

// Writes go through one buffer, handed on in large pieces.
void TZqExportToSQL::WriteString(const std::string& text) {
    // Text from WriteString and cell values from WriteData share buffer_, so the script keeps
    // their call order.
    buffer_ += text;
    FlushWhenFull();
}

