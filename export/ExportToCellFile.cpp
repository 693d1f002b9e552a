/*
 * Runs the record loop shared by the cell-based exporters and places each value at a row and
 * column chosen by the layout. The output is either a stream given by the host or a file of the
 * exporter's own. StartFile writes the dimensions, column widths, header lines and title rows, and
 * WriteHeader sets currentRow_, which each record then advances. WriteRecord hands every visible
 * column's text, type, font, alignment and color to WriteData. CloseFile writes the footer through
 * WriteFooter and then commits or closes the exporter's own file. With RowsPerFile set, the output
 * is split into numbered part files.
 */
#include "export/ExportToCellFile.h"

#include <fcntl.h>

#include <algorithm>

#include <QFile>
#include <QSaveFile>

#include "export/ExportHelpers.h"
#include "export/ExportStrings.h"
#include "export/SpreadsheetCells.h"
#include "export/ExportUi.h"

TZqExportToCellFile::TZqExportToCellFile() = default;
TZqExportToCellFile::~TZqExportToCellFile() = default;

// stream_ is set only around Execute. InternalExecute sees a non-null stream_ and writes into it
// instead of creating files.
void TZqExportToCellFile::ExportToStream(QIODevice* stream) {
    stream_ = stream;
    Execute();
    stream_ = nullptr;
}

void TZqExportToCellFile::InternalExecute() {
    // toFile_ is true only when no stream was given. CreateFileStream and CloseFile touch files
    // only then, and it is reset on both exits so a later run starts from false.
    toFile_ = stream_ == nullptr;
    try {
        RecordLoop(stream_);
    } catch (...) {
        toFile_ = false;
        throw;
    }
    toFile_ = false;
}

// Part 0 keeps the name as it is. Numbers below 100 are padded to three digits and put before the
// extension, for example "/out/data.xls" with 2 gives "/out/data002.xls" and with 150 gives
// "/out/data150.xls". A dot in a directory name alone, as in "/a.b/data", gives "/a.b/data002".
QString TZqExportToCellFile::PartFileName(const QString& fileName, int number) {
    if (number < 1) return fileName;
    const QString digits = number < 100 ? QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'))
                                        : QString::number(number);
    const int slash = fileName.lastIndexOf(QLatin1Char('/'));
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot > slash) return fileName.left(dot) + digits + fileName.mid(dot);
    return fileName + digits;
}

void TZqExportToCellFile::RecordLoop(QIODevice* stream) {
    // Per-run state is reset here, so a second Execute on the same object starts at file 0 with
    // the default font.
    output_ = stream;
    runFailed_ = false;
    fileNumber_ = 0;
    currentFont_ = TZqEFont();
    TZqECustomDataEngine& engine = *Engine();
    try {
        engine.DisableControls();
        TEngineRunGuard guard(engine);
        engine.BeforeExecute();
        engine.First();
        recordCount_ = engine.RecordCount();
        // An empty result opens no file and writes nothing unless ExportIfEmpty is set.
        if (recordCount_ != 0 || ExportIfEmpty()) {
            // titleRows_ is 0 without a title or when the format takes no titles, 2 with a blank
            // row after the captions, and 1 otherwise.
            titleRows_ = !AddTitle() || !TitlesSupported() ? 0 : HasOption(soBlankRowAfterCaptions) ? 2 : 1;
            int done = 0;
            StartFile(FileName(), 0);
            const QString exporting = LanguageText(ExportText::Exporting);
            // A host that follows each record sees the form's count exact at every call;
            // otherwise the form is updated a few times a second, not once per record.
            const bool everyRecord = static_cast<bool>(OnProgress);
            TProgressThrottle throttle;
            // Cancelation is tested before each record, so the record in hand is always finished.
            while (!ProgressCanceled() && !engine.Eof()) {
                if (AnimatedStatus() && (everyRecord || throttle.Due())) UpdateProgressDialog(exporting, done);
                if (OnProgress) {
                    bool abort = false;
                    OnProgress(this, done, engine.RecordCount(), abort);
                    // The record in hand is still written; the loop ends at its test.
                    if (abort) SetProgressCanceled(true);
                }
                // With RowsPerFile 1000, done reaches 1000 after the thousandth record, so record
                // 1001 opens part 001. The done > 0 test keeps an empty part from being opened
                // before the first record. When writing to a stream, only the part number
                // advances.
                if (RowsPerFile() > 0 && done > 0 && done % RowsPerFile() == 0) {
                    ++fileNumber_;
                    if (!stream) StartFile(FileName(), fileNumber_);
                }
                // Records are numbered from 1 for WriteRecord. currentRow_ moves on only after the
                // record has been written at its row.
                ++done;
                WriteRecord(done);
                engine.Next();
                ++currentRow_;
            }
        }
        // Reached only when every record was written without an exception.
        guard.Release();
    } catch (...) {
        // runFailed_ makes CloseFile try the footer while ignoring its errors, and makes it cancel
        // the file rather than commit it. Any error from closing is swallowed so that the original
        // exception is the one rethrown.
        runFailed_ = true;
        try {
            CloseFile();
        } catch (...) {
        }
        output_ = nullptr;
        throw;
    }
    // On success, a failing footer or commit throws from here.
    CloseFile();
}

