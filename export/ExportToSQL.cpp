#include "export/ExportToSQL.h"

#include <cctype>

#include "client/ReservedWords.h"
#include "export/ExportHelpers.h"
#include "platform/DateTime.h"

namespace {
const char* const kCrLf = "\r\n";

bool IsDateType(TFieldType t) {
    return t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime;
}

// Numbers the script writes bare: every whole and decimal number type (BIGINT too).
bool IsSqlNumeric(const TField* field) {
    if (!field) return false;
    const TFieldType t = field->DataType();
    return IsNumericFieldType(t) || t == TFieldType::ftLargeint || t == TFieldType::ftFMTBcd;
}

// The field's size in bytes as the data layer reports it.
int DataSize(const TField* field) {
    switch (field->DataType()) {
    case TFieldType::ftString: case TFieldType::ftFixedChar: return field->Size() + 1;
    case TFieldType::ftWideString: return (field->Size() + 1) * 2;
    case TFieldType::ftSmallint: case TFieldType::ftWord: case TFieldType::ftBoolean: return 2;
    case TFieldType::ftInteger: case TFieldType::ftAutoInc: case TFieldType::ftDate: case TFieldType::ftTime:
        return 4;
    case TFieldType::ftFloat: case TFieldType::ftCurrency: case TFieldType::ftDateTime: case TFieldType::ftLargeint:
        return 8;
    case TFieldType::ftBCD: return 34;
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
    if (!(std::isalpha(first) || first == '_')) return false;
    for (unsigned char c : name)
        if (!(c < 0x80 && (std::isalnum(c) || c == '_'))) return false;
    return !IsBuiltInReservedWord(name);
}
}  // namespace

// --- Type texts ---------------------------------------------------------------------------

std::string TZqESQLTypes::TypeText(TFieldType type) const {
    using T = TFieldType;
    switch (type) {
    case T::ftString: return ftString;
    case T::ftSmallint: return ftSmallint;
    case T::ftInteger: return ftInteger;
    case T::ftWord: return ftWord;
    case T::ftBoolean: return ftBoolean;
    case T::ftFloat: return ftFloat;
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
    const char q = nameQuote_ != '\0' ? nameQuote_ : sqlQuote_;
    if (q == '\0' || PlainName(name)) return name;
    std::string out(1, q);
    for (char c : name) {
        out += c;
        if (c == q) out += q;
    }
    return out + q;
}

std::string TZqExportToSQL::QuoteValue(const std::string& value, char quote) {
    std::string out;
    out.reserve(value.size() + 2);
    out += quote;
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\x1A': out += "\\Z"; break;
        default:
            out += c;
            if (c == quote) out += quote;
            break;
        }
    }
    out += quote;
    return out;
}

std::string TZqExportToSQL::ColumnName(const QString& fieldName) const {
    QString name = fieldName;
    switch (fieldNameCharCase_) {
    case TFieldCharCase::ecUpperCase: name = name.toUpper(); break;
    case TFieldCharCase::ecLowerCase: name = name.toLower(); break;
    case TFieldCharCase::ecProper:
        name = name.toLower();
        if (!name.isEmpty()) name[0] = name[0].toUpper();
        break;
    case TFieldCharCase::ecNormal: break;
    }
    return QuoteName(name.toStdString());
}

std::string TZqExportToSQL::ColumnType(TField* field) const {
    std::string text = sqlTypes_.TypeText(field->DataType());
    ReplaceFirst(text, "%d", std::to_string(DataSize(field)));
    if (field->DataType() == TFieldType::ftFloat) ReplaceFirst(text, "%d", "15");  // the float's precision
    return text + (field->Required() ? " NOT NULL" : " NULL");
}

