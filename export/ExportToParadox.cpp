/*
 * Writes the visible columns of the engine's rows to a Paradox table through pxlib. There are two
 * paths. With the merge option and an existing file, rows are appended to that table, matching
 * columns to its fields. Otherwise a new non-indexed table is created, with field types from the
 * source fields, unique names and a memo file when any field is a blob. On each row, prepare turns
 * every column's value into a TPxValue in the table's single-byte code page. Appending hands those
 * values to PX_insert_record as pxval_t, while a new table gets a packed record buffer written by
 * PX_put_recordn. Lost detail is reported through NoteLoss, and bad values throw naming the column
 * and row.
 */
#include "export/ExportToParadox.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include "export/ExportHelpers.h"
#include "export/ExportStrings.h"
#include "export/ExportUi.h"
#include "export/SpreadsheetCells.h"
#include "platform/CodePages.h"

extern "C" {
#include <paradox.h>
}

namespace {

// Longest field name kept; UniqueFieldName cuts names to this before checking them against the
// names already taken.
constexpr int kNameLength = 25;   // characters of a Paradox field name
// Text fields whose size is over this become Memo fields in MapFieldType.
constexpr int kAlphaLength = 255;  // longest Alpha field
// Memo and binary fields: the first 10 bytes of a value in the record, then the
// 10-byte reference into the memo file.
constexpr int kBlobFieldLength = 20;
// The 10 bytes of a 20-byte blob field that hold the start of the value.
constexpr int kBlobLeader = kBlobFieldLength - 10;
// Day 1 of Paradox dates is 1 January 0001; Julian day numbers count from 4713 BC.
constexpr qint64 kJulianDayOfDayZero = 1721425;
// Subtracted from a 16 KB block to give the longest record allowed for a new table: 16384 - 6 =
// 16378 bytes.
constexpr int kDataBlockHeader = 6;

// Readable type names for error messages; a code outside the list gives "unknown".
const char* TypeName(int type) {
    switch (type) {
    case pxfAlpha: return "Alpha";
    case pxfDate: return "Date";
    case pxfShort: return "Short";
    case pxfLong: return "Long";
    case pxfCurrency: return "Currency";
    case pxfNumber: return "Number";
    case pxfLogical: return "Logical";
    case pxfMemoBLOb: return "Memo";
    case pxfBLOb: return "Binary";
    case pxfFmtMemoBLOb: return "Formatted memo";
    case pxfOLE: return "OLE";
    case pxfGraphic: return "Graphic";
    case pxfTime: return "Time";
    case pxfTimestamp: return "Timestamp";
    case pxfAutoInc: return "Autoincrement";
    case pxfBCD: return "BCD";
    case pxfBytes: return "Bytes";
    default: return "unknown";
    }
}

// Text types get their values converted to the table's code page. When appending, a memo value is
// accepted if it fits the record.
bool IsTextType(int type) { return type == pxfAlpha || type == pxfMemoBLOb || type == pxfFmtMemoBLOb; }
// A new table gets a memo file only when one of its fields is of these types. When appending,
// values of these types are limited to what the record holds.
bool IsBlobType(int type) {
    return type == pxfMemoBLOb || type == pxfFmtMemoBLOb || type == pxfBLOb || type == pxfGraphic || type == pxfOLE;
}

// The field of a source field type; size in characters for text.
void MapFieldType(TFieldType t, int size, int& type, int& length) {
    // Lengths are record bytes: 2 for Short, 4 for Long, Date and Time, and 8 for the double-based
    // types.
    length = 0;
    switch (t) {
    case TFieldType::ftSmallint: type = pxfShort; length = 2; return;
    // Unsigned small integers reach 65535, past a Short field.
    case TFieldType::ftWord: case TFieldType::ftInteger: case TFieldType::ftAutoInc:
        type = pxfLong; length = 4; return;
    // Large integers become 8-byte doubles, so values past 2^53 lose digits; prepare reports this
    // through ExactDouble.
    case TFieldType::ftLargeint: case TFieldType::ftFloat: case TFieldType::ftBCD: case TFieldType::ftFMTBcd:
        type = pxfNumber; length = 8; return;
    case TFieldType::ftCurrency: type = pxfCurrency; length = 8; return;
    case TFieldType::ftBoolean: type = pxfLogical; length = 1; return;
    case TFieldType::ftDate: type = pxfDate; length = 4; return;
    case TFieldType::ftTime: type = pxfTime; length = 4; return;
    case TFieldType::ftDateTime: case TFieldType::ftTimeStamp: type = pxfTimestamp; length = 8; return;
    case TFieldType::ftMemo: case TFieldType::ftFmtMemo: case TFieldType::ftOraClob:
        type = pxfMemoBLOb; length = kBlobFieldLength; return;
    // Pictures too: pxlib writes no Graphic headers, so a picture is kept as plain binary.
    case TFieldType::ftBlob: case TFieldType::ftBytes: case TFieldType::ftVarBytes: case TFieldType::ftGraphic:
    case TFieldType::ftTypedBinary: case TFieldType::ftParadoxOle: case TFieldType::ftDBaseOle:
    case TFieldType::ftOraBlob:
        type = pxfBLOb; length = kBlobFieldLength; return;
    default:
        // Unknown or zero sizes take the full 255-byte Alpha. For example, size 300 gives a
        // 20-byte Memo field, size 40 an Alpha of 40 and size 0 an Alpha of 255.
        if (size > kAlphaLength) {
            type = pxfMemoBLOb;
            length = kBlobFieldLength;
        } else {
            type = pxfAlpha;
            length = size > 0 ? size : kAlphaLength;
        }
        return;
    }
}

// Byte-wise, case-insensitive comparison using tolower on unsigned bytes; names of different
// lengths never match.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// name cut to 25 characters and made unlike the names before it (in any case): its
// trailing digits as a number (none counts as 0) go up by one until it is free.
std::string UniqueFieldName(std::string name, const std::vector<std::string>& taken) {
    // Cut first, so the uniqueness check sees the form that is actually stored.
    if (name.size() > static_cast<size_t>(kNameLength)) name.resize(kNameLength);
    const auto used = [&](const std::string& n) {
        for (const std::string& t : taken)
            if (SameName(t, n)) return true;
        return false;
    };
    // For example, with "Name" and "Name1" taken, "NAME" has no digits (0) and becomes "NAME1".
    // That clashes with "Name1", so its tail 1 goes to 2, giving "NAME2".
    while (used(name)) {
        size_t digits = name.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
        const std::string tail = name.substr(digits);
        // Tails longer than 18 digits count as 0, which keeps stoull within unsigned long long.
        unsigned long long number = tail.empty() || tail.size() > 18 ? 0 : std::stoull(tail);
        const std::string next = std::to_string(number + 1);
        std::string stem = name.substr(0, digits);
        // The stem is shortened so stem plus number stays within 25 characters. A clashing
        // 25-character name keeps 24 characters and takes "1".
        if (stem.size() + next.size() > static_cast<size_t>(kNameLength)) stem.resize(kNameLength - next.size());
        name = stem + next;
    }
    return name;
}

// Strings are read from their first 10 characters as an ISO date, so a date-time string yields its
// date. Anything unparsable gives an invalid date, which prepare writes as empty.
QDate VariantDate(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QDate: return v.toDate();
    case QMetaType::QDateTime: return v.toDateTime().date();
    default: return QDate::fromString(v.toString().left(10), Qt::ISODate);
    }
}