// The handler runs first and so sees the text before any DOS conversion. cellColumn_ is the name
// passed to ConvertToOem: the field's name, or the given title for a computed column, a title or a
// header line.
void TZqExportToCellFile::CellParams(TField* field, std::string& text, TZqEFont& font, TAlignment& alignment,
                                     TColor& color, TCellType& cellType, bool fromField, const QString& title) {
    if (OnGetCellParams) OnGetCellParams(this, field, text, font, alignment, color, cellType);
    cellColumn_ = field ? field->FieldName() : title;
    if (CharacterSet() == TCharacterSet::csASCII_MSDOS) text = ConvertToOem(text, fromField, cellColumn_);
}

// Integers beyond ±2^53 are written as text, so 9007199254740993 becomes a label. A decimal
// becomes a label when the server's text has no exact double but still reads as a number. Each
// label is noted as a loss for its field.
bool TZqExportToCellFile::NumberAsLabel(TField* field, TCellType cellType, const std::string& text) {
    // Whole numbers a double holds exactly (2^53).
    constexpr std::int64_t kLargestWholeDouble = 9007199254740992LL;
    bool label = false;
    if (cellType == TCellType::ctInteger) {
        std::int64_t whole = 0;
        label = ReadWholeNumber(text, whole) && (whole > kLargestWholeDouble || whole < -kLargestWholeDouble);
    } else if ((cellType == TCellType::ctDouble || cellType == TCellType::ctCurrency) && field && !field->IsNull()) {
        // The field's own value, read off the server's text, unless a handler changed it.
        double d = 0;
        const bool own = !OnGetCellParams || text == GetFieldText(field);
        // When a handler changed the text, server stays empty and no decimal is written as a
        // label.
        const std::string server = own ? field->AsString() : std::string();
        label = !server.empty() && !ExactDouble(server, d) && ReadFloatNumber(text, FormatSettings(), d);
    }
    if (label && field) NoteLoss(field->FieldName(), QStringLiteral("written as text, past the digits of a number cell"));
    return label;
}

