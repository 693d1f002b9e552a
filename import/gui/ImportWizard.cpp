/*
 * Collects import settings in a ten-step wizard dialog and runs the import from them through the
 * TZqIWizardDlg component. Execute builds the form, loads any profile, hides or locks controls by
 * user access (Apply), copies the component's properties into the controls (FillWizard), then
 * shows the dialog or steps through it unseen. Every move goes through GoToStep, which copies the
 * controls into the shared State, checks the file and table names, skips steps that do not fit the
 * source type, and prepares the source pages that read State. ReadWizard copies the controls back,
 * and RunImport hands the result to an importer. While code sets controls, filling_ stays true so
 * their change handlers do not reset State.
 */
#include "import/gui/ImportWizard.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/MySQLDataset.h"
#include "platform/UserPrompts.h"
#include "import/ImportFromAccess.h"
#include "import/ImportFromSpreadsheet.h"
#include "import/ImportProfiles.h"
#include "import/ImporterRegistry.h"
#include "model/AdmLists.h"

namespace {

// Order of the type buttons on step 1. FillWizard adds a button only for a type that is also in
// Formats, so a type missing here is never offered.
const TTableTypeImport kOfferedTypes[] = {TTableTypeImport::teParadox, TTableTypeImport::teDBase, TTableTypeImport::teText,
                                          TTableTypeImport::teHTML,    TTableTypeImport::teXLS,   TTableTypeImport::teWKS,
                                          TTableTypeImport::teQuattro, TTableTypeImport::teXML,   TTableTypeImport::teAccess};

// The index is the button id in DelimiterButtons. SyncState maps ids 0 to 3 to tab, semicolon,
// comma and space, and id 4 to no delimiter. Id 5 takes its character from edtOtherSymbol.
const char* const kDelimiters[] = {"Tab", "Semicolon (;)", "Comma (,)", "Space", "None", "Other symbol:"};
// The index is the button id in ModeButtons, and ReadWizard casts it straight to TImportMode, so
// the order must follow that enum. UpdateStepView disables ids 1 to 3 when the mapping has no key.
const char* const kModes[] = {"Append: add records to the destination table",
                              "Update: update record in destination with matching record from source",
                              "Append/Update: if record exists in destination, update it. Otherwise, add it",
                              "Delete: delete records in destination that match records in source",
                              "Copy: delete all records in destination, repopulate from the source"};

// Types that SkipForward and SkipBack treat as sheets: they pass over step 3 and jump from 5
// onwards, like text sources do.
bool IsSheetLike(TTableTypeImport t) {
    return t == TTableTypeImport::teHTML || t == TTableTypeImport::teXLS || t == TTableTypeImport::teWKS ||
           t == TTableTypeImport::teQuattro || t == TTableTypeImport::teXML;
}

// Read-write leaves the widgets shown and enabled. Any other level except irDisabled shows them
// disabled, and irDisabled hides them. Labels only follow the visibility. Either of the last two
// makes Usable false, so GoToStep passes over a step whose gate control is locked.
void Apply(QWidget* main, TZqIRestriction r, std::initializer_list<QWidget*> companions = {},
           std::initializer_list<QWidget*> labels = {}) {
    main->setEnabled(r == TZqIRestriction::irReadWrite);
    main->setVisible(r != TZqIRestriction::irDisabled);
    for (QWidget* w : companions) {
        w->setEnabled(r == TZqIRestriction::irReadWrite);
        w->setVisible(r != TZqIRestriction::irDisabled);
    }
    for (QWidget* w : labels) w->setVisible(r != TZqIRestriction::irDisabled);
}

// Visible and enabled as far as the step's own settings go (the step itself may be hidden).
bool Usable(const QWidget* w) { return w && w->isEnabledTo(w->window()) && !w->isHidden(); }

}  // namespace

// Used as the radio button caption and, for Paradox and dBase, as the file dialog filter. Qt reads
// the "(*.ext)" part as the pattern. Types without a caption here get an empty string.
QString ImportTypeCaption(TTableTypeImport type) {
    switch (type) {
    case TTableTypeImport::teParadox: return QStringLiteral("Paradox file (*.db)");
    case TTableTypeImport::teDBase: return QStringLiteral("DBase file (*.dbf)");
    case TTableTypeImport::teText: return QStringLiteral("Text file (*.txt)");
    case TTableTypeImport::teHTML: return QStringLiteral("HTML file (*.htm;*.html)");
    case TTableTypeImport::teXLS: return QStringLiteral("Excel file (*.xls)");
    case TTableTypeImport::teWKS: return QStringLiteral("Lotus 1-2-3 file (*.wk1)");
    case TTableTypeImport::teQuattro: return QStringLiteral("QuattroPro file (*.wq1)");
    case TTableTypeImport::teXML: return QStringLiteral("XML file (*.xml)");
    case TTableTypeImport::teAccess: return QStringLiteral("MS Access database (*.mdb)");
    default: return QString();
    }
}

// One text per step, shown by UpdateStepView at index current_ - 1. Steps 7 and 8 share the
// mapping text.
const QString TfrmZqIWizard::kStepTexts[kLastStep] = {
    QStringLiteral("This wizard allows you to specify details on how should import your data. Which import data format "
                   "would you like?"),
    QStringLiteral("You must select a file which will be a source of data."),
    QStringLiteral("What delimiter separates your fields? Select the appropriate delimiter."),
    QStringLiteral("You can define some additional options for source."),
    QStringLiteral("The wizard has made some guesses about where your field breaks occur. Are they correct? If not, you "
                   "can make adjustments now."),
    QStringLiteral("The wizard has made some guesses on your table structure and you can make adjustments now."),
    QStringLiteral("If you want, you can define the field mappings. Set Mappings to specify the correspondence between "
                   "fields in the Source and fields in the Destination."),
    QStringLiteral("If you want, you can define the field mappings. Set Mappings to specify the correspondence between "
                   "fields in the Source and fields in the Destination."),
    QStringLiteral("Please check your data before importing."),
    QStringLiteral("We've gathered all the information the wizard needed to import your data. Please select a desired "
                   "import mode."),
};

// Asked by closeEvent whenever the dialog closes on any step except through Execute on the last
// one.
const QString TfrmZqIWizard::kAbortQuestion = QStringLiteral(
    "Wizard is not complete. If you quit the Wizard now, the new import will not be finished. Abort wizard?");

