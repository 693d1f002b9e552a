/*
 * Writes the export as XML in one of four layouts chosen by format_: rows as attributes of an
 * element inside a record element (indented or compact), a DATAPACKET with ROWDATA, or one child
 * element per value. WriteFileBegin sets the row start and end strings, the encoding and the
 * per-column element names, then writes the declaration, an optional XSL stylesheet file and an
 * optional METADATA field list. Each row is then WriteRowStart, WriteData per value and
 * WriteRowEnd, and WriteFileEnd closes the root. All text collects in buffer_, which FlushWhenFull
 * hands on in pieces and FlushBuffer empties at the end.
 */
#include "export/ExportToXML.h"

#include <array>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include "export/Base64.h"
#include "export/ExportHelpers.h"
#include "export/XmlElementName.h"
#include "platform/Exception.h"

namespace {

// Opens a Base64 section in the DATAPACKET and element layouts; the attribute layouts write
// "[CDATA[" ... "]]" instead, and WriteData recognises both forms.
const char* const kCDataOpen = "<![CDATA[";

// The text blob kinds: the only blobs converted to the DOS page and checked for NUL bytes.
bool IsMemoType(TFieldType t) {
    return t == TFieldType::ftMemo || t == TFieldType::ftFmtMemo || t == TFieldType::ftOraClob;
}

std::string Tag(const QString& name) { return XmlElementName(name); }

// The fraction of a date-time's seconds: at least the three digits of milliseconds, after
// a point, so that no reader takes the fraction's digits for more seconds.
std::string MillisecondsText(const std::string& frac) {
    // Short fractions are padded on the right, so "5" gives ".500" and an empty one ".000"; longer
    // ones such as "123456" keep all their digits.
    return '.' + (frac.size() >= 3 ? frac : frac + std::string(3 - frac.size(), '0'));
}

// Length of the UTF-8 sequence at s[i], or 0 when it is not a valid one.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    // Requires i < s.size(); the lead byte gives the length: 0xxxxxxx one byte, 110xxxxx two,
    // 1110xxxx three, 11110xxx four, anything else invalid.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A sequence cut off by the end of the text is invalid.
    if (n == 0 || i + n > s.size()) return 0;
    unsigned cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), code points
    // past 0x10FFFF, UTF-16 surrogates (ED A0 80 is 0xD800) and U+FFFE and U+FFFF.
    static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

}  // namespace

TZqExportToXML::TZqExportToXML() { SetTableType(TTableTypeExport::teXML); }

// Returns the fieldtype value with its quotes, followed by any SUBTYPE, WIDTH, required or
// readonly attributes, ready to follow fieldtype=; a required currency field gives "r8"
// SUBTYPE="Money" required="true". Types not listed are strings with their column width.
std::string TZqExportToXML::FieldTypeText(TFieldType type, int width, bool required, bool readOnly) {
    using F = TFieldType;
    std::string t;
    switch (type) {
    case F::ftSmallint: t = "\"i2\""; break;
    case F::ftInteger: t = "\"i4\""; break;
    case F::ftWord: t = "\"ui2\""; break;
    case F::ftLargeint: t = "\"i8\""; break;
    case F::ftBoolean: t = "\"boolean\""; break;
    case F::ftFloat: case F::ftBCD: case F::ftFMTBcd: t = "\"r8\""; break;
    case F::ftCurrency: t = "\"r8\" SUBTYPE=\"Money\""; break;
    case F::ftDate: t = "\"date\""; break;
    case F::ftTime: t = "\"time\""; break;
    case F::ftDateTime: case F::ftTimeStamp: t = "\"datetime\""; break;
    case F::ftAutoInc: t = "\"i4\" SUBTYPE=\"Autoinc\""; break;
    case F::ftMemo: case F::ftFmtMemo: case F::ftOraClob: t = "\"blob\" SUBTYPE=\"Text\""; break;
    case F::ftBlob: case F::ftGraphic: case F::ftBytes: case F::ftVarBytes: case F::ftTypedBinary:
    case F::ftParadoxOle: case F::ftDBaseOle: case F::ftOraBlob:
        t = "\"bin.hex\" SUBTYPE=\"Binary\"";
        break;
    default: t = "\"string\" WIDTH=\"" + std::to_string(width) + "\""; break;
    }
    if (required) t += " required=\"true\"";
    if (readOnly) t += " readonly=\"true\"";
    return t;
}

