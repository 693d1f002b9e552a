/*
 * Writes the export to a one-sheet .xlsx workbook through libxlsxwriter in constant-memory mode,
 * into a staged temporary file that is committed only after workbook_close succeeds.
 * InternalExecute first builds one TColumnSetup per visible column, holding its kind, number
 * format and longest text. It then writes column widths, page header and footer, header lines, the
 * title row, one row per record, footer lines, and optionally refitted widths. Formats are cached
 * by a key of their look, so each distinct combination creates one lxw_format. A cell is written
 * as a number when its column kind and text allow it; otherwise writeText writes it as text,
 * cutting over-long texts, escaping NULs and recording each loss.
 */
#include "export/ExportToExcel.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <map>
#include <vector>

#include <QBuffer>
#include <QFile>
#include <QImage>

#include "export/ExportClock.h"
#include "export/ExportHelpers.h"
#include "export/ExportPicture.h"
#include "export/ExportStrings.h"
#include "export/ExportUi.h"
#include "export/SpreadsheetCells.h"
#include "export/StagedFile.h"
#include "platform/CodePages.h"

#include <xlsxwriter.h>

namespace {

// Width cap in Excel character units, applied to the export columns' widths, so a width of 80 is
// written as 50.
constexpr int kMaxColumnWidth = 50;
// Excel's per-cell limit; writeText counts with TextCharCount and cuts longer texts to this many
// UTF-16 units.
constexpr int kMaxTextLength = 32767;
// Excel counts 1900 as a leap year: serial numbers below 61 are a day off.
constexpr double kFirstTrueSerial = 61;
// A whole number's text whose value a double cannot hold exactly (beyond 2^53).
bool BeyondWholeDouble(std::string_view text) {
    // The sign is dropped and leading zeros are stripped, keeping at least one digit, so
    // "-0009007199254740993" is judged as "9007199254740993".
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);
    // Anything but plain digits (a point, an exponent, a blank) returns false, so only
    // whole-number texts are tested.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    // Equal-length digit strings compare like their numbers. Every 17-digit text exceeds 2^53 =
    // 9007199254740992, and "9007199254740993" is the first 16-digit text that does.
    return text.size() > 16 || (text.size() == 16 && text > "9007199254740992");
}

// Number and General cells try a number, Date, Time and DateTime cells try a date serial, and Text
// cells always hold text.
enum class TColumnKind { General, Number, Date, Time, DateTime, Text };

// The lowest and third bytes trade places and the middle byte stays, so 0x0000FF becomes 0xFF0000
// and 0x00FF00 is unchanged.
lxw_color_t RgbOf(TColor c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// Every alignment other than right or center, left-justify included, is written as left.
uint8_t AlignOf(TAlignment a) {
    switch (a) {
    case TAlignment::taRightJustify: return LXW_ALIGN_RIGHT;
    case TAlignment::taCenter: return LXW_ALIGN_CENTER;
    default: return LXW_ALIGN_LEFT;
    }
}

// Sheet names hold at most 31 characters and none of []:*?/\.
std::string SheetName(const QString& keyGenerator) {
    // Forbidden characters become "_" before the cut to 31, so "a/b" becomes "a_b".
    QString name = keyGenerator;
    for (QChar& c : name)
        if (QStringLiteral("[]:*?/\\").contains(c)) c = QLatin1Char('_');
    name = name.left(31);
    // An empty or all-blank result falls back to "Sheet1".
    if (name.trimmed().isEmpty()) name = QStringLiteral("Sheet1");
    return name.toStdString();
}

// Page header text: "&" starts a code there, so it is doubled.
std::string PageText(TStringList& lines) {
    // Lines are joined with LF, CRs are dropped and each "&" is doubled; "&L" puts the whole text
    // in the left section, so "A&B" becomes "&LA&&B" and no lines give "" with no prefix.
    std::string s;
    for (int i = 0; i < lines.Count(); ++i) {
        if (i > 0) s += '\n';
        for (char c : lines[i]) {
            if (c == '&') s += '&';
            if (c != '\r') s += c;
        }
    }
    return s.empty() ? s : "&L" + s;
}

const char* ErrorText(lxw_error e) { return lxw_strerror(e); }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A cell's text as the workbook holds it. libxlsxwriter ends a text at a NUL and writes
// other control characters as the escapes _xHHHH_ that sheet programs read back as the
// character; a NUL is written as its escape here, and a text that holds such an escape
// as letters gets the escape of its "_" (_x005F_), so that it reads back as written.
std::string SheetText(const std::string& text, bool& nul) {
    nul = false;
    // A text with no NUL and no "_x" cannot need an escape and is returned unchanged.
    if (text.find('\0') == std::string::npos && text.find("_x") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') {
            out += "_x0000_";
            nul = true;
        } else if (c == '_' && i + 6 < text.size() && text[i + 1] == 'x' && IsHexDigit(text[i + 2]) &&
                   IsHexDigit(text[i + 3]) && IsHexDigit(text[i + 4]) && IsHexDigit(text[i + 5]) && text[i + 6] == '_') {
            // The test needs all seven characters "_xHHHH_" present (i + 6 inside the text);
            // "_x0041_" becomes "_x005F_x0041_", which reads back as the letters themselves.
            out += "_x005F_";
        } else {
            out += c;
        }
    }
    return out;
}