// Builds the header labels, the stacked step panels and the navigation row, then puts the dialog
// on its first usable step.
TfrmZqIWizard::TfrmZqIWizard(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmZqIWizard"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(6, 4, 6, 6);
    root->setSpacing(3);
    lblHeader = new QLabel(this);
    lblHeader->setObjectName(QStringLiteral("Header"));
    QFont bold = lblHeader->font();
    bold.setBold(true);
    lblHeader->setFont(bold);
    root->addWidget(lblHeader);
    lblStep = new QLabel(this);
    lblStep->setObjectName(QStringLiteral("lblStep"));
    lblStep->setAlignment(Qt::AlignRight);
    root->addWidget(lblStep);
    lblInfo = new QLabel(this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setWordWrap(true);
    lblInfo->setFrameShape(QFrame::StyledPanel);
    lblInfo->setMinimumHeight(34);
    root->addWidget(lblInfo);
    Steps = new QStackedWidget(this);
    root->addWidget(Steps, 1);
    // Must run before the defaults below, because it creates DelimiterButtons, ModeButtons and
    // cbRecordSeparator.
    BuildSteps();

    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        // Without this, Enter in any edit would press the first push button, which could leave the
        // step or close the wizard.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    btnSave = button("btnSave", QStringLiteral("Save"));
    buttons->addStretch();
    btnFirst = button("btnFirst", QStringLiteral("<<"));
    btnBack = button("btnBack", QStringLiteral("< &Back"));
    btnNext = button("btnNext", QStringLiteral("&Next >"));
    btnLast = button("btnLast", QStringLiteral(">>"));
    btnCancel = button("btnCancel", QStringLiteral("&Cancel"));
    for (QPushButton* b : {btnFirst, btnLast}) b->setFixedWidth(32);
    root->addLayout(buttons);
    // The dialog keeps its size unless a step needs more to show every caption whole.
    setFixedSize(QSize(470, 355).expandedTo(minimumSizeHint()));
    // Each button calls its handler, which only ever goes through GoToStep. The step checks and
    // skips therefore apply to clicks and to keyboard moves alike.
    connect(btnNext, &QPushButton::clicked, this, [this] { NextClick(); });
    connect(btnBack, &QPushButton::clicked, this, [this] { BackClick(); });
    connect(btnLast, &QPushButton::clicked, this, [this] { LastClick(); });
    connect(btnFirst, &QPushButton::clicked, this, [this] { FirstClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { CancelClick(); });

    // The creation handler: Tab, CRLF and the first mode; step 1; ten steps.
    DelimiterButtons->button(0)->setChecked(true);
    cbRecordSeparator->setCurrentIndex(0);
    ModeButtons->button(0)->setChecked(true);
    // Moving to step 1 copies the defaults just set into State. If step 1's type box is not
    // usable, GoToStep carries on to the next step.
    GoToStep(1);
    last_ = kLastStep;
    // Only closeEvent sets this flag, once the user confirms the abort question. Execute reads it
    // through Abandoned().
    abandoned_ = false;
    UpdateStepView();
}

TfrmZqIWizard::~TfrmZqIWizard() = default;

QWidget* TfrmZqIWizard::NewPanel(int step) {
    auto* w = new QWidget(Steps);
    w->setObjectName(QStringLiteral("Panel%1").arg(step));
    Panels[step - 1] = w;
    Steps->addWidget(w);
    return w;
}

void TfrmZqIWizard::BuildSteps() {
    // Step 1: the type.
    {
        // The group box gets an empty layout here. FillWizard adds one radio button per offered
        // type to it and tags each with a "tableType" property.
        auto* l = new QVBoxLayout(NewPanel(1));
        rgTableType = new QGroupBox(QStringLiteral("Table Type"), Panels[0]);
        rgTableType->setObjectName(QStringLiteral("rgTableType"));
        new QVBoxLayout(rgTableType);
        TypeButtons = new QButtonGroup(this);
        l->addWidget(rgTableType);
        // buttonClicked comes only from user clicks. SelectType and FillWizard call TypeClick
        // themselves after setChecked.
        connect(TypeButtons, &QButtonGroup::buttonClicked, this, [this] { TypeClick(); });
    }
    // Step 2: the file.
    {
        auto* l = new QGridLayout(NewPanel(2));
        lblFileName = new QLabel(QStringLiteral("Import from File:"), Panels[1]);
        edtFileName = new QLineEdit(Panels[1]);
        edtFileName->setObjectName(QStringLiteral("edtFileName"));
        btnBrowse = new QToolButton(Panels[1]);
        btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
        btnBrowse->setText(QStringLiteral("..."));
        cbCharacterSet = new QComboBox(Panels[1]);
        cbCharacterSet->setObjectName(QStringLiteral("cbCharacterSet"));
        cbCharacterSet->addItems({QStringLiteral("ANSI (Windows)"), QStringLiteral("ASCII (MS_DOS)")});
        chkOrigEncode = new QCheckBox(QStringLiteral("Use original encode"), Panels[1]);
        chkOrigEncode->setObjectName(QStringLiteral("chkOrigEncode"));
        lstTables = new QListWidget(Panels[1]);
        lstTables->setObjectName(QStringLiteral("lstTables"));
        btnSelectAll = new QPushButton(QStringLiteral("Select All"), Panels[1]);
        btnDeselectAll = new QPushButton(QStringLiteral("Deselect All"), Panels[1]);
        l->addWidget(lblFileName, 0, 0);
        l->addWidget(edtFileName, 0, 1);
        l->addWidget(btnBrowse, 0, 2);
        l->addWidget(new QLabel(QStringLiteral("File Origin:"), Panels[1]), 1, 0);
        l->addWidget(cbCharacterSet, 1, 1);
        l->addWidget(chkOrigEncode, 2, 1);
        l->addWidget(new QLabel(QStringLiteral("Table name:"), Panels[1]), 3, 0, Qt::AlignTop);
        l->addWidget(lstTables, 3, 1, 2, 1);
        l->addWidget(btnSelectAll, 3, 2);
        l->addWidget(btnDeselectAll, 4, 2, Qt::AlignTop);
        // A new file or code page drops the guessed structures and the preset target name, then
        // lists the Access tables again. SourceChanged returns early while filling_ is set.
        connect(edtFileName, &QLineEdit::textChanged, this, [this] { SourceChanged(); });
        connect(cbCharacterSet, &QComboBox::currentIndexChanged, this, [this] { SourceChanged(); });
        // ChooseFile, when set, replaces the dialog. DefaultExt keeps its leading dot, so mid(1)
        // drops it for the default suffix. The dialog opens in InitialDir while the name is empty,
        // otherwise in that file's folder.
        connect(btnBrowse, &QToolButton::clicked, this, [this] {
            QString file;
            if (ChooseFile) {
                file = ChooseFile();
            } else {
                QFileDialog dialog(this);
                dialog.setOption(QFileDialog::DontUseNativeDialog);
                dialog.setFileMode(QFileDialog::ExistingFile);
                dialog.setNameFilter(FileFilter);
                dialog.setDefaultSuffix(DefaultExt.mid(1).toLower());
                dialog.setDirectory(edtFileName->text().isEmpty() ? InitialDir : QFileInfo(edtFileName->text()).absolutePath());
                if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) file = dialog.selectedFiles().front();
            }
            if (!file.isEmpty()) edtFileName->setText(file);
        });
        // itemChanged also fires on check-state changes. When Select All is disabled, which
        // TypeClick does when importing into an existing table, the other ticks are cleared so
        // that at most one table stays chosen. filling_ stops those clears from coming back into
        // this handler.
        connect(lstTables, &QListWidget::itemChanged, this, [this](QListWidgetItem* changed) {
            if (filling_) return;
            if (!btnSelectAll->isEnabled()) {
                // Into the existing table: one source table at most.
                filling_ = true;
                for (int i = 0; i < lstTables->count(); ++i)
                    if (lstTables->item(i) != changed) lstTables->item(i)->setCheckState(Qt::Unchecked);
                filling_ = false;
            }
            StructuresChanged(true);
        });
        // Ticks or clears every row under filling_, so itemChanged does nothing per row, then
        // resets the structures once.
        auto tickAll = [this](bool on) {
            filling_ = true;
            for (int i = 0; i < lstTables->count(); ++i) lstTables->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
            filling_ = false;
            StructuresChanged(true);
        };
        connect(btnSelectAll, &QPushButton::clicked, this, [tickAll] { tickAll(true); });
        connect(btnDeselectAll, &QPushButton::clicked, this, [tickAll] { tickAll(false); });
    }
    // Step 3: the text layout.
    {
        auto* l = new QGridLayout(NewPanel(3));
        rbDelimited = new QRadioButton(QStringLiteral("&Delimited - Characters such as comma or tab separate each field"), Panels[2]);
        rbFixed = new QRadioButton(QStringLiteral("Fixed &Width - Fields are aligned in columns with spaces between each field"),
                                   Panels[2]);
        rbDelimited->setObjectName(QStringLiteral("rbDelimited"));
        rbFixed->setObjectName(QStringLiteral("rbFixed"));
        rbDelimited->setChecked(true);
        rgDelimiter = new QGroupBox(QStringLiteral(" Field delimiter "), Panels[2]);
        rgDelimiter->setObjectName(QStringLiteral("rgDelimiter"));
        auto* dl = new QGridLayout(rgDelimiter);
        DelimiterButtons = new QButtonGroup(this);
        // The buttons fill a grid three rows deep. Example: i = 4 goes to row 4 % 3 = 1, column 4
        // / 3 = 1. Id 5 ("Other symbol:") lands at row 2, column 1, next to edtOtherSymbol at
        // column 2.
        for (int i = 0; i < 6; ++i) {
            auto* b = new QRadioButton(QString::fromLatin1(kDelimiters[i]), rgDelimiter);
            DelimiterButtons->addButton(b, i);
            dl->addWidget(b, i % 3, i / 3);
        }
        edtOtherSymbol = new QLineEdit(rgDelimiter);
        edtOtherSymbol->setObjectName(QStringLiteral("edtOtherSymbol"));
        // SyncState and ReadWizard use only the first character, so one character is all the edit
        // takes.
        edtOtherSymbol->setMaxLength(1);
        edtOtherSymbol->setFixedWidth(30);
        dl->addWidget(edtOtherSymbol, 2, 2);
        cbRecordSeparator = new QComboBox(Panels[2]);
        cbRecordSeparator->setObjectName(QStringLiteral("cbRecordSeparator"));
        // Editable, so the user can type a separator that is not in the list. ReadWizard stores
        // such text as a custom record separator.
        cbRecordSeparator->setEditable(true);
        cbRecordSeparator->addItems({QStringLiteral("CRLF"), QStringLiteral("CR"), QStringLiteral("LF")});
        cbQualifier = new QComboBox(Panels[2]);
        cbQualifier->setObjectName(QStringLiteral("cbQualifier"));
        cbQualifier->setEditable(true);
        cbQualifier->addItems({QStringLiteral("None"), QStringLiteral("\""), QStringLiteral("'")});
        l->addWidget(rbDelimited, 0, 0, 1, 2);
        l->addWidget(rbFixed, 1, 0, 1, 2);
        l->addWidget(rgDelimiter, 2, 0, 1, 2);
        auto* seps = new QFormLayout;
        seps->addRow(QStringLiteral("Record separator:"), cbRecordSeparator);
        seps->addRow(QStringLiteral("Text qualifier:"), cbQualifier);
        l->addLayout(seps, 3, 0, 1, 2);
        // Changing between delimited and fixed, the record separator or the qualifier clears both
        // the breaks and the structures, because each is worked out from the text layout.
        auto breaks = [this] { BreaksChanged(); };
        connect(rbDelimited, &QRadioButton::toggled, this, breaks);
        connect(cbRecordSeparator, &QComboBox::currentTextChanged, this, breaks);
        connect(cbQualifier, &QComboBox::currentTextChanged, this, breaks);
        // The Other edit is enabled only while the group itself is enabled, so a read-only
        // delimiter setting keeps it locked. A delimiter change keeps the preset target table name
        // (false).
        connect(DelimiterButtons, &QButtonGroup::idClicked, this, [this] {
            edtOtherSymbol->setEnabled(rgDelimiter->isEnabled() && DelimiterButtons->checkedId() == 5);
            StructuresChanged(false);
        });
        // textEdited fires only for typing, not for setText in FillWizard, so typing a symbol
        // selects "Other symbol:".
        connect(edtOtherSymbol, &QLineEdit::textEdited, this, [this] {
            DelimiterButtons->button(5)->setChecked(true);
            StructuresChanged(false);
        });
    }
    // Step 4: rows and formats.
    {
        auto* l = new QVBoxLayout(NewPanel(4));
        auto* rows = new QFormLayout;
        // Starts at 1. SyncState also falls back to 1 when the text is not a number.
        edtFirstRow = new QLineEdit(QStringLiteral("1"), Panels[3]);
        edtFirstRow->setObjectName(QStringLiteral("edtFirstRow"));
        edtLastRow = new QLineEdit(Panels[3]);
        edtLastRow->setObjectName(QStringLiteral("edtLastRow"));
        rows->addRow(QStringLiteral("First row:"), edtFirstRow);
        rows->addRow(QStringLiteral("Last row:"), edtLastRow);
        l->addLayout(rows);
        gbFormats = new QGroupBox(QStringLiteral(" Dates, Times and Numbers "), Panels[3]);
        gbFormats->setObjectName(QStringLiteral("gbFormats"));
        auto* f = new QGridLayout(gbFormats);
        cbDateOrder = new QComboBox(gbFormats);
        // FillWizard and ReadWizard use the index as TZqIDateOrder, so the items follow that
        // enum's order.
        cbDateOrder->addItems({"MDY", "DMY", "YMD", "YDM", "DYM", "MYD"});
        auto edit = [&](int width) {
            auto* e = new QLineEdit(gbFormats);
            e->setFixedWidth(width);
            return e;
        };
        edtDateDelimiter = edit(30);
        edtTimeDelimiter = edit(30);
        edtDecimal = edit(30);
        edtThousand = edit(30);
        edtCurrency = edit(50);
        edtTrue = edit(60);
        edtFalse = edit(60);
        chkFourDigitYear = new QCheckBox(QStringLiteral("Four Digit &Years"), gbFormats);
        chkLeadingZeros = new QCheckBox(QStringLiteral("Leading &Zeros in Dates"), gbFormats);
        // A label with a buddy shows its accelerator letter instead of the "&".
        auto label = [&](const char* text, QWidget* buddy) {
            auto* l = new QLabel(QString::fromUtf8(text), gbFormats);
            l->setBuddy(buddy);
            return l;
        };
        f->addWidget(label("Date &Order:", cbDateOrder), 0, 0);
        f->addWidget(cbDateOrder, 0, 1);
        f->addWidget(label("Date De&limiter:", edtDateDelimiter), 1, 0);
        f->addWidget(edtDateDelimiter, 1, 1);
        f->addWidget(label("Time Deli&miter:", edtTimeDelimiter), 2, 0);
        f->addWidget(edtTimeDelimiter, 2, 1);
        f->addWidget(chkFourDigitYear, 3, 0, 1, 2);
        f->addWidget(chkLeadingZeros, 4, 0, 1, 2);
        f->addWidget(label("Decimal Sym&bol:", edtDecimal), 0, 2);
        f->addWidget(edtDecimal, 0, 3);
        f->addWidget(label("&Thousand Separator:", edtThousand), 1, 2);
        f->addWidget(edtThousand, 1, 3);
        f->addWidget(label("&Currency Symbol:", edtCurrency), 2, 2);
        f->addWidget(edtCurrency, 2, 3);
        f->addWidget(new QLabel(QStringLiteral("Logical values:"), gbFormats), 3, 2);
        auto* words = new QHBoxLayout;
        words->addWidget(edtTrue);
        words->addWidget(edtFalse);
        f->addLayout(words, 3, 3);
        l->addWidget(gbFormats);
        // The row range changes which lines the breaks and structures are guessed from, so both
        // are cleared.
        connect(edtFirstRow, &QLineEdit::textChanged, this, [this] { BreaksChanged(); });
        connect(edtLastRow, &QLineEdit::textChanged, this, [this] { BreaksChanged(); });
    }
    // Steps 5 to 9: the source pages.
    FilePreview = new TImportFilePreview(State);
    BreakEditor = new TImportBreakEditor(State, *FilePreview);
    Structure = new TImportStructurePage(State, *FilePreview);
    Mapping = new TImportMappingGrid(State, *FilePreview);
    DataPreview = new TImportDataPreview(State, *FilePreview, *Mapping);
    // Step numbers follow the wizard's order, not the order of creation: the file preview is step
    // 7 although it was built first.
    for (auto [step, page] : {std::pair<int, QWidget*>{5, BreakEditor}, {6, Structure}, {7, FilePreview}, {8, Mapping},
                              {9, DataPreview}}) {
        auto* l = new QVBoxLayout(NewPanel(step));
        l->setContentsMargins(0, 0, 0, 0);
        page->setParent(Panels[step - 1]);
        l->addWidget(page);
    }
    // Step 10: the mode.
    {
        auto* l = new QVBoxLayout(NewPanel(10));
        rgMode = new QGroupBox(QStringLiteral(" Import mode "), Panels[9]);
        rgMode->setObjectName(QStringLiteral("rgMode"));
        auto* ml = new QVBoxLayout(rgMode);
        ModeButtons = new QButtonGroup(this);
        // Ids 0 to 4 follow kModes and therefore TImportMode.
        for (int i = 0; i < 5; ++i) {
            auto* b = new QRadioButton(QString::fromLatin1(kModes[i]), rgMode);
            ModeButtons->addButton(b, i);
            ml->addWidget(b);
        }
        l->addWidget(rgMode);
        l->addStretch();
    }
}

// An empty dataset table name means the import creates new tables. A set name means it fills that
// existing table, which changes the step skips and limits the Access list to one tick.
bool TfrmZqIWizard::NewTables() const { return DatasetTableName.isEmpty(); }

// The type comes from the "tableType" property that FillWizard sets. With no button checked,
// Paradox is returned.
TTableTypeImport TfrmZqIWizard::SelectedType() const {
    QAbstractButton* b = TypeButtons->checkedButton();
    return b ? TTableTypeImport(b->property("tableType").toInt()) : TTableTypeImport::teParadox;
}

// Checks the button of that type and runs TypeClick, because setChecked does not emit
// buttonClicked. A type with no button leaves the choice as it is.
void TfrmZqIWizard::SelectType(TTableTypeImport type) {
    for (QAbstractButton* b : TypeButtons->buttons())
        if (b->property("tableType").toInt() == int(type)) {
            b->setChecked(true);
            TypeClick();
            return;
        }
}

// Dropping the structures makes GoToStep call GuessStructure again. clearPreset also drops the
// target table name given by a profile. Both are skipped while filling_ is set.
void TfrmZqIWizard::StructuresChanged(bool clearPreset) {
    if (filling_) return;
    State.Structures.reset();
    if (clearPreset) State.TargetTableName.clear();
}

// The break positions are guessed again the next time the break editor is prepared.
void TfrmZqIWizard::BreaksChanged() {
    if (filling_) return;
    State.Structures.reset();
    State.Breaks.clear();
}

// Sets the file filter and default extension for the chosen type, shows the table list only for
// Access, and changes the file name's extension to match.
void TfrmZqIWizard::TypeClick() {
    StructuresChanged(true);
    lstTables->setEnabled(false);
    lstTables->hide();
    btnSelectAll->hide();
    btnDeselectAll->hide();
    const TTableTypeImport type = SelectedType();
    // Paradox and dBase use their step 1 caption as the filter, for example "DBase file
    // (*.dbf);;All files (*)".
    if (type == TTableTypeImport::teParadox || type == TTableTypeImport::teDBase) {
        DefaultExt = GetImportFileExt(type);
        QString caption;
        for (QAbstractButton* b : TypeButtons->buttons())
            if (b->isChecked()) caption = b->text();
        FileFilter = caption + QStringLiteral(";;All files (*)");
    } else if (const TImporterInfo* info = FindImporter(type)) {
        DefaultExt = info->DefaultExt;
        FileFilter = info->FileFilter ? info->FileFilter() : QString();
        // The readers' filters are "caption|*.ext|..." pairs.
        const QStringList parts = FileFilter.split(QLatin1Char('|'));
        if (parts.size() >= 2) {
            QStringList filters;
            for (int i = 0; i + 1 < parts.size(); i += 2)
                filters << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                               QLatin1Char(')');
            FileFilter = filters.join(QStringLiteral(";;"));
        }
    } else {
        DefaultExt = GetImportFileExt(type);
        FileFilter = QStringLiteral("All files (*)");
    }
    // Select All and Deselect All appear only for new tables. Into an existing table, the list
    // handler keeps a single tick.
    if (type == TTableTypeImport::teAccess) {
        lstTables->setEnabled(true);
        lstTables->show();
        btnSelectAll->setVisible(NewTables());
        btnDeselectAll->setVisible(NewTables());
        btnSelectAll->setEnabled(NewTables());
        btnDeselectAll->setEnabled(NewTables());
        FillTableList();
    }
    // Keeps the folder and the complete base name and puts on the new extension. Example:
    // "/data/a.b.txt" with DefaultExt ".xls" becomes "/data/a.b.xls". A bare "a.txt" stays without
    // a folder. filling_ keeps SourceChanged from resetting again.
    if (!edtFileName->text().isEmpty() && !DefaultExt.isEmpty()) {
        const QFileInfo fi(edtFileName->text());
        const QString base = fi.path() == QLatin1String(".") && !edtFileName->text().contains(QLatin1Char('/'))
                                 ? fi.completeBaseName()
                                 : fi.path() + QLatin1Char('/') + fi.completeBaseName();
        filling_ = true;
        edtFileName->setText(base + DefaultExt.toLower());
        filling_ = false;
    }
    // Offered only when the dataset uses a fixed code page, because GoToStep then switches that
    // dataset to no encoding.
    chkOrigEncode->setVisible(State.DataSet && State.DataSet->EncodingMode() == TTntStringFieldEncodingMode::emFixedCodePage);
}

void TfrmZqIWizard::SourceChanged() {
    if (filling_) return;
    StructuresChanged(true);
    FillTableList();
}

// Relists the tables of the Access file with the ticks in ChosenTables. A listing error is kept in
// tableListProblem_, and GoToStep shows it when nothing can be ticked.
void TfrmZqIWizard::FillTableList() {
    filling_ = true;
    lstTables->clear();
    tableListProblem_.clear();
    // Its own state: the list is filled also while its step is not the current one.
    if (lstTables->isEnabledTo(Panels[1])) {
        // The preview source reads State, so the file name just typed must be copied there first.
        SyncState();
        const TImportPreviewSource* source = FindImportPreviewSource(TTableTypeImport::teAccess);
        QStringList tables;
        if (source && source->Preview && QFileInfo::exists(State.FileName)) {
            try {
                QStringList names;
                // The Access source lists its tables as "sheets".
                source->Preview(State, -1, [](int, const QVariantList&) {}, names, &tables);
            } catch (const std::exception& e) {
                tables.clear();
                tableListProblem_ = QString::fromUtf8(e.what());
            }
        }
        for (const QString& t : tables) {
            auto* item = new QListWidgetItem(t, lstTables);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // Ticks come from ChosenTables, so a profile's tables or earlier picks survive a
            // relisting. filling_ keeps itemChanged quiet meanwhile.
            item->setCheckState(ChosenTables.contains(t) ? Qt::Checked : Qt::Unchecked);
        }
    }
    filling_ = false;
}

// Copies the controls into State. GoToStep calls it before every move, FillTableList before
// listing and ReadWizard before reading back.
void TfrmZqIWizard::SyncState() {
    State.TableType = SelectedType();
    State.FileName = edtFileName->text();
    State.CharacterSet = cbCharacterSet->currentIndex() == 1 ? TZqICharacterSet::csiASCII_MSDOS : TZqICharacterSet::csiANSI_WINDOWS;
    const QString sep = cbRecordSeparator->currentText();
    // Only the exact texts "CR" and "LF" give indexes 1 and 2. Any other text, custom ones
    // included, gives 0.
    State.RecordSeparatorIndex = sep == QLatin1String("CR") ? 1 : sep == QLatin1String("LF") ? 2 : 0;
    // "None" (index 0) and an empty text give '\0'. A listed quote gives that quote. Unlisted text
    // gives its first character, for example "|" gives '|'.
    const int q = cbQualifier->findText(cbQualifier->currentText());
    State.Qualifier = q < 1 ? (q < 0 && !cbQualifier->currentText().isEmpty() ? cbQualifier->currentText()[0].toLatin1() : '\0')
                            : cbQualifier->itemText(q)[0].toLatin1();
    static const char delimiters[] = {'\t', ';', ',', ' ', '\0'};
    const int d = DelimiterButtons->checkedId();
    // Example: id 2 gives ','. Id 4 gives the table's '\0'. Id 5, or no checked button (-1), gives
    // the first character of the Other edit, or '\0' when it is empty.
    State.Delimiter = d >= 0 && d < 5 ? delimiters[d] : (edtOtherSymbol->text().isEmpty() ? '\0' : edtOtherSymbol->text()[0].toLatin1());
    State.Fixed = rbFixed->isChecked();
    bool ok = false;
    State.RowFirst = edtFirstRow->text().trimmed().toInt(&ok);
    if (!ok) State.RowFirst = 1;
    // An empty or non-numeric last row gives the largest int, which stands for no limit.
    // FillWizard shows that value as empty text.
    State.RowLast = edtLastRow->text().trimmed().toInt(&ok);
    if (!ok) State.RowLast = 2147483647;
    State.TableNameText = DatasetTableName;
    State.AccessTables = ChosenTables;
}

// Lists the tables of the dataset's server and database through a separate query with macros off.
// It compares names trimmed and in lower case, so "Orders " matches "orders". Without a dataset it
// returns false.
bool TfrmZqIWizard::TableExists(const QString& name) {
    if (!State.DataSet) return false;
    TMySQLDataset query;
    query.SetServer(State.DataSet->Server());
    query.SetDatabaseName(State.DataSet->DatabaseName());
    query.SetMacrosEnabled(false);
    query.SetSQL("show tables");
    query.Open();
    const QString wanted = name.trimmed().toLower();
    for (; !query.Eof(); query.Next())
        if (query.Fields()[0]->Text().trimmed().toLower() == wanted) return true;
    return false;
}

// The control that decides whether a step is worth stopping on. Steps 2, 4, 6 and 10 always count
// as usable. GoToStep moves past a step whose control user access hid or locked.
bool TfrmZqIWizard::HasOwnControl(int step) const {
    switch (step) {
    case 1: return Usable(rgTableType);
    case 3: return Usable(rbDelimited) || Usable(rbFixed) || Usable(rgDelimiter) || Usable(cbQualifier) || Usable(cbRecordSeparator);
    case 5: return Usable(BreakEditor);
    case 7: return Usable(FilePreview->grdFilePreview);
    case 8: return Usable(Mapping->grdMapping);
    case 9: return Usable(DataPreview->grdDataPreview);
    default: return true;
    }
}

// Turns a forward target into the step actually shown. Examples: delimited text into new tables
// goes 5 to 6, and into an existing table 5 to 7. Paradox into new tables goes 3 to 6. Step 7
// becomes 10 for new tables, so they skip preview, mapping and data check.
int TfrmZqIWizard::SkipForward(int t) const {
    const TTableTypeImport type = SelectedType();
    const bool fresh = NewTables();
    if (type == TTableTypeImport::teText) {
        if (!rbFixed->isChecked() && t == 5) t = fresh ? 6 : 7;
        if (t == 6 && !fresh) t = 7;
    } else if (IsSheetLike(type)) {
        if (t == 3) t = 4;
        if (t == 5) t = fresh ? 6 : 7;
    } else if (type == TTableTypeImport::teAccess) {
        if (t == 3) t = fresh ? 6 : 7;
    } else {  // Paradox, dBase
        if (t == 3 || t == 4) t = fresh ? 6 : 7;
    }
    if (t == 7 && fresh) t = 10;
    return t;
}

// The mirror of SkipForward. Examples: with new tables, 9 becomes 6. Fixed text into an existing
// table goes 6 to 5, delimited text 6 to 4. Paradox or Access go from 5 (or 6 into an existing
// table) straight to 2. Sheets go from 3 to 2.
int TfrmZqIWizard::SkipBack(int t) const {
    const TTableTypeImport type = SelectedType();
    const bool fresh = NewTables();
    if (t == 9 && fresh) t = 6;
    if (type == TTableTypeImport::teText) {
        if (t == 6 && !fresh) t = rbFixed->isChecked() ? 5 : 4;
        if (t == 5 && !rbFixed->isChecked()) t = 4;
    } else if (IsSheetLike(type)) {
        if (t == 3) t = 2;
        if (t == 6 && !fresh) t = 4;
        if (t == 5) t = 4;
    } else {
        if (t == 6 && !fresh) t = 2;
        if (t == 5) t = 2;
    }
    return t;
}

// The single path for every move. It syncs State, runs the checks that guard leaving the source
// steps, applies the skips, redraws, prepares the page it lands on and passes over steps with no
// usable control.
void TfrmZqIWizard::GoToStep(int target) {
    if (target == current_) return;
    const bool forward = target > current_;
    SyncState();
    // Leaving steps 1 or 2 for any later step checks the source once. The file checks run only
    // while the file edit is enabled. UpdateStepView enables it each time step 2 is shown.
    if (forward && target >= 3 && current_ <= 2 && current_ >= 1) {
        if (edtFileName->isEnabled()) {
            if (edtFileName->text().isEmpty()) {
                ShowMessageBox(QStringLiteral("The 'Import from file' you entered was empty."));
                return;
            }
            if (!QFileInfo::exists(edtFileName->text())) {
                ShowMessageBox(QStringLiteral("Import file '%1' does not exist.").arg(edtFileName->text()));
                return;
            }
        }
        // The list is enabled only for Access. If nothing is ticked and the listing itself failed,
        // the listing's error is shown instead of the generic one.
        if (lstTables->isEnabled()) {
            ChosenTables.clear();
            for (int i = 0; i < lstTables->count(); ++i)
                if (lstTables->item(i)->checkState() == Qt::Checked) ChosenTables << lstTables->item(i)->text();
            State.AccessTables = ChosenTables;
            if (ChosenTables.isEmpty()) {
                ShowMessageBox(lstTables->count() == 0 && !tableListProblem_.isEmpty()
                                   ? tableListProblem_
                                   : QStringLiteral("The 'Table name' you entered was empty."));
                return;
            }
        }
        bool valid = false;
        try {
            // true asks for a check of the source. A damaged Access file shows its own message.
            // Any other exception counts as no valid structure.
            valid = Structure->GuessStructure(true);
        } catch (const EAccessDamaged& e) {
            ShowMessageBox(e.QMessage());
            return;
        } catch (const std::exception&) {
            valid = false;
        }
        if (!valid) {
            ShowMessageBox(QStringLiteral("Import file '%1' does not contain valid data structure.").arg(edtFileName->text()));
            return;
        }
        // Only a checkbox the user can see and tick counts. It switches the dataset's fields to no
        // encoding before the later steps read it.
        if (chkOrigEncode->isEnabled() && chkOrigEncode->isVisible() && chkOrigEncode->isChecked() && State.DataSet) {
            State.DataSet->SetEncodingMode(TTntStringFieldEncodingMode::emNone);
            State.DataSet->ApplyFieldEncoding();
        }
    }
    // Before mapping or preview, each guessed table needs a non-blank name that the database does
    // not have yet.
    if (forward && target >= 7 && current_ <= 6 && current_ >= 1 && State.Structures) {
        for (const auto& t : *State.Structures) {
            const QString name = t.TableName.trimmed();
            if (name.isEmpty()) {
                ShowMessageBox(QStringLiteral("The 'New Table Name' you entered was empty."));
                return;
            }
            if (TableExists(name)) {
                ShowMessageBox(QStringLiteral("Table name '%1' is either invalid or already exists.").arg(name));
                return;
            }
        }
    }
    // The clamp keeps the step within 1 and last_, or within kLastStep while last_ is not above 0.
    int step = forward ? SkipForward(target) : SkipBack(target);
    step = std::clamp(step, 1, last_ > 0 ? last_ : kLastStep);
    current_ = step;
    UpdateStepView();
    // Pages are prepared only when moving forward, so going back keeps what a page already shows.
    // A failed preparation is reported, but the new step stays current.
    if (forward) {
        try {
            if (current_ == 6) Structure->GuessStructure(false);
            else if (current_ == 7) FilePreview->PrepareFilePreview();
            else if (current_ == 8) Mapping->PrepareMappingGrid();
            else if (current_ == 9) DataPreview->PrepareDataPreview();
        } catch (const std::exception& e) {
            ShowServerMessage(e.what(), -1);
        }
    }
    // Recurses one step further in the same direction, so the next step's own checks and skips
    // apply. Example: a locked mapping grid on step 8 moves on to 9.
    if (!HasOwnControl(current_)) {
        const int next = forward ? current_ + 1 : current_ - 1;
        if (next >= 1 && next <= (last_ > 0 ? last_ : kLastStep)) GoToStep(next);
    }
}

// Syncs the buttons, step label, info text and panel with current_.
void TfrmZqIWizard::UpdateStepView() {
    btnBack->setEnabled(current_ > 1);
    btnNext->setEnabled(current_ < last_);
    btnBack->setText(QStringLiteral("< &Back"));
    btnNext->setText(QStringLiteral("&Next >"));
    btnFirst->setEnabled(btnBack->isEnabled());
    btnLast->setEnabled(btnNext->isEnabled());
    const int tables = State.Structures ? int(State.Structures->size()) : 0;
    // Save is offered only on the last step and only with fewer than two table structures.
    btnSave->setEnabled(current_ == last_ && tables < 2);
    const bool lastStep = current_ == last_ && last_ > 0;
    // On the last step the Cancel button turns into Execute, and CancelClick treats it as
    // finishing.
    btnCancel->setText(lastStep ? QStringLiteral("Execute") : QStringLiteral("&Cancel"));
    if (lastStep) {
        // Update, Append/Update and Delete (ids 1 to 3) need key fields from the mapping. Without
        // keys they are disabled, and a checked one falls back to Append.
        const bool key = !Mapping->KeyList().isEmpty();
        for (int m : {1, 2, 3}) ModeButtons->button(m)->setEnabled(key);
        if (!key && ModeButtons->checkedId() >= 1 && ModeButtons->checkedId() <= 3) ModeButtons->button(0)->setChecked(true);
    }
    lblStep->setText(QStringLiteral("Step %1 of %2  ").arg(current_).arg(last_));
    // Only the current panel is enabled. FillTableList and Usable check enabling relative to the
    // panel or window for this reason.
    for (int i = 0; i < kLastStep; ++i) Panels[i]->setEnabled(i == current_ - 1);
    if (current_ >= 1) {
        Steps->setCurrentWidget(Panels[current_ - 1]);
        lblInfo->setText(kStepTexts[current_ - 1]);
    }
    if (current_ == 2) {
        lblFileName->show();
        edtFileName->setEnabled(true);
        edtFileName->show();
        btnBrowse->setEnabled(true);
        btnBrowse->show();
    }
    // The break editor is usable only for fixed width, and only then does it enter its editing
    // state.
    if (current_ == 5) {
        BreakEditor->setEnabled(rbFixed->isChecked());
        if (rbFixed->isChecked()) BreakEditor->Enter();
        BreakEditor->Instructions->setText(TImportBreakEditor::kInstructions);
    }
}

void TfrmZqIWizard::NextClick() {
    if (current_ < last_) GoToStep(current_ + 1);
}

void TfrmZqIWizard::BackClick() {
    if (current_ > 1) GoToStep(current_ - 1);
}

// Presses Next until the last step, or until a failed check or the top bound leaves current_
// unchanged. Execute uses it to go through every check without showing the dialog.
void TfrmZqIWizard::LastClick() {
    while (current_ < last_) {
        const int before = current_;
        NextClick();
        if (current_ == before) break;
    }
}

void TfrmZqIWizard::FirstClick() {
    while (current_ > 1) {
        const int before = current_;
        BackClick();
        if (current_ == before) break;
    }
}

// Backs up to d, then moves forward to it. Skips can overshoot. Example: Paradox into new tables,
// at 6 with d = 3: Back goes to 2, then Next goes to 6 again.
void TfrmZqIWizard::MoveToStep(int d) {
    if (d < 1 || d > last_) return;
    while (current_ > d && current_ > 1) {
        const int before = current_;
        BackClick();
        if (current_ == before) break;
    }
    while (current_ < d && current_ < last_) {
        const int before = current_;
        NextClick();
        if (current_ == before) break;
    }
}

// On the last step the button reads Execute, so closing there counts as finishing and skips the
// abort question.
void TfrmZqIWizard::CancelClick() {
    finishing_ = current_ == last_;
    close();
}

// Any close that is not finishing asks kAbortQuestion. No keeps the dialog open, yes marks it
// abandoned. done() then ends exec with Rejected or Accepted.
void TfrmZqIWizard::closeEvent(QCloseEvent* event) {
    if (!finishing_) {
        if (!ConfirmBox(kAbortQuestion, true)) {
            event->ignore();
            return;
        }
        abandoned_ = true;
    }
    finishing_ = false;
    event->accept();
    QDialog::done(abandoned_ ? QDialog::Rejected : QDialog::Accepted);
}

// QDialog's Esc and the title bar both end here. Routing through close() puts them through
// closeEvent's question.
void TfrmZqIWizard::reject() {
    // Esc answers only while Next is enabled; the title bar's close asks first.
    close();
}

void TfrmZqIWizard::keyPressEvent(QKeyEvent* event) {
    // Esc is taken here before QDialog sees it. On the last step, where Next is disabled, it does
    // nothing.
    if (event->key() == Qt::Key_Escape) {
        if (btnNext->isEnabled()) CancelClick();
        return;
    }
    // Alt+1 to Alt+9 jump through MoveToStep. Key_1 to Key_9 are consecutive codes, so Alt+4 gives
    // 4. Step 10 has no key.
    if ((event->modifiers() & Qt::AltModifier) && event->key() >= Qt::Key_1 && event->key() <= Qt::Key_9) {
        MoveToStep(event->key() - Qt::Key_0);
        return;
    }
    QDialog::keyPressEvent(event);
}

// Refreshes after showing so the buttons reflect any changes made between FillWizard and exec.
void TfrmZqIWizard::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    UpdateStepView();
}