std::string TZqExportToXML::GetFieldText(TField* field) {
    // No field, or a null one while BlankIfZero is on, gives a pair of quote characters as the
    // text.
    if (!field || (BlankIfZero() && field->IsNull())) return "\"\"";
    const TFieldType t = field->DataType();
    std::string text;
    const bool dateType = t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime ||
                          t == TFieldType::ftTimeStamp;
    // The server's own text read by hand: no date value in between.
    std::string server;
    TDateTimeTexts::Fields f;
    // When the dataset keeps values as text and this is a data field, the server's own date or
    // time text is parsed and rebuilt with every fraction digit; if that text is empty or does not
    // parse, the value path below is taken.
    if (dateType && field->DataSet() && field->DataSet()->StoresText() && field->FieldKind() == TFieldKind::fkData &&
        !(server = field->AsString()).empty() &&
        (t == TFieldType::ftTime ? TDateTimeTexts::ReadServerTime(server, f) : TDateTimeTexts::ReadServerDateTime(server, f))) {
        // Writes v in exactly digits places with leading zeros, so put(7, 2) gives "07"; higher
        // digits past the width are dropped.
        const auto put = [&text](int v, int digits) {
            char buf[8];
            for (int k = digits - 1; k >= 0; --k, v /= 10) buf[k] = static_cast<char>('0' + v % 10);
            text.append(buf, static_cast<size_t>(digits));
        };
        const std::string frac(f.frac);
        // A time is HHmmss plus the fraction after a point; a date is yyyyMMdd, and a date-time
        // adds T, HH:mm:ss and at least three fraction digits only when the time is not midnight
        // or there is a fraction.
        if (t == TFieldType::ftTime) {
            put(f.hour, 2), put(f.min, 2), put(f.sec, 2);
            if (!frac.empty()) text += "." + frac;
        } else {
            put(f.year, 4), put(f.month, 2), put(f.day, 2);
            if (t != TFieldType::ftDate && (f.hour || f.min || f.sec || !frac.empty())) {
                text += 'T';
                put(f.hour, 2), text += ':', put(f.min, 2), text += ':', put(f.sec, 2);
                text += MillisecondsText(frac);
            }
        }
        return text;
    }
    // Only date kinds need the variant value.
    const QVariant v = dateType ? field->Value() : QVariant();
    if (t == TFieldType::ftBoolean) {
        // Booleans are the base class text in upper case.
        text = QString::fromStdString(TZqExportBaseComponent::GetFieldText(field)).toUpper().toStdString();
    } else if (dateType && v.isValid() &&
               ((v.typeId() == QMetaType::QDate && v.toDate().isValid()) ||
                (v.typeId() == QMetaType::QTime && v.toTime().isValid()) ||
                (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid()))) {
        QDate date;
        QTime time;
        if (v.typeId() == QMetaType::QDate) date = v.toDate();
        else if (v.typeId() == QMetaType::QTime) time = v.toTime();
        else date = v.toDateTime().date(), time = v.toDateTime().time();
        // The fraction as the server sent it: the milliseconds of a date-time take all
        // its digits, a time gets them after a point.
        const std::string server = field->AsString();
        std::string frac = ServerFraction(server);
        // With no fraction in the field's own text, a nonzero millisecond part is taken from the
        // time value itself.
        if (frac.empty() && time.isValid() && time.msec() != 0) frac = ServerFraction(time.toString(QStringLiteral("HH:mm:ss.zzz")).toStdString());
        if (t == TFieldType::ftTime) {
            text = time.toString(QStringLiteral("HHmmss")).toStdString();
            if (!frac.empty()) text += "." + frac;
        } else {
            text = date.toString(QStringLiteral("yyyyMMdd")).toStdString();
            // Same shape as the server-text path: midnight with no fraction writes the date alone.
            if (t != TFieldType::ftDate && time.isValid() && (time.msecsSinceStartOfDay() != 0 || !frac.empty())) {
                text += time.toString(QStringLiteral("'T'HH:mm:ss")).toStdString();
                text += MillisecondsText(frac);
            }
        }
    } else {
        // Any other type uses the base class text unchanged.
        text = TZqExportBaseComponent::GetFieldText(field);
    }
    // BINARY and VARBINARY bytes are no text: they are encoded as blobs are.
    if (!field->IsBlob() && !BinaryString(field)) return text;
    // A NULL blob writes nothing; an empty one an empty section.
    if (field->IsNull()) return std::string();
    // Binary blobs keep their bytes; only memo text goes to the DOS page.
    if (CharacterSet() == TCharacterSet::csASCII_MSDOS && IsMemoType(t)) text = ConvertToOem(text, true, field->FieldName());
    // The field list marks a memo's section as Base64, and the import decodes what it
    // marks; without the list, readers take a section for text only when it decodes to
    // text without a NUL.
    if (!AddTitle() && IsMemoType(t) && text.find('\0') != std::string::npos)
        NoteLoss(field->FieldName(), QStringLiteral("with a NUL, written as Base64 that reads back as that text (no field list)"));
    // Blobs, memos and binary strings are Base64 of their bytes, wrapped in the layout's section
    // form; an empty blob gives an empty section.
    const std::string code = Base64Encode(text);
    if (format_ == TZqEXMLFormat::xmlClientDataset || format_ == TZqEXMLFormat::xmlElement)
        return kCDataOpen + code + "]]>";
    return "[CDATA[" + code + "]]";
}