void TZqExportToCellFile::WriteRecord(int recordIndex) {
    TZqECustomDataEngine& engine = *Engine();
    const bool tabular = Layout() == TZqELayout::elTabularForm;
    if (!tabular) WriteRowStart(false);
    // The copy is made only when a handler exists. Without one, CellParams receives cellFont but
    // nothing changes it, and the column's own font is passed on.
    TZqEFont cellFont;  // what a handler may change
    int c = 0;
    for (int k = 0; k < Columns().Count(); ++k) {
        TZqEColumn& column = Columns()[k];
        if (!column.Visible) continue;
        TColor color = column.Color;
        // The column's font itself, unless a handler may change it for this cell.
        const TZqEFont* font = &column.Font;
        if (OnGetCellParams) {
            cellFont = column.Font;
            font = &cellFont;
        }
        TAlignment alignment = column.Alignment;
        TField* field = engine.GetField(column);
        std::string text;
        TCellType cellType;
        // A field gives its own text and type; a computed column gets its value and type from the
        // engine.
        if (field) {
            text = GetFieldText(field);
            cellType = GetCellType(field, BlankIfZero());
        } else {
            const QVariant value = engine.GetFieldValue(column);
            text = value.isValid() ? value.toString().toStdString() : std::string();
            cellType = FieldTypeToCellType(engine.GetFieldType(column), value, BlankIfZero());
        }
        // The style row counts header lines, title rows and the record. With 2 header lines, 1
        // title row and record 1, row 4 is used, while the title row uses 3.
        GetRowStyleColor(Header().Count() + titleRows_ + recordIndex, color);
        // A computed column (no field) is named by its column's name.
        CellParams(field, text, cellFont, alignment, color, cellType, field && IsTextField(field), column.FieldName);
        switch (Layout()) {
        case TZqELayout::elColumnar:
            WriteData(field, cellType, currentRow_, c, text, alignment, *font, color);
            break;
        case TZqELayout::elReversedColumnar:
            WriteData(field, cellType, c, currentRow_, text, alignment, *font, color);
            break;
        case TZqELayout::elTabularForm: {
            // Each field takes one row: the caption goes in column 0 and the value in column 1.
            // With 3 visible columns, currentRow_ 2 and c 1, the row is 7.
            const int row = c + visibleColumnCount_ * currentRow_;
            WriteRowStart(false);
            const QString caption = HasOption(soUseFieldNameAsCaption) ? column.FieldName : column.Title.Caption;
            WriteData(nullptr, TCellType::ctString, row, 0, caption.toStdString(), column.Title.Alignment,
                      column.Title.Font, column.Title.Color);
            WriteData(field, cellType, row, 1, text, alignment, *font, color);
            WriteRowEnd(false);
            break;
        }
        }
        // c counts visible columns only, so hidden columns leave no gap.
        ++c;
    }
    if (!tabular) WriteRowEnd(false);
}