// --- The component.

TZqIWizardDlg::TZqIWizardDlg() {
    // Every type up to teODBC is allowed at first. The caller may remove types, and kOfferedTypes
    // limits which ones get a button.
    for (int t = 0; t <= int(TTableTypeImport::teODBC); ++t) Formats.insert(TTableTypeImport(t));
}

TZqIWizardDlg::~TZqIWizardDlg() = default;

// Maps each user-access setting onto its controls through Apply. Hidden import modes are disabled,
// not removed.
void TZqIWizardDlg::ApplyUserAccess(TfrmZqIWizard& f) {
    const TZqIUserAccess& u = UserAccess;
    Apply(f.rgTableType, u.TableType);
    Apply(f.edtFileName, u.SourceFileName, {f.btnBrowse}, {f.lblFileName});
    Apply(f.rbDelimited, u.TextType, {f.rbFixed});
    Apply(f.rgDelimiter, u.FieldDelimiter, {f.edtOtherSymbol});
    Apply(f.cbQualifier, u.TextQualifier);
    Apply(f.cbRecordSeparator, u.RecordSeparator);
    Apply(f.edtFirstRow, u.FirstRow);
    Apply(f.edtLastRow, u.LastRow);
    Apply(f.gbFormats, u.DataFormats);
    // The break editor's scrollbars and the file preview grid follow the field-adjustment setting
    // together with the editor.
    Apply(f.BreakEditor, u.FieldAdjustment, {f.BreakEditor->HorzBar, f.BreakEditor->VertBar, f.FilePreview->grdFilePreview});
    Apply(f.Mapping->grdMapping, u.FieldMapping);
    Apply(f.DataPreview->grdDataPreview, u.PreviewData);
    Apply(f.rgMode, u.ImportMode);
    for (TImportMode m : u.HiddenImportModes) f.ModeButtons->button(int(m))->setEnabled(false);
}

