/*
 * Holds the shared machinery of the export components: copying settings between components,
 * turning a field's value into the text a writer emits, code page conversion, and the run itself.
 * Execute calls PrepareExport, the subclass's InternalExecute, then FinishExport; if any of them
 * throws, it calls ReportFailure and FinishExport again. Within a run, each field's classification
 * is cached in fieldKinds_, and the source code page is computed once into sourceCodePage_. Every
 * value the target could not hold is counted in losses_, and FinishExport appends those counts to
 * the status text.
 */
#include "export/ExportBase.h"

#include <algorithm>
#include <climits>

#include "client/MySQLDataset.h"
#include "client/ServerColumns.h"
#include "platform/UserPrompts.h"
#include "export/ExportHelpers.h"
#include "export/ExportMail.h"
#include "export/ExportStrings.h"
#include "export/ExportUi.h"
#include "platform/OemCodePage.h"
#include "model/AdmFiles.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"

namespace {
// Only the first "%s" is replaced; a pattern without one comes back unchanged.
QString FormatS(const QString& pattern, const QString& arg) {
    QString s = pattern;
    const int at = s.indexOf(QLatin1String("%s"));
    if (at >= 0) s.replace(at, 2, arg);
    return s;
}

bool IsDateType(TFieldType t) {
    return t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime;
}

// BCD values count as numbers here, so FieldText gives them the run's decimal separator as well.
bool IsFloatType(TFieldType t) {
    return t == TFieldType::ftFloat || t == TFieldType::ftCurrency || t == TFieldType::ftBCD ||
           t == TFieldType::ftFMTBcd;
}
}  // namespace

// --- Settings -----------------------------------------------------------------------------

TZqECustomBaseComponent::TZqECustomBaseComponent() = default;
TZqECustomBaseComponent::~TZqECustomBaseComponent() = default;

// The handler receives the text by reference and may replace it before it is returned.
std::string TZqECustomBaseComponent::GetLanguageString(int id) {
    std::string text = ExportLanguageText(id);
    if (OnGetLanguageString) OnGetLanguageString(this, id, text);
    return text;
}

// The table type goes through SetTableType rather than a plain copy, so whatever that setter does
// on a change runs here too.
void TZqECustomBaseComponent::Assign(const TZqECustomBaseComponent& from) {
    if (&from == this) return;
    header_.Assign(from.header_);
    footer_.Assign(from.footer_);
    rowsPerFile_ = from.rowsPerFile_;
    SetTableType(from.tableType_);
    animatedStatus_ = from.animatedStatus_;
    dataFormats_.Assign(from.dataFormats_);
    keyGenerator_ = from.keyGenerator_;
    selectedRecord_ = from.selectedRecord_;
    blankIfZero_ = from.blankIfZero_;
    options_ = from.options_;
    rightToLeft_ = from.rightToLeft_;
    sendTo_.Assign(from.sendTo_);
    OnGetLanguageString = from.OnGetLanguageString;
    OnBeforeExecute = from.OnBeforeExecute;
    OnAfterExecute = from.OnAfterExecute;
    OnGetFileName = from.OnGetFileName;
    OnProgress = from.OnProgress;
    addTitle_ = from.addTitle_;
    characterSet_ = from.characterSet_;
    OnGetCellParams = from.OnGetCellParams;
    exportStyle_.Assign(from.exportStyle_);
    tableName_ = from.tableName_;
    textQualifier_ = from.textQualifier_;
    separator_ = from.separator_;
    recordSeparator_ = from.recordSeparator_;
    fixed_ = from.fixed_;
}

// --- Export component ---------------------------------------------------------------------

TZqExportBaseComponent::TZqExportBaseComponent() {
    // By default the output goes to the program folder, with the extension of the default table
    // type.
    fileName_ = ProgramFolder() + QStringLiteral("ZqExport") + DefaultExt();
}

TZqExportBaseComponent::~TZqExportBaseComponent() = default;

