#include "import/ImportFromHTML.h"

#include <QFileInfo>

#include "import/ImportMessages.h"

namespace {

constexpr int kPreviewRows = 20;

bool IsTagGap(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '>'; }

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// Case-insensitive match of an ASCII word at pos.
bool At(std::string_view text, size_t pos, std::string_view word) {
    if (pos + word.size() > text.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = text[pos + i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return true;
}

}  // namespace

std::string NextHTMLTag(std::string_view text, size_t& pos) {
    const size_t n = text.size();
    while (true) {
        while (pos < n && IsTagGap(text[pos])) ++pos;
        while (pos < n && text[pos] != '<') ++pos;
        if (pos >= n) return std::string();
        if (text.substr(pos, 4) != "<!--") break;
        const size_t end = text.find("-->", pos + 4);
        if (end == std::string_view::npos) {
            pos = n;
            return std::string();
        }
        pos = end + 3;
    }
    size_t e = pos + 1;
    while (e < n && text[e] != ' ' && text[e] != '>') ++e;
    std::string tag(text.substr(pos, e - pos));
    const size_t close = text.find('>', pos);
    pos = close == std::string_view::npos ? n : close + 1;
    while (pos < n && IsTagGap(text[pos])) ++pos;
    return tag;
}

namespace {
// Walks the cells of a row text: cell(number from 1, text) at each "</TD>".
template <class Fn>
void ForEachCell(std::string_view row, Fn&& cell) {
    std::string value;
    int count = 0;
    bool inCell = false;
    for (size_t i = 0; i < row.size();) {
        if (At(row, i, "<TD>")) {
            value.clear();
            ++count;
            inCell = true;
            i += 4;
        } else if (At(row, i, "</TD>")) {
            if (inCell && !cell(count, value)) return;
            inCell = false;
            i += 5;
        } else {
            if (inCell) value += row[i];
            ++i;
        }
    }
}
}  // namespace

std::string HTMLCellText(std::string_view rowText, int column) {
    std::string out;
    ForEachCell(rowText, [&](int n, const std::string& v) {
        if (n != column) return true;
        out = v;
        return false;
    });
    return out;
}

void HTMLCellNames(std::string_view rowText, QStringList& names) {
    ForEachCell(rowText, [&](int, const std::string&) {
        names.push_back(ImportMessage(ImportMsg::Field) + QString::number(names.size() + 1));
        return true;
    });
}

void ScanHTMLRows(std::string_view page, bool preview, QStringList* names, std::vector<std::string>* rows,
                  int rowLast, int rowFirst) {
    if (names) names->clear();
    if (rows) rows->clear();
    long long limit = rowLast;
    if (preview && limit > kPreviewRows) limit = kPreviewRows;
    const size_t end = page.size();
    size_t pos = 0;
    long long n = 1;
    while (pos < end) {
        std::string tag = NextHTMLTag(page, pos);
        if (tag.empty()) break;
        if (Upper(tag) != "<TABLE") continue;
        while (pos < end) {
            tag = NextHTMLTag(page, pos);
            const std::string upper = Upper(tag);
            if (tag.empty() || upper == "</TABLE") break;
            if (upper != "<TR") continue;
            std::string row;
            while (true) {
                tag = NextHTMLTag(page, pos);
                std::string u = Upper(tag);
                if (tag.empty() || u == "</TR") break;
                // A header cell is a cell: tables whose first row is made of them have columns.
                const bool header = u == "<TH";
                row += header ? std::string("<TD>") : tag + ">";
                if (u != "<TD" && !header) continue;
                // The cell's text: tags inside it are dropped, its "</td>" (or "</th>") closes it.
                while (u != "</TD" && u != "</TH" && pos < end) {
                    if (page[pos] == '<') {
                        tag = NextHTMLTag(page, pos);
                        u = Upper(tag);
                        if (tag.empty()) break;
                        if (u == "</TD" || u == "</TH") row += header || u == "</TH" ? std::string("</TD>") : tag + ">";
                    } else {
                        const size_t next = page.find('<', pos);
                        const size_t stop = next == std::string_view::npos ? end : next;
                        row.append(page.substr(pos, stop - pos));
                        pos = stop;
                    }
                }
            }
            if (n == 1 && names) HTMLCellNames(row, *names);
            if (rows && n >= rowFirst && n <= limit) rows->push_back(row);
            ++n;
        }
    }
}

void LoadHTMLRows(bool preview, QStringList* names, std::vector<std::string>* rows, int rowLast, int rowFirst,
                  const QString& fileName) {
    const QByteArray page = ReadImportFile(fileName);
    ScanHTMLRows(std::string_view(page.constData(), static_cast<size_t>(page.size())), preview, names, rows, rowLast,
                 rowFirst);
}

void PreviewHTML(const QString& nameList, const QString& fileName, const TPreviewAddRow& addRow, QStringList& names,
                 int rowLast, int rowFirst) {
    std::vector<std::string> rows;
    QStringList pageNames;
    LoadHTMLRows(true, &pageNames, &rows, rowLast, rowFirst, fileName);
    names = nameList.isEmpty() ? pageNames : nameList.split(QLatin1Char(';'));
    for (size_t i = 0; i < rows.size(); ++i) {
        QVariantList values;
        for (qsizetype j = 0; j < names.size(); ++j) {
            QString v = AnsiText(QByteArray::fromStdString(HTMLCellText(rows[i], static_cast<int>(j) + 1)));
            DecodeHTMLEntities(v);
            values.push_back(v);
        }
        if (addRow) addRow(static_cast<int>(i) + 1, values);
    }
}

std::vector<TImportTableStructure> GuessHTMLStructure(const QString& fileName, int rowFirst, int rowLast) {
    QStringList names;
    std::vector<std::string> rows;
    LoadHTMLRows(true, &names, &rows, rowLast, rowFirst, fileName);
    TImportTableStructure s;
    for (const QString& n : names) s.Columns.push_back({n, QStringLiteral("longtext"), QStringLiteral("0"), n});
    s.TableName = QFileInfo(fileName).completeBaseName();
    return {s};
}

// ---------------------------------------------------------------------------------------

TZqImportFromHTML::TZqImportFromHTML() {
    TableType = TTableTypeImport::teHTML;
    SourceFileName = QStringLiteral("ZqImport") + StaticDefaultExt();
}

QString TZqImportFromHTML::StaticFileFilter() {
    return ImportMessage(39) + QStringLiteral("|*.HTM;*.HTML|") + ImportMessage(ImportMsg::AllFilesFilter);
}

bool TZqImportFromHTML::CheckProperties(QString& propertyName) {
    if (TZqImportBaseComponent::CheckProperties(propertyName)) return true;
    if (SourceFileName.isEmpty()) {
        propertyName = QStringLiteral("SourceFileName");
        return true;
    }
    return false;
}

void TZqImportFromHTML::OpenSource() {
    LoadHTMLRows(false, &names_, &rows_, RowLast, RowFirst, SourceFileName);
}

void TZqImportFromHTML::CloseSource() {
    rows_.clear();
    rows_.shrink_to_fit();
}

bool TZqImportFromHTML::HasRecord() {
    return row_ < static_cast<qsizetype>(rows_.size()) &&
           static_cast<long long>(row_) <= static_cast<long long>(RowLast) - RowFirst;
}

bool TZqImportFromHTML::ReadRecord() {
    current_ = rows_[static_cast<size_t>(row_)];
    return TZqImportBaseComponent::ReadRecord();
}

QVariant TZqImportFromHTML::GetSourceValue(const QVariant& column) {
    const QString name = column.toString();
    const qsizetype k = names_.indexOf(name);
    if (k < 0) return column;  // not a column: a constant
    const std::string cell = HTMLCellText(current_, static_cast<int>(k) + 1);
    if (cell.empty()) return QByteArray();
    // Entities are decoded in the text the cell stands for (UTF-8 or the DOS page).
    QString text = DecodeSourceText(QByteArray::fromStdString(cell), nullptr, name).toString();
    DecodeHTMLEntities(text);
    return text;
}

void TZqImportFromHTML::FillColumns() {
    if (RowFirst < 2) {
        TZqImportBaseComponent::FillColumns();
        return;
    }
    for (const QString& n : names_) {
        TZqIColumn c;
        c.FieldName = n;
        c.Caption = n;
        Columns.push_back(c);
    }
}
