#include "export/ExportHelpers.h"

#include <QFileInfo>

#include "client/MySQLDataset.h"
#include "platform/OemCodePage.h"

TCellType FieldTypeToCellType(TFieldType type, const QVariant& value, bool blankIfZero) {
    TCellType t = TCellType::ctString;
    switch (type) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord:
    case TFieldType::ftAutoInc: case TFieldType::ftLargeint:
        t = TCellType::ctInteger; break;
    case TFieldType::ftFloat: case TFieldType::ftBCD: t = TCellType::ctDouble; break;
    case TFieldType::ftCurrency: t = TCellType::ctCurrency; break;
    case TFieldType::ftDate: t = TCellType::ctDate; break;
    case TFieldType::ftTime: t = TCellType::ctTime; break;
    case TFieldType::ftDateTime: t = TCellType::ctDateTime; break;
    default: return TCellType::ctString;
    }
    if (!blankIfZero) return t;
    if (!value.isValid() || value.isNull()) return TCellType::ctBlank;
    const QString s = value.toString();
    return s.isEmpty() || s == QLatin1String("0") ? TCellType::ctBlank : TCellType::ctString;
}

TFieldType CellTypeToFieldType(TCellType type) {
    switch (type) {
    case TCellType::ctInteger: return TFieldType::ftInteger;
    case TCellType::ctDouble: return TFieldType::ftFloat;
    case TCellType::ctDateTime: return TFieldType::ftDateTime;
    case TCellType::ctDate: return TFieldType::ftDate;
    case TCellType::ctCurrency: return TFieldType::ftCurrency;
    case TCellType::ctTime: return TFieldType::ftTime;
    default: return TFieldType::ftString;
    }
}

bool IsNumericFieldType(TFieldType type) {
    switch (type) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord:
    case TFieldType::ftFloat: case TFieldType::ftCurrency: case TFieldType::ftBCD:
    case TFieldType::ftAutoInc:
        return true;
    default:
        return false;
    }
}

bool IsNumericField(const TField* field) { return field && IsNumericFieldType(field->DataType()); }

bool IsTextField(const TField* field) {
    if (!field) return false;
    const TFieldType t = field->DataType();
    return t == TFieldType::ftString || t == TFieldType::ftMemo || t == TFieldType::ftFmtMemo ||
           t == TFieldType::ftFixedChar || t == TFieldType::ftWideString || field->IsBlob();
}

int TextCharCount(std::string_view text, bool singleByte) {
    if (singleByte) return static_cast<int>(text.size());
    int n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

std::string PadLeftToWidth(const std::string& text, int width, bool singleByte) {
    const int n = TextCharCount(text, singleByte);
    return n >= width ? text : std::string(static_cast<size_t>(width - n), ' ') + text;
}

std::string PadRightToWidth(const std::string& text, int width, bool singleByte) {
    const int n = TextCharCount(text, singleByte);
    return n >= width ? text : text + std::string(static_cast<size_t>(width - n), ' ');
}

QString GetExportFileExt(TTableTypeExport type) {
    static const char* const exts[] = {".DB",  ".DBF", ".TXT", ".HTM", ".XLS", ".XLS", ".DOC",
                                       ".SLK", ".DIF", ".WK1", ".WQ1", ".SQL", ".XML", ".MDB",
                                       "",     ".RTF", ".SAV", ".PDF", ".LDIF"};
    const int i = static_cast<int>(type);
    if (i < 0 || i >= ExportFormatCount) return QString();
    return QString::fromLatin1(exts[i]);
}

QString ChangeFileExt(const QString& fileName, const QString& ext) {
    // The extension is the last "." after the last folder separator.
    const int slash = fileName.lastIndexOf(QLatin1Char('/'));
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > slash ? fileName.left(dot) : fileName;
    return stem + ext;
}

namespace {
bool StopsName(QChar c) {
    if (c.unicode() < 32 || c == QLatin1Char(' ')) return true;
    return QStringLiteral("\"'(),./:;[]\\`{}").contains(c);
}

// The identifier at text[i]: a backquoted name (doubled backquotes unquoted) or a bare
// run of name characters; i moves past it.
QString ReadIdentifier(const QString& text, int& i) {
    QString name;
    if (i < text.size() && text[i] == QLatin1Char('`')) {
        for (++i; i < text.size(); ++i) {
            if (text[i] == QLatin1Char('`')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('`')) {
                    name += QLatin1Char('`');
                    ++i;
                } else {
                    ++i;
                    break;
                }
            } else {
                name += text[i];
            }
        }
        return name;
    }
    while (i < text.size() && !StopsName(text[i])) name += text[i++];
    return name;
}
}  // namespace

QString GetSourceTableName(TDataSet* dataSet) {
    if (!dataSet) return QString();
    auto* my = dynamic_cast<TMySQLDatasetBase*>(dataSet);
    if (!my) return QString();
    if (!my->TableName().empty()) {
        // A table file name (customer.db) gives its stem.
        QString name = QString::fromStdString(my->TableName());
        const int dot = name.indexOf(QLatin1Char('.'));
        return dot >= 0 ? name.left(dot) : name;
    }
    QString sql = QString::fromStdString(my->SQL().Text());
    const int from = sql.toUpper().indexOf(QLatin1String("FROM "));
    if (from >= 0) sql = sql.mid(from + 5);
    sql = sql.trimmed();
    int i = 0;
    QString name = ReadIdentifier(sql, i);
    // Of db.table the table is meant.
    while (i < sql.size() && sql[i] == QLatin1Char('.')) {
        ++i;
        const QString next = ReadIdentifier(sql, i);
        if (next.isEmpty()) break;
        name = next;
    }
    return name;
}

QString ExportCharsetName(TCharacterSet set, bool origEncode, int sourceCodePage) {
    if (set == TCharacterSet::csASCII_MSDOS) return QStringLiteral("cp%1").arg(OemCodePageOf(sourceCodePage));
    if (!origEncode || sourceCodePage == 0 || sourceCodePage == 65001) return QStringLiteral("utf-8");
    switch (sourceCodePage) {
    case 932: return QStringLiteral("shift_jis");
    case 936: return QStringLiteral("gbk");
    case 949: return QStringLiteral("euc-kr");
    case 950: return QStringLiteral("big5");
    case 1200: return QStringLiteral("utf-16le");
    case 20127: return QStringLiteral("us-ascii");
    default: break;
    }
    if (sourceCodePage >= 28591 && sourceCodePage <= 28605)
        return QStringLiteral("iso-8859-%1").arg(sourceCodePage - 28590);
    return QStringLiteral("windows-%1").arg(sourceCodePage);
}