// A null grid is accepted and clears the setting. An unsupported grid throws before dbGrid_
// changes, so the previous grid stays.
void TZqExportBaseComponent::SetDBGrid(QObject* grid) {
    if (grid && GridKind(grid) == TGridKind::Unsupported)
        throw Exception(FormatS(LanguageText(ExportText::UnsupportedGrid), grid->objectName()));
    dbGrid_ = grid;
}

void TZqExportBaseComponent::SetTableType(TTableTypeExport v) {
    // An empty file name stays empty; otherwise only the extension follows the new table type.
    if (!fileName_.isEmpty()) fileName_ = ChangeFileExt(fileName_, GetExportFileExt(v));
    TZqECustomBaseComponent::SetTableType(v);
}

// The shared settings are copied first. The export-only ones are copied only when the source is an
// export component as well.
void TZqExportBaseComponent::Assign(const TZqECustomBaseComponent& from) {
    TZqECustomBaseComponent::Assign(from);
    const auto* f = dynamic_cast<const TZqExportBaseComponent*>(&from);
    if (!f || f == this) return;
    actionAfterExport_ = f->actionAfterExport_;
    fileName_ = f->fileName_;
    columns_.Assign(f->columns_);
    dbGrid_ = f->dbGrid_;
    SetDataSet(f->DataSet());
    dataEngine_ = f->dataEngine_;
    columnSource_ = f->columnSource_;
    profile_ = f->profile_;
    layout_ = f->layout_;
    pageReplacedFields_ = f->pageReplacedFields_;
    pageReplacedPage_ = f->pageReplacedPage_;
    SetExportIfEmpty(f->ExportIfEmpty());
}

// --- Field texts ----------------------------------------------------------------------------

const TZqExportBaseComponent::TFieldTextKind& TZqExportBaseComponent::FieldTextKind(TField* field) {
    // Records ask for their fields in the same order each time: try the one after the last.
    if (nextFieldKind_ < fieldKinds_.size() && fieldKinds_[nextFieldKind_].field == field)
        return fieldKinds_[nextFieldKind_++];
    // When the field is not the expected next one, a linear search finds it. The cursor then moves
    // past it, so a record that starts over in order is back on the fast path.
    for (size_t i = 0; i < fieldKinds_.size(); ++i) {
        if (fieldKinds_[i].field != field) continue;
        nextFieldKind_ = i + 1;
        return fieldKinds_[i];
    }
    // Fields of any other type default to Plain, which is the dataset's own AsString.
    TFieldTextKind k{field, field->DataType(), TFieldTextKind::Plain, false, false, false};
    TTntStringFieldEncodingMode mode = TTntStringFieldEncodingMode::emNone;
    bool unicode = false;
    if (auto* st = dynamic_cast<TTntStringField*>(field)) {
        unicode = true;
        mode = st->EncodingMode();
    } else if (auto* m = dynamic_cast<TTntMemoField*>(field)) {
        unicode = true;
        mode = m->EncodingMode();
    }
    // Unicode-capable string and memo fields with no encoding mode carry the server's bytes; with
    // an encoding mode they are read through Text.
    if (unicode) k.kind = mode == TTntStringFieldEncodingMode::emNone ? TFieldTextKind::ServerBytes
                                                                     : TFieldTextKind::Decoded;
    else if (IsDateType(k.type)) k.kind = TFieldTextKind::Date;
    else if (IsFloatType(k.type)) k.kind = TFieldTextKind::Number;
    // Only data fields of a dataset that stores text have server text that the date branch of
    // FieldText can parse by hand.
    k.serverText = field->FieldKind() == TFieldKind::fkData && field->DataSet() && field->DataSet()->StoresText();
    // Conversion into the whole-text page applies only when such a page is set, OrigEncode holds
    // and the server column is not binary. A field with no column info is never converted.
    if (k.kind == TFieldTextKind::ServerBytes && wholeTextPage_ != 0 && OrigEncode()) {
        const TFieldInfo* info = ServerColumnOf(field);
        k.inPage = info && !info->IsBinary();
    }
    k.replaced = unicode && std::find(pageReplacedFields_.begin(), pageReplacedFields_.end(), field->FieldName()) !=
                                pageReplacedFields_.end();
    // The result is held in a single slot, so the reference stays valid only until the next call
    // made outside a run.
    if (finished_) {  // outside a run the fields may change before the next call
        outsideRunKind_ = k;
        return outsideRunKind_;
    }
    // The cursor is set to the end, so the next call searches and then appends the next new field
    // in turn.
    fieldKinds_.push_back(k);
    nextFieldKind_ = fieldKinds_.size();
    return fieldKinds_.back();
}