// Strings are parsed as ISO time with milliseconds; a failure gives an invalid time, which prepare
// writes as empty.
QTime VariantTime(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QTime: return v.toTime();
    case QMetaType::QDateTime: return v.toDateTime().time();
    default: return QTime::fromString(v.toString(), Qt::ISODateWithMs);
    }
}

QDateTime VariantDateTime(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QDateTime: return v.toDateTime();
    // A plain date becomes that day at midnight; an invalid date stays an invalid date-time.
    case QMetaType::QDate: return v.toDate().isValid() ? QDateTime(v.toDate(), QTime(0, 0)) : QDateTime();
    default: return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    }
}

// toPage leaves text with no byte at or above 0x80 unconverted, and the loss check skips it.
bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// A value ready for its field.
struct TPxValue {
    // Starts as null, so every early return from prepare leaves the field empty. whole carries
    // integer, logical, date and time values, number carries Number, Currency and Timestamp, and
    // bytes carries text and binary.
    bool null = true;
    qint64 whole = 0;
    double number = 0;
    std::string bytes;
};

struct TPxField {
    int type = pxfAlpha;
    int length = 0;
    // Byte position of the field in the record: the sum of the lengths of the fields before it.
    int offset = 0;
    std::string name;  // in the table's page
};

// The document and its error messages; closes the files when it goes.
class TPxDocument {
public:
    TPxDocument() {
        // Collect is the library's error handler, with this object as its data, so errors raised
        // during any call land in lastError_.
        doc_ = PX_new3(&TPxDocument::Collect, nullptr, nullptr, nullptr, this);
        if (!doc_) throw Exception("The Paradox library could not start");
    }
    ~TPxDocument() {
        if (doc_) PX_delete(doc_);
    }
    TPxDocument(const TPxDocument&) = delete;
    TPxDocument& operator=(const TPxDocument&) = delete;

