#include "import/ImportFromXML.h"

#include <optional>

#include <QFileInfo>
#include <QStringDecoder>

#include "client/MySQLDataset.h"
#include "export/Base64.h"
#include "export/XmlElementName.h"
#include "import/ImportMessages.h"
#include "platform/CodePages.h"

namespace {

constexpr long long kPreviewRecords = 20;
constexpr qint64 kRunPiece = 1 << 20;
constexpr qint64 kPreviewPiece = 16 << 10;

// The length of the UTF-8 sequence at s[i], 0 when it is none (or is cut off by the end).
size_t Utf8Sequence(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n = 0;
    char32_t cp = 0;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// The bytes 0x80..0xFF of Windows-1252 as UTF-8.
const std::vector<std::string>& Windows1252() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> t;
        for (int c = 0x80; c <= 0xFF; ++c) {
            const char byte = static_cast<char>(c);
            t.push_back(CodePageToUnicode(1252, std::string_view(&byte, 1)).toStdString());
        }
        return t;
    }();
    return table;
}

// The encoding named by an XML declaration at the start of head; empty when none.
QByteArray DeclaredEncoding(std::string_view head) {
    if (head.substr(0, 5) != "<?xml") return QByteArray();
    const size_t end = head.find("?>");
    const std::string_view decl = head.substr(0, end);
    const size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return QByteArray();
    size_t i = at + 8;
    while (i < decl.size() && (decl[i] == ' ' || decl[i] == '=' || decl[i] == '\t')) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return QByteArray();
    const size_t close = decl.find(decl[i], i + 1);
    if (close == std::string_view::npos) return QByteArray();
    return QByteArray(decl.data() + i + 1, static_cast<qsizetype>(close - i - 1)).trimmed();
}

}  // namespace

// Turns the document's bytes into text a piece at a time, keeping what a piece cuts
// in two for the next one.
class TXMLRecordReader::TDecoder {
public:
    TDecoder(std::string_view head, int oem) : oem_(oem) {
        const auto b = [&](size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0u; };
        if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
            skip_ = 3;
            kind_ = TKind::Ansi;
        } else if (b(0) == 0xFF && b(1) == 0xFE) {
            skip_ = 2;
            qt_.emplace(QStringDecoder::Utf16LE);
        } else if (b(0) == 0xFE && b(1) == 0xFF) {
            skip_ = 2;
            qt_.emplace(QStringDecoder::Utf16BE);
        } else if (b(0) == '<' && b(1) == 0 && b(2) == '?' && b(3) == 0) {
            qt_.emplace(QStringDecoder::Utf16LE);
        } else if (b(0) == 0 && b(1) == '<' && b(2) == 0 && b(3) == '?') {
            qt_.emplace(QStringDecoder::Utf16BE);
        } else {
            const QByteArray name = DeclaredEncoding(head).toLower();
            if (!name.isEmpty() && name != "utf-8" && name != "utf8") {
                QStringDecoder named(name.constData());
                if (named.isValid()) {
                    qt_.emplace(std::move(named));
                    declared_ = name;
                }
            } else if (name.isEmpty() && oem_ >= 0) {
                kind_ = TKind::Oem;
            }
        }
        if (qt_) kind_ = TKind::Qt;
    }
    size_t Skip() const { return skip_; }
    const QByteArray& Declared() const { return declared_; }

    QString Decode(std::string_view bytes, bool last) {
        switch (kind_) {
        case TKind::Qt: return (*qt_)(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        case TKind::Oem:
            return OemToAnsiText(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), oem_);
        case TKind::Ansi: break;
        }
        // UTF-8 where the bytes are UTF-8, Windows-1252 where they are not.
        std::string in = carry_;
        in.append(bytes);
        carry_.clear();
        if (!last) {
            // A sequence the piece cuts off waits for the next piece.
            size_t k = in.size();
            for (size_t back = 0; back < 3 && k > 0; ++back) {
                const unsigned char c = static_cast<unsigned char>(in[k - 1]);
                if ((c & 0xC0) != 0x80) {
                    if (c >= 0xC0) {
                        const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
                        if (back + 1 < need) {
                            carry_ = in.substr(k - 1);
                            in.resize(k - 1);
                        }
                    }
                    break;
                }
                --k;
            }
        }
        std::string out;
        out.reserve(in.size());
        for (size_t i = 0; i < in.size();) {
            const size_t n = Utf8Sequence(in, i);
            if (n > 0) {
                out.append(in, i, n);
                i += n;
            } else {
                out += Windows1252()[static_cast<unsigned char>(in[i]) - 0x80];
                ++i;
            }
        }
        return QString::fromStdString(out);
    }