// The value as a person reads it in this run: string and memo fields as UTF-8 (the
// server's bytes when the dataset does not convert them), dates and times with the
// run's patterns (zero dates and TIME values beyond a day keep the server's text, as
// no date stands for them), numbers with the run's decimal separator and all digits
// the server sent. A NULL reads as "" from AsString, so each value is read once.
std::string TZqExportBaseComponent::FieldText(TField* field) {
    const TFieldTextKind& k = FieldTextKind(field);
    switch (k.kind) {
    case TFieldTextKind::Plain:
        return field->AsString();
    case TFieldTextKind::ServerBytes: {
        std::string bytes = field->AsString();
        // The "?" check runs on the raw bytes before any conversion into a page.
        if (k.replaced) NotePageReplaced(field, bytes);
        if (k.inPage) return TextInPage(field, bytes);
        return bytes;
    }
    case TFieldTextKind::Decoded:
        // NULL is checked first, so a NULL reads as "" and never passes through Text.
        if (field->IsNull()) return std::string();
        if (k.replaced) NotePageReplaced(field, field->AsString());
        return field->Text().toStdString();
    case TFieldTextKind::Number: {
        std::string s = field->AsString();
        // Only the "." is swapped, and the digits stay as the server sent them: "1234.50" with a
        // "," separator gives "1234,50".
        if (formatSettings_.DecimalSeparator != '.')
            for (char& c : s)
                if (c == '.') c = formatSettings_.DecimalSeparator;
        return s;
    }
    case TFieldTextKind::Date:
        break;
    }
    const TFieldType t = k.type;
    if (k.serverText) {
        // The server's own text, read by hand; any other form goes the general way below.
        std::string s = field->AsString();
        // An empty text, which is how a NULL reads, is returned as it is.
        if (s.empty()) return s;
        TDateTimeTexts::Fields f;
        std::string out;
        // If the server text cannot be parsed, or the run's patterns refuse the parsed fields, the
        // value-based path below is taken.
        const bool read = t == TFieldType::ftTime ? TDateTimeTexts::ReadServerTime(s, f)
                                                  : TDateTimeTexts::ReadServerDateTime(s, f);
        if (read) {
            const bool done = t == TFieldType::ftDate   ? dateTexts_.Date(f, out)
                              : t == TFieldType::ftTime ? dateTexts_.Time(f, out)
                                                        : dateTexts_.DateTime(f, out);
            if (done) return out;
        }
    }
    const QVariant v = field->Value();
    switch (v.typeId()) {
    case QMetaType::QDate:
        if (!v.toDate().isValid()) break;
        return dateTexts_.Date(QDateToDateTime(v.toDate()));
    case QMetaType::QTime: {
        if (!v.toTime().isValid()) break;
        // A time becomes a fraction of a day: 12:00 is 43200000 / 86400000 = 0.5.
        const TDateTime tm = v.toTime().msecsSinceStartOfDay() / double(MSecsPerDay);
        return dateTexts_.Time(tm);
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        if (!dt.isValid()) break;
        const TDateTime d = QDateTimeToDateTime(dt);
        // A date-time value is shown as a date or a time when the field type says so.
        if (t == TFieldType::ftDate) return dateTexts_.Date(d);
        if (t == TFieldType::ftTime) return dateTexts_.Time(d);
        return dateTexts_.DateTime(d);
    }
    default:
        break;
    }
    // Invalid dates and unknown value types fall back to the dataset's own text.
    return field->AsString();
}