// Column points into Columns() for the run; Longest is the most characters seen in the column,
// header and footer lines included for column 0.
struct TColumnSetup {
    TZqEColumn* Column = nullptr;
    TColumnKind Kind = TColumnKind::Text;
    std::string NumberFormat;
    int Longest = 0;  // characters, for AutoFitColumns
};

}  // namespace

// Thrown by InternalExecute before any file is created.
QString WrittenAnewOnlyMessage() {
    return QStringLiteral("Excel workbooks and Word documents can only be written anew");
}

TZqExportToExcel::TZqExportToExcel() { SetTableType(TTableTypeExport::teExcel); }

// Base settings are always copied; the Excel-only settings only when the source is another Excel
// writer and not this object.
void TZqExportToExcel::Assign(const TZqECustomBaseComponent& from) {
    TZqExportBaseComponent::Assign(from);
    if (const auto* e = dynamic_cast<const TZqExportToExcel*>(&from); e && e != this) {
        autoFitColumns_ = e->autoFitColumns_;
        useCurrentInstance_ = e->useCurrentInstance_;
        excelVersion_ = e->excelVersion_;
        templateFile_ = e->templateFile_;
    }
}

// InternalExecute maps the result to a column kind: "0" gives Number, "@" gives Text, and the
// empty format gives a date or time kind, so an override changes how cells are typed.
QString TZqExportToExcel::GetNumberFormat(TFieldType type) const {
    switch (type) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord: case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
        return QStringLiteral("0");
    case TFieldType::ftDate: case TFieldType::ftTime: case TFieldType::ftDateTime:
        return QString();
    default:
        return QStringLiteral("@");
    }
}

