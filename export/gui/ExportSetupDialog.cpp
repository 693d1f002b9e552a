/*
 * Builds and runs the export setup dialog. TRadioGroup wraps a QButtonGroup in a group box; each
 * button's id is its index and a property carries its tag. TfrmExportDlg builds its widgets in the
 * constructor, fills them from a TExportSetupChoice in Setup, keeps dependent controls consistent
 * through rgTableTypeClick and rgSeparatorClick, and copies them back in TakeChoice after OK.
 * Setup must run before exec because it adds the format items and selects one, and
 * ShowExportSetupDialog keeps that order.
 */
#include "export/gui/ExportSetupDialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "platform/UserPrompts.h"
#include "export/ExportHelpers.h"
#include "export/ExportStrings.h"
#include "export/ExportWriters.h"
#include "model/AdmLists.h"

namespace {
// The dynamic property that holds each radio button's tag.
const char* const kTagProperty = "tag";
// Indices of the separator items, in the order the constructor adds them; sepOther is also the
// grid row of edSymbol.
enum { sepTab, sepSemicolon, sepComma, sepSpace, sepOther };

QString Lang(int id) { return QString::fromStdString(ExportLanguageText(id)); }
}  // namespace

// --- TRadioGroup ------------------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& caption, int columns, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)), grid_(new QGridLayout(this)), columns_(columns) {
    group_->setExclusive(true);
    // idClicked fires on clicks only, not on SetItemIndex, so selecting an item from code runs no
    // handler.
    connect(group_, &QButtonGroup::idClicked, this, &TRadioGroup::ItemClicked);
}

QRadioButton* TRadioGroup::AddItem(const QString& text, int tag) {
    // The index is both the button's id in the group and its place in the grid.
    const int index = Count();
    auto* b = new QRadioButton(text, this);
    b->setProperty(kTagProperty, tag);
    // Items fill the columns top to bottom, as a radio group does.
    const int rows = 10;
    // With more than one column, item 12 goes to row 12 % 10 = 2, column 12 / 10 = 1; with one
    // column each item gets its own row in column 0.
    grid_->addWidget(b, columns_ > 1 ? index % rows : index, columns_ > 1 ? index / rows : 0);
    group_->addButton(b, index);
    return b;
}

int TRadioGroup::Count() const { return int(group_->buttons().size()); }
// Null for an index with no button.
QRadioButton* TRadioGroup::Item(int index) const { return qobject_cast<QRadioButton*>(group_->button(index)); }
int TRadioGroup::Tag(int index) const {
    QRadioButton* b = Item(index);
    // -1 for an index with no button.
    return b ? b->property(kTagProperty).toInt() : -1;
}
// checkedId is the id AddItem gave the button, which is its index.
int TRadioGroup::ItemIndex() const { return group_->checkedId(); }
void TRadioGroup::SetItemIndex(int index) {
    // An index with no button is ignored; checking one button unchecks the others because the
    // group is exclusive.
    if (QRadioButton* b = Item(index)) b->setChecked(true);
}

// --- TfrmExportDlg ----------------------------------------------------------------------------