std::string TZqExportBaseComponent::GetFieldText(TField* field) {
    if (!field) return std::string();
    std::string text;
    // With soFieldMask set, booleans use the DataFormats texts and fields with an OnGetText
    // handler use their display text; every other field goes through FieldText.
    if (HasOption(soFieldMask) && field->DataType() == TFieldType::ftBoolean)
        text = field->AsBoolean() ? DataFormats().BooleanTrue() : DataFormats().BooleanFalse();
    else if (HasOption(soFieldMask) && field->OnGetText)
        text = field->DisplayText().toStdString();
    else
        text = FieldText(field);
    // Numbers are blanked when NULL or zero, and date types when invalid or at midnight. Every
    // other type is blanked only when NULL.
    if (BlankIfZero()) {
        const TFieldType t = field->DataType();
        if (IsNumericFieldType(t)) {
            if (field->IsNull() || field->AsFloat() == 0) text.clear();
        } else if (IsDateType(t)) {
            const QVariant v = field->Value();
            // A time of exactly 0 ms counts as zero, so 00:00:00 is blanked too.
            const bool zero = !v.isValid() || (v.typeId() == QMetaType::QDate && !v.toDate().isValid()) ||
                              (v.typeId() == QMetaType::QDateTime && !v.toDateTime().isValid()) ||
                              (v.typeId() == QMetaType::QTime && !v.toTime().isValid()) ||
                              (v.typeId() == QMetaType::QTime && v.toTime().msecsSinceStartOfDay() == 0);
            if (zero) text.clear();
        } else if (field->IsNull()) {
            text.clear();
        }
    }
    return text;
}

TCellType TZqExportBaseComponent::GetCellType(TField* field, bool blankIfZero) const {
    if (!field) return TCellType::ctString;
    // Without blank-if-zero an empty QVariant is passed, so the cell type depends on the field
    // type alone.
    if (!blankIfZero) return FieldTypeToCellType(field->DataType(), QVariant(), false);
    return FieldTypeToCellType(field->DataType(), field->Value(), true);
}

void TZqExportBaseComponent::GetRowStyleColor(int row, TColor& color) {
    if (ExportStyle().Style() == TZqEStyle::esNormal) return;
    // In a striped style, row 3 gets OddColor and row 4 gets EvenColor. With esNormal the caller's
    // color is left untouched.
    color = (row % 2 != 0) ? ExportStyle().OddColor() : ExportStyle().EvenColor();
}

// A database engine's own dataset comes first; otherwise the source setting picks either the
// DataSet property or the grid's dataset.
TDataSet* TZqExportBaseComponent::GetSourceDataSet() {
    if (auto* db = dynamic_cast<TZqECustomDBDataEngine*>(engine_)) return db->GetDataset();
    if (columnSource_ == TColumnSource::csDataSet) return DataSet();
    return GridDataset(dbGrid_);
}

int TZqExportBaseComponent::SourceCodePage() {
    // A whole-text page overrides everything. After that, the cached value is used; -1 means not
    // yet computed in this run.
    if (wholeTextPage_ != 0) return wholeTextPage_;
    if (sourceCodePage_ >= 0) return sourceCodePage_;
    int cp = 0;
    // Only MySQL datasets yield a page: the server's first, then the dataset's fixed page.
    // Anything else caches 0, meaning unknown.
    if (auto* my = dynamic_cast<TMySQLDatasetBase*>(GetSourceDataSet())) {
        if (my->Server()) cp = my->Server()->Codepage();
        if (cp == 0) cp = my->FixedCodePage();
    }
    sourceCodePage_ = cp;
    return cp;
}