std::string TZqExportToXML::Escape(const std::string& text) const {
    std::string out;
    AppendEscaped(out, text);
    return out;
}

size_t TZqExportToXML::AppendEscaped(std::string& out, std::string_view text) const {
    // Plain ASCII is copied in runs; markup, controls and (in UTF-8) every byte above
    // 0x7F are looked at one by one.
    static const auto plain = [] {
        // Printable ASCII except the four markup characters counts as plain; the table is built
        // once.
        std::array<bool, 256> t{};
        for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = true;
        for (unsigned char c : {'&', '<', '>', '"'}) t[c] = false;
        return t;
    }();
    out.reserve(out.size() + text.size() + 8);
    size_t run = 0, replaced = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // When the output charset is not UTF-8, bytes from 0x80 up belong to that charset and are
        // copied as they are.
        if (plain[c] || (!utf8_ && c >= 0x80)) {
            ++i;
            continue;
        }
        // Copies the pending plain run before i, then handles the byte at i.
        out.append(text.data() + run, i - run);
        switch (c) {
        case '&': out += "&amp;"; ++i; break;
        case '<': out += "&lt;"; ++i; break;
        case '>': out += "&gt;"; ++i; break;
        case '"': out += "&quot;"; ++i; break;
        // CR, LF and tab become character references, so attribute-value normalisation does not
        // turn them into spaces and readers get them back.
        case '\r': out += "&#13;"; ++i; break;
        case '\n': out += "&#10;"; ++i; break;
        case '\t': out += "&#9;"; ++i; break;
        default:
            // Other control bytes cannot appear in XML 1.0, so each is replaced by U+FFFD and
            // counted.
            if (c < 0x20) {
                out += "&#xFFFD;";
                ++i;
                ++replaced;
                break;
            }
            {
                // In UTF-8 a valid sequence is copied whole, while each byte of an invalid one
                // becomes its own U+FFFD: E2 82 followed by 'a' counts two replacements.
                const size_t n = Utf8SequenceLength(text, i);
                if (n == 0) {
                    out += "&#xFFFD;";
                    ++i;
                    ++replaced;
                } else {
                    out.append(text.data() + i, n);
                    i += n;
                }
            }
            break;
        }
        // The next plain run starts after the bytes just handled.
        run = i;
    }
    out.append(text.data() + run, text.size() - run);
    // The count of replacements, which WriteData uses to note the loss.
    return replaced;
}