TfrmExportDlg::TfrmExportDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmExportDlg"));
    setWindowTitle(QStringLiteral("Setup of the data export"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Small helpers that create a widget owned by the dialog and give it its object name.
    auto label = [this](QLabel*& l, const char* name) {
        l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
    };
    auto check = [this](QCheckBox*& c, const char* name) {
        c = new QCheckBox(this);
        c->setObjectName(QString::fromLatin1(name));
    };
    auto edit = [this](QLineEdit*& e, const char* name) {
        e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
    };
    auto button = [this](QPushButton*& b, const char* name) {
        b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
    };
    label(HeadCaption, "HeadCaption");
    QFont bold = HeadCaption->font();
    bold.setBold(true);
    HeadCaption->setFont(bold);
    label(lblFileName, "lblFileName");
    label(lblTableName, "lblTableName");
    label(Label2, "Label2");
    label(lblCharacterSet, "lblCharacterSet");
    label(lblSourceTable, "lblSourceTable");
    rgTableType = new TRadioGroup(QString(), 2, this);
    rgTableType->setObjectName(QStringLiteral("rgTableType"));
    rgSeparator = new TRadioGroup(QString(), 1, this);
    rgSeparator->setObjectName(QStringLiteral("rgSeparator"));
    edit(edSymbol, "edSymbol");
    // One printable ASCII character: the writers put the separator's byte between cells.
    edSymbol->setMaxLength(1);
    // The pattern takes a single character from "!" to "~", so a space, which has its own item, is
    // not accepted here.
    edSymbol->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[!-~]")), edSymbol));
    edSymbol->setMaximumWidth(40);
    check(cbAddTitle, "cbAddTitle");
    check(cbFixed, "cbFixed");
    check(cbBlankIfZero, "cbBlankIfZero");
    check(cbOrigEncode, "cbOrigEncode");
    check(cbSelectedRecord, "cbSelectedRecord");
    // Hidden, but still enabled, so TakeChoice reads its state into Selection.
    cbSelectedRecord->setVisible(false);
    cbCharacterSet = new QComboBox(this);
    cbCharacterSet->setObjectName(QStringLiteral("cbCharacterSet"));
    // The item order must match TCharacterSet, because Setup, TakeChoice and btnSaveClick convert
    // between the two by index.
    cbCharacterSet->addItems({QStringLiteral("ANSI (Windows)"), QStringLiteral("ASCII (MS_DOS)")});
    edit(edFileName, "edFileName");
    edFileName->setMinimumWidth(360);
    button(btnOpenDlg, "btnOpenDlg");
    btnOpenDlg->setText(QStringLiteral("..."));
    btnOpenDlg->setFixedWidth(32);
    edit(edAccessTable, "edAccessTable");
    button(btnOk, "btnOk");
    button(btnCancel, "btnCancel");
    button(btnSave, "btnSave");
    btnOk->setDefault(true);
    SaveDlg = new QFileDialog(this);
    SaveDlg->setObjectName(QStringLiteral("SaveDlg"));
    SaveDlg->setOption(QFileDialog::DontUseNativeDialog, true);
    SaveDlg->setAcceptMode(QFileDialog::AcceptSave);
    SaveDlg->setFileMode(QFileDialog::AnyFile);

    // Layout: the formats at the left, the delimiter and flags at the right, the file
    // and table below, the buttons at the bottom.
    auto* root = new QVBoxLayout(this);
    root->addWidget(HeadCaption);
    auto* middle = new QHBoxLayout;
    middle->addWidget(rgTableType, 1);
    auto* right = new QVBoxLayout;
    // The radio group's own grid, so edSymbol can sit beside the Other item.
    auto* sepGrid = qobject_cast<QGridLayout*>(rgSeparator->layout());
    for (const char* s : {"Tab", "Semicolon (;)", "Comma (,)", "Space", "Other symbol:"})
        rgSeparator->AddItem(QString::fromLatin1(s));
    // Row sepOther, column 1: next to the Other item, which AddItem placed in column 0 because the
    // group has one column.
    sepGrid->addWidget(edSymbol, sepOther, 1);
    right->addWidget(rgSeparator);
    right->addWidget(cbAddTitle);
    right->addWidget(cbFixed);
    right->addWidget(cbBlankIfZero);
    right->addWidget(cbOrigEncode);
    right->addWidget(cbSelectedRecord);
    right->addWidget(lblCharacterSet);
    right->addWidget(cbCharacterSet);
    right->addStretch(1);
    middle->addLayout(right);
    root->addLayout(middle, 1);
    auto* source = new QHBoxLayout;
    source->addWidget(Label2);
    source->addWidget(lblSourceTable, 1);
    root->addLayout(source);
    root->addWidget(lblFileName);
    auto* file = new QHBoxLayout;
    file->addWidget(edFileName, 1);
    file->addWidget(btnOpenDlg);
    root->addLayout(file);
    auto* table = new QHBoxLayout;
    table->addWidget(lblTableName);
    table->addWidget(edAccessTable, 1);
    root->addLayout(table);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnSave);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    root->addLayout(buttons);

    connect(rgTableType, &TRadioGroup::ItemClicked, this, [this] { rgTableTypeClick(); });
    connect(rgSeparator, &TRadioGroup::ItemClicked, this, [this] { rgSeparatorClick(); });
    connect(edFileName, &QLineEdit::textChanged, this, [this] { edFileNameChange(); });
    connect(btnOpenDlg, &QPushButton::clicked, this, [this] { btnOpenDlgClick(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
}

bool TfrmExportDlg::Setup(TAdmExportProfile* profile, const TExportSetupChoice& c, TExportFormatTypes formats) {
    profile_ = profile;
    // A null profile leaves the header and the source table blank and Save disabled.
    const QString profileName = profile ? profile->Name : QString();
    const QString sourceTable = profile ? profile->SourceTableName : QString();
    btnSave->setEnabled(!sourceTable.isEmpty());

    HeadCaption->setText(QStringLiteral("[Export Wizard] ") + profileName);
    lblSourceTable->setText(sourceTable);
    overwriteQuestion_ = Lang(ExportText::FileExists);
    setWindowTitle(Lang(ExportText::SetupCaption));
    rgTableType->setTitle(QStringLiteral("Table Type"));
    lblCharacterSet->setText(QStringLiteral("File Origin:"));
    cbSelectedRecord->setText(Lang(ExportText::SelectedRecordsOnly));
    cbAddTitle->setText(QStringLiteral("include a column titles"));
    cbFixed->setText(QStringLiteral("fixed length of the columns"));
    lblFileName->setText(QStringLiteral("Export to a file:"));
    cbBlankIfZero->setText(QStringLiteral("blank if zero"));
    cbOrigEncode->setText(QStringLiteral("Use original encode"));
    rgSeparator->setTitle(QStringLiteral("Field delimiter"));
    btnOk->setText(QStringLiteral("OK"));
    btnCancel->setText(QStringLiteral("Cancel"));
    btnSave->setText(QStringLiteral("&Save"));
    lblTableName->setText(QStringLiteral("Table name:"));
    Label2->setText(QStringLiteral("Source Table:"));

    // Item i gets format number i as its tag, so an item's index and its format differ once a
    // format is skipped.
    for (int i = 0; i < ExportFormatCount; ++i) {
        const auto f = static_cast<TTableTypeExport>(i);
        // A format shows up once its writer is registered.
        if (!(formats & FormatBit(f)) || !ExportWriterAvailable(f)) continue;
        rgTableType->AddItem(Lang(ExportText::FirstFormatName + i), i);
    }
    // With no format to offer, the dialog is not shown.
    if (rgTableType->Count() == 0) return false;

    // The first item is the fallback when the choice's format is not offered.
    rgTableType->SetItemIndex(0);
    for (int i = 0; i < rgTableType->Count(); ++i)
        if (rgTableType->Tag(i) == static_cast<int>(c.TableType)) {
            rgTableType->SetItemIndex(i);
            break;
        }
    cbCharacterSet->setCurrentIndex(0);
    // An empty file name in the choice keeps whatever the field already holds.
    if (!c.FileName.isEmpty()) edFileName->setText(c.FileName);
    edAccessTable->setText(c.TableName);
    cbCharacterSet->setCurrentIndex(static_cast<int>(c.CharacterSet));

    switch (c.Separator) {
    case '\t': rgSeparator->SetItemIndex(sepTab); break;
    case ';': rgSeparator->SetItemIndex(sepSemicolon); break;
    case ',': rgSeparator->SetItemIndex(sepComma); break;
    case ' ': rgSeparator->SetItemIndex(sepSpace); break;
    default:
        rgSeparator->SetItemIndex(sepOther);
        // A zero separator selects Other with an empty symbol; any other byte is shown as the
        // character with that value.
        if (c.Separator != '\0') edSymbol->setText(QString(QChar(static_cast<unsigned char>(c.Separator))));
    }
    cbAddTitle->setChecked(c.AddTitle);
    cbFixed->setChecked(c.Fixed);
    // The click handlers are run by hand to set which controls are enabled, because SetItemIndex
    // emits no click.
    rgTableTypeClick();
    rgSeparatorClick();
    cbSelectedRecord->setChecked(c.Selection == 1);
    cbBlankIfZero->setChecked(c.BlankIfZero);
    cbOrigEncode->setEnabled(c.OrigEncodeEnabled);
    cbOrigEncode->setChecked(c.OrigEncode);
    // Needed when no file name was set: textChanged never fired then, and OK would stay enabled
    // with an empty field.
    edFileNameChange();
    return true;
}

TTableTypeExport TfrmExportDlg::SelectedFormat() const {
    const int i = rgTableType->ItemIndex();
    // With no item selected, plain text is the fallback.
    return static_cast<TTableTypeExport>(i >= 0 ? rgTableType->Tag(i) : static_cast<int>(TTableTypeExport::teText));
}

bool TfrmExportDlg::SelectFormat(TTableTypeExport format) {
    for (int i = 0; i < rgTableType->Count(); ++i)
        if (rgTableType->Tag(i) == static_cast<int>(format)) {
            rgTableType->SetItemIndex(i);
            rgTableTypeClick();
            return true;
        }
    return false;
}

char TfrmExportDlg::SelectedSeparator() const {
    switch (rgSeparator->ItemIndex()) {
    case sepTab: return '\t';
    case sepSemicolon: return ';';
    case sepComma: return ',';
    case sepSpace: return ' ';
    default: {
        const QString s = edSymbol->text();
        // Setup fills edSymbol with setText, which the validator does not check, so a byte above
        // 0x7E can be shown; it reads back as '\0', as an empty symbol does.
        return s.isEmpty() || s.at(0).unicode() > 0x7E ? '\0' : static_cast<char>(s.at(0).unicode());
    }
    }
}

void TfrmExportDlg::TakeChoice(TExportSetupChoice& c) const {
    c.FileName = edFileName->text();
    c.TableName = edAccessTable->text();
    c.TableType = SelectedFormat();
    // qMax turns a combo with no current item (-1) into the first character set.
    c.CharacterSet = static_cast<TCharacterSet>(qMax(0, cbCharacterSet->currentIndex()));
    c.Separator = SelectedSeparator();
    c.AddTitle = cbAddTitle->isChecked();
    c.Fixed = cbFixed->isChecked();
    c.BlankIfZero = cbBlankIfZero->isChecked();
    c.OrigEncode = cbOrigEncode->isChecked();
    // While the checkbox is disabled, Selection keeps the value it came in with.
    if (cbSelectedRecord->isEnabled()) c.Selection = cbSelectedRecord->isChecked() ? 1 : 0;
}

void TfrmExportDlg::rgTableTypeClick() {
    using T = TTableTypeExport;
    const T f = SelectedFormat();
    // Only the clipboard format has no file, so the name field and the browse button are turned
    // off for it.
    const bool toFile = f != T::teClipboard;
    edFileName->setEnabled(toFile);
    btnOpenDlg->setEnabled(toFile);
    // Delimiters apply only to text and the clipboard; rgSeparatorClick then updates the controls
    // that depend on whether this group is enabled.
    rgSeparator->setEnabled(f == T::teText || f == T::teClipboard);
    rgSeparatorClick();
    // Formats numbered above teDBase enable the title and character set options; this depends on
    // the declaration order of TTableTypeExport.
    const bool cells = static_cast<int>(f) > static_cast<int>(T::teDBase);
    cbAddTitle->setEnabled(cells);
    cbCharacterSet->setEnabled(cells);
    lblCharacterSet->setEnabled(cells);
    edAccessTable->setVisible(f == T::teAccess);
    lblTableName->setVisible(f == T::teAccess);

    const QString ext = GetExportFileExt(f);
    // ext is used as starting with its dot, both here and in the filter: ".txt" gives the suffix
    // "txt" and the filter "*.txt *.TXT".
    SaveDlg->setDefaultSuffix(ext.mid(1));
    const int i = rgTableType->ItemIndex();
    const QString text = i >= 0 ? rgTableType->Item(i)->text() : QString();
    // Either case of the extension matches.
    SaveDlg->setNameFilter(ext.isEmpty() ? text + QStringLiteral(" (*)")
                                         : text + QStringLiteral(" (*%1 *%2)").arg(ext.toLower(), ext.toUpper()));
    // A file name already entered has its extension swapped for the new format's extension.
    if (!edFileName->text().isEmpty()) edFileName->setText(ChangeFileExt(edFileName->text(), ext));
}

void TfrmExportDlg::rgSeparatorClick() {
    const bool on = rgSeparator->isEnabled();
    // Fixed-length columns are offered only for plain text, and only while the delimiter group is
    // enabled.
    cbFixed->setEnabled(on && SelectedFormat() == TTableTypeExport::teText);
    edSymbol->setEnabled(on && rgSeparator->ItemIndex() == sepOther);
}

void TfrmExportDlg::edFileNameChange() { btnOk->setEnabled(!edFileName->text().isEmpty()); }

void TfrmExportDlg::btnOpenDlgClick() {
    // Opens the file dialog at the name already entered.
    if (!edFileName->text().isEmpty()) SaveDlg->selectFile(edFileName->text());
    if (SaveDlg->exec() != QDialog::Accepted || SaveDlg->selectedFiles().isEmpty()) return;
    edFileName->setText(SaveDlg->selectedFiles().first());
}

void TfrmExportDlg::btnOkClick() {
    const TTableTypeExport f = SelectedFormat();
    const QString fileName = edFileName->text();
    // The folder is made with its missing parents; a failure shows when the file is written.
    const QString folder = QFileInfo(fileName).absolutePath();
    // The folder is created before any check below, so it exists even when OK then stops.
    if (!fileName.isEmpty()) QDir().mkpath(folder);
    // For Access only a table name is required; no overwrite question is asked.
    if (f == TTableTypeExport::teAccess) {
        if (edAccessTable->text().trimmed().isEmpty()) {
            ShowServerMessage("Please input the table name", -1);
            return;
        }
        accept();
        return;
    }
    // The clipboard writes no file, so there is nothing to replace.
    if (f != TTableTypeExport::teClipboard && QFileInfo::exists(fileName)) {
        // The language text marks the file name's place with "%s"; answering no keeps the dialog
        // open.
        if (!ConfirmBox(QString(overwriteQuestion_).replace(QStringLiteral("%s"), fileName), true)) return;
    }
    accept();
}

void TfrmExportDlg::btnCancelClick() { reject(); }

void TfrmExportDlg::btnSaveClick() {
    // Without a profile there is nothing to save to; Setup disables Save in that case.
    if (!profile_) return;
    TZqExportBaseComponent spec;
    spec.SetProfile(profile_);
    spec.SetTableType(SelectedFormat());
    spec.SetSeparator(SelectedSeparator());
    spec.SetAddTitle(cbAddTitle->isChecked());
    spec.SetFixed(cbFixed->isChecked());
    spec.SetBlankIfZero(cbBlankIfZero->isChecked());
    spec.SetOrigEncode(cbOrigEncode->isChecked());
    spec.SetCharacterSet(static_cast<TCharacterSet>(qMax(0, cbCharacterSet->currentIndex())));
    spec.SetFileName(edFileName->text());
    spec.SetTableName(edAccessTable->text());
    // A save error is shown in a message box and the dialog stays open.
    try {
        spec.SaveSpecification();
    } catch (const std::exception& e) {
        ShowMessageBox(QString::fromUtf8(e.what()));
    }
}

bool ShowExportSetupDialog(TZqExportMonitor& monitor, TExportSetupChoice& choice, TExportFormatTypes formats) {
    // Without a QApplication there are no widgets to show.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    TfrmExportDlg dlg(QApplication::activeWindow());
    if (!dlg.Setup(monitor.Profile(), choice, formats)) return false;
    if (dlg.exec() != QDialog::Accepted) return false;
    // choice changes only after OK; Cancel or closing the dialog leaves it as it was passed in.
    dlg.TakeChoice(choice);
    return true;
}