std::string TZqExportBaseComponent::ConvertToOem(const std::string& text, bool fromField, const QString& column) {
    const int cp = SourceCodePage();
    // Field text kept in the original encoding is in the source page; all other text is treated as
    // UTF-8.
    const int textPage = fromField && OrigEncode() && cp != 0 ? cp : CP_UTF8;
    bool lossless = true;
    std::string out = ::ConvertToOem(text, cp, textPage, &lossless);
    // A loss is counted only when a column name is given.
    if (!lossless && !column.isEmpty())
        NoteLoss(column, QStringLiteral("with characters outside code page %1").arg(OemCodePageOf(cp)));
    return out;
}

std::string TZqExportBaseComponent::TextInPage(const TField* field, std::string_view text) {
    // ASCII is the same bytes in every page a connection takes.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(text);
    bool lossless = true;
    // Text that is not pure ASCII is taken as UTF-8 and converted into the whole-text page.
    std::string out = UnicodeToCodePage(wholeTextPage_, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                                        &lossless);
    if (!lossless && field)
        NoteLoss(field->FieldName(), QStringLiteral("with characters outside code page %1").arg(wholeTextPage_));
    return out;
}

// Each value containing "?" adds one to the column's count, however many "?" it holds.
void TZqExportBaseComponent::NotePageReplaced(const TField* field, std::string_view bytes) {
    // No set the pages stand for has "?" (0x3F) inside a character of several bytes.
    if (field && bytes.find('?') != std::string_view::npos)
        NoteLoss(field->FieldName(), QStringLiteral("with \"?\" that may stand for characters outside code page %1")
                                         .arg(pageReplacedPage_));
}

// Reports whether the field's text has one byte per character. The MS-DOS character set always
// yields true, and non-text fields yield false.
bool TZqExportBaseComponent::SingleByteText(const TField* field) {
    if (CharacterSet() == TCharacterSet::csASCII_MSDOS) return true;
    if (!field || !IsTextField(field)) return false;
    // Server bytes: only a UTF-8 connection keeps several bytes per character.
    const auto* s = dynamic_cast<const TTntStringField*>(field);
    const auto* m = dynamic_cast<const TTntMemoField*>(field);
    if (s && s->EncodingMode() != TTntStringFieldEncodingMode::emNone) return false;
    if (m && m->EncodingMode() != TTntStringFieldEncodingMode::emNone) return false;
    // Text read whole is UTF-8 unless the writer makes the page's bytes of it.
    if ((s || m) && wholeTextPage_ != 0 && !OrigEncode()) return false;
    // An unknown page (0) or UTF-8 yields false.
    const int cp = SourceCodePage();
    return cp != 0 && cp != CP_UTF8;
}

// A nonzero result means failure. It is shown only with soShowMessage and is always returned.
int TZqExportBaseComponent::SendMail(const QString& fileName, const std::string& text) {
    const int result = SendMailThroughClient(SendTo(), KeyGenerator(), fileName, QString::fromStdString(text));
    if (result != 0 && HasOption(soShowMessage))
        ShowMessageBox(QString::number(result) + QStringLiteral(" Error sending mail"));
    return result;
}

bool TZqExportBaseComponent::ProgressCanceled() const { return canceled_ || ProgressDialogCanceled(); }

// Both flags are set so that ProgressCanceled agrees with the dialog.
void TZqExportBaseComponent::SetProgressCanceled(bool v) {
    canceled_ = v;
    SetProgressDialogCanceled(v);
}

// --- The run --------------------------------------------------------------------------------

