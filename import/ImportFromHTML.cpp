#include "import/ImportFromHTML.h"

#include <algorithm>
#include <cstring>

#include <QFileInfo>
#include <QRegularExpression>

#include "import/ImportMessages.h"

namespace {

constexpr int kPreviewRows = 20;
constexpr qint64 kRunPiece = 1 << 20;
constexpr qint64 kPreviewPiece = 16 << 10;
constexpr size_t kMaxTagName = 16;  // longer names are no tag the scanner looks at
constexpr size_t kMaxMetaTag = 4096;  // the part of a meta tag looked at for a character set

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool OneOf(const std::string& name, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// Tags that end a line of text where they stand: a blank between the texts on either side.
bool IsBlock(const std::string& t) {
    return OneOf(t, {"p", "div", "li", "ul", "ol", "dl", "dt", "dd", "h1", "h2", "h3", "h4", "h5", "h6", "hr",
                     "blockquote", "pre", "address", "center", "section", "article", "header", "footer", "nav",
                     "form", "fieldset", "legend", "option", "tr", "td", "th"});
}

QString FieldName(qsizetype n) { return ImportMessage(ImportMsg::Field) + QString::number(n); }

// Pulls rows from a reader: the names of row 1, rows rowFirst..limit.
void CollectRows(THTMLRowReader& reader, bool preview, QStringList* names, std::vector<THTMLRow>* rows, int rowLast,
                 int rowFirst) {
    if (names) names->clear();
    if (rows) rows->clear();
    long long limit = rowLast;
    if (preview && limit - rowFirst + 1 > kPreviewRows) limit = static_cast<long long>(rowFirst) + kPreviewRows - 1;
    THTMLRow row;
    for (long long n = 1; n <= limit && reader.Next(row); ++n) {
        if (n == 1 && names)
            for (size_t k = 0; k < row.Cells.size(); ++k) names->push_back(FieldName(names->size() + 1));
        if (rows && n >= rowFirst) rows->push_back(std::move(row));
        if (!rows && n >= 1 && names) break;
    }
}

// Why a page gives nothing to import; empty when it has rows.
QString RefusalOf(const THTMLRowReader& reader, bool sawRows) {
    if (sawRows) return QString();
    if (reader.File().IsOpen() && reader.File().Size() == 0) return QStringLiteral("The file is empty.");
    return QStringLiteral("The file holds no HTML table with rows.");
}

}  // namespace

// --- The scanner -----------------------------------------------------------------------

void THTMLRowReader::Reset() {
    file_.Close();
    text_ = std::string_view();
    fromText_ = ended_ = false;
    ready_.clear();
    rowsRead_ = 0;
    charset_.clear();
    charsetLooked_ = inMeta_ = false;
    meta_.clear();
    state_ = TState::Text;
    tag_.clear();
    raw_.clear();
    endTag_ = false;
    quote_ = lastAttr_ = 0;
    dashes_ = 0;
    rawMatch_ = 0;
    depth_ = 0;
    rowOpen_ = cellOpen_ = blank_ = false;
    rowEnded_ = stopped_ = false;
    row_ = THTMLRow();
}

void THTMLRowReader::Open(const QString& fileName, qint64 pieceSize) {
    Reset();
    file_.Open(fileName, pieceSize);
    // UTF-16 arrives as UTF-8: what the page declares no longer holds.
    charsetLooked_ = file_.Utf16();
}

void THTMLRowReader::OpenText(std::string_view page) {
    Reset();
    text_ = page;
    fromText_ = true;
}

QByteArray DeclaredHTMLCharset(std::string_view head) {
    // Where browsers look: a <meta> tag in the page's first kilobytes.
    static const QRegularExpression meta(QStringLiteral("<meta[^>]*charset\\s*=\\s*[\"']?([A-Za-z0-9_.:-]+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString start = QString::fromLatin1(head.data(), static_cast<qsizetype>(std::min<size_t>(head.size(), 4096)));
    const QRegularExpressionMatch m = meta.match(start);
    if (!m.hasMatch()) return QByteArray();
    const QByteArray name = m.captured(1).toLatin1().toLower();
    // These the "ANSI" reading covers (and forgives a page that is UTF-8 all the same).
    for (const char* ansi : {"utf-8", "utf8", "iso-8859-1", "latin1", "us-ascii", "ascii", "windows-1252", "cp1252"})
        if (name == ansi) return QByteArray();
    if (!QStringDecoder(name.constData()).isValid()) return QByteArray();
    return name;
}

bool THTMLRowReader::Next(THTMLRow& row) {
    // The last row read waits for what follows it: damage after it (a cell outside every
    // row, rows outside the table) may show that it lost cells.
    while (ready_.size() < 2 && !ended_) {
        if (stopped_) {
            ended_ = true;
            break;
        }
        if (fromText_) {
            Scan(text_);
            text_ = std::string_view();
            EndOfPage();
            continue;
        }
        const std::string_view data = file_.Data();
        Scan(data);
        file_.Consume(data.size());
        if (file_.AtEnd() || stopped_) EndOfPage();
        else file_.More();
    }
    if (ready_.empty()) return false;
    row = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

void THTMLRowReader::OpenRow() {
    row_ = THTMLRow();
    rowOpen_ = true;
    cellOpen_ = false;
    rowEnded_ = false;
}

void THTMLRowReader::Fault(const char* why) {
    if (stopped_) return;
    stopped_ = true;
    // The row in hand, else the row read last (not handed yet), else a row of its own.
    if (rowOpen_) {
        row_.Damage = why;
        CloseRow();
    } else if (!ready_.empty()) {
        ready_.back().Damage = why;
    } else {
        OpenRow();
        row_.Damage = why;
        CloseRow();
    }
    depth_ = 0;
}

void THTMLRowReader::CloseRow() {
    if (!rowOpen_) return;
    ready_.push_back(std::move(row_));
    row_ = THTMLRow();
    ++rowsRead_;
    rowOpen_ = cellOpen_ = false;
}

void THTMLRowReader::EndOfPage() {
    ended_ = true;
    if (stopped_) return;
    // A page that ends inside its table lost the rest: the row it ends in (or the next
    // one) is cut. The end of the body closes a table that was never closed.
    if (depth_ == 0) return;
    if (!rowOpen_) OpenRow();
    row_.Cut = true;
    CloseRow();
    depth_ = 0;
}

void THTMLRowReader::TextByte(char c) {
    if (c == '\0') return;
    std::string& cell = row_.Cells.back();
    if (IsSpace(c)) {
        blank_ = true;
        return;
    }
    if (blank_ && !cell.empty() && cell.back() != '\n') cell += ' ';
    blank_ = false;
    cell += c;
}

void THTMLRowReader::TagDone() {
    state_ = TState::Text;
    const std::string& t = tag_;
    if (inMeta_) {
        inMeta_ = false;
        const std::string tag = "<meta " + meta_ + ">";
        if (QByteArray::fromStdString(tag).toLower().contains("charset")) {
            charset_ = DeclaredHTMLCharset(tag);
            charsetLooked_ = true;
        }
    }
    if (t == "table" && !endTag_) charsetLooked_ = true;
    // Their content is no text of the page, and no tag in it counts.
    if (!endTag_ && OneOf(t, {"script", "style", "title", "textarea"})) {
        raw_ = "</" + t;
        rawMatch_ = 0;
        state_ = TState::RawText;
        return;
    }
    if (t == "table") {
        if (!endTag_) {
            if (depth_ == 0) {
                depth_ = 1;
                rowOpen_ = cellOpen_ = false;
            } else {
                ++depth_;
                SoftBlank();
            }
        } else if (depth_ > 1) {
            --depth_;
            SoftBlank();
        } else if (depth_ == 1) {
            CloseRow();
            depth_ = 0;
        }
        return;
    }
    if (depth_ == 0) {
        // Rows and cells belong in a table: a table's start or end tag is out of place.
        if (!endTag_ && OneOf(t, {"tr", "td", "th"}))
            Fault("A table row or cell stands outside every table: the page is damaged (its table tags are out of place), and nothing after it is read.");
        return;
    }
    if (endTag_ && (t == "body" || t == "html")) {
        // A page that forgot </table> still ends its table with its body.
        CloseRow();
        depth_ = 0;
        return;
    }
    if (depth_ > 1) {
        // An inner table's cells and rows are the outer cell's text.
        if (t == "br" || IsBlock(t)) SoftBlank();
        return;
    }
    if (t == "tr") {
        CloseRow();
        if (!endTag_) OpenRow();
        else rowEnded_ = true;
    } else if (t == "td" || t == "th") {
        if (endTag_) {
            cellOpen_ = false;
        } else {
            // A cell after a row's </tr> and before the next <tr>: a row's tags are out of
            // place, and the row before may have lost it.
            if (!rowOpen_ && rowEnded_) {
                Fault("A cell stands outside every table row: the page is damaged (its row tags are out of place), and nothing after it is read.");
                return;
            }
            if (!rowOpen_) OpenRow();
            row_.Cells.emplace_back();
            cellOpen_ = true;
            blank_ = false;
        }
    } else if (OneOf(t, {"thead", "tbody", "tfoot", "caption", "colgroup"})) {
        CloseRow();
        rowEnded_ = false;
    } else if (t == "br") {
        // The export writes a line break as its own characters (references) before <br>,
        // which then adds nothing.
        if (cellOpen_ && !row_.Cells.back().empty()) {
            std::string& cell = row_.Cells.back();
            const auto endsWith = [&](const char* ref) {
                const size_t n = std::strlen(ref);
                return cell.size() >= n && cell.compare(cell.size() - n, n, ref) == 0;
            };
            if (!endsWith("&#10;") && !endsWith("&#13;")) cell += '\n';
            blank_ = false;
        }
    } else if (IsBlock(t)) {
        SoftBlank();
    }
}

void THTMLRowReader::Scan(std::string_view bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    // No page holds a NUL byte (the export writes none): bytes zeroed by damage.
    const auto nul = [this] { Fault("The page holds a NUL byte: it is damaged, and nothing after it is read."); };
    while (p < end && !stopped_) {
        const char c = *p;
        if (c == '\0') {
            nul();
            break;
        }
        switch (state_) {
        case TState::Text:
            if (c == '<') {
                state_ = TState::TagOpen;
            } else if (cellOpen_) {
                TextByte(c);
            } else {
                // Text no cell collects: on to the next tag. In a row, text outside its
                // cells is a cell's tag damaged into text, its value gone from the row.
                const void* lt = std::memchr(p, '<', static_cast<size_t>(end - p));
                const char* to = lt ? static_cast<const char*>(lt) : end;
                if (std::memchr(p, '\0', static_cast<size_t>(to - p))) {
                    nul();
                    break;
                }
                if (rowOpen_ && depth_ == 1 && !row_.Stray)
                    row_.Stray = std::any_of(p, to, [](char b) { return static_cast<unsigned char>(b) > ' '; });
                p = to;
                continue;
            }
            break;
        case TState::TagOpen:
            if (c == '!') {
                state_ = TState::MarkupOpen;
                dashes_ = 0;
            } else if (c == '/') {
                state_ = TState::EndTagOpen;
            } else if (IsLetter(c)) {
                tag_.assign(1, Lower(c));
                endTag_ = false;
                state_ = TState::TagName;
            } else if (c == '?') {
                state_ = TState::Bogus;
            } else {
                // "<" before no tag is text, and the byte after it is read again.
                state_ = TState::Text;
                if (cellOpen_) TextByte('<');
                continue;
            }
            break;
        case TState::EndTagOpen:
            if (IsLetter(c)) {
                tag_.assign(1, Lower(c));
                endTag_ = true;
                state_ = TState::TagName;
            } else {
                state_ = c == '>' ? TState::Text : TState::Bogus;
            }
            break;
        case TState::TagName:
            if (c == '>') {
                TagDone();
            } else if (IsSpace(c) || c == '/') {
                state_ = TState::Attrs;
                lastAttr_ = 0;
                // Until the first table, a meta tag may name the page's character set.
                inMeta_ = !charsetLooked_ && !endTag_ && tag_ == "meta";
                meta_.clear();
            } else if (tag_.size() < kMaxTagName) {
                tag_ += Lower(c);
            }
            break;
        case TState::Attrs:
            if (inMeta_ && c != '>' && meta_.size() < kMaxMetaTag) meta_ += c;
            if (c == '>') {
                TagDone();
            } else if ((c == '"' || c == '\'') && lastAttr_ == '=') {
                // A quoted value may hold ">".
                quote_ = c;
                state_ = TState::AttrQuote;
            } else if (!IsSpace(c)) {
                // A tag that runs into the next one lost its ">": in a row, the tag it
                // takes in (a cell's) is gone.
                if (c == '<' && rowOpen_ && depth_ == 1) row_.Stray = true;
                lastAttr_ = c;
            }
            break;
        case TState::AttrQuote:
            if (inMeta_ && meta_.size() < kMaxMetaTag) meta_ += c;
            if (c == quote_) {
                state_ = TState::Attrs;
                lastAttr_ = c;
            }
            break;
        case TState::MarkupOpen:
            if (c == '-' && ++dashes_ == 2) {
                state_ = TState::Comment;
                dashes_ = 0;
            } else if (c != '-') {
                state_ = c == '>' ? TState::Text : TState::Bogus;
            }
            break;
        case TState::Comment:
            if (c == '-') ++dashes_;
            else if (c == '>' && dashes_ >= 2) state_ = TState::Text;
            else dashes_ = 0;
            break;
        case TState::Bogus:
            if (c == '>') state_ = TState::Text;
            break;
        case TState::RawText:
            if (Lower(c) == raw_[rawMatch_]) {
                if (++rawMatch_ == raw_.size()) {
                    // Its end tag: the rest of it up to ">" is passed over.
                    tag_ = raw_.substr(2);
                    endTag_ = true;
                    state_ = TState::Attrs;
                    lastAttr_ = 0;
                }
            } else {
                rawMatch_ = c == '<' ? 1 : 0;
            }
            break;
        }
        ++p;
    }
}

// --- Rows, values, previews ----------------------------------------------------------------

void ScanHTMLRows(std::string_view page, bool preview, QStringList* names, std::vector<THTMLRow>* rows, int rowLast,
                  int rowFirst) {
    THTMLRowReader reader;
    reader.OpenText(page);
    CollectRows(reader, preview, names, rows, rowLast, rowFirst);
}

QString HTMLCellValue(const QString& cell) {
    // Blanks and line breaks of the page at the ends are no part of what the cell shows;
    // those references stand for are.
    const auto edge = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\n'); };
    qsizetype a = 0, b = cell.size();
    while (a < b && edge(cell[a])) ++a;
    while (b > a && edge(cell[b - 1])) --b;
    const QString text = cell.mid(a, b - a);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] != QLatin1Char('&')) {
            out += text[i++];
            continue;
        }
        qsizetype semi = i + 1;
        while (semi < text.size() && semi - i <= 10 && (text[semi].isLetterOrNumber() || text[semi] == QLatin1Char('#')))
            ++semi;
        const bool closed = semi < text.size() && text[semi] == QLatin1Char(';');
        const QString body = text.mid(i + 1, semi - i - 1);
        const qsizetype next = closed ? semi + 1 : semi;
        if (body == QLatin1String("nbsp")) {
            // A non-breaking space is a blank (and a cell of nothing else is empty).
            out += QLatin1Char(' ');
            i = next;
            continue;
        }
        if (body.size() > 1 && body[0] == QLatin1Char('#')) {
            const bool hex = body[1] == QLatin1Char('x') || body[1] == QLatin1Char('X');
            bool ok = false;
            const uint cp = body.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
            if (ok && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                const char32_t c32 = cp;
                out += QString::fromUcs4(&c32, 1);
                i = next;
                continue;
            }
        }
        // Named references the import knows; any other "&" stays as it is.
        QString named = text.mid(i, next - i);
        DecodeHTMLEntities(named);
        if (!body.isEmpty() && named != text.mid(i, next - i)) {
            out += named;
            i = next;
            continue;
        }
        out += text[i++];
    }
    // A cell of &nbsp; alone (and blanks) is empty, as pages mark empty cells so; blanks
    // written as numeric references are a value.
    if (!text.contains(QLatin1String("&#")) && std::all_of(out.begin(), out.end(), [](QChar c) { return c == QLatin1Char(' '); }))
        return QString();
    return out;
}

void PreviewHTML(const QString& nameList, const QString& fileName, const TPreviewAddRow& addRow, QStringList& names,
                 int rowLast, int rowFirst, int oemOf) {
    THTMLRowReader reader;
    reader.Open(fileName, kPreviewPiece);
    std::vector<THTMLRow> rows;
    QStringList pageNames;
    CollectRows(reader, true, &pageNames, &rows, rowLast, rowFirst);
    const QString refusal = RefusalOf(reader, reader.RowsRead() > 0);
    if (!refusal.isEmpty()) throw EReadError(refusal);
    names = nameList.isEmpty() ? pageNames : nameList.split(QLatin1Char(';'));
    for (size_t i = 0; i < rows.size(); ++i) {
        QVariantList values;
        for (qsizetype j = 0; j < names.size(); ++j) {
            const qsizetype k = pageNames.indexOf(names[j]);
            const std::vector<std::string>& cells = rows[i].Cells;
            const std::string& cell = k >= 0 && static_cast<size_t>(k) < cells.size() ? cells[static_cast<size_t>(k)] : std::string();
            const QByteArray bytes = QByteArray::fromStdString(cell);
            // Decoded as the run decodes it.
            const QString text = !reader.Charset().isEmpty() ? QStringDecoder(reader.Charset().constData())(bytes)
                                 : oemOf >= 0                ? OemToAnsiText(bytes, oemOf)
                                                             : AnsiText(bytes);
            values.push_back(HTMLCellValue(text));
        }
        if (addRow) addRow(static_cast<int>(i) + 1, values);
    }
}

std::vector<TImportTableStructure> GuessHTMLStructure(const QString& fileName, int rowFirst, int rowLast) {
    THTMLRowReader reader;
    reader.Open(fileName, kPreviewPiece);
    QStringList names;
    CollectRows(reader, true, &names, nullptr, rowLast, rowFirst);
    const QString refusal = RefusalOf(reader, reader.RowsRead() > 0);
    if (!refusal.isEmpty()) throw EReadError(refusal);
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
    names_.clear();
    handed_ = taken_ = 0;
    reader_.Open(SourceFileName, kRunPiece);
    open_ = true;
    charset_.reset();
    Advance();
    // The first row is read: whatever the page declares before its first table is known.
    if (!reader_.Charset().isEmpty()) charset_.emplace(reader_.Charset().constData());
    // Nothing to import is no success: the page is refused with its reason.
    const QString refusal = RefusalOf(reader_, reader_.RowsRead() > 0);
    if (!refusal.isEmpty()) throw EReadError(refusal);
}

void TZqImportFromHTML::Advance() {
    current_ = THTMLRow();
    number_ = 0;
    if (!open_) return;
    THTMLRow row;
    while (taken_ < RowLast && reader_.Next(row)) {
        const long long n = ++taken_;
        if (n == 1)
            for (size_t k = 0; k < row.Cells.size(); ++k) names_.push_back(FieldName(names_.size() + 1));
        // Damage before the first row imported still says the page is damaged: nothing
        // after it is read.
        if (n < RowFirst && row.Damage.empty()) continue;
        current_ = std::move(row);
        number_ = n;
        ++handed_;
        return;
    }
}

void TZqImportFromHTML::CloseSource() {
    reader_.Close();
    charset_.reset();
    open_ = false;
    current_ = THTMLRow();
    number_ = 0;
}

bool TZqImportFromHTML::SourcePosition(qint64& done, qint64& total) const {
    if (!open_) return false;
    done = reader_.File().Position();
    total = reader_.File().Size();
    return true;
}

bool TZqImportFromHTML::ReadRecord() {
    if (!current_.Damage.empty()) throw EReadError(QString::fromStdString(current_.Damage));
    if (current_.Cut) throw EReadError(QStringLiteral("The file ends inside this table row: the page is cut."));
    if (current_.Stray)
        throw EReadError(QStringLiteral("This table row holds text outside its cells, or a tag that runs into the next: the page is damaged."));
    return TZqImportBaseComponent::ReadRecord();
}

QVariant TZqImportFromHTML::GetSourceValue(const QVariant& column) {
    const QString name = column.toString();
    const qsizetype k = names_.indexOf(name);
    if (k < 0) return column;  // not a column: a constant
    if (static_cast<size_t>(k) >= current_.Cells.size()) return QByteArray();
    const std::string& cell = current_.Cells[static_cast<size_t>(k)];
    if (cell.empty()) return QByteArray();
    const QString text = CellText(cell, name);
    return text.isEmpty() ? QVariant(QByteArray()) : QVariant(text);
}

QString TZqImportFromHTML::CellText(const std::string& cell, const QString& name) {
    // References are decoded in the text the cell stands for: the page's declared
    // character set, else UTF-8 (or Windows-1252) or the DOS page.
    const QByteArray bytes = QByteArray::fromStdString(cell);
    if (charset_) {
        charset_->resetState();
        return HTMLCellValue((*charset_)(bytes));
    }
    return HTMLCellValue(DecodeSourceText(bytes, nullptr, name).toString());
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