std::string TZqExportToXML::Stylesheet(TZqEXMLFormat format, const TZqEXMLTags& tags) {
    // Builds a stylesheet in the WD-xsl dialect that shows the XML as an HTML table: FIELD names
    // as the heading row, then one tr per row element.
    const bool packet = format == TZqEXMLFormat::xmlClientDataset;
    const bool element = format == TZqEXMLFormat::xmlElement;
    const std::string root = packet ? "DATAPACKET" : Tag(tags.RecordsTag);
    const std::string rows = packet ? "ROWDATA/" + Tag(tags.RowTag)
                             : element ? Tag(tags.RecordTag)
                                       : Tag(tags.RecordTag) + "/" + Tag(tags.RowTag);
    const std::string rowMatch = packet ? "ROWDATA/" + Tag(tags.RowTag) : element ? Tag(tags.RecordTag) : Tag(tags.RowTag);
    // The lines are a template: @ROOT, @ROWS and @MATCH are each replaced at most once per line,
    // and the @FOREACH line is replaced whole.
    const char* const lines[] = {
        "<?xml version=\"1.0\"?>",
        "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/TR/WD-xsl\">",
        "  <xsl:template match=\"/\">", "    <xsl:apply-templates/>", "  </xsl:template>", "",
        "  <xsl:template match=\"@ROOT\">", "    <table border=\"1\">",
        "    <xsl:apply-templates select=\"METADATA/FIELDS\"/>", "    <xsl:apply-templates select=\"@ROWS\"/>",
        "    </table>", "  </xsl:template>", "",
        "  <xsl:template match=\"FIELDS\">", "    <tr>", "    <xsl:apply-templates/>", "    </tr>",
        "  </xsl:template>", "",
        "  <xsl:template match=\"FIELD\">", "    <th>", "    <xsl:value-of select=\"@attrname\"/>", "    </th>",
        "  </xsl:template>", "",
        "  <xsl:template match=\"@MATCH\">", "    <tr>", "@FOREACH", "      <td>", "      <xsl:value-of/>",
        "      </td>", "    </xsl:for-each>", "    </tr>", "  </xsl:template>", "",
        "</xsl:stylesheet>"};
    std::string out;
    for (const char* line : lines) {
        std::string s = line;
        const auto put = [&s](const char* key, const std::string& value) {
            const size_t at = s.find(key);
            if (at != std::string::npos) s.replace(at, std::char_traits<char>::length(key), value);
        };
        put("@ROOT", root);
        put("@ROWS", rows);
        put("@MATCH", rowMatch);
        // Element rows loop over their child elements, attribute rows over their attributes.
        if (s == "@FOREACH") s = element ? "    <xsl:for-each>" : "    <xsl:for-each select=\"@*\">";
        out += s + "\r\n";
    }
    return out;
}