void TZqExportToCellFile::StartFile(const QString& fileName, int number) {
    // A later part first closes the current one, which writes its footer and file end.
    if (number > 0) CloseFile();
    // With no file name, no file is created and the output given to RecordLoop is written.
    if (!fileName.isEmpty()) {
        QString name = PartFileName(fileName, number);
        if (OnGetFileName) OnGetFileName(this, number, name);
        CreateFileStream(name);
    }
    WriteFileBegin();
    int rows = recordCount_;
    // These are the records of this part. With 2500 records, RowsPerFile 1000 and part 2,
    // clamp(500, 0, 1000) gives 500.
    if (RowsPerFile() > 0) rows = std::clamp(recordCount_ - number * RowsPerFile(), 0, RowsPerFile());
    const int n = titleRows_ + rows;
    const int visible = visibleColumnCount_;
    int widest = 0;
    // The widest visible column sets the width wherever one sheet column holds values of several
    // fields.
    for (int k = 0; k < Columns().Count(); ++k)
        if (Columns()[k].Visible) widest = std::max(widest, Columns()[k].Width);
    switch (Layout()) {
    case TZqELayout::elColumnar: {
        WriteDimensions(n, visible + 1);
        int c = 0;
        for (int k = 0; k < Columns().Count(); ++k)
            if (Columns()[k].Visible) WriteColumnWidth(c++, Columns()[k].Width);
        break;
    }
    case TZqELayout::elReversedColumnar:
        // Fields become rows, and each of the n + 1 columns gets the widest width.
        WriteDimensions(visible, n + 1);
        for (int j = 0; j <= n; ++j) WriteColumnWidth(j, widest);
        break;
    case TZqELayout::elTabularForm:
        // Rows hold one field each; columns 0 and 1 hold the caption and the value.
        WriteDimensions(n * visible, 3);
        WriteColumnWidth(0, widest);
        WriteColumnWidth(1, widest);
        break;
    }
    // WriteHeader sets currentRow_, so the blank row below and the records use its value.
    WriteHeader();
    WriteDataBegin();

    const int headerCount = Header().Count();
    bool titled = false;
    TColor lastColor = clWhite;
    // The title row goes only into the columnar layouts, at row headerCount, or at column
    // headerCount when reversed.
    if (AddTitle() && TitlesSupported() && Layout() != TZqELayout::elTabularForm) {
        titled = true;
        WriteRowStart(true);
        int j = 0;
        for (int k = 0; k < Columns().Count(); ++k) {
            const TZqEColumn& column = Columns()[k];
            if (!column.Visible) continue;
            TColor color = column.Title.Color;
            TZqEFont font = column.Title.Font;
            TAlignment alignment = column.Title.Alignment;
            std::string text =
                (HasOption(soUseFieldNameAsCaption) ? column.FieldName : column.Title.Caption).toStdString();
            GetRowStyleColor(headerCount + 1, color);
            TCellType cellType = TCellType::ctString;
            CellParams(nullptr, text, font, alignment, color, cellType, false, column.FieldName);
            if (Layout() == TZqELayout::elColumnar)
                WriteData(nullptr, cellType, headerCount, j, text, alignment, font, color);
            else
                WriteData(nullptr, cellType, j, headerCount, text, alignment, font, color);
            // The blank row starts from the last title cell's color before its row style is
            // applied.
            lastColor = color;
            ++j;
        }
        WriteRowEnd(true);
    }
    if (titled && HasOption(soBlankRowAfterCaptions)) {
        WriteRowStart(true);
        TColor color = lastColor;
        GetRowStyleColor(headerCount + 2, color);
        for (int j = 0; j < visible; ++j) {
            if (Layout() == TZqELayout::elColumnar)
                WriteData(nullptr, TCellType::ctBlank, currentRow_ - 1, j, std::string(), TAlignment::taCenter,
                          TZqEFont(), color);
            else
                WriteData(nullptr, TCellType::ctBlank, j, currentRow_ - 1, std::string(), TAlignment::taCenter,
                          TZqEFont(), color);
        }
        WriteRowEnd(true);
    }
}

void TZqExportToCellFile::WriteHeader() {
    const int byTitle = !AddTitle() ? 0 : HasOption(soBlankRowAfterCaptions) ? 2 : 1;
    // currentRow_ becomes the first record's row: the header lines plus up to two title rows.
    currentRow_ = byTitle + Header().Count();
    for (int i = 0; i < Header().Count(); ++i) {
        WriteRowStart(true);
        TColor color = clWhite;
        TAlignment alignment = TAlignment::taLeftJustify;
        std::string text = Header()[i];
        GetRowStyleColor(i, color);
        TCellType cellType = TCellType::ctString;
        // currentFont_ is reset at the start of each run in RecordLoop.
        TZqEFont font = currentFont_;
        CellParams(nullptr, text, font, alignment, color, cellType, false);
        // Header line i goes to row i, column 1.
        WriteData(nullptr, cellType, i, 1, text, alignment, font, color);
        WriteRowEnd(true);
    }
}

// This runs through CloseFile. WriteDataEnd closes the records, the footer lines follow at
// currentRow_ and after, and WriteFileEnd completes the file.
void TZqExportToCellFile::WriteFooter() {
    WriteDataEnd();
    for (int i = 0; i < Footer().Count(); ++i) {
        WriteRowStart(true);
        TColor color = clWhite;
        TAlignment alignment = TAlignment::taLeftJustify;
        std::string text = Footer()[i];
        TCellType cellType = TCellType::ctString;
        TZqEFont font = currentFont_;
        CellParams(nullptr, text, font, alignment, color, cellType, false);
        WriteData(nullptr, cellType, currentRow_ + i, 1, text, alignment, font, color);
        WriteRowEnd(true);
    }
    WriteFileEnd();
}

