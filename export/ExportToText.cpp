/*
 * Builds each text line in line_ from the cells WriteData receives and writes it with one
 * WriteString at WriteRowEnd. The widths_ that WriteDimensions sizes and WriteColumnWidth fills
 * only pad fixed-width output. GetFieldText reformats date and time values with the DataFormats
 * masks when soFieldMask is set. TZqExportToClipboard runs the same export but collects every
 * write in collected_ and, at CloseFile, converts it by code page and puts it on the clipboard.
 */
#include "export/ExportToText.h"

#include "export/ExportHelpers.h"
#include "export/ExportUi.h"
#include "platform/OemCodePage.h"
#include "platform/CodePages.h"

namespace {
const char* const kNoClipboard = "The clipboard is not available without a display";
}

TZqExportToText::TZqExportToText() {
    SetOptions(Options() & ~soBlankRowAfterCaptions);
    SetTableType(TTableTypeExport::teText);
}

std::string TZqExportToText::GetFieldText(TField* field) {
    std::string text = TZqExportBaseComponent::GetFieldText(field);
    if (!field || !HasOption(soFieldMask) || text.empty()) return text;
    const TFieldType t = field->DataType();
    // Only non-empty date, time and datetime fields with soFieldMask get reformatted; any other
    // text is returned as the base class made it.
    if (t != TFieldType::ftDate && t != TFieldType::ftTime && t != TFieldType::ftDateTime) return text;
    const QVariant v = field->Value();
    const TZqEDataFormats& df = DataFormats();
    if (v.typeId() == QMetaType::QDate && v.toDate().isValid())
        return FormatDateTime(df.DateMask(), QDateToDateTime(v.toDate()), FormatSettings());
    if (v.typeId() == QMetaType::QTime && v.toTime().isValid())
        return FormatDateTime(df.TimeMask(), v.toTime().msecsSinceStartOfDay() / double(MSecsPerDay),
                              FormatSettings());
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid()) {
        const QDateTime dt = v.toDateTime();
        const TDateTime d = QDateTimeToDateTime(dt);
        if (t == TFieldType::ftDate) return FormatDateTime(df.DateMask(), d, FormatSettings());
        if (t == TFieldType::ftTime) return FormatDateTime(df.TimeMask(), d, FormatSettings());
        // A datetime field whose time is exactly 00:00:00.000 gets only the date mask.
        const bool timePart = dt.time().msecsSinceStartOfDay() != 0;
        return FormatDateTime(timePart ? df.DateMask() + " " + df.TimeMask() : df.DateMask(), d, FormatSettings());
    }
    return text;
}

void TZqExportToText::WriteDimensions(int rowCount, int columnCount) {
    TZqExportToCellFile::WriteDimensions(rowCount, columnCount);
    // A negative column count leaves no widths.
    widths_.assign(static_cast<size_t>(std::max(columnCount, 0)), 0);
}

void TZqExportToText::WriteColumnWidth(int column, int width) {
    TZqExportToCellFile::WriteColumnWidth(column, width);
    // A width for a column outside the dimensions is dropped, and that column is padded to width
    // 0.
    if (column >= 0 && column < static_cast<int>(widths_.size())) widths_[static_cast<size_t>(column)] = width;
}

bool TZqExportToText::Qualifies(const TField* field, TCellType cellType) const {
    switch (textQualifying_) {
    case TZqETextQualifying::tqAny:
        return true;
    case TZqETextQualifying::tqStringOnly:
        // Cells with no field, such as header cells, are judged by their cell type alone.
        return field ? IsTextField(field) : cellType == TCellType::ctString;
    case TZqETextQualifying::tqNoNumber:
        return field ? !IsNumericField(field) : cellType == TCellType::ctString;
    }
    return false;
}

void TZqExportToText::WriteData(TField* field, TCellType cellType, int row, int column, const std::string& text,
                                TAlignment alignment, const TZqEFont& font, TColor color) {
    TZqExportToCellFile::WriteData(field, cellType, row, column, text, alignment, font, color);
    char q = TextQualifier();
    // NULL is an empty field, never a qualified one: that is ''.
    const bool null = text.empty() && field && InData() && field->IsNull();
    // In fixed mode a cell can still be quoted here, and the quotes then enclose the padded text.
    bool quoted = q != '\0' && Qualifies(field, cellType) && !null;
    if (!quoted && !Fixed() && InData() && IsEmptyTextValue(field, text)) {
        // '' is a qualified empty field, apart from NULL's empty one, whatever the
        // settings say (with the double quote when no qualifier is set).
        quoted = true;
        q = q != '\0' ? q : '"';
    }
    if (!quoted && !Fixed()) {
        // A value that would end its field or its record is qualified whatever the
        // settings say, with the double quote when no qualifier is set.
        const char sep = Separator();
        const char qq = q != '\0' ? q : '"';
        for (char ch : text)
            if (ch == '\r' || ch == '\n' || ch == qq || (ch == sep && sep != '\0')) {
                quoted = true;
                q = qq;
                break;
            }
    }
    // Plain delimited text goes straight into the line; cell_ is used only when the text is padded
    // or quoted.
    if (!Fixed() && !quoted) {
        line_ += text;
    } else {
        cell_ = text;
        if (Fixed()) {
            const int width = column >= 0 && column < static_cast<int>(widths_.size())
                                  ? widths_[static_cast<size_t>(column)] : 0;
            const bool singleByte = SingleByteText(field);
            // Numeric fields are right-aligned by padding on the left, and all other cells are
            // padded on the right.
            cell_ = IsNumericField(field) ? PadLeftToWidth(cell_, width, singleByte)
                                          : PadRightToWidth(cell_, width, singleByte);
        }
        if (quoted) {
            line_ += q;
            for (char ch : cell_) {
                line_ += ch;
                // An embedded quote is doubled, so a"b is written as "a""b".
                if (ch == q) line_ += q;
            }
            line_ += q;
        } else {
            line_ += cell_;
        }
    }
    // The row just after the header rows is left without separators when the blank caption row is
    // on; the constructor turns that option off by default.
    const bool blankRow = AddTitle() && HasOption(soBlankRowAfterCaptions) && row == Header().Count() + 1;
    // Separators go only between the cells of data rows, so the last column is never followed by
    // one.
    if (column < VisibleColumnCount() - 1 && Separator() != '\0' && InData() && !blankRow) line_ += Separator();
}