void TZqExportToXML::WriteFileBegin() {
    TZqExportToCellFile::WriteFileBegin();
    // Each file starts with an empty buffer and no cached column names, since a previous run's
    // fields may differ.
    buffer_.clear();
    columnNames_.clear();
    {
        const std::string record = Tag(tags_.RecordTag), row = Tag(tags_.RowTag);
        // In the IE layouts a row is a RowTag element with the values as attributes, wrapped in a
        // RecordTag element; DATAPACKET rows have no wrapper; element rows are a RecordTag element
        // holding one child per value.
        switch (format_) {
        case TZqEXMLFormat::xmlIE:
            rowStart_ = "  <" + record + ">\r\n    <" + row;
            rowEnd_ = "\r\n    />\r\n  </" + record + ">\r\n";
            break;
        case TZqEXMLFormat::xmlIECompact:
            rowStart_ = "<" + record + "><" + row;
            rowEnd_ = "/></" + record + ">";
            break;
        case TZqEXMLFormat::xmlClientDataset:
            rowStart_ = "<" + row;
            rowEnd_ = "/>";
            break;
        case TZqEXMLFormat::xmlElement:
            rowStart_ = "<" + record + ">";
            rowEnd_ = "\r\n</" + record + ">\r\n";
            break;
        }
    }
    const QString charset = ExportCharsetName(CharacterSet(), OrigEncode(), SourceCodePage());
    // Only the exact name utf-8 makes AppendEscaped check UTF-8 sequences; the declaration names
    // the encoding only for other charsets, UTF-8 being the XML default.
    utf8_ = charset == QLatin1String("utf-8");
    // One element name per visible column, the one the field list gives it.
    {
        // Names are made in one call over all visible columns; position c of elementNames_ belongs
        // to the c-th visible column, and each column's field is mapped to its name.
        QStringList given;
        std::vector<TField*> fields;
        for (int k = 0; k < Columns().Count(); ++k) {
            if (!Columns()[k].Visible) continue;
            given.push_back(Columns()[k].FieldName);
            fields.push_back(Engine() ? Engine()->GetField(Columns()[k]) : nullptr);
        }
        elementNames_ = XmlElementNames(given);
        fieldNames_.clear();
        for (size_t c = 0; c < fields.size(); ++c)
            if (fields[c]) fieldNames_.emplace(fields[c], elementNames_[c]);
    }
    // The binary-string cache holds for one run only.
    binary_.clear();
    std::string declaration = "<?xml version=\"1.0\" ";
    if (!utf8_) declaration += "encoding=\"" + charset.toStdString() + "\" ";
    declaration += "standalone=\"yes\"?>";
    // The stylesheet is written beside the document with the .xsl extension and referenced by file
    // name only, so both must stay in the same folder.
    if (generateXSL_) {
        const QString docName = ToFile() ? CurrentFileName() : FileName();
        const QString xslName = ChangeFileExt(docName, QStringLiteral(".xsl"));
        QFile xsl(xslName);
        if (!xsl.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(xslName, xsl.errorString()));
        const std::string sheet = Stylesheet(format_, tags_);
        if (xsl.write(sheet.data(), static_cast<qint64>(sheet.size())) != static_cast<qint64>(sheet.size()))
            throw EWriteError(QStringLiteral("Cannot write \"%1\": %2").arg(xslName, xsl.errorString()));
        declaration += "\r\n<?xml-stylesheet type=\"text/xsl\" href=\"" +
                       Escape(QFileInfo(xslName).fileName().toStdString()) + "\"?>";
    }
    // The root element opens in the layout's form; WriteFileEnd closes it.
    const std::string records = Tag(tags_.RecordsTag);
    switch (format_) {
    case TZqEXMLFormat::xmlIE:
    case TZqEXMLFormat::xmlElement: declaration += "  \r\n<" + records + ">\r\n"; break;
    case TZqEXMLFormat::xmlIECompact: declaration += "  <" + records + ">"; break;
    case TZqEXMLFormat::xmlClientDataset: declaration += "  <DATAPACKET Version=\"2.0\">"; break;
    }
    WriteString(declaration);
    // The field list covers visible columns only; binary string fields are declared as ftVarBytes,
    // so they are listed as bin.hex, like blobs.
    if (AddTitle()) {
        std::string meta = "<METADATA><FIELDS>";
        for (int k = 0; k < Columns().Count(); ++k) {
            TZqEColumn& column = Columns()[k];
            if (!column.Visible) continue;
            TField* field = Engine() ? Engine()->GetField(column) : nullptr;
            TFieldType type = field ? field->DataType() : CellTypeToFieldType(column.DataType);
            if (BinaryString(field)) type = TFieldType::ftVarBytes;
            meta += "<FIELD attrname=\"" + Escape(column.FieldName.toStdString()) + "\" fieldtype=" +
                    FieldTypeText(type, column.Width, field && field->Required(), field && field->ReadOnly()) + "/>";
        }
        meta += "</FIELDS><PARAMS DEFAULT_ORDER=\"1\" PRIMARY_KEY=\"1\" LCID=\"1033\"/></METADATA>";
        if (format_ == TZqEXMLFormat::xmlIE || format_ == TZqEXMLFormat::xmlElement) meta += "\r\n";
        WriteString(meta);
    }
    if (format_ == TZqEXMLFormat::xmlClientDataset) WriteString("<ROWDATA>");
}