std::string TZqExportToSQL::GetFieldText(TField* field) {
    if (!field) return std::string();
    const TFieldType t = field->DataType();
    // A NULL stays NULL only with BlankIfZero; without it numbers give 0 and others ''.
    if (field->IsNull()) {
        if (BlankIfZero()) return "NULL";
        if (t == TFieldType::ftBoolean) return DataFormats().BooleanFalse();
        return IsSqlNumeric(field) ? "0" : std::string();
    }
    if (t == TFieldType::ftBoolean)
        return field->AsBoolean() ? DataFormats().BooleanTrue() : DataFormats().BooleanFalse();
    if (IsDateType(t)) {
        const QVariant v = field->Value();
        const TZqEDataFormats& df = DataFormats();
        const std::string dateTime = df.DateMask() + " " + df.TimeMask();
        if (v.typeId() == QMetaType::QDate && v.toDate().isValid())
            return FormatDateTime(t == TFieldType::ftDateTime ? dateTime : df.DateMask(),
                                  QDateToDateTime(v.toDate()), FormatSettings());
        if (v.typeId() == QMetaType::QTime && v.toTime().isValid())
            return FormatDateTime(df.TimeMask(), v.toTime().msecsSinceStartOfDay() / double(MSecsPerDay),
                                  FormatSettings());
        if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid()) {
            const TDateTime d = QDateTimeToDateTime(v.toDateTime());
            const std::string mask =
                t == TFieldType::ftDate ? df.DateMask() : t == TFieldType::ftTime ? df.TimeMask() : dateTime;
            return FormatDateTime(mask, d, FormatSettings());
        }
    }
    // A zero keeps its value: a blank number is no SQL, a blank date another value.
    const bool blank = BlankIfZero();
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

void TZqExportToSQL::WriteFileBegin() {
    TZqExportToCellFile::WriteFileBegin();
    commitCount_ = 0;
    columnList_.clear();
    commentRow_ = false;
    std::string definitions;
    TZqECustomDataEngine& engine = *Engine();
    for (int k = 0; k < Columns().Count(); ++k) {
        TZqEColumn& column = Columns()[k];
        if (!column.Visible) continue;
        const std::string name = ColumnName(column.FieldName);
        if (!columnList_.empty()) columnList_ += ", ";
        columnList_ += name;
        if (addCreateTable_) {
            TField* field = engine.GetField(column);
            if (!definitions.empty()) definitions += ", ";
            definitions += std::string(kCrLf) + "   " + name + " " + (field ? ColumnType(field) : "#UNKNOWN# NULL");
        }
    }
    QString table = TableName();
    if (table.isEmpty()) table = GetSourceTableName(GetSourceDataSet());
    if (table.isEmpty()) table = QStringLiteral("ZqExportToSQL1");
    runTableName_ = QuoteName(table.toStdString());
    insertHead_ =
        "INSERT INTO " + runTableName_ + kCrLf + "  (" + columnList_ + ")" + kCrLf + "VALUES" + kCrLf + "  (";
    if (addCreateTable_)
        WriteString("CREATE TABLE " + runTableName_ + " (" + definitions + kCrLf + ")" + sqlTerm_ + kCrLf + kCrLf);
}

void TZqExportToSQL::WriteFileEnd() {
    TZqExportToCellFile::WriteFileEnd();
    WriteCommit();
}

void TZqExportToSQL::WriteRowStart(bool isHeader) {
    TZqExportToCellFile::WriteRowStart(isHeader);
    commentRow_ = false;
    if (InData() && !isHeader) WriteString(insertHead_);
}

void TZqExportToSQL::WriteRowEnd(bool isHeader) {
    TZqExportToCellFile::WriteRowEnd(isHeader);
    if (commentRow_) {
        WriteString(kCrLf);
        commentRow_ = false;
        return;
    }
    if (!InData() || isHeader) return;
    WriteString(")" + sqlTerm_ + kCrLf + kCrLf);
    WriteCommit();
}

void TZqExportToSQL::WriteCommit() {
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
    std::string out = text;
    if (sqlQuote_ != '\0') {
        const char decimal = FormatSettings().DecimalSeparator;
        const bool comma = decimal == ',' && text.find(decimal) != std::string::npos;
        bool quote;
        if (field) {
            const bool numeric = IsSqlNumeric(field);
            quote = (!numeric && field->DataType() != TFieldType::ftBoolean) ||
                    (numeric && comma && cellType != TCellType::ctBlank);
            // BlankIfZero's NULL is the keyword (quoted it would store the text NULL).
            if (BlankIfZero() && field->IsNull() && text == "NULL") quote = false;
        } else {
            quote = cellType == TCellType::ctString || cellType == TCellType::ctDateTime ||
                    cellType == TCellType::ctDate || cellType == TCellType::ctCurrency ||
                    cellType == TCellType::ctTime || (cellType == TCellType::ctDouble && comma);
        }
        if (quote) out = QuoteValue(text, sqlQuote_);
    }
    if (column < VisibleColumnCount() - 1) out += ", ";
    WriteString(out);
}