void TZqExportToText::WriteRowEnd(bool isHeader) {
    TZqExportToCellFile::WriteRowEnd(isHeader);
    line_ += RecordSeparator();
    WriteString(line_);
    line_.clear();
}

void TZqExportToText::WriteFileBegin() {
    line_.clear();
    TZqExportToCellFile::WriteFileBegin();
}

void TZqExportToText::WriteFileEnd() {
    if (!line_.empty()) {  // cells of a line that was never ended
        WriteString(line_);
        line_.clear();
    }
    TZqExportToCellFile::WriteFileEnd();
}

// --- Clipboard ----------------------------------------------------------------------------

TZqExportToClipboard::TZqExportToClipboard() {
    // Tab-separated text, so a paste fills spreadsheet columns.
    SetSeparator('\t');
    SetTableType(TTableTypeExport::teClipboard);
}

void TZqExportToClipboard::InternalExecute() {
    // The clipboard is checked before any export work begins.
    if (!ExportUi().SetClipboardText) throw Exception(kNoClipboard);
    TZqExportToText::InternalExecute();
}

// The text is collected in memory: FileName, stripped of its extension, may well name
// a file of the user's, so it is neither created nor deleted.
void TZqExportToClipboard::CreateFileStream(const QString& fileName) { (void)fileName; }

void TZqExportToClipboard::WriteFileBegin() {
    TZqExportToText::WriteFileBegin();
    // open_ is set only when exporting to a file; without it, WriteString also writes to the
    // caller's stream.
    if (ToFile()) open_ = true;
    collected_.clear();
}

void TZqExportToClipboard::WriteString(const std::string& text) {
    if (!open_) TZqExportToText::WriteString(text);  // a caller's stream
    collected_ += text;
}

QString TZqExportToClipboard::CollectedText() const {
    // const_cast because SourceCodePage is not const.
    const int cp = const_cast<TZqExportToClipboard*>(this)->SourceCodePage();
    if (CharacterSet() == TCharacterSet::csASCII_MSDOS) return CodePageToUnicode(OemCodePageOf(cp), collected_);
    if (OrigEncode() && cp != 0 && cp != CP_UTF8) return CodePageToUnicode(cp, collected_);
    return QString::fromStdString(collected_);
}

void TZqExportToClipboard::CloseFile() {
    // Read before open_ is cleared below.
    const bool wasOpen = open_ || Output();
    if (open_) {
        // The footer is collected too.
        if (RunFailed()) {
            try {
                WriteFooter();
            } catch (...) {
            }
        } else {
            WriteFooter();
        }
        open_ = false;
    } else {
        TZqExportToText::CloseFile();
    }
    // The clipboard stays untouched when nothing was open or the run failed.
    if (!wasOpen || RunFailed()) return;
    QString text = CollectedText();
    // With soMergeData, the new text is appended after the text already on the clipboard; if
    // reading the clipboard fails, the new text is used alone.
    if (HasOption(soMergeData)) {
        QString current;
        if (ExportUi().GetClipboardText && ExportUi().GetClipboardText(&current)) text = current + text;
    }
    if (!ExportUi().SetClipboardText || !ExportUi().SetClipboardText(text)) throw Exception(kNoClipboard);
}

void TZqExportToClipboard::DoActionAfterExport() {
    switch (ActionAfterExport()) {
    case TActionAfterExport::aeOpenView:
        break;  // there is no clipboard viewer to open
    case TActionAfterExport::aeEMail: {
        QString text;
        // The mail gets the clipboard's text as it is now, so merged text is included.
        if (ExportUi().GetClipboardText) ExportUi().GetClipboardText(&text);
        SendMail(FileName(), text.toStdString());
        break;
    }
    default:
        TZqExportToText::DoActionAfterExport();
        break;
    }
}