void TZqExportToXML::WriteFileEnd() {
    // Closes ROWDATA and DATAPACKET, or the records element, then FlushBuffer writes whatever is
    // still buffered.
    TZqExportToCellFile::WriteFileEnd();
    if (format_ == TZqEXMLFormat::xmlClientDataset) WriteString("</ROWDATA></DATAPACKET>");
    else WriteString("</" + Tag(tags_.RecordsTag) + ">");
    FlushBuffer();
}

void TZqExportToXML::WriteRowStart(bool isHeader) {
    TZqExportToCellFile::WriteRowStart(isHeader);
    WriteString(rowStart_);
}

void TZqExportToXML::WriteRowEnd(bool isHeader) {
    TZqExportToCellFile::WriteRowEnd(isHeader);
    WriteString(rowEnd_);
}

// Writes go through one buffer, handed on in large pieces.
void TZqExportToXML::WriteString(const std::string& text) {
    buffer_ += text;
    FlushWhenFull();
}

bool TZqExportToXML::BinaryString(TField* field) {
    // IsBinaryStringField is asked once per field pointer and cached for the run; no field is
    // never binary.
    if (!field) return false;
    auto it = binary_.find(field);
    if (it == binary_.end()) it = binary_.emplace(field, IsBinaryStringField(field)).first;
    return it->second;
}

std::string TZqExportToXML::ValueName(TField* field, int row, int column) {
    if (field) {
        auto it = fieldNames_.find(field);
        if (it == fieldNames_.end()) it = fieldNames_.emplace(field, XmlElementName(field->DisplayLabel())).first;
        return it->second;
    }
    if (InData()) return column >= 0 && static_cast<size_t>(column) < elementNames_.size() ? elementNames_[column] : XmlElementName(QString());
    // Lines outside the data are named by row, so row 3 gives LINE3.
    return "LINE" + std::to_string(row);
}

void TZqExportToXML::WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                               TAlignment alignment, const TZqEFont& font, TColor color) {
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    // NULL writes no element; '' an empty one.
    if (text.empty() && !(InData() && IsEmptyTextValue(field, text))) return;
    // The name of a column's values, worked out once per column.
    const std::string* name;
    std::string other;
    // columnNames_ is indexed by column and remembers the field each name was made for; a
    // different field in that column makes the name again, so one ValueName lookup per column
    // serves all rows.
    if (field && column >= 0 && InData()) {
        const size_t k = static_cast<size_t>(column);
        if (columnNames_.size() <= k) columnNames_.resize(k + 1);
        if (columnNames_[k].first != field) columnNames_[k] = {field, ValueName(field, row, column)};
        // name points into columnNames_, which is not resized again before name is used.
        name = &columnNames_[k].second;
    } else {
        other = ValueName(field, row, column);
        name = &other;
    }
    // A blob's Base64 section is written as made; everything else is escaped.
    const bool section = field && (text.rfind(kCDataOpen, 0) == 0 || text.rfind("[CDATA[", 0) == 0) &&
                         (field->IsBlob() || BinaryString(field));
    // Values go straight into buffer_ rather than through WriteString, which saves a copy;
    // FlushWhenFull still runs at the end.
    std::string& out = buffer_;
    // Attribute layouts write name="value" (the IE layout one per indented line); the element
    // layout writes <name>value</name>.
    switch (format_) {
    case TZqEXMLFormat::xmlIE: out += "\r\n      "; out += *name; out += "=\""; break;
    case TZqEXMLFormat::xmlIECompact:
    case TZqEXMLFormat::xmlClientDataset: out += ' '; out += *name; out += "=\""; break;
    case TZqEXMLFormat::xmlElement: out += "\r\n      <"; out += *name; out += '>'; break;
    }
    // A Base64 section is already plain text and goes out as it is; otherwise any replaced
    // characters are noted against the field.
    if (section) out += text;
    else if (AppendEscaped(out, text) > 0 && field)
        NoteLoss(field->FieldName(), QStringLiteral("with characters XML cannot carry, written as U+FFFD"));
    if (format_ == TZqEXMLFormat::xmlElement) {
        out += "</";
        out += *name;
        out += '>';
    } else {
        out += '"';
    }
    FlushWhenFull();
}