void TZqExportBaseComponent::CreateDataEngine() {
    const auto missing = [this](const char* name) {
        return Exception(FormatS(LanguageText(ExportText::PropertyNotSpecified), QString::fromLatin1(name)));
    };
    // Any engine from an earlier run is dropped before a new one is chosen.
    ownEngine_.reset();
    engine_ = nullptr;
    switch (columnSource_) {
    case TColumnSource::csDBGrid: {
        if (!dbGrid_) throw missing("DBGrid");
        std::unique_ptr<TZqEGridDataEngineBase> e;
        // The grid's kind picks the engine class. A kind with no engine throws before anything is
        // stored.
        switch (GridKind(dbGrid_)) {
        case TGridKind::Standard: e = std::make_unique<TZqEDBGridDataEngine>(); break;
        case TGridKind::SelectedStrings: e = std::make_unique<TZqEwwDBGridDataEngine>(); break;
        case TGridKind::FieldCollection: e = std::make_unique<TZqEDBAdvStringGridDataEngine>(); break;
        default: throw Exception(FormatS(LanguageText(ExportText::UnsupportedGrid), dbGrid_->objectName()));
        }
        e->SetDBGrid(dbGrid_);
        ownEngine_ = std::move(e);
        engine_ = ownEngine_.get();
        break;
    }
    case TColumnSource::csDataSet: {
        if (!DataSet()) throw missing("Dataset");
        auto e = std::make_unique<TZqEDatasetDataEngine>();
        e->SetDataset(DataSet());
        ownEngine_ = std::move(e);
        engine_ = ownEngine_.get();
        break;
    }
    // An engine given from outside is used but not owned: ownEngine_ stays empty, so
    // FreeDataEngine only forgets it.
    case TColumnSource::csDataEngine:
        if (!dataEngine_) throw missing("DataEngine");
        engine_ = dataEngine_;
        break;
    }
    engine_->SetSelectedRows(SelectedRecord());
}

void TZqExportBaseComponent::FreeDataEngine() {
    engine_ = nullptr;
    ownEngine_.reset();
}

// All per-run state is reset before OnBeforeExecute, so the handler sees a fresh run. The engine
// is created only afterwards, so the handler's changes to the source still take effect.
void TZqExportBaseComponent::PrepareExport() {
    finished_ = false;
    status_ = esPrepared;
    statusText_.clear();
    lossText_.clear();
    canceled_ = false;
    sourceCodePage_ = -1;
    controlsDisabled_ = false;
    waitCursor_ = false;
    columnsGiven_ = true;
    formatSettings_ = DataFormats().RunFormatSettings();
    dateTexts_ = TDateTimeTexts(formatSettings_);
    fieldKinds_.clear();
    nextFieldKind_ = 0;
    losses_.clear();
    wholeTextPage_ = 0;
    if (OnBeforeExecute) OnBeforeExecute(this);
    CreateDataEngine();
    // The engine may report a negative count; it is raised to 0 only when the progress dialog
    // needs a range.
    recordCount_ = engine_->RecordCount();
    if (HasOption(soDisableControls)) {
        engine_->DisableControls();
        controlsDisabled_ = true;
    }
    if (HasOption(soWaitCursor) && ExportUi().SetWaitCursor) {
        ExportUi().SetWaitCursor(true);
        waitCursor_ = true;
    }
    if (AnimatedStatus()) {
        if (recordCount_ < 0) recordCount_ = 0;
        ShowProgressDialog(KeyGenerator(), LanguageText(ExportText::Exporting), 0, recordCount_, 0);
    }
    // When no columns were set, the engine fills them, and FinishExport clears them again so the
    // component keeps none.
    columnsGiven_ = columns_.Count() > 0;
    if (!columnsGiven_) engine_->FillColumns(columns_, RightToLeft());
    rowCounter_ = 0;
    visibleColumnCount_ = columns_.VisibleCount();
}

// Losses are kept one entry per column and description: three failing values in one column give a
// single entry with count 3.
void TZqExportBaseComponent::NoteLoss(const QString& column, const QString& what) {
    for (TLoss& l : losses_)
        if (l.column == column && l.what == what) {
            ++l.count;
            return;
        }
    losses_.push_back(TLoss{column, what, 1});
}

void TZqExportBaseComponent::ReportFailure(const QString& message) {
    status_ = esFailed;
    statusText_ = LanguageText(ExportText::ExportError) + QStringLiteral(": ") + message;
    // Loss notes are dropped, because FinishExport builds them only when the run did not fail.
    lossText_.clear();
    if (HasOption(soShowMessage)) ShowMessageBox(statusText_);
}