// Copies the component's properties and profile into the form's controls and State. Change
// handlers stay quiet while it does so.
void TZqIWizardDlg::FillWizard(TfrmZqIWizard& f) {
    f.State.Breaks.clear();
    f.State.DatasetKeys = DatasetKeys;
    f.State.UseDisplayNames = UseDisplayNames;
    f.State.DataSet = DataSet();
    // Code page 0 when there is no dataset or server.
    f.State.ConnectionCodePage = DataSet() && DataSet()->Server() ? DataSet()->Server()->Codepage() : 0;
    f.InitialDir = InitialDir;
    // Decides NewTables() for the steps that follow, so it must be set before TypeClick.
    f.DatasetTableName = DataSet() ? QString::fromStdString(DataSet()->TableName()) : QString();

    // Step 1: the offered types.
    for (QAbstractButton* b : f.TypeButtons->buttons()) {
        f.TypeButtons->removeButton(b);
        delete b;
    }
    QAbstractButton* chosen = nullptr;
    for (TTableTypeImport t : kOfferedTypes) {
        if (!Formats.count(t)) continue;
        auto* b = new QRadioButton(ImportTypeCaption(t), f.rgTableType);
        b->setProperty("tableType", int(t));
        f.rgTableType->layout()->addWidget(b);
        f.TypeButtons->addButton(b);
        if (t == TableType) chosen = b;
    }
    // The component's TableType is chosen if it is offered, otherwise the first offered type.
    if (!chosen && !f.TypeButtons->buttons().isEmpty()) chosen = f.TypeButtons->buttons().front();
    if (chosen) chosen->setChecked(true);
    f.TypeClick();
    f.filling_ = true;
    f.edtFirstRow->setText(QString::number(RowFirst));
    f.edtLastRow->setText(RowLast == 2147483647 ? QString() : QString::number(RowLast));
    (Fixed ? f.rbFixed : f.rbDelimited)->setChecked(true);
    // Fixed-width profiles keep their break positions in the mapping lines. Example: "Name=1-10"
    // gives source "1-10", and 10 is added as a break. Duplicates, values below 1 and lines
    // without "-" add nothing.
    if (TableType == TTableTypeImport::teText && Fixed)
        for (const QString& line : Mappings) {
            const QString source = line.section(QLatin1Char('='), 1);
            const qsizetype dash = source.indexOf(QLatin1Char('-'));
            bool ok = false;
            const int b = dash < 0 ? 0 : source.mid(dash + 1).trimmed().toInt(&ok);
            if (ok && b >= 1 && std::find(f.State.Breaks.begin(), f.State.Breaks.end(), b) == f.State.Breaks.end())
                f.State.Breaks.push_back(b);
        }
    // Chosen Access tables are kept one per line. FillTableList ticks them once the list is
    // filled.
    f.ChosenTables = SourceTableName.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    f.edtFileName->setText(SourceFileName);
    f.cbCharacterSet->setCurrentIndex(CharacterSet == TZqICharacterSet::csiASCII_MSDOS ? 1 : 0);
    f.chkOrigEncode->setChecked(OrigEncode);
    f.State.TargetTableName = TargetTableName;
    switch (RecordSeparator()) {
    case TZqIRecordSeparator::rsCustom: f.cbRecordSeparator->setEditText(QString::fromStdString(RecordSeparatorCustom())); break;
    case TZqIRecordSeparator::rsCR: f.cbRecordSeparator->setCurrentIndex(1); break;
    case TZqIRecordSeparator::rsLF: f.cbRecordSeparator->setCurrentIndex(2); break;
    default: f.cbRecordSeparator->setCurrentIndex(0); break;
    }
    switch (TextQualifier()) {
    case TZqITextQualifier::tqCustom: f.cbQualifier->setEditText(QString(QChar::fromLatin1(TextQualifierCustom()))); break;
    case TZqITextQualifier::tqQuot: f.cbQualifier->setCurrentIndex(1); break;
    case TZqITextQualifier::tqApos: f.cbQualifier->setCurrentIndex(2); break;
    default: f.cbQualifier->setCurrentIndex(0); break;
    }
    switch (FieldDelimiter()) {
    case TZqIFieldDelimiter::fdCustom:
        f.DelimiterButtons->button(5)->setChecked(true);
        f.edtOtherSymbol->setText(QString(QChar::fromLatin1(FieldDelimiterCustom())));
        break;
    case TZqIFieldDelimiter::fdTab: f.DelimiterButtons->button(0)->setChecked(true); break;
    case TZqIFieldDelimiter::fdSemicolon: f.DelimiterButtons->button(1)->setChecked(true); break;
    case TZqIFieldDelimiter::fdComma: f.DelimiterButtons->button(2)->setChecked(true); break;
    case TZqIFieldDelimiter::fdSpace: f.DelimiterButtons->button(3)->setChecked(true); break;
    default: f.DelimiterButtons->button(4)->setChecked(true); break;
    }
    f.edtOtherSymbol->setEnabled(f.DelimiterButtons->checkedId() == 5);
    // The mapping list: the dataset's fields, profile lines taken over.
    if (OnGetFieldList) {
        f.State.Mappings.clear();
        OnGetFieldList(this, f.State.Mappings);
        f.State.MappingsFromProfile = false;
    } else {
        f.State.FillMappings(Mappings);
    }
    f.FilePreview->FieldMenu->clear();
    const TZqIDataFormats& d = DataFormats;
    f.cbDateOrder->setCurrentIndex(int(d.DateOrder));
    f.edtDateDelimiter->setText(d.DateSeparator.isNull() ? QString() : QString(d.DateSeparator));
    f.edtTimeDelimiter->setText(d.TimeSeparator.isNull() ? QString() : QString(d.TimeSeparator));
    f.chkFourDigitYear->setChecked(d.FourDigitYear);
    f.chkLeadingZeros->setChecked(d.LeadingZerosInDate);
    f.edtDecimal->setText(d.DecimalSeparator.isNull() ? QString() : QString(d.DecimalSeparator));
    f.edtThousand->setText(d.ThousandSeparator.isNull() ? QString() : QString(d.ThousandSeparator));
    f.edtCurrency->setText(d.CurrencyString);
    f.edtTrue->setText(d.BooleanTrue);
    f.edtFalse->setText(d.BooleanFalse);
    // The mode is checked only if a button with that id exists, otherwise the earlier choice
    // stays.
    if (f.ModeButtons->button(int(Mode))) f.ModeButtons->button(int(Mode))->setChecked(true);
    f.filling_ = false;
    // The file was set while filling: an Access profile's tables are listed and its own
    // ticked now, or no run of it gets past the file step.
    f.FillTableList();
}