private:
    enum class TKind { Ansi, Oem, Qt };
    TKind kind_ = TKind::Ansi;
    std::optional<QStringDecoder> qt_;
    QByteArray declared_;  // the encoding the declaration names, when read in it
    int oem_ = -1;
    size_t skip_ = 0;
    std::string carry_;
};

int TXMLRecord::Add(const QString& name) {
    if (Elements.size() < kLinear) {
        for (const TElement& e : Elements)
            if (e.Name == name) return -1;
    } else {
        if (exact_.isEmpty())
            for (size_t i = 0; i < Elements.size(); ++i) exact_.insert(Elements[i].Name, static_cast<int>(i));
        if (exact_.contains(name)) return -1;
    }
    Elements.push_back(TElement{name, QString(), std::string(), false, false});
    const int at = static_cast<int>(Elements.size() - 1);
    if (!exact_.isEmpty()) exact_.insert(name, at);
    folded_.clear();
    return at;
}

int TXMLRecord::Find(const QString& name) const {
    if (Elements.size() < kLinear) {
        for (size_t i = 0; i < Elements.size(); ++i)
            if (Elements[i].Name.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
        return -1;
    }
    if (folded_.isEmpty())
        for (size_t i = 0; i < Elements.size(); ++i) {
            const QString key = Elements[i].Name.toCaseFolded();
            if (!folded_.contains(key)) folded_.insert(key, static_cast<int>(i));
        }
    return folded_.value(name.toCaseFolded(), -1);
}

void TXMLRecordReader::Open(const QString& fileName, qint64 pieceSize, int oemOf) {
    Close();
    oem_ = oemOf;
    file_.Open(fileName, pieceSize, -1, TImportSourceFile::TMode::Raw);
    if (file_.Size() == 0) {
        ended_ = true;
        error_ = QStringLiteral("The file is empty.");
    }
}

void TXMLRecordReader::OpenText(std::string_view document, int oemOf) {
    Close();
    oem_ = oemOf;
    text_ = document;
    fromText_ = true;
    if (document.empty()) {
        ended_ = true;
        error_ = QStringLiteral("The file is empty.");
    }
}

void TXMLRecordReader::Close() {
    file_.Close();
    text_ = std::string_view();
    fromText_ = fed_ = false;
    decoder_.reset();
    xml_.clear();
    records_ = 0;
    ended_ = false;
    names_.clear();
    known_.clear();
    listed_.clear();
    listedBlobs_.clear();
    listedRequired_.clear();
    required_.clear();
    base64_.clear();
    fields_.clear();
    fieldList_ = pending_ = named_ = false;
    error_.clear();
}

bool TXMLRecordReader::Feed() {
    if (fromText_) {
        if (fed_) return false;
        fed_ = true;
        decoder_ = std::make_shared<TDecoder>(text_, oem_);
        xml_.addData(decoder_->Decode(text_.substr(std::min(decoder_->Skip(), text_.size())), true));
        return true;
    }
    if (file_.Data().empty() && file_.AtEnd()) return false;
    std::string_view data = file_.Data();
    const bool last = file_.AtEnd();
    // The declaration names the encoding: the text is decoded only once it is whole,
    // however far it reaches.
    if (!decoder_ && !last && data.substr(0, 5) == "<?xml" && data.find("?>") == std::string_view::npos) {
        file_.More();
        return true;
    }
    if (!decoder_) {
        decoder_ = std::make_shared<TDecoder>(data, oem_);
        data.remove_prefix(std::min(decoder_->Skip(), data.size()));
    }
    xml_.addData(decoder_->Decode(data, last));
    file_.Consume(file_.Data().size());
    if (!last) file_.More();
    return true;
}

QString TXMLRecordReader::Fault() const {
    if (xml_.error() == QXmlStreamReader::PrematureEndOfDocumentError)
        return QStringLiteral("The file ends before its document does (line %1): it is cut.").arg(xml_.lineNumber());
    return QStringLiteral("The file is not well-formed XML (line %1, column %2): %3")
        .arg(xml_.lineNumber())
        .arg(xml_.columnNumber())
        .arg(xml_.errorString());
}

namespace {

// Base64 as the export writes it: the alphabet only, whole groups of four, "=" at the end.
bool StrictBase64(std::string_view s) {
    if (s.size() % 4 != 0) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/') continue;
        if (c == '=' && i + 2 >= s.size() && (i + 1 == s.size() || s[i + 1] == '=')) continue;
        return false;
    }
    return true;
}

// The element of a header or footer line the export writes as a record: LINE and its
// row number.
bool IsLineElement(const QString& name) {
    if (name.size() <= 4 || !name.startsWith(QLatin1String("LINE"))) return false;
    return std::all_of(name.begin() + 4, name.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

}  // namespace

void TXMLRecordReader::NameListedFields() {
    if (named_) return;
    named_ = true;
    // The export names the fields' elements as XmlElementNames does.
    const std::vector<std::string> elements = XmlElementNames(listed_);
    for (qsizetype k = 0; k < listed_.size(); ++k) {
        const QString element = QString::fromStdString(elements[static_cast<size_t>(k)]).toLower();
        fields_.insert(listed_[k].toLower());
        fields_.insert(element);
        if (listedBlobs_[static_cast<size_t>(k)]) base64_.insert(element);
        if (listedRequired_[static_cast<size_t>(k)])
            required_.emplace_back(QString::fromStdString(elements[static_cast<size_t>(k)]), listed_[k]);
    }
}

// What follows a record up to the next one's start (read here, pending_) or the end of
// their parent: an element or text there stands outside every record, and the record
// before it may have lost it (two lines exchanged), so that record is refused and nothing
// after it is read. A fault of the document is left to the next call.
void TXMLRecordReader::LookPast(TXMLRecord& record) {
    while (true) {
        const QXmlStreamReader::TokenType token = xml_.readNext();
        if (xml_.hasError()) {
            if (xml_.error() == QXmlStreamReader::PrematureEndOfDocumentError && Feed()) continue;
            return;
        }
        switch (token) {
        case QXmlStreamReader::StartElement:
            if (xml_.name().compare(QLatin1String("RECORD"), Qt::CaseInsensitive) == 0) {
                pending_ = true;
                return;
            }
            [[fallthrough]];
        case QXmlStreamReader::Characters:
            if (token == QXmlStreamReader::Characters && xml_.isWhitespace()) break;
            if (record.Error.isEmpty())
                record.Error = QStringLiteral("The document is damaged: %1 stands after record %2, outside every record (line %3).")
                                   .arg(token == QXmlStreamReader::StartElement ? QStringLiteral("element ") + xml_.qualifiedName().toString()
                                                                                 : QStringLiteral("text"))
                                   .arg(records_)
                                   .arg(xml_.lineNumber());
            ended_ = true;
            return;
        case QXmlStreamReader::EndDocument:
            ended_ = true;
            return;
        case QXmlStreamReader::EndElement: return;
        default: break;
        }
    }
}

bool TXMLRecordReader::Next(TXMLRecord& record) {
    record = TXMLRecord();
    if (ended_) return false;
    bool in = pending_;
    pending_ = false;
    std::vector<int> open;  // the elements open in the record (-1: one whose name came before)
    while (true) {
        const QXmlStreamReader::TokenType token = xml_.readNext();
        if (xml_.hasError()) {
            if (xml_.error() == QXmlStreamReader::PrematureEndOfDocumentError && Feed()) continue;
            ended_ = true;
            // Once records have come, the fault is a row of its own that is refused: the
            // rest of the file is not read, and the run says so.
            if (in || records_ > 0) {
                record.Error = Fault();
                record.Broken = true;
                ++records_;
                return true;
            }
            error_ = Fault();
            return false;
        }
        switch (token) {
        case QXmlStreamReader::StartElement: {
            if (!in) {
                in = xml_.name().compare(QLatin1String("RECORD"), Qt::CaseInsensitive) == 0;
                if (in) NameListedFields();
                // The export's field list: a blob's value is written as Base64.
                if (!in && xml_.name().compare(QLatin1String("FIELD"), Qt::CaseInsensitive) == 0) {
                    const QXmlStreamAttributes a = xml_.attributes();
                    if (a.hasAttribute(QLatin1String("attrname"))) {
                        fieldList_ = true;
                        const QString type = a.value(QLatin1String("fieldtype")).toString().toLower();
                        listed_.push_back(a.value(QLatin1String("attrname")).toString());
                        listedBlobs_.push_back(type == QLatin1String("blob") || type == QLatin1String("bin.hex"));
                        listedRequired_.push_back(
                            a.value(QLatin1String("required")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
                    }
                }
                break;
            }
            // A record inside a record: the first lost its end (two lines exchanged), and
            // the records it took in would be lost with it.
            if (xml_.name().compare(QLatin1String("RECORD"), Qt::CaseInsensitive) == 0) {
                ++records_;
                record.Error = QStringLiteral("The document is damaged: a record opens inside record %1 (line %2).")
                                   .arg(records_)
                                   .arg(xml_.lineNumber());
                ended_ = true;
                return true;
            }
            const QString name = xml_.qualifiedName().toString();
            if (!known_.contains(name)) {
                known_.insert(name);
                names_.push_back(name);
            }
            const int at = record.Add(name);
            // The export writes each field once: a record of its that holds one twice has
            // another record's value, and that record lacks it.
            if (at < 0 && open.empty() && fieldList_ && record.Error.isEmpty())
                record.Error = QStringLiteral("The document is damaged: element %1 stands twice in record %2 (line %3).")
                                   .arg(name)
                                   .arg(records_ + 1)
                                   .arg(xml_.lineNumber());
            // Nor does it write an element its field list does not name (a name damaged:
            // the field's value would be lost), apart from header and footer lines.
            if (open.empty() && fieldList_ && record.Error.isEmpty() && !fields_.contains(name.toLower()) &&
                !IsLineElement(name))
                record.Error = QStringLiteral("The document is damaged: element %1 of record %2 is no field of its field list (line %3).")
                                   .arg(name)
                                   .arg(records_ + 1)
                                   .arg(xml_.lineNumber());
            open.push_back(at);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!in) break;
            if (open.empty()) {
                ++records_;
                // The export writes every field its list marks required (a column that
                // holds no NULL): a record without one lost it, and its value would be NULL.
                if (record.Error.isEmpty() && !required_.empty() &&
                    !std::all_of(record.Elements.begin(), record.Elements.end(),
                                 [](const TXMLRecord::TElement& e) { return IsLineElement(e.Name); }))
                    for (const auto& [element, field] : required_)
                        if (record.Find(element) < 0 && record.Find(field) < 0) {
                            record.Error = QStringLiteral("The document is damaged: record %1 lacks element %2, which its "
                                                          "field list says every record holds (line %3).")
                                               .arg(records_)
                                               .arg(element)
                                               .arg(xml_.lineNumber());
                            break;
                        }
                // A section the field list says is Base64 and is not has lost its end: it
                // took in what follows it, records among them. Nothing after it is read.
                if (!base64_.isEmpty())
                    for (TXMLRecord::TElement& e : record.Elements) {
                        e.Base64 = base64_.contains(e.Name.toLower());
                        if (e.HasData && !e.HasText && e.Base64 && !StrictBase64(e.Data) && !ended_) {
                            record.Error = QStringLiteral("The document is damaged: element %1 of record %2 holds no Base64, which its field list says it holds (line %3).")
                                               .arg(e.Name)
                                               .arg(records_)
                                               .arg(xml_.lineNumber());
                            ended_ = true;
                        }
                    }
                if (!ended_) LookPast(record);
                return true;
            }
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (!in) break;
            for (const int i : open) {
                if (i < 0) continue;
                TXMLRecord::TElement& e = record.Elements[static_cast<size_t>(i)];
                e.Text += xml_.text();
                if (xml_.isCDATA()) {
                    e.HasData = true;
                    e.Data += xml_.text().toUtf8().toStdString();
                } else if (!xml_.isWhitespace()) {
                    e.HasText = true;
                }
            }
            break;
        case QXmlStreamReader::EndDocument:
            ended_ = true;
            if (records_ == 0) error_ = QStringLiteral("The document holds no RECORD element.");
            return false;
        default:
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------

namespace {

void CollectRecords(TXMLRecordReader& reader, bool preview, QStringList* names, std::vector<TXMLRecord>* rows,
                    int rowLast, int rowFirst) {
    if (rows) rows->clear();
    long long limit = rowLast;
    if (preview && limit - rowFirst + 1 > kPreviewRecords) limit = static_cast<long long>(rowFirst) + kPreviewRecords - 1;
    TXMLRecord record;
    for (long long n = 1; n <= limit && reader.Next(record); ++n)
        if (rows && n >= rowFirst && record.Error.isEmpty()) rows->push_back(std::move(record));
    if (names) *names = reader.Names();
}

// A preview or guess of a document that gives no record says why.
void RefuseEmpty(const TXMLRecordReader& reader) {
    if (reader.RecordsRead() == 0)
        throw EReadError(reader.Error().isEmpty() ? QStringLiteral("The document holds no RECORD element.") : reader.Error());
}

}  // namespace

void ScanXMLRecords(std::string_view doc, bool preview, QStringList* names, std::vector<TXMLRecord>* rows, int rowLast,
                    int rowFirst) {
    TXMLRecordReader reader;
    reader.OpenText(doc);
    CollectRecords(reader, preview, names, rows, rowLast, rowFirst);
}

namespace {


// Decoded bytes that read as text: no NUL, and UTF-8 unless the text is in the DOS page.
// Other control bytes pass: a memo the export wrote may hold them.
bool LooksLikeText(std::string_view s, bool anyHighBytes) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0) return false;
        if (c < 0x80 || anyHighBytes) {
            ++i;
            continue;
        }
        const size_t n = Utf8Sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace

QByteArray TXMLRecordReader::DocumentEncoding() const { return decoder_ ? decoder_->Declared() : QByteArray(); }

QVariant XMLElementValue(const QString& name, const TXMLRecord& record, bool bytes, bool oem, const QByteArray& encoding) {
    const int at = record.Find(name);
    if (at >= 0) {
        const TXMLRecord::TElement& e = record.Elements[static_cast<size_t>(at)];
        // An element that is there but empty is the empty text ('' apart from NULL, which
        // writes no element).
        if (e.HasData && !e.HasText) {
            // What the export's field list marks as Base64 is decoded whatever it holds
            // (a memo with a NUL byte among them).
            if (bytes || e.Base64 || StrictBase64(e.Data)) {
                const std::string decoded = Base64Decode(e.Data);
                if (decoded.empty()) return ImportEmptyText();
                if (bytes || e.Base64 || LooksLikeText(decoded, oem || !encoding.isEmpty())) {
                    // A memo's text is in the document's encoding (the export's, with the
                    // server's bytes asked for), as the other elements' text is.
                    if (!bytes && !encoding.isEmpty()) {
                        // The writer's pages as it encodes them (ICU's own tables of the
                        // DOS pages trade 0x1A for 0x1C).
                        if (const int page = CodePageOfCharsetName(QString::fromLatin1(encoding)); page != 0)
                            return CodePageToUnicode(page, decoded);
                        QStringDecoder text(encoding.constData());
                        if (text.isValid()) return QString(text(QByteArrayView(decoded.data(), static_cast<qsizetype>(decoded.size()))));
                    }
                    return QByteArray::fromStdString(decoded);
                }
            }
        }
        if (e.Text.isEmpty()) return ImportEmptyText();
        return e.Text;
    }
    return QVariant();
}

void PreviewXML(const QString& nameList, const QString& fileName, const TPreviewAddRow& addRow, QStringList& names,
                int rowLast, int rowFirst, int oemOf) {
    TXMLRecordReader reader;
    reader.Open(fileName, kPreviewPiece, oemOf);
    std::vector<TXMLRecord> rows;
    QStringList docNames;
    CollectRecords(reader, true, &docNames, &rows, rowLast, rowFirst);
    RefuseEmpty(reader);
    names = nameList.isEmpty() ? docNames : nameList.split(QLatin1Char(';'));
    for (size_t i = 0; i < rows.size(); ++i) {
        QVariantList values;
        for (const QString& n : names) {
            const QVariant v = XMLElementValue(n, rows[i], false, oemOf >= 0, reader.DocumentEncoding());
            values.push_back(v.typeId() == QMetaType::QByteArray ? QVariant(AnsiText(v.toByteArray()))
                             : IsImportEmptyText(v)                ? QVariant(QString(QLatin1String("")))
                                                                   : v);
        }
        if (addRow) addRow(static_cast<int>(i) + 1, values);
    }
}

std::vector<TImportTableStructure> GuessXMLStructure(const QString& fileName, int rowFirst, int rowLast, int oemOf) {
    TXMLRecordReader reader;
    reader.Open(fileName, kPreviewPiece, oemOf);
    QStringList names;
    CollectRecords(reader, true, &names, nullptr, rowLast, rowFirst);
    RefuseEmpty(reader);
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

void TZqImportFromXML::OpenSource() {
    handed_ = 0;
    // Text without a mark or declaration is in the DOS page when the import says so.
    const int oem = CharacterSet != TZqICharacterSet::csiASCII_MSDOS ? -1
                    : DataSet() && DataSet()->Server()                ? DataSet()->Server()->Codepage()
                                                                      : 0;
    reader_.Open(SourceFileName, kRunPiece, oem);
    open_ = true;
    Advance();
    // Nothing to import is no success: the document is refused with its reason.
    if (reader_.RecordsRead() == 0)
        throw EReadError(reader_.Error().isEmpty() ? QStringLiteral("The document holds no RECORD element.") : reader_.Error());
}

void TZqImportFromXML::Advance() {
    current_ = TXMLRecord();
    number_ = 0;
    if (!open_) return;
    while (reader_.RecordsRead() < RowLast && reader_.Next(current_)) {
        const long long n = reader_.RecordsRead();
        // A document that breaks (a cut file) ends the run there, as a cut text file does:
        // the rows before it stay, and the run is not called finished.
        if (current_.Broken) throw EReadError(current_.Error);
        if (n < RowFirst && current_.Error.isEmpty()) continue;
        number_ = n;
        ++handed_;
        return;
    }
    current_ = TXMLRecord();
}

void TZqImportFromXML::CloseSource() {
    reader_.Close();
    open_ = false;
    current_ = TXMLRecord();
    number_ = 0;
}

bool TZqImportFromXML::SourcePosition(qint64& done, qint64& total) const {
    if (!open_) return false;
    done = reader_.File().Position();
    total = reader_.File().Size();
    return true;
}

bool TZqImportFromXML::ReadRecord() {
    if (!current_.Error.isEmpty()) throw EReadError(current_.Error);
    return TZqImportBaseComponent::ReadRecord();
}

QVariant TZqImportFromXML::GetSourceValue(const QVariant& column) {
    return XMLElementValue(column.toString(), current_, CurrentFieldTakesBytes(),
                           CharacterSet == TZqICharacterSet::csiASCII_MSDOS, reader_.DocumentEncoding());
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
        for (const QString& n : ElementNames())
            if (n.compare(f, Qt::CaseInsensitive) == 0) {
                Mappings.push_back(f + QLatin1Char('=') + n);
                break;
            }
    }
    CloseSource();
}
