// Values of the MySQL dataset: cells read and written, blobs and the blob stream, its string and memo fields.
#include "client/MySQLDataset.h"
#include "client/ServerColumns.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <QDateTime>

#include "client/MySQLDatasetInternals.h"
#include "platform/CodePages.h"

using namespace mysqldataset;

namespace {
// Every byte up to and including the space counts as blank, so tabs, CR, LF and other control
// bytes are trimmed too. The cast keeps bytes of 0x80 and above out of that range, since they are
// negative as plain char.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
}  // namespace

namespace mysqldataset {

// Returns a view into the caller's text, valid only while that text lives. For example, "
// \t42\r\n" gives "42", and empty or all-blank input gives an empty view.
std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace mysqldataset

namespace {

// Integer text (trimmed) -> value; raises the conversion error of the platform.
std::int64_t ParseInt(std::string_view text) {
    // The trimmed text must be non-empty and consumed whole: "12abc" stops at 'a' and raises, and
    // a value beyond 64 bits sets result_out_of_range and raises. from_chars accepts no leading
    // '+', so "+5" raises as well. The message quotes the untrimmed text.
    const std::string_view t = TrimView(text);
    std::int64_t n = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return n;
}

// Same rules as ParseInt. from_chars reads the "C" form, so the decimal separator is '.' whatever
// the system locale is.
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
    // Each byte shifts the earlier ones up by eight, most significant first, so bytes 01 02 give
    // 258. More than eight bytes push the first ones out of the 64 bits.
    std::uint64_t v = 0;
    for (char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
    return v;
}

// A BIT value given as a number or as its decimal text; unsigned, all 64 bits.
std::uint64_t BitNumber(const QVariant& v) {
    // Text is parsed as unsigned 64-bit so that values above the signed range survive. Any other
    // variant type goes through toULongLong.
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
    // One byte per eight bits, rounded up, with at least one byte even for a width of zero. For
    // example, the value 0x1FF at 10 bits gives the two bytes 01 FF. Bits above the n bytes are
    // dropped.
    const size_t n = std::max<size_t>(1, (bits + 7) / 8);
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[n - 1 - i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// The server's own forms, read by hand: Qt's format parser costs more than the rest of
// reading a row. Digits at pos, count of them; -1 when one is not a digit.
int Digits(std::string_view t, size_t pos, size_t count) {
    // Returns -1 rather than reading past the end. Callers rely on this: once Digits succeeds at a
    // later position, the separators before it are known to be in range.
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
    // Because the digit tests come first, t[2] and t[5] are read only once Digits at 6 has proved
    // eight characters exist. Only three fraction digits are read: "12:34:56.789123" gives 789 ms,
    // while a fraction of one or two digits returns false. An hour such as 25 still returns true,
    // with an invalid QTime, so the format parser is not tried.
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
    // The same short-circuit guards t[4] and t[7]. Only a wrong layout returns false; a date that
    // does not exist, such as month 13, returns true with an invalid QDateTime in out.
    const int y = Digits(t, 0, 4), mo = Digits(t, 5, 2), d = Digits(t, 8, 2);
    if (y < 0 || mo < 0 || d < 0 || t[4] != '-' || t[7] != '-') return false;
    QTime tm(0, 0);
    if (t.size() > 10) {
        // A blank followed by nothing, or any other character at index 10, sends the text to the
        // format parser. An invalid time from FastTime leaves midnight.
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
    // With compactTimestamp set, the fast path is skipped because fourteen bare digits have no
    // dashes it could match.
    if (!compactTimestamp) {
        QDateTime fast;
        if (FastDateTime(TrimView(text), fast)) return fast;
    }
    const std::string t(TrimView(text));
    // Without the flag, a text of exactly fourteen digits is still read as yyyyMMddHHmmss. With
    // the flag but fewer than fourteen characters, the code falls through to the dashed form
    // below.
    if (compactTimestamp || (t.size() == 14 && std::all_of(t.begin(), t.end(), ::isdigit))) {
        if (t.size() >= 14) {
            const QString q = QString::fromLatin1(t.substr(0, 14));
            const QDate d = QDate::fromString(q.left(8), QStringLiteral("yyyyMMdd"));
            const QTime tm = QTime::fromString(q.mid(8), QStringLiteral("HHmmss"));
            return d.isValid() && tm.isValid() ? QDateTime(d, tm, Qt::UTC) : QDateTime();
        }
    }
    // The time must start at index 11 and carry exactly three fraction digits; otherwise only the
    // first eight characters are tried. A time that fails both reads as midnight, while an invalid
    // date gives an invalid QDateTime.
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
        // The fast form is tried on the text after the first blank, so a "YYYY-MM-DD HH:MM:SS"
        // text yields its time part. The slow path repeats the split because this view ends with
        // the block.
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

// Fields whose value is the text itself, so that '' and blanks are values.
bool HoldsText(const TField& field) {
    // For these types, '' and blank text stay values in ReadCell and CellString instead of reading
    // as no value.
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
    // A byte starts a character unless its top two bits are 10, so characters are counted, not
    // bytes. At the lead byte of character n+1 the string is cut before it: "héllo" with n 3
    // becomes "hél", which is 4 bytes. Shorter text is left unchanged.
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == n) { s.resize(i); return; }
            ++chars;
        }
    }
}

}  // namespace

// --- Values ----------------------------------------------------------------------------------

std::optional<std::string_view> TMySQLDatasetBase::Cell(const TRecordBuffer* buffer, int column) const {
    // A cell comes from one of three places: the record's own copy of values (Own), the single
    // current row of a forward-only result, or the row cache by index. nullopt stands for SQL NULL
    // or for no such cell.
    if (!buffer || column < 0 || column >= rows_.Columns()) return std::nullopt;
    const auto* rec = static_cast<const TRecInfo*>(buffer);
    if (rec->Own) {
        // An Own buffer may hold fewer values than there are columns; a missing or empty slot
        // reads as NULL.
        if (column >= static_cast<int>(rec->Values.size()) || !rec->Values[static_cast<size_t>(column)]) return std::nullopt;
        return std::string_view(*rec->Values[static_cast<size_t>(column)]);
    }
    if (forwardOnly_) {
        // Forward-only reading keeps just the current row, so a buffer for any other row yields
        // nothing.
        if (rec->RecordIndex < 0 || rec->RecordIndex != currentRow_) return std::nullopt;
        return current_.Get(column);
    }
    if (rec->RecordIndex < 0 || rec->RecordIndex >= rows_.Count()) return std::nullopt;
    return rows_.Get(rec->RecordIndex, column);
}

// out may be null, to ask only whether the field has a value. A blob gets the raw bytes with no
// further test.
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
    // Cells of type 16 are raw bytes decoded by BitValue. A string field shows them as a decimal
    // number, for example bytes 01 02 as "258"; other fields get the number itself.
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
    case TFieldType::ftFMTBcd: {
        // Decimal text is kept as trimmed text and not parsed, so no digits are lost to a double.
        const std::string_view t = TrimView(*cell);
        *out = QByteArray(t.data(), static_cast<qsizetype>(t.size()));
        break;
    }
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

// Gives the server's text unparsed, under the same NULL rules as ReadCell, except that the blank
// test is skipped for blobs. Type 16 bytes become decimal text.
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
    // FieldNo counts from 1 and cells from 0, hence the minus one.
    return ReadCell(Cell(buf, field.FieldNo() - 1), field, out);
}

bool TMySQLDatasetBase::GetRowFieldData(std::int64_t row, const TField& field, QVariant* out) {
    if (row < 0 || row >= rows_.Count()) return false;
    return ReadCell(rows_.Get(row, field.FieldNo() - 1), field, out);
}

bool TMySQLDatasetBase::GetFieldString(const TField& field, std::string* out) {
    // Fields other than fkData have no server cell, so the base class answers for them.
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

std::optional<std::string_view> TMySQLDatasetBase::GetFieldView(const TField& field) {
    // Cell returns nullopt for a null buffer. The view points into the record or the row cache and
    // is valid only until that storage changes.
    return Cell(GetActiveRecBuf(), field.FieldNo() - 1);
}

std::optional<std::string> TMySQLDatasetBase::GetFieldText(const TField& field) {
    // For the dump: NULL only when the server sent NULL, so that '' stays ''.
    TRecordBuffer* buf = GetActiveRecBuf();
    const auto cell = Cell(buf, field.FieldNo() - 1);
    if (!cell) return std::nullopt;
    return std::string(*cell);
}

std::string TMySQLDatasetBase::CellText(const TField& field, const TFieldInfo& info, const QVariant& v) const {
    // The number is written back as big-endian bytes for the column's Length in bits, so 258 at 16
    // bits gives 01 02.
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
        // The size comparison detects whether any cut happened. With refuseOverlong_ off, a
        // 12-character text for a 10-character column is stored cut to 10.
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
    case TFieldType::ftFMTBcd:
        if (v.typeId() == QMetaType::Double) return ShortestFloatText(v.toDouble());
        return v.toString().toStdString();
    case TFieldType::ftDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    case TFieldType::ftTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
    case TFieldType::ftDateTime: {
        // A plain date becomes midnight of that date.
        QDateTime dt = v.typeId() == QMetaType::QDate ? QDateTime(v.toDate(), QTime(0, 0), Qt::UTC) : v.toDateTime();
        // The fields as they stand: no zone conversion (the text is a wall-clock value).
        dt = QDateTime(dt.date(), dt.time(), Qt::UTC);
        // Rounds to the nearest second, with halves going up: .600 moves forward 400 ms into the
        // next second, and .499 moves back 499 ms. The text written below carries no fraction.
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
    // A cache row exists at cursor_ only within the cached count. Only then can an edit be
    // mirrored there.
    const bool inCache = cursor_ >= 0 && cursor_ < rows_.Count();
    if (rec->Own) {
        if (rec->Values.size() < static_cast<size_t>(rows_.Columns())) rec->Values.resize(static_cast<size_t>(rows_.Columns()));
        rec->Values[static_cast<size_t>(column)] = value;
        // In dsEdit the value is also copied into the row cache at cursor_, so reads that go
        // through rows_ see the edit.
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
        // Validation comes before any change, so a rejected value leaves the cell as it was. A
        // null value pointer stores SQL NULL.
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
    // No field-change event is sent while computing calculated fields, filtering, or in
    // dsNewValue.
    if (s != TDataSetState::dsCalcFields && s != TDataSetState::dsFilter && s != TDataSetState::dsNewValue)
        DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field));
}

bool TMySQLDatasetBase::GetBlobData(const TField& field, TRecordBuffer* buffer, std::string* out) {
    // Only the active buffer is served; any other buffer reports no data.
    if (!buffer || buffer != ActiveBufferAlways()) return false;
    const auto cell = Cell(buffer, field.FieldNo() - 1);
    if (!cell) return false;
    if (out) out->assign(cell->data(), cell->size());
    return true;
}

void TMySQLDatasetBase::SetBlobData(TField& field, TRecordBuffer* buffer, const std::string& value) {
    // Empty input stores SQL NULL, a single 0x01 byte stores an empty string, and anything else is
    // stored as given.
    if (value.empty()) SetBlobValue(field, buffer, std::nullopt);
    else if (value == std::string(1, '\x01')) SetBlobValue(field, buffer, std::string());
    else SetBlobValue(field, buffer, value);
}

void TMySQLDatasetBase::SetBlobValue(TField& field, TRecordBuffer* buffer, const std::optional<std::string>& value) {
    if (!buffer || buffer != ActiveBufferAlways()) return;
    // Storing during filtering raises. After a store, the field is marked Modified and its
    // DefaultMarked flag is cleared.
    if (State() == TDataSetState::dsFilter) throw EDatabaseError("Dataset not in edit or insert mode");
    TFieldInfo* info = FieldInfoOf(field);
    if (!info) return;
    StoreCell(buffer, field.FieldNo() - 1, value);
    info->Modified = true;
    info->DefaultMarked = false;
}

std::unique_ptr<TStream> TMySQLDatasetBase::CreateBlobStream(TField& field, TBlobStreamMode mode) {
    // Only blob fields get a stream; any other field raises.
    if (!field.IsBlob()) throw EInvalidCast("Invalid class typecast");
    return std::make_unique<TMySQLBlobStream>(field, mode);
}

// ---------------------------------------------------------------------------------------
TMySQLStringTypes TMySQLStringField::StringType() const {
    // The type is recomputed from the server column on each call: 247 gives stEnum, 248 gives
    // stSet, anything else stNormal. The stored value is returned unchanged when there is no such
    // dataset or column info.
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
        // The list is refilled from the column's comma text on each call when that text is
        // present. Empty text leaves the earlier list, for example one set through
        // SetStringValues.
        if (const TFieldInfo* info = ds->FieldInfo(FieldNo() - 1); info && !info->Values.isEmpty()) {
            stringValues_.Clear();
            stringValues_.SetCommaText(info->Values);
        }
    }
    return stringValues_;
}

void TMySQLStringField::SetStringValues(const TWideStringList& list) {
    // Text is compared first so that an equal list is not reassigned.
    if (list.Text() != stringValues_.Text()) stringValues_.Assign(list);
}

bool TMySQLStringField::ContainsValue(const QString& item) const {
    // A case-insensitive substring test on the shown text, so "NAN" is found in "banana".
    return Text().toUpper().contains(item.toUpper());
}

namespace {
// Text in the field's code page; a character the page has no exact byte for would be
// stored as "?" or a look-alike, so it raises instead, naming the column.
std::string EncodeColumnText(const TField& field, TTntStringFieldEncodingMode mode, int codePage, const QString& text) {
    const bool fixed = mode == TTntStringFieldEncodingMode::emFixedCodePage ||
                       mode == TTntStringFieldEncodingMode::emFixedCodePage_Safe;
    // Only fixed code-page modes with a page other than 0 or UTF-8 are checked here; every other
    // case goes straight to EncodeFieldText.
    if (!fixed || codePage == 0 || codePage == CP_UTF8) return EncodeFieldText(mode, codePage, text);
    bool lossless = true;
    std::string bytes = UnicodeToCodePage(codePage, text, &lossless);
    if (lossless) return bytes;
    QString lost;
    // Reached only after a loss: each code point is encoded alone to find the first that fails. It
    // is named with its hex padded to at least four digits, for example "é (U+00E9)"; that text
    // fills the %3 of the message.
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
    // The column must be shown whole before it is replaced. The encoded bytes then go to SetValue
    // as a QByteArray.
    if (auto* ds = dynamic_cast<TMySQLDatasetBase*>(DataSet())) ds->CheckShownWhole(*this);
    SetValue(QVariant(QByteArray::fromStdString(EncodeColumnText(*this, EncodingMode(), FixedCodePage(), value))));
}

void TMySQLMemoField::SetText(const QString& value) {
    // The same rules as the string field, for memo columns.
    if (auto* ds = dynamic_cast<TMySQLDatasetBase*>(DataSet())) ds->CheckShownWhole(*this);
    SetValue(QVariant(QByteArray::fromStdString(EncodeColumnText(*this, EncodingMode(), FixedCodePage(), value))));
}

// ---------------------------------------------------------------------------------------
TMySQLBlobStream::TMySQLBlobStream(TField& field, TBlobStreamMode mode)
    : field_(field), dataSet_(dynamic_cast<TMySQLDatasetBase*>(field.DataSet())), mode_(mode) {
    // When there is no active buffer, opened_ stays false, and every read, write, size and
    // truncate then does nothing.
    if (!dataSet_) throw EInvalidCast("Invalid class typecast");
    buffer_ = dataSet_->GetActiveRecBuf();
    if (!buffer_) return;
    const TFieldInfo* info = dataSet_->FieldInfoOf(field);
    // Writing a field that is not yet modified needs a writable field and the edit or insert
    // state; otherwise it raises before anything is stored.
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
    // bmWrite starts from SQL NULL, not from the old value.
    if (mode == TBlobStreamMode::bmWrite) Truncate();
}

TMySQLBlobStream::~TMySQLBlobStream() {
    // After any write, the field is marked Modified and a field-change event is sent; an exception
    // from that event is swallowed.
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

// When throughRecord_ is set, the value is read from the record through GetBlobData. Otherwise it
// comes from the cached row at RecNo, clamped into range: with 5 rows, RecNo 7 reads row 4 and
// RecNo -1 reads row 0.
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
    // Each Read fetches the whole value anew. The count is limited to what remains: size 10,
    // position 8 and count 5 give 2 bytes, and a position past the end gives 0.
    const auto v = ValueNow();
    const std::int64_t size = v ? static_cast<std::int64_t>(v->size()) : 0;
    const std::int64_t n = std::max<std::int64_t>(0, std::min(count, size - position_));
    if (n > 0) std::memcpy(buffer, v->data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TMySQLBlobStream::Write(const void* buffer, std::int64_t count) {
    if (!opened_ || !throughRecord_ || mode_ == TBlobStreamMode::bmRead || count < 0 || position_ < 0) return 0;
    // Each Write rebuilds and stores the whole value. A gap between the end and the position is
    // filled with zero bytes: a 3-byte value written at position 5 with count 2 becomes 7 bytes,
    // bytes 3 and 4 being zero.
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
    // The position is not clamped. One beyond the size reads nothing, and a negative one makes
    // Read and Write return 0.
    case TSeekOrigin::soBeginning: position_ = offset; break;
    case TSeekOrigin::soCurrent: position_ += offset; break;
    case TSeekOrigin::soEnd: position_ = Size() + offset; break;
    }
    return position_;
}

std::int64_t TMySQLBlobStream::Size() {
    // The size is computed from the current value on each call; a NULL value has size 0.
    if (!opened_) return 0;
    const auto v = ValueNow();
    return v ? static_cast<std::int64_t>(v->size()) : 0;
}

void TMySQLBlobStream::Truncate() {
    if (!opened_ || !throughRecord_ || mode_ == TBlobStreamMode::bmRead) return;
    // Truncate stores SQL NULL rather than cutting at the position.
    dataSet_->SetBlobValue(field_, buffer_, std::nullopt);
    modified_ = true;
}

const TFieldInfo* ServerColumnOf(const TField* field) {
    // Only data fields of a MySQL dataset have server column info.
    if (!field || field->FieldKind() != TFieldKind::fkData) return nullptr;
    auto* my = dynamic_cast<TMySQLDatasetBase*>(field->DataSet());
    return my ? my->FieldInfoOf(*field) : nullptr;
}

bool IsBinaryStringField(const TField* field) {
    if (!field) return false;
    // ftBytes and ftVarBytes always count as binary and blobs never do. Any other field counts
    // only if its server column is binary and of type 15, 253 or 254.
    if (field->DataType() == TFieldType::ftBytes || field->DataType() == TFieldType::ftVarBytes) return true;
    if (field->IsBlob()) return false;
    const TFieldInfo* info = ServerColumnOf(field);
    return info && info->IsBinary() && (info->FieldType == 15 || info->FieldType == 253 || info->FieldType == 254);
}