// The reverse of FillWizard: copies the controls and State back into the component's properties,
// ready for a profile save or a run.
void TZqIWizardDlg::ReadWizard(TfrmZqIWizard& f) {
    // Brings RowFirst, RowLast and CharacterSet in State up to date before they are read below.
    f.SyncState();
    TableType = f.SelectedType();
    SourceFileName = f.edtFileName->text();
    CharacterSet = f.State.CharacterSet;
    OrigEncode = f.chkOrigEncode->isChecked();
    const QString sep = f.cbRecordSeparator->currentText();
    // Any text other than the three names is stored as a custom record separator.
    if (sep == QLatin1String("CRLF")) SetRecordSeparator(TZqIRecordSeparator::rsCRLF);
    else if (sep == QLatin1String("CR")) SetRecordSeparator(TZqIRecordSeparator::rsCR);
    else if (sep == QLatin1String("LF")) SetRecordSeparator(TZqIRecordSeparator::rsLF);
    else SetRecordSeparatorCustom(sep.toStdString());
    const QString q = f.cbQualifier->currentText();
    // Empty text or "None" means no qualifier. Other unlisted text keeps only its first character.
    if (q.isEmpty() || q == QLatin1String("None")) SetTextQualifier(TZqITextQualifier::tqNone);
    else if (q == QLatin1String("\"")) SetTextQualifier(TZqITextQualifier::tqQuot);
    else if (q == QLatin1String("'")) SetTextQualifier(TZqITextQualifier::tqApos);
    else SetTextQualifierCustom(q[0].toLatin1());
    switch (f.DelimiterButtons->checkedId()) {
    case 0: SetFieldDelimiter(TZqIFieldDelimiter::fdTab); break;
    case 1: SetFieldDelimiter(TZqIFieldDelimiter::fdSemicolon); break;
    case 2: SetFieldDelimiter(TZqIFieldDelimiter::fdComma); break;
    case 3: SetFieldDelimiter(TZqIFieldDelimiter::fdSpace); break;
    // "Other symbol:" with an empty edit is stored as no delimiter.
    case 5:
        if (f.edtOtherSymbol->text().isEmpty()) SetFieldDelimiter(TZqIFieldDelimiter::fdNone);
        else SetFieldDelimiterCustom(f.edtOtherSymbol->text()[0].toLatin1());
        break;
    default: SetFieldDelimiter(TZqIFieldDelimiter::fdNone); break;
    }
    Fixed = f.rbFixed->isChecked();
    RowFirst = f.State.RowFirst;
    RowLast = f.State.RowLast;
    TableStructures = f.State.Structures ? *f.State.Structures : std::vector<TImportTableStructure>();
    // The table name chosen on the structure page wins. The State name, for example a profile's
    // preset, is used only when that combo is empty.
    TargetTableName = f.Structure->cbNewTable->currentText();
    if (TargetTableName.isEmpty()) TargetTableName = f.State.TargetTableName;
    Mappings = f.State.Mappings;
    // Fixed-width sources map to the breaks as they stand.
    DatasetKeys = f.Mapping->KeyList();
    TZqIDataFormats& d = DataFormats;
    // An empty combo or group reports -1, which max turns into the first value.
    d.DateOrder = TZqIDateOrder(std::max(0, f.cbDateOrder->currentIndex()));
    // An empty edit falls back to a default: '.' for decimals, ',' for thousands, "$" for
    // currency, and a null character for the date and time separators.
    auto first = [](const QLineEdit* e, QChar def) { return e->text().isEmpty() ? def : e->text()[0]; };
    d.DateSeparator = first(f.edtDateDelimiter, QChar());
    d.TimeSeparator = first(f.edtTimeDelimiter, QChar());
    d.FourDigitYear = f.chkFourDigitYear->isChecked();
    d.LeadingZerosInDate = f.chkLeadingZeros->isChecked();
    d.DecimalSeparator = first(f.edtDecimal, QLatin1Char('.'));
    d.ThousandSeparator = first(f.edtThousand, QLatin1Char(','));
    d.CurrencyString = f.edtCurrency->text().isEmpty() ? QStringLiteral("$") : f.edtCurrency->text();
    d.BooleanTrue = f.edtTrue->text();
    d.BooleanFalse = f.edtFalse->text();
    Mode = TImportMode(std::max(0, f.ModeButtons->checkedId()));
    // An Access run imports the first chosen table only.
    if (TableType == TTableTypeImport::teAccess && !f.ChosenTables.isEmpty()) SourceTableName = TableName = f.ChosenTables.front();
    // Without sheet tabs the index is -1, and RunImport then reads the first sheet.
    SheetIndex = f.FilePreview->tabSheets->count() > 0 ? f.FilePreview->tabSheets->currentIndex() : -1;
}

