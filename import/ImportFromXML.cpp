#include "import/ImportFromXML.h"

#include <QFileInfo>

#include "client/MySQLDataset.h"
#include "export/Base64.h"
#include "import/ImportMessages.h"

namespace {

constexpr int kPreviewRecords = 20;

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The character of a numeric reference body ("#233", "#x20AC"); 0 when it is none.
char32_t NumericReference(std::string_view body) {
    if (body.size() < 2 || body[0] != '#') return 0;
    const bool hex = body[1] == 'x' || body[1] == 'X';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return 0;
    char32_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return 0;
        v = v * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    // Characters XML allows; surrogates and beyond U+10FFFF are no characters.
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    return v;
}

}  // namespace

std::string DecodeXMLEntities(std::string_view text) {
    static const std::pair<std::string_view, char> named[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            const size_t semi = text.find(';', i + 1);
            if (semi != std::string_view::npos && semi - i <= 12) {
                const std::string_view body = text.substr(i + 1, semi - i - 1);
                bool done = false;
                for (const auto& [name, c] : named)
                    if (body == name) {
                        out += c;
                        done = true;
                        break;
                    }
                if (!done)
                    if (const char32_t cp = NumericReference(body)) {
                        AppendUtf8(out, cp);
                        done = true;
                    }
                if (done) {
                    i = semi + 1;
                    continue;
                }
            }
        }
        out += text[i++];
    }
    return out;
}

void ScanXMLRecords(std::string_view doc, bool preview, QStringList* names, std::vector<std::string>* rows,
                    int rowLast, int rowFirst) {
    if (names) names->clear();
    if (rows) rows->clear();
    long long limit = rowLast;
    if (preview && limit > kPreviewRecords) limit = static_cast<long long>(rowFirst) + kPreviewRecords - 1;
    std::string piece, record;
    bool open = false;
    long long n = 1;
    for (size_t i = 0; i < doc.size() && doc[i] != '\0'; ++i) {
        const char c = doc[i];
        if (c == '\r' || c == '\n') continue;
        piece += c;
        if (c != '>') continue;
        const std::string t(TrimBlanks(piece));
        piece.clear();
        const std::string u = Upper(t);
        if (u == "<RECORD>") {
            record = t;
            open = true;
        } else if (u == "</RECORD>") {
            record += t;
            if (rows && n >= rowFirst && n <= limit) rows->push_back(record);
            const bool beyond = n > limit;
            record.clear();
            open = false;
            ++n;
            if (beyond) break;
        } else {
            if (open && !t.empty() && t[0] == '<' && names && t.rfind("<![CDATA[", 0) != 0 && t.rfind("</", 0) != 0) {
                const QString name = QString::fromUtf8(t.substr(1, t.size() - 2));
                if (!names->contains(name)) names->push_back(name);
            }
            record += t;
        }
    }
}

void LoadXMLRecords(bool preview, QStringList* names, std::vector<std::string>* rows, int rowLast, int rowFirst,
                    const QString& fileName) {
    const QByteArray doc = ReadImportFile(fileName);
    ScanXMLRecords(std::string_view(doc.constData(), static_cast<size_t>(doc.size())), preview, names, rows, rowLast,
                   rowFirst);
}

QVariant XMLElementValue(const QString& name, std::string_view record) {
    const std::string key = Upper(name.toStdString());
    const std::string upper = Upper(record);
    const std::string open = "<" + key + ">";
    const size_t start = upper.find(open);
    if (start == std::string::npos) return QVariant();
    const size_t from = start + open.size();
    const size_t end = upper.find("</" + key + ">", from);
    const std::string_view value = record.substr(from, end == std::string::npos ? std::string_view::npos : end - from);
    if (value.size() >= 12 && value.substr(0, 9) == "<![CDATA[" && value.substr(value.size() - 3) == "]]>")
        return QByteArray::fromStdString(Base64Decode(value.substr(9, value.size() - 12)));
    return QByteArray::fromStdString(DecodeXMLEntities(value));
}

void PreviewXML(const QString& nameList, const QString& fileName, const TPreviewAddRow& addRow, QStringList& names,
                int rowLast, int rowFirst) {
    std::vector<std::string> rows;
    QStringList docNames;
    LoadXMLRecords(true, &docNames, &rows, rowLast, rowFirst, fileName);
    names = nameList.isEmpty() ? docNames : nameList.split(QLatin1Char(';'));
    for (size_t i = 0; i < rows.size(); ++i) {
        QVariantList values;
        for (const QString& n : names) {
            const QVariant v = XMLElementValue(n, rows[i]);
            values.push_back(v.isValid() ? QVariant(AnsiText(v.toByteArray())) : QVariant());
        }
        if (addRow) addRow(static_cast<int>(i) + 1, values);
    }
}

std::vector<TImportTableStructure> GuessXMLStructure(const QString& fileName, int rowFirst, int rowLast) {
    QStringList names;
    std::vector<std::string> rows;
    LoadXMLRecords(true, &names, &rows, rowLast, rowFirst, fileName);
    TImportTableStructure s;
    for (const QString& n : names) s.Columns.push_back({n, QStringLiteral("longtext"), QStringLiteral("0"), n});
    s.TableName = QFileInfo(fileName).completeBaseName();
    return {s};
}

// ---------------------------------------------------------------------------------------

TZqImportFromXML::TZqImportFromXML() {
    TableType = TTableTypeImport::teXML;
    SourceFileName = QStringLiteral("ZqImport") + StaticDefaultExt();
}

QString TZqImportFromXML::StaticFileFilter() {
    return ImportMessage(50) + QStringLiteral("|*.XML|") + ImportMessage(ImportMsg::AllFilesFilter);
}

bool TZqImportFromXML::CheckProperties(QString& propertyName) {
    if (TZqImportBaseComponent::CheckProperties(propertyName)) return true;
    if (SourceFileName.isEmpty()) {
        propertyName = QStringLiteral("SourceFileName");
        return true;
    }
    return false;
}

void TZqImportFromXML::OpenSource() { LoadXMLRecords(false, &names_, &rows_, RowLast, RowFirst, SourceFileName); }

void TZqImportFromXML::CloseSource() {
    rows_.clear();
    rows_.shrink_to_fit();
}

bool TZqImportFromXML::HasRecord() {
    return row_ < static_cast<qsizetype>(rows_.size()) &&
           static_cast<long long>(row_) <= static_cast<long long>(RowLast) - RowFirst;
}

bool TZqImportFromXML::ReadRecord() {
    current_ = rows_[static_cast<size_t>(row_)];
    return TZqImportBaseComponent::ReadRecord();
}

QVariant TZqImportFromXML::GetSourceValue(const QVariant& column) {
    return XMLElementValue(column.toString(), current_);
}

void TZqImportFromXML::FillColumns() {
    if (!DataSet()) return;
    OpenSource();
    for (int i = 0; i < DataSet()->FieldCount(); ++i) {
        const QString f = DataSet()->Fields()[i]->FieldName();
        if (RowFirst < 2) {
            Mappings.push_back(f + QLatin1Char('=') + f);
            continue;
        }
        for (const QString& n : names_)
            if (n.compare(f, Qt::CaseInsensitive) == 0) {
                Mappings.push_back(f + QLatin1Char('=') + n);
                break;
            }
    }
    CloseSource();
}