void TZqExportBaseComponent::FinishExport() {
    // The guard makes the second call from Execute's failure path a no-op once a run has finished.
    if (finished_) return;
    finished_ = true;
    // The cache holds field pointers, which must not outlive the run.
    fieldKinds_.clear();  // the fields may go with the dataset
    nextFieldKind_ = 0;
    if (!columnsGiven_) columns_.Clear();
    columnsGiven_ = true;
    // A table read forward started from its status' estimate; once its rows have been
    // read it knows their number, which the last progress line and OnProgress give.
    if (auto* db = dynamic_cast<TZqECustomDBDataEngine*>(engine_)) {
        auto* my = dynamic_cast<TMySQLDatasetBase*>(db->GetDataset());
        if (my && my->ForwardOnly() && my->Active() && my->AllRowsFetched()) {
            const std::int64_t n = my->RecordCount();
            // The row count is capped at INT_MAX to fit the progress range.
            recordCount_ = n > INT_MAX ? INT_MAX : static_cast<int>(n);
        }
    }
    if (status_ != esFailed) {
        if (ProgressCanceled()) {
            status_ = esCanceled;
            statusText_ = LanguageText(ExportText::ExportCanceled);
        } else {
            status_ = esDone;
            statusText_ = FormatS(LanguageText(ExportText::ExportDone), fileName_);
        }
        // Values the format could not hold are named, never dropped without a word.
        for (const TLoss& l : losses_)
            lossText_ += QStringLiteral(" Column \"%1\": %2 %3 %4.")
                             .arg(l.column)
                             .arg(l.count)
                             .arg(l.count == 1 ? QStringLiteral("value") : QStringLiteral("values"), l.what);
        statusText_ += lossText_;
    }
    // Whatever a handler or the action does, the dataset and the screen are put back.
    struct Restore {
        TZqExportBaseComponent* self;
        ~Restore() {
            if (self->waitCursor_ && ExportUi().SetWaitCursor) ExportUi().SetWaitCursor(false);
            self->waitCursor_ = false;
            if (self->controlsDisabled_ && self->engine_) {
                try {
                    self->engine_->EnableControls();
                } catch (...) {
                }
            }
            self->controlsDisabled_ = false;
            self->FreeDataEngine();
        }
    };
    {
        Restore restore{this};
        if (OnProgress) {
            bool abort = false;
            // The final call reports the total as both done and count; the abort flag it returns
            // is not read.
            OnProgress(this, recordCount_, recordCount_, abort);
        }
        if (AnimatedStatus()) {
            UpdateProgressDialog(statusText_, recordCount_);
            CloseProgressDialog();
        }
        // With an animated status, the dialog has already shown the text, so no separate message
        // box appears.
        if (HasOption(soShowMessage) && !AnimatedStatus() && (status_ == esDone || status_ == esCanceled))
            ShowMessageBox(statusText_);
        if (status_ == esDone || status_ == esCanceled) DoActionAfterExport();
    }
    // This runs after the engine has been freed and the screen restored.
    if (OnAfterExecute) OnAfterExecute(this);
}

void TZqExportBaseComponent::DoActionAfterExport() {
    switch (actionAfterExport_) {
    case TActionAfterExport::aeOpenView:
        if (ExportUi().OpenDocument) ExportUi().OpenDocument(fileName_);
        break;
    case TActionAfterExport::aeEMail:
        // Mail sends the written file with an empty message text.
        SendMail(fileName_, std::string());
        break;
    default:
        break;
    }
}

// A failure in any stage is reported once, then FinishExport runs again to restore the dataset and
// the screen. If FinishExport had already finished, the second call does nothing.
void TZqExportBaseComponent::Execute() {
    QString failure;
    try {
        PrepareExport();
        InternalExecute();
        FinishExport();
        return;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    ReportFailure(failure);
    try {
        FinishExport();
    } catch (...) {
        // The failure is reported; a second one while cleaning up adds nothing.
    }
    // A progress dialog still open after the failure is closed here.
    if (!ProgressDialogShown()) return;
    CloseProgressDialog();
}