// Builds an importer for the chosen type from the component's settings, runs it and copies its
// statistics back.
void TZqIWizardDlg::RunImport(bool freeProgress) {
    std::unique_ptr<TZqImportBaseComponent> importer = CreateImporter(TableType, this);
    // Execute passes true when the wizard was not shown.
    importer->FreeProgressDlg = freeProgress;
    importer->SetDataSet(DataSet());
    importer->Mappings = Mappings;
    importer->TableStructures = TableStructures;
    importer->OnErrorEvent = OnErrorEvent;
    importer->OnGetCellParams = OnGetCellParams;
    importer->OnBeforeRecordEvent = OnBeforeRecordEvent;
    importer->OnAfterRecordEvent = OnAfterRecordEvent;
    if (TableType == TTableTypeImport::teAccess) importer->SourceTableName = TableName;
    // The sheet chosen in the preview (-1: never shown, the first).
    if (auto* cells = dynamic_cast<TZqImportFromCell*>(importer.get())) cells->SheetIndex = std::max(0, SheetIndex);
    // The importer stays in importers_ after the run, so each run adds one that lives as long as
    // the component.
    importers_.push_back(std::move(importer));
    TZqImportBaseComponent& run = *importers_.back();
    run.Execute();
    Statistic = run.Statistic;
    Statistic.Result = run.Statistic.Result;
}