    pxdoc_t* Doc() const { return doc_; }
    // what, with the library's last error when it gave one.
    QString Failure(const QString& what) {
        // The stored message is cleared once used, so it is not attached to a later, unrelated
        // failure.
        QString s = what;
        if (!lastError_.empty()) s += QStringLiteral(" (") + QString::fromLocal8Bit(lastError_.c_str()) + ')';
        lastError_.clear();
        return s;
    }

private:
    static void Collect(pxdoc_t*, int type, const char* message, void* data) {
        // Warnings are ignored; each error overwrites the previous one, so only the last error is
        // kept.
        if (type == PX_Warning || !message || !data) return;
        static_cast<TPxDocument*>(data)->lastError_ = message;
    }
    pxdoc_t* doc_ = nullptr;
    std::string lastError_;
};

}  // namespace

TZqExportToBDE::TZqExportToBDE() { SetTableType(TTableTypeExport::teParadox); }

void TZqExportToBDE::InternalExecute() {
    const QString fileName = FileName();
    if (fileName.isEmpty())
        throw Exception(LanguageText(ExportText::PropertyNotSpecified).replace(QLatin1String("%s"), "FileName"));
    // A type outside the formats (a damaged profile) writes Paradox only to .db names.
    if (TableType() != TTableTypeExport::teParadox) {
        const QString suffix = QFileInfo(fileName).suffix();
        if (!suffix.isEmpty() && suffix.compare(QLatin1String("db"), Qt::CaseInsensitive) != 0)
            throw Exception(QStringLiteral("Table type of %1 is not supported").arg(fileName));
    }
    TZqECustomDataEngine& engine = *Engine();
    std::vector<TZqEColumn*> columns;
    // Only visible columns, in their order; v indexes this list throughout.
    for (int k = 0; k < Columns().Count(); ++k)
        if (Columns()[k].Visible) columns.push_back(&Columns()[k]);
    if (columns.empty()) throw Exception("There are no visible columns to export");

    const int sourcePage = SourceCodePage();
    // The single-byte page for texts, chosen from the source page and character set. When
    // appending, the table's own DOS code page replaces it.
    int page = SingleByteCodePage(sourcePage, CharacterSet());
    // Captures page by reference, so a page taken from an appended table also applies to later
    // conversions. Text already in that page, or pure ASCII, is returned unchanged; other text
    // goes through Unicode.
    const auto toPage = [&](const std::string& text, int from) {
        if (from == page || IsAscii(text)) return text;
        return UnicodeToCodePage(page, CodePageToUnicode(from, text));
    };

    TPxDocument px;
    pxdoc_t* doc = px.Doc();
    const QByteArray path = QFile::encodeName(fileName);
    // Without an existing file, merge falls back to creating the table, and "w+b" replaces
    // whatever was there.
    const bool merge = HasOption(soMergeData) && QFile::exists(fileName);
    std::vector<TPxField> fields;
    // target[v] is the table field that visible column v fills; -1 until it is matched.
    std::vector<int> target(columns.size(), -1);  // table field of each visible column

    if (merge) {
        // Read-write without truncation, so the existing records stay.
        FILE* fp = std::fopen(path.constData(), "r+b");
        if (!fp) throw EFOpenError(QStringLiteral("Cannot open file \"%1\"").arg(fileName));
        if (PX_open_fp(doc, fp) < 0) {
            std::fclose(fp);
            throw EFOpenError(px.Failure(QStringLiteral("%1 is not a Paradox table").arg(fileName)));
        }
        // The stream is set to read and write and marked for the library to close.
        doc->px_stream->mode = pxfFileRead | pxfFileWrite;
        doc->px_stream->close = px_true;
        const pxhead_t* head = doc->px_head;
        // Records added here would be missing from a primary index.
        if (head->px_filetype != pxfFileTypNonIndexDB)
            throw Exception(QStringLiteral("Records can only be appended to Paradox tables without a primary key; "
                                           "%1 has one").arg(fileName));
        if (head->px_encryption != 0)
            throw Exception(QStringLiteral("%1 is encrypted").arg(fileName));
        // A table that records its page keeps it, and texts are converted to that page; a zero
        // page keeps the derived one.
        if (head->px_doscodepage > 0) page = head->px_doscodepage;
        int offset = 0;
        for (int i = 0; i < head->px_numfields; ++i) {
            const pxfield_t& f = head->px_fields[i];
            // Cast through unsigned char so type codes above 127 do not turn negative.
            fields.push_back({static_cast<unsigned char>(f.px_ftype), f.px_flen, offset, f.px_fname ? f.px_fname : ""});
            offset += f.px_flen;
        }
        // A column goes to the field with its name, ignoring case. Failing that, it goes to the
        // field at its own position: a third visible column with no matching name fills the
        // table's third field. Past the field count the run stops.
        for (size_t v = 0; v < columns.size(); ++v) {
            // Names are converted to the table's page before comparing, as the field names are
            // stored in that page.
            const std::string name = toPage(columns[v]->FieldName.toStdString(), CP_UTF8);
            for (size_t i = 0; i < fields.size() && target[v] < 0; ++i)
                if (SameName(fields[i].name, name)) target[v] = static_cast<int>(i);
            if (target[v] < 0 && v < fields.size()) target[v] = static_cast<int>(v);
            if (target[v] < 0) throw Exception(QStringLiteral("Field '%1' not found").arg(columns[v]->FieldName));
        }
    } else {
        std::vector<std::string> names;
        int offset = 0;
        for (size_t v = 0; v < columns.size(); ++v) {
            const TZqEColumn& column = *columns[v];
            TField* field = engine.GetField(column);
            TPxField f;
            // BINARY and VARBINARY hold bytes: a Binary field, not Alpha text.
            if (field) MapFieldType(IsBinaryStringField(field) ? TFieldType::ftVarBytes : field->DataType(), field->Size(),
                                    f.type, f.length);
            else MapFieldType(engine.GetFieldType(column), column.Width, f.type, f.length);
            std::string name = toPage(column.FieldName.toStdString(), CP_UTF8);
            // An empty name becomes Field followed by the 1-based column number.
            if (name.empty()) name = "Field" + std::to_string(v + 1);
            f.name = UniqueFieldName(name, names);
            names.push_back(f.name);
            f.offset = offset;
            offset += f.length;
            fields.push_back(f);
            target[v] = static_cast<int>(v);
        }
        // Checked before anything is allocated or created, so an over-long record leaves no file
        // behind.
        if (offset > 16 * 1024 - kDataBlockHeader)
            throw Exception(QStringLiteral("A record of %1 bytes is too long for a Paradox table").arg(offset));
        // The library keeps the field list and frees it with the document.
        auto* list = static_cast<pxfield_t*>(doc->malloc(doc, sizeof(pxfield_t) * fields.size(), "fields"));
        if (!list) throw Exception("Out of memory");
        for (size_t i = 0; i < fields.size(); ++i) {
            list[i].px_fname = static_cast<char*>(doc->malloc(doc, fields[i].name.size() + 1, "field name"));
            std::memcpy(list[i].px_fname, fields[i].name.c_str(), fields[i].name.size() + 1);
            list[i].px_ftype = static_cast<char>(fields[i].type);
            list[i].px_flen = fields[i].length;
            list[i].px_fdc = 0;
        }
        FILE* fp = std::fopen(path.constData(), "w+b");
        if (!fp) {
            // The list is freed here because it was never handed to the library.
            for (size_t i = 0; i < fields.size(); ++i) doc->free(doc, list[i].px_fname);
            doc->free(doc, list);
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\"").arg(fileName));
        }
        if (PX_create_fp(doc, list, static_cast<int>(fields.size()), fp, pxfFileTypNonIndexDB) < 0) {
            std::fclose(fp);
            throw EFCreateError(px.Failure(QStringLiteral("Cannot create the Paradox table %1").arg(fileName)));
        }
        doc->px_stream->close = px_true;
        // Stored in the header so the table names the page its Alpha bytes are in.
        doc->px_head->px_doscodepage = page;
        const std::string table = toPage(QFileInfo(fileName).completeBaseName().toStdString(), CP_UTF8);
        // The table name is cut to its first 78 bytes.
        PX_set_tablename(doc, table.substr(0, 78).c_str());

        // Memo and binary values past the record go to <name>.mb beside the table; a memo
        // file left from an earlier table of that name goes with it.
        const QFileInfo info(fileName);
        // The memo suffix follows the case of the table's suffix: "DATA.DB" gives "DATA.MB", while
        // "data.db" or a name with no suffix gives ".mb".
        const bool upper = !info.suffix().isEmpty() && info.suffix() == info.suffix().toUpper();
        const QString stem = info.suffix().isEmpty() ? fileName : fileName.left(fileName.size() - info.suffix().size() - 1);
        const QString memoFile = stem + (upper ? QStringLiteral(".MB") : QStringLiteral(".mb"));
        bool anyBlob = false;
        for (const TPxField& f : fields) anyBlob = anyBlob || IsBlobType(f.type);
        if (anyBlob) {
            pxblob_t* blob = PX_new_blob(doc);
            if (!blob || PX_create_blob_file(blob, QFile::encodeName(memoFile).constData()) < 0)
                throw EFCreateError(px.Failure(QStringLiteral("Cannot create file \"%1\"").arg(memoFile)));
        } else if (QFile::exists(memoFile)) {
            QFile::remove(memoFile);
        }
    }

    // Read from the header after create or open, so it matches the table actually written.
    const int recordSize = doc->px_head->px_recordsize;
    std::vector<char> record(static_cast<size_t>(recordSize));
    std::vector<pxval_t> values(fields.size());
    // PX_insert_record takes an array of pointers, one per table field; values and pointers are
    // used only when appending.
    std::vector<pxval_t*> valuePointers(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) valuePointers[i] = &values[i];
    std::vector<TPxValue> prepared(columns.size());

    // The value of visible column v in the current row for its field.
    int row = 0;
    // Takes the 1-based row, which is raised before the row's values are prepared.
    const auto fail = [&](size_t v, const QString& why) {
        return Exception(QStringLiteral("Column %1, row %2: %3").arg(columns[v]->FieldName).arg(row).arg(why));
    };
    // SQL NULL, or an invalid or null engine value, returns the null default; every other path
    // sets null to false at the end.
    const auto prepare = [&](size_t v) {
        const TZqEColumn& column = *columns[v];
        const TPxField& f = fields[static_cast<size_t>(target[v])];
        TPxValue out;
        TField* field = engine.GetField(column);
        QVariant value;
        if (field) {
            if (field->IsNull()) return out;
            value = field->Value();
        } else {
            value = engine.GetFieldValue(column);
            if (!value.isValid() || value.isNull()) return out;
        }
        bool ok = true;
        switch (f.type) {
        case pxfAlpha: case pxfMemoBLOb: case pxfFmtMemoBLOb: {
            std::string text;
            int from = CP_UTF8;
            if (field) {
                text = GetFieldText(field);
                // With the original encoding, text fields arrive in the source page; everything
                // else is UTF-8.
                if (OrigEncode() && IsTextField(field) && sourcePage != 0) from = sourcePage;
            } else {
                text = value.toString().toStdString();
            }
            out.bytes = toPage(text, from);
            // Characters the table's page lacks cannot be kept.
            if (from != page && !IsAscii(text) && CodePageToUnicode(page, out.bytes) != CodePageToUnicode(from, text))
                NoteLoss(column.FieldName, QStringLiteral("with characters outside code page %1").arg(page));
            // Measured in bytes after conversion; an Alpha value that is too long stops the run
            // rather than being cut.
            if (f.type == pxfAlpha && out.bytes.size() > static_cast<size_t>(f.length))
                throw fail(v, QStringLiteral("%1 characters do not fit a field of %2")
                                  .arg(out.bytes.size()).arg(f.length));
            // An empty field is what NULL writes.
            if (out.bytes.empty() && IsEmptyTextValue(field, text)) NoteLoss(column.FieldName, EmptyTextLoss());
            // An Alpha field ends at its first NUL.
            if (f.type == pxfAlpha && out.bytes.find('\0') != std::string::npos)
                NoteLoss(column.FieldName, QStringLiteral("cut at a NUL, where an Alpha field ends"));
            break;
        }
        case pxfBLOb: case pxfGraphic: case pxfOLE: case pxfBytes: {
            // Strings become UTF-8 bytes; other values are taken as raw bytes.
            const QByteArray b = value.typeId() == QMetaType::QString ? value.toString().toUtf8() : value.toByteArray();
            out.bytes.assign(b.constData(), static_cast<size_t>(b.size()));
            if (f.type == pxfBytes && out.bytes.size() > static_cast<size_t>(f.length))
                throw fail(v, QStringLiteral("%1 bytes do not fit a field of %2").arg(out.bytes.size()).arg(f.length));
            if (out.bytes.empty() && IsEmptyTextValue(field, std::string())) NoteLoss(column.FieldName, EmptyTextLoss());
            break;
        }
        case pxfShort: case pxfLong: case pxfAutoInc: {
            out.whole = value.toLongLong(&ok);
            if (!ok) {
                const double d = value.toDouble(&ok);
                if (ok && std::isfinite(d) && std::fabs(d) < 9.2e18) out.whole = std::llround(d);
                else ok = false;
            }
            if (!ok) throw fail(v, QStringLiteral("'%1' is not a whole number").arg(value.toString()));
            // The lowest value of each width is the null mark of the format.
            const qint64 limit = f.type == pxfShort ? 32767 : 2147483647;
            if (out.whole > limit || out.whole < -limit)
                throw fail(v, QStringLiteral("%1 is out of the range of a %2 field").arg(out.whole).arg(TypeName(f.type)));
            break;
        }
        case pxfNumber: case pxfCurrency: {
            out.number = field && field->DataType() == TFieldType::ftLargeint ? double(field->AsLargeInt())
                                                                               : value.toDouble(&ok);
            if (!ok) throw fail(v, QStringLiteral("'%1' is not a number").arg(value.toString()));
            // Number fields are doubles: wider DECIMAL and BIGINT values lose digits, and say so.
            double exact = 0;
            // ExactDouble tells whether the value's text survives as a double; when it does not,
            // the rounding is reported.
            if (field && !ExactDouble(field->AsString(), exact))
                NoteLoss(column.FieldName, QStringLiteral("rounded to the 15 digits of a Number field"));
            break;
        }
        case pxfLogical:
            out.whole = value.toBool() ? 1 : 0;
            break;
        // Zero dates and times beyond a day or below zero have no Paradox form: the field
        // stays empty, and the run says so. Fractions past milliseconds are cut.
        case pxfDate: {
            const QDate d = VariantDate(value);
            if (!d.isValid() || d.year() < 1) {
                NoteLoss(column.FieldName, QStringLiteral("written as empty dates (zero dates)"));
                return out;
            }
            // Counts days from day zero: 1 January 0001 has Julian day 1721426, so it is stored as
            // 1.
            out.whole = d.toJulianDay() - kJulianDayOfDayZero;
            break;
        }
        case pxfTime: {
            const QTime t = VariantTime(value);
            if (!t.isValid()) {
                NoteLoss(column.FieldName, QStringLiteral("written as empty times (beyond a day or below zero)"));
                return out;
            }
            if (field && ServerFraction(field->AsString()).size() > 3)
                NoteLoss(column.FieldName, QStringLiteral("cut to milliseconds"));
            // Milliseconds since midnight: 01:00:00 gives 3600000.
            out.whole = t.msecsSinceStartOfDay();
            break;
        }
        case pxfTimestamp: {
            const QDateTime dt = VariantDateTime(value);
            if (!dt.isValid() || dt.date().year() < 1) {
                NoteLoss(column.FieldName, QStringLiteral("written as empty dates (zero dates)"));
                return out;
            }
            if (field && ServerFraction(field->AsString()).size() > 3)
                NoteLoss(column.FieldName, QStringLiteral("cut to milliseconds"));
            // Milliseconds since day zero: 1 January 0001 at 00:00:01 gives 1 × 86400000 + 1000 =
            // 86401000.
            out.number = double(dt.date().toJulianDay() - kJulianDayOfDayZero) * 86400000.0 +
                         dt.time().msecsSinceStartOfDay();
            break;
        }
        default:
            throw fail(v, QStringLiteral("values cannot be written to a %1 field").arg(TypeName(f.type)));
        }
        out.null = false;
        return out;
    };

    // The engine goes back to its record and gives its controls back on every path.
    engine.DisableControls();
    // The guard restores the engine if anything thrown below leaves this function.
    TEngineRunGuard guard(engine);
    engine.BeforeExecute();
    engine.First();
    const QString exporting = LanguageText(ExportText::Exporting);
    // PX_put_recordn returns a position, negative on failure, which is passed in with the next
    // row. Appending does not use it.
    int position = merge ? -1 : 0;
    // A cancel from the dialog or from OnProgress stops the loop before the next row; rows already
    // written stay.
    while (!ProgressCanceled() && !engine.Eof()) {
        if (AnimatedStatus()) UpdateProgressDialog(exporting, row);
        if (OnProgress) {
            bool abort = false;
            OnProgress(this, row, engine.RecordCount(), abort);
            if (abort) SetProgressCanceled(true);
        }
        ++row;
        rowCounter_ = row;
        // Every column is prepared before anything is written, so a bad value throws before its
        // row reaches the table.
        for (size_t v = 0; v < columns.size(); ++v) prepared[v] = prepare(v);
        if (merge) {
            // Every field is reset to null on each row, so table fields that no column fills stay
            // empty.
            for (pxval_t& pv : values) {
                std::memset(&pv, 0, sizeof pv);
                pv.isnull = 1;
            }
            for (size_t v = 0; v < columns.size(); ++v) {
                const TPxField& f = fields[static_cast<size_t>(target[v])];
                pxval_t& pv = values[static_cast<size_t>(target[v])];
                TPxValue& x = prepared[v];
                pv.type = f.type;
                if (x.null) continue;
                // When appending, Binary values are always rejected, and memo text must fit the
                // record's leader. With a 20-byte field, 10 bytes pass and 11 throw.
                if (IsBlobType(f.type) && (!IsTextType(f.type) || x.bytes.size() > static_cast<size_t>(f.length - 10)))
                    throw fail(v, QStringLiteral("a value of %1 bytes needs the memo file, which is not "
                                                 "written when appending").arg(x.bytes.size()));
                pv.isnull = 0;
                // lval is set for every type, and the three double-based types then take dval.
                pv.value.lval = static_cast<long>(x.whole);
                if (f.type == pxfNumber || f.type == pxfCurrency || f.type == pxfTimestamp) pv.value.dval = x.number;
                if (IsTextType(f.type) || f.type == pxfBytes) {
                    // Points into the prepared bytes, which stay alive until PX_insert_record
                    // returns.
                    pv.value.str.val = x.bytes.data();
                    pv.value.str.len = static_cast<int>(x.bytes.size());
                }
            }
            if (PX_insert_record(doc, valuePointers.data()) < 0)
                throw Exception(px.Failure(QStringLiteral("Row %1 could not be appended to %2").arg(row).arg(fileName)));
        } else {
            // Zeroing the record means null fields are left as all-zero bytes, their empty form.
            std::fill(record.begin(), record.end(), '\0');
            for (size_t v = 0; v < columns.size(); ++v) {
                const TPxField& f = fields[v];
                TPxValue& x = prepared[v];
                if (x.null) continue;
                char* at = record.data() + f.offset;
                switch (f.type) {
                case pxfAlpha:
                    // Length was checked in prepare; the rest of the field stays zero.
                    std::memcpy(at, x.bytes.data(), x.bytes.size());
                    break;
                case pxfShort: PX_put_data_short(doc, at, 2, static_cast<short>(x.whole)); break;
                case pxfLong: case pxfDate: case pxfTime: PX_put_data_long(doc, at, 4, static_cast<int>(x.whole)); break;
                case pxfNumber: case pxfCurrency: case pxfTimestamp: PX_put_data_double(doc, at, 8, x.number); break;
                case pxfLogical: PX_put_data_byte(doc, at, 1, static_cast<char>(x.whole)); break;
                default:
                    // The library splits the value between the record's 20 bytes and the memo file
                    // created for the table.
                    if (PX_put_data_blob(doc, at, f.length, x.bytes.data(), static_cast<int>(x.bytes.size())) < 0)
                        throw Exception(px.Failure(QStringLiteral("Column %1, row %2: the value could not be written")
                                                       .arg(columns[v]->FieldName).arg(row)));
                    break;
                }
            }
            position = PX_put_recordn(doc, record.data(), position);
            if (position < 0)
                throw Exception(px.Failure(QStringLiteral("Row %1 could not be written to %2").arg(row).arg(fileName)));
        }
        engine.Next();
    }
    guard.Release();
}