void TZqExportToExcel::InternalExecute() {
    const QString fileName = FileName();
    // Both checks run before anything is written: a template, or merging into an existing file,
    // throws at once.
    if (!templateFile_.isEmpty() || (HasOption(soMergeData) && QFile::exists(fileName)))
        throw Exception(WrittenAnewOnlyMessage());
    if (fileName.isEmpty())
        throw Exception(LanguageText(ExportText::PropertyNotSpecified).replace(QLatin1String("%s"), "FileName"));
    TZqECustomDataEngine& engine = *Engine();

    std::vector<TColumnSetup> columns;
    // Only visible columns get a setup, and their index is the sheet column, so hidden columns
    // leave no gap.
    for (int k = 0; k < Columns().Count(); ++k) {
        TZqEColumn& column = Columns()[k];
        if (!column.Visible) continue;
        TColumnSetup s;
        s.Column = &column;
        // With soFieldMask every column is General: a text that reads as a number becomes one, and
        // dates stay text.
        if (HasOption(soFieldMask)) {
            s.Kind = TColumnKind::General;
        } else {
            TFieldType type = engine.GetFieldType(column);
            // BIGINT UNSIGNED reaches the dataset as text; it is a whole number all the same.
            if (IsWholeNumberColumn(engine.GetField(column))) type = TFieldType::ftLargeint;
            s.NumberFormat = GetNumberFormat(type).toStdString();
            // For example ftInteger gives "0" and Number, ftDate gives "" and then Date with
            // "m/d/yyyy", and a string field gives "@" and Text.
            if (s.NumberFormat == "0") s.Kind = TColumnKind::Number;
            else if (s.NumberFormat == "@") s.Kind = TColumnKind::Text;
            else if (type == TFieldType::ftDate) s.Kind = TColumnKind::Date, s.NumberFormat = "m/d/yyyy";
            else if (type == TFieldType::ftTime) s.Kind = TColumnKind::Time, s.NumberFormat = "h:mm:ss";
            else if (type == TFieldType::ftDateTime) s.Kind = TColumnKind::DateTime, s.NumberFormat = "m/d/yyyy h:mm";
            else s.Kind = TColumnKind::General;
        }
        columns.push_back(s);
    }

    // The workbook is written under the staged temporary name; the target file is only touched by
    // Commit after a successful close.
    TStagedFile staged(fileName);
    lxw_workbook_options options{};
    // In constant-memory mode libxlsxwriter needs rows written in increasing order, so the code
    // never returns to an earlier row.
    options.constant_memory = LXW_TRUE;
    const QByteArray tempName = QFile::encodeName(staged.TempName());
    lxw_workbook* book = workbook_new_opt(tempName.constData(), &options);
    if (!book) throw EFCreateError(QStringLiteral("Cannot create file \"%1\"").arg(fileName));
    // The workbook's memory goes on every path; its file only counts once committed.
    struct BookGuard {
        lxw_workbook* book;
        ~BookGuard() {
            if (book) workbook_close(book);
        }
    } guardBook{book};
    // Stamped by the export's clock, as the other writers stamp their files.
    lxw_doc_properties properties{};
    // The creation time comes from ExportNow rather than the system clock.
    properties.created = static_cast<time_t>(ExportNow().toSecsSinceEpoch());
    workbook_set_properties(book, &properties);

    const std::string sheetName = SheetName(KeyGenerator());
    lxw_worksheet* sheet = workbook_add_worksheet(book, sheetName.c_str());
    if (!sheet) throw Exception(QStringLiteral("The sheet %1 could not be added").arg(QString::fromStdString(sheetName)));

    // One format per look: font, fill, alignment and number format.
    std::map<std::string, lxw_format*> formats;
    const auto formatOf = [&](const TZqEFont& font, bool fill, TColor color, TAlignment alignment,
                              const std::string& numberFormat) {
        // The key holds every attribute set below; the fill part is "-" when there is no fill, so
        // unfilled cells of any colour share one format.
        std::string key = font.Name.toStdString() + '|' + std::to_string(font.Size) + '|' +
                          std::to_string(font.Color) + '|' + char('0' + font.Bold) + char('0' + font.Italic) +
                          char('0' + font.Underline) + '|' + (fill ? std::to_string(color) : "-") + '|' +
                          char('0' + static_cast<int>(alignment)) + '|' + numberFormat;
        auto it = formats.find(key);
        if (it != formats.end()) return it->second;
        lxw_format* f = workbook_add_format(book);
        const std::string fontName = font.Name.toStdString();
        if (!fontName.empty()) format_set_font_name(f, fontName.c_str());
        if (font.Size > 0) format_set_font_size(f, font.Size);
        format_set_font_color(f, RgbOf(font.Color));
        if (font.Bold) format_set_bold(f);
        if (font.Italic) format_set_italic(f);
        if (font.Underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
        if (fill) {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, RgbOf(color));
        }
        format_set_align(f, AlignOf(alignment));
        if (!numberFormat.empty()) format_set_num_format(f, numberFormat.c_str());
        formats.emplace(key, f);
        return f;
    };
    const auto columnFormat = [&](const TColumnSetup& s) {
        const TZqEColumn& c = *s.Column;
        // White counts as no fill, so white columns get no solid pattern.
        return formatOf(c.Font, c.Color != clWhite, c.Color, c.Alignment, s.NumberFormat);
    };

    lxw_row_t row = 0;
    // Any error becomes an exception naming the 1-based row, and the field when the column index
    // is one of the setups.
    const auto check = [&](lxw_error e, int column) {
        if (e == LXW_NO_ERROR) return;
        QString where = QStringLiteral("row %1").arg(qulonglong(row) + 1);
        if (column >= 0 && column < static_cast<int>(columns.size()))
            where = QStringLiteral("column %1, ").arg(columns[static_cast<size_t>(column)].Column->FieldName) + where;
        throw Exception(QStringLiteral("The workbook cannot hold the cell at %1: %2").arg(where, ErrorText(e)));
    };
    // Unicode text; field texts in a server's single-byte page are decoded first.
    const int sourcePage = SourceCodePage();
    const auto unicode = [&](TField* field, const std::string& text) {
        // Decoding from the server's code page happens only for text fields with OrigEncode and a
        // known single-byte page; every other text is read as UTF-8.
        if (OrigEncode() && field && IsTextField(field) && sourcePage != 0 && sourcePage != CP_UTF8)
            return CodePageToUnicode(sourcePage, text).toStdString();
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
    };
    const auto noteLength = [&](size_t c, const std::string& text) {
        if (c < columns.size()) columns[c].Longest = std::max(columns[c].Longest, TextCharCount(text));
    };
    const auto writeText = [&](int c, const std::string& whole, lxw_format* format, TField* field = nullptr) {
        // A column index past the setups is named "A" in loss notes.
        const QString columnName =
            c < static_cast<int>(columns.size()) ? columns[size_t(c)].Column->FieldName : QStringLiteral("A");
        // A cell holds 32,767 characters: a longer text is cut there (never inside a pair
        // of surrogates) and the cut is named in the run's status.
        std::string cut;
        const std::string* text = &whole;
        // Only texts over the limit are converted to UTF-16 and cut.
        if (TextCharCount(whole) > kMaxTextLength) {
            std::u16string u = QString::fromUtf8(whole.data(), static_cast<qsizetype>(whole.size())).toStdU16String();
            size_t n = kMaxTextLength;
            // If the last kept unit is a high surrogate it is dropped too, so the text ends at
            // 32,766 units rather than splitting a pair.
            if (u[n - 1] >= 0xD800 && u[n - 1] <= 0xDBFF) --n;
            u.resize(n);
            cut = QString::fromStdU16String(u).toStdString();
            text = &cut;
            NoteLoss(columnName, QStringLiteral("cut to 32,767 characters"));
        }
        // An empty field text is noted as a loss when IsEmptyTextValue says the field held an
        // empty text.
        if (text->empty() && field && IsEmptyTextValue(field, *text)) NoteLoss(columnName, EmptyTextLoss());
        bool nul = false;
        const std::string held = SheetText(*text, nul);
        // Sheet programs read the escape back as a NUL; some readers show its letters.
        if (nul && field) NoteLoss(columnName, QStringLiteral("with a NUL, written as the escape _x0000_"));
        // An empty result becomes a blank cell that still carries the format.
        check(held.empty() ? worksheet_write_blank(sheet, row, lxw_col_t(c), format)
                           : worksheet_write_string(sheet, row, lxw_col_t(c), held.c_str(), format),
              c);
        // The length is taken from the text before escaping, so escapes do not widen AutoFit
        // columns.
        noteLength(size_t(c), *text);
    };

    for (size_t c = 0; c < columns.size(); ++c) {
        const TZqEColumn& col = *columns[c].Column;
        // A width of zero or less uses libxlsxwriter's default width.
        const double width = col.Width > 0 ? std::min(col.Width, kMaxColumnWidth) : LXW_DEF_COL_WIDTH;
        check(worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), width, columnFormat(columns[c])), int(c));
    }
    if (Header().Count() > 0) {
        const std::string text = unicode(nullptr, PageText(Header()));
        if (lxw_error e = worksheet_set_header(sheet, text.c_str()); e != LXW_NO_ERROR)
            throw Exception(QStringLiteral("The page header cannot be set: %1").arg(ErrorText(e)));
    }
    if (Footer().Count() > 0) {
        const std::string text = unicode(nullptr, PageText(Footer()));
        if (lxw_error e = worksheet_set_footer(sheet, text.c_str()); e != LXW_NO_ERROR)
            throw Exception(QStringLiteral("The page footer cannot be set: %1").arg(ErrorText(e)));
    }
    // Header and footer lines use the first column's format; with no visible columns they get
    // none.
    lxw_format* lineFormat = columns.empty() ? nullptr : columnFormat(columns[0]);
    const auto writeLine = [&](const std::string& line) {
        std::string text = line;
        TZqEFont font;
        TAlignment alignment = TAlignment::taLeftJustify;
        TColor color = clWhite;
        TCellType type = TCellType::ctString;
        // The handler may change the text, but each line is still written with lineFormat in
        // column 0.
        if (OnGetCellParams) OnGetCellParams(this, nullptr, text, font, alignment, color, type);
        writeText(0, unicode(nullptr, text), lineFormat);
        ++row;
    };
    // Each header line takes one row above the title row.
    for (int i = 0; i < Header().Count(); ++i) writeLine(Header()[i]);

    if (AddTitle()) {
        for (size_t c = 0; c < columns.size(); ++c) {
            const TZqEColumn& col = *columns[c].Column;
            std::string text = (HasOption(soUseFieldNameAsCaption) ? col.FieldName : col.Title.Caption).toStdString();
            TZqEFont font = col.Title.Font;
            TAlignment alignment = col.Title.Alignment;
            TColor color = col.Title.Color;
            TCellType type = TCellType::ctString;
            if (OnGetCellParams) OnGetCellParams(this, nullptr, text, font, alignment, color, type);
            // Title cells take the column's font but the title's fill colour and alignment, after
            // the handler's changes.
            const bool fill = color != clWhite;
            writeText(int(c), unicode(nullptr, text),
                      formatOf(col.Font, fill, color, alignment, columns[c].NumberFormat));
        }
        ++row;
        // The blank row is only a skipped row number; nothing is written to it.
        if (HasOption(soBlankRowAfterCaptions)) ++row;
    }

    engine.DisableControls();
    // The guard covers the record loop and is released once it ends normally.
    TEngineRunGuard guard(engine);
    engine.BeforeExecute();
    engine.First();
    const QString exporting = LanguageText(ExportText::Exporting);
    const TFormatSettings& fs = FormatSettings();
    int done = 0;
    // Cancelling stops at the next record, but the footers are still written and the rows done so
    // far are committed.
    while (!ProgressCanceled() && !engine.Eof()) {
        if (AnimatedStatus()) UpdateProgressDialog(exporting, done);
        if (OnProgress) {
            bool abort = false;
            OnProgress(this, done, engine.RecordCount(), abort);
            if (abort) SetProgressCanceled(true);
        }
        ++done;
        rowCounter_ = done;
        for (size_t c = 0; c < columns.size(); ++c) {
            TColumnSetup& s = columns[c];
            const TZqEColumn& col = *s.Column;
            TField* field = engine.GetField(col);
            std::string text;
            if (field) {
                text = GetFieldText(field);
            } else {
                const QVariant v = engine.GetFieldValue(col);
                text = v.isValid() ? v.toString().toStdString() : std::string();
            }
            TColor color = col.Color;
            // The 1-based sheet row passed here counts header, title and blank rows too, not only
            // records.
            GetRowStyleColor(int(row) + 1, color);
            TZqEFont font = col.Font;
            TAlignment alignment = col.Alignment;
            TCellType type = TCellType::ctString;
            // The field's text before the handler runs, so that a replaced text can be recognised.
            std::string given = OnGetCellParams && field ? text : std::string();
            if (OnGetCellParams) OnGetCellParams(this, field, text, font, alignment, color, type);
            // A handler's own text is written as it stands, not the field's value.
            const bool handlerChanged = OnGetCellParams && field && text != given;
            // Non-string cell types get commas turned into points, so "3,5" is read as 3.5.
            if (type != TCellType::ctString) std::replace(text.begin(), text.end(), ',', '.');
            lxw_format* format = formatOf(col.Font, color != clWhite, color, alignment, s.NumberFormat);

            // Graphic fields are decoded and re-saved as PNG, and no text is written; a value that
            // is no image leaves the cell empty.
            if (field && field->DataType() == TFieldType::ftGraphic && !field->IsNull()) {
                const QImage image = QImage::fromData(field->Value().toByteArray());
                if (!image.isNull()) {
                    QByteArray png;
                    QBuffer buffer(&png);
                    buffer.open(QIODevice::WriteOnly);
                    image.save(&buffer, "PNG");
                    // Row height in points is pixels times 0.75, so a 200-pixel image gives a
                    // 150-point row.
                    check(worksheet_set_row(sheet, row, image.height() * 0.75, nullptr), int(c));
                    check(worksheet_insert_image_buffer(sheet, row, lxw_col_t(c),
                                                        reinterpret_cast<const unsigned char*>(png.constData()),
                                                        size_t(png.size())),
                          int(c));
                }
                continue;
            }
            // Bytes that are no text (or hold a NUL, which ends a sheet's text) are shown as
            // hexadecimal rather than mangled; it stays text, as digits alone read as a number.
            const bool hexed = field && IsBinaryValueField(field) && (!IsValidUtf8(text) || text.find('\0') != std::string::npos);
            if (hexed) {
                text = HexText(text);
                NoteLoss(col.FieldName, QStringLiteral("of bytes written as hexadecimal text"));
            }
            text = unicode(field, text);
            double number = 0;
            TDateTime when = 0;
            bool numeric = false;
            // Empty and hexadecimal texts are never read as numbers.
            if (!text.empty() && !hexed) {
                switch (s.Kind) {
                case TColumnKind::Number:
                    numeric = ReadFloatNumber(text, fs, number);
                    // Whole numbers past 2^53 would lose digits in a number cell.
                    if (numeric && BeyondWholeDouble(text)) {
                        numeric = false;
                        NoteLoss(col.FieldName, QStringLiteral("written as text, past the digits of a number cell"));
                    }
                    break;
                case TColumnKind::General:
                    numeric = ReadFloatNumber(text, fs, number);
                    break;
                case TColumnKind::Date:
                case TColumnKind::Time:
                case TColumnKind::DateTime: {
                    // The server's own text gives every digit of a fraction of seconds.
                    long long micros = 0;
                    // The server's own serial is used only when the handler kept the field's text.
                    if (!handlerChanged && ServerMomentSerial(field, number, &micros)) {
                        if (s.Kind == TColumnKind::Date) number = std::floor(number);
                        // Date and DateTime serials below 61 stay text because of the 1900
                        // leap-year day; Time and DateTime serials must round to the server's
                        // microseconds, or the text is kept to preserve its fraction.
                        numeric = (s.Kind == TColumnKind::Time || number >= kFirstTrueSerial) &&
                                  (s.Kind == TColumnKind::Date || SerialMicroseconds(number) == micros);
                        break;
                    }
                    // Otherwise the text is parsed with FormatSettings under the same lower bound.
                    if (s.Kind == TColumnKind::Date) numeric = ReadDateText(text, fs, when) && when >= kFirstTrueSerial;
                    else if (s.Kind == TColumnKind::Time) numeric = ReadTimeText(text, fs, when);
                    else numeric = ReadDateTimeText(text, fs, when) && when >= kFirstTrueSerial;
                    number = when;
                    break;
                }
                case TColumnKind::Text:
                    break;
                }
            }
            if (numeric) {
                check(worksheet_write_number(sheet, row, lxw_col_t(c), number, format), int(c));
                // Number cells also count toward AutoFit, by the length of their text.
                noteLength(c, text);
            } else {
                writeText(int(c), text, format, field);
            }
        }
        engine.Next();
        ++row;
    }
    guard.Release();

    for (int i = 0; i < Footer().Count(); ++i) writeLine(Footer()[i]);
    if (autoFitColumns_) {
        for (size_t c = 0; c < columns.size(); ++c) {
            // One character of margin, capped at 255, so a longest text of 12 characters gives a
            // width of 13.
            const double width = std::min(columns[c].Longest + 1, 255);
            check(worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), width, columnFormat(columns[c])), int(c));
        }
    }
    // The guard is cleared first so the workbook is closed here once and a close error becomes an
    // exception.
    guardBook.book = nullptr;
    if (lxw_error e = workbook_close(book); e != LXW_NO_ERROR)
        throw EWriteError(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, ErrorText(e)));
    // Reached only when every step above succeeded.
    staged.Commit();
}