// Returns 1 when the import ran, 2 when the user abandoned the wizard and 3 when an exception was
// caught.
int TZqIWizardDlg::Execute(bool showWizard) {
    int result = 1;
    auto form = std::make_unique<TfrmZqIWizard>(QApplication::activeWindow());
    // form_ points to the form only during this call and is cleared before returning.
    form_ = form.get();
    if (OnBeforeExecute) OnBeforeExecute(this);
    try {
        form->setWindowTitle(QStringLiteral("[Import Wizard]"));
        form->lblHeader->setText(QStringLiteral("[Import Wizard]"));
        if (Profile && !Profile->Name.isEmpty()) {
            // A profile that fails to load throws, which ends the call with result 3.
            if (!LoadImportSpecification(*this, *Profile)) throw Exception("Load Profile Error");
            form->lblHeader->setText(QStringLiteral("[Import Wizard] ") + Profile->Name);
        }
        // User access is applied before filling, because Apply's hiding and locking decide which
        // steps GoToStep passes over.
        ApplyUserAccess(*form);
        FillWizard(*form);
        // Save reads the form into the component and writes it into the profile. On success, the
        // header shows the profile's name.
        QObject::connect(form->btnSave, &QPushButton::clicked, form.get(), [this, f = form.get()] {
            ReadWizard(*f);
            if (Profile && SaveImportSpecification(*this, *Profile))
                f->lblHeader->setText(QStringLiteral("[Import Wizard] ") + Profile->Name);
        });
        if (showWizard) {
            // Queued, so the handler runs once exec's event loop has started and the form is
            // showing.
            if (OnWizardShown) QMetaObject::invokeMethod(form.get(), [this, f = form.get()] { OnWizardShown(f); }, Qt::QueuedConnection);
            form->exec();
        } else {
            // Without the dialog no close happens, so Abandoned() stays false. The settings are
            // read from whichever step LastClick stopped on.
            form->LastClick();
        }
        if (form->Abandoned()) {
            result = 2;
        } else {
            result = 1;
            ReadWizard(*form);
        }
        // OnClose sees the result before any import runs.
        if (OnClose) OnClose(this, result);
        if (result == 1) RunImport(!showWizard);
    } catch (const std::exception& e) {
        result = 3;
        ShowServerMessage(e.what(), -1);
    }
    // Runs on every path, including after a caught exception. The form itself is destroyed when
    // this call returns.
    if (OnAfterExecute) OnAfterExecute(this);
    form_ = nullptr;
    return result;
}