void TZqExportToCellFile::WriteString(const std::string& text) {
    // Any write without an output is an error. Empty text writes nothing, and a short write
    // reports the file name and the device's error.
    if (!output_) throw EWriteError("There is no output to write to (no file name)");
    if (text.empty()) return;
    if (output_->write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
        throw EWriteError(QStringLiteral("Cannot write \"%1\": %2").arg(currentFileName_, output_->errorString()));
}

void TZqExportToCellFile::FlushBuffer() {
    if (buffer_.empty()) return;
    std::string out;
    // The swap empties buffer_ before the write. The base WriteString is called directly, so an
    // override is bypassed.
    out.swap(buffer_);
    TZqExportToCellFile::WriteString(out);
    out.clear();
    buffer_.swap(out);  // keeps the capacity
}

void TZqExportToCellFile::WriteRowEnd(bool isHeader) {
    (void)isHeader;
    // The flush happens on the 1025th row end since the last one. Header rows count too.
    if (++rowsSinceFlush_ > 1024) {
        if (file_ && file_->flush()) {
            // The disk starts on every 4 MB while the next rows are read, so the sync that
            // completes the file waits only for its tail.
            const qint64 size = file_->size();
            const int fd = file_->handle();
            if (fd >= 0 && size - writtenBehind_ >= (qint64(4) << 20)) {
                ::sync_file_range(fd, writtenBehind_, size - writtenBehind_, SYNC_FILE_RANGE_WRITE);
                writtenBehind_ = size;
            }
        }
        rowsSinceFlush_ = 0;
    }
}

void TZqExportToCellFile::CreateFileStream(const QString& fileName) {
    // Nothing is opened when writing to a host's stream.
    if (!toFile_) return;
    CloseOwnFile(false);
    currentFileName_ = fileName;
    // With merging, an existing file is appended to in place. Otherwise QSaveFile writes aside and
    // replaces the target only on commit.
    if (HasOption(soMergeData) && MergeSupported() && QFile::exists(fileName)) {
        auto f = std::make_unique<QFile>(fileName);
        if (!f->open(QIODevice::WriteOnly | QIODevice::Append))
            throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f->errorString()));
        file_ = std::move(f);
    } else {
        auto f = std::make_unique<QSaveFile>(fileName);
        if (!f->open(QIODevice::WriteOnly))
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f->errorString()));
        file_ = std::move(f);
    }
    // Write-behind is counted from the start of each new file.
    writtenBehind_ = 0;
    output_ = file_.get();
}

void TZqExportToCellFile::CloseOwnFile(bool keep) {
    if (!file_) return;
    // file_ is emptied first, so it stays empty even when the commit throws.
    std::unique_ptr<QFileDevice> f = std::move(file_);
    if (output_ == f.get()) output_ = nullptr;
    // A QSaveFile is committed when kept and canceled otherwise; a commit failure throws.
    if (auto* save = dynamic_cast<QSaveFile*>(f.get())) {
        if (!keep) {
            save->cancelWriting();
            return;  // the unfinished file is removed with the object
        }
        if (!save->commit())
            throw EWriteError(QStringLiteral("Cannot write \"%1\": %2").arg(currentFileName_, save->errorString()));
        return;
    }
    // An appended file is closed in both cases, so rows already appended stay in it.
    f->close();
}

void TZqExportToCellFile::CloseFile() {
    // With no output, nothing is open, so a second call does nothing.
    if (!output_) return;
    if (runFailed_) {
        try {
            WriteFooter();
        } catch (...) {
        }
    } else {
        WriteFooter();
    }
    // Only a file of the exporter's own is closed here. A host's stream is left open and only let
    // go.
    if (toFile_) CloseOwnFile(!runFailed_);
    output_ = nullptr;
}
