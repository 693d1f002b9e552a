/*
 * An options dialog loads the program's view, SQL editor and data-transfer settings into widgets,
 * lets the user change them, and writes them back only on Save. The constructor builds the three
 * tab pages, then FormCreate copies the current settings into the widgets. cmdOKClick checks the
 * row count, rebuilds every setting (including the interface, dump source and dump target option
 * sets) from the widgets, and accepts. Click handlers keep dependent check boxes consistent, and
 * the format edits show a live example while focused. ValidRowCount and RowCountRefusal guard the
 * rows-per-page text.
 */
#include "shell/OptionsDialog.h"

#include <algorithm>
#include <climits>

#include <QCheckBox>
#include <QColorDialog>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/UserPrompts.h"
#include "model/ProgramSettings.h"
#include "platform/DateTime.h"
#include "platform/Format.h"

using TO = TMySQLDumpTrgOption;
using SO = TMySQLDumpSrcOption;

// Returns text unchanged when it is 1 to 10 ASCII digits with a value in 1..INT_MAX, else "1000".
// Ten digits always fit in a long long, so the loop cannot overflow. For example, "0" and
// "2147483648" give "1000", while "007" passes and is kept as "007".
std::string ValidRowCount(const std::string& text) {
    if (text.empty() || text.size() > 10) return "1000";
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return "1000";
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > INT_MAX) return "1000";
    return text;
}

// Returns an empty string when the trimmed text is all digits with a value from 1 to
// kMaxRowsPerPage, else the message to show. The digit loop rejects any sign or non-digit
// character before conversion, and a value too large for qulonglong leaves ok false.
QString RowCountRefusal(const QString& text) {
    const QString t = text.trimmed();
    bool digits = !t.isEmpty();
    for (QChar c : t) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    bool ok = false;
    const qulonglong n = t.toULongLong(&ok);
    if (digits && ok && n >= 1 && n <= static_cast<qulonglong>(kMaxRowsPerPage)) return {};
    return QStringLiteral("Rows per page must be a whole number from 1 to %1; \"%2\" is not. Nothing was saved.")
        .arg(kMaxRowsPerPage)
        .arg(t);
}

namespace {

QCheckBox* Box(const char* name, const QString& caption) {
    auto* b = new QCheckBox(caption);
    b->setObjectName(QLatin1String(name));
    return b;
}

QLineEdit* Edit(const char* name) {
    auto* e = new QLineEdit;
    e->setObjectName(QLatin1String(name));
    return e;
}

// TColor holds red in the low byte, then green, then blue, so 0x0000FF is pure red. Anything above
// the third byte is dropped.
QColor FromTColor(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// The inverse of FromTColor. The alpha channel is not stored.
TColor ToTColor(const QColor& c) { return TColor(c.red()) | (TColor(c.green()) << 8) | (TColor(c.blue()) << 16); }

// Converts a std::string, read as UTF-8, for display in a widget.
QString W(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The colour lives in a dynamic property of the button. A button never given one yields an invalid
// QColor, which cmdOKClick skips.
QColor TfrmOptions::PanelColor(QPushButton* panel) { return panel->property("panelColor").value<QColor>(); }

// Stores the colour and paints it as the button's background. Both must change together, because
// the stylesheet is only for display and PanelColor reads the property.
void TfrmOptions::SetPanelColor(QPushButton* panel, const QColor& color) {
    panel->setProperty("panelColor", color);
    panel->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid gray;").arg(color.name()));
}

// The pages are built before FormCreate so every widget field exists when the settings are loaded
// into it. Close rejects without writing any setting.
TfrmOptions::TfrmOptions(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("Options"));
    auto* outer = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("[Setting]"));
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    outer->addWidget(title);
    PageControl = new QTabWidget;
    PageControl->setObjectName(QStringLiteral("PageControl"));
    auto* view = new QWidget;
    auto* edit = new QWidget;
    auto* transfer = new QWidget;
    BuildViewPage(view);
    BuildEditPage(edit);
    BuildTransferPage(transfer);
    PageControl->addTab(view, QStringLiteral("View"));
    PageControl->addTab(edit, QStringLiteral("&SQL Edit"));
    PageControl->addTab(transfer, QStringLiteral("&Data Transfer Default"));
    outer->addWidget(PageControl, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cmdOK = new QPushButton(QStringLiteral("&Save"));
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdClose = new QPushButton(QStringLiteral("&Close"));
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdClose);
    outer->addLayout(buttons);
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOKClick(); });
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::reject);

    FormCreate();
}

void TfrmOptions::showEvent(QShowEvent* event) {
    // Placed once its layout has given it its size: centred on the owner's window, kept on
    // the owner's screen.
    if (!placed_ && parentWidget()) {
        // Set on the first show only, so a later show keeps wherever the user moved the dialog.
        placed_ = true;
        QWidget* owner = parentWidget()->window();
        QRect frame = frameGeometry();
        frame.moveCenter(owner->frameGeometry().center());
        if (QScreen* screen = owner->screen()) {
            const QRect area = screen->availableGeometry();
            // The far edges are clamped first and the near edges last, so a dialog larger than the
            // free area keeps its top-left corner on screen. For example, with an area of 0..1919,
            // a frame at 1800..2199 moves to 1520..1919.
            frame.moveRight(std::min(frame.right(), area.right()));
            frame.moveBottom(std::min(frame.bottom(), area.bottom()));
            frame.moveLeft(std::max(frame.left(), area.left()));
            frame.moveTop(std::max(frame.top(), area.top()));
        }
        move(frame.topLeft());
    }
    // The base handler still runs on every show.
    QDialog::showEvent(event);
}

TfrmOptions::~TfrmOptions() = default;

// The View tab is a two-column grid: the general and table-view boxes on row 0, the text blob and
// display format boxes on row 1, and process priority across row 2.
void TfrmOptions::BuildViewPage(QWidget* page) {
    auto* grid = new QGridLayout(page);

    auto* general = new QGroupBox(QStringLiteral("General"));
    auto* gl = new QVBoxLayout(general);
    chkShowPrimKeyWarning = Box("chkShowPrimKeyWarning", QStringLiteral("Show Primary Key Warning"));
    chkSSResult = Box("chkSSResult", QStringLiteral("Use server side result sets"));
    chkPopOnTop = Box("chkPopOnTop", QStringLiteral("Popup windows always on top"));
    for (QCheckBox* b : {chkShowPrimKeyWarning, chkSSResult, chkPopOnTop}) gl->addWidget(b);
    grid->addWidget(general, 0, 0);

    auto* tableView = new QGroupBox(QStringLiteral("Default setting in Table View Window"));
    auto* tl = new QGridLayout(tableView);
    chkLimitRecord = Box("chkLimitRecord", QStringLiteral("Limit Records"));
    edtNoOfRows = Edit("edtNoOfRows");
    // Room for a row count of eight digits.
    edtNoOfRows->setMinimumWidth(edtNoOfRows->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 16);
    chkDisplayNull = Box("chkDisplayNull", QStringLiteral("Display [NULL] for all null values"));
    tl->addWidget(chkLimitRecord, 0, 0, 1, 2);
    tl->addWidget(new QLabel(QStringLiteral("Number of rows per page")), 1, 0);
    tl->addWidget(edtNoOfRows, 1, 1);
    tl->addWidget(chkDisplayNull, 2, 0, 1, 2);
    grid->addWidget(tableView, 0, 1);

    auto* blobs = new QGroupBox(QStringLiteral("Show TEXT Blob Fields in data grids"));
    auto* bl = new QGridLayout(blobs);
    chkShowTinyText = Box("chkShowTinyText", QStringLiteral("TinyText fields(255)"));
    chkShowText = Box("chkShowText", QStringLiteral("Text fields (65535)"));
    // The medium box has no caption of its own; the wrapped label beside it names both MediumText
    // and LongText. The LongText box stays hidden but is still loaded and saved.
    chkShowMediumText = Box("chkShowMediumText", QString());
    chkShowLongText = Box("chkShowLongText", QStringLiteral("LongText fields (4294967295)"));
    chkShowLongText->hide();
    bl->addWidget(chkShowTinyText, 0, 0, 1, 2);
    bl->addWidget(chkShowText, 1, 0, 1, 2);
    bl->addWidget(chkShowMediumText, 2, 0);
    auto* mediumLabel =
        new QLabel(QStringLiteral("MediumText fields (16777215) and LongText fields (4294967295)"));
    mediumLabel->setWordWrap(true);
    bl->addWidget(mediumLabel, 2, 1);
    bl->setColumnStretch(1, 1);
    grid->addWidget(blobs, 1, 0);

    auto* formats = new QGroupBox(QStringLiteral("Display formats"));
    auto* fl = new QGridLayout(formats);
    edtIntFormat = Edit("edtIntFormat");
    edtFloatFormat = Edit("edtFloatFormat");
    edtDateFormat = Edit("edtDateFormat");
    edtTimeFormat = Edit("edtTimeFormat");
    edtDateTimeFormat = Edit("edtDateTimeFormat");
    const std::pair<const char*, QLineEdit*> rows[] = {{"Integer", edtIntFormat},
                                                       {"Float", edtFloatFormat},
                                                       {"Date", edtDateFormat},
                                                       {"Time", edtTimeFormat},
                                                       {"DateTime", edtDateTimeFormat}};
    int r = 0;
    for (const auto& [caption, e] : rows) {
        fl->addWidget(new QLabel(QLatin1String(caption)), r, 0);
        fl->addWidget(e, r++, 1);
        // Each format edit is watched for focus changes, which eventFilter turns into showing and
        // clearing the example.
        e->installEventFilter(this);
    }
    lblEx = new QLabel;
    lblEx->setObjectName(QStringLiteral("lblEx"));
    lblExRes = new QLabel;
    lblExRes->setObjectName(QStringLiteral("lblExRes"));
    fl->addWidget(new QLabel(QStringLiteral("Example :")), r, 0);
    fl->addWidget(lblEx, r++, 1);
    fl->addWidget(new QLabel(QStringLiteral("Output :")), r, 0);
    fl->addWidget(lblExRes, r, 1);
    grid->addWidget(formats, 1, 1);
    // textChanged refreshes the example while typing. It also fires when FormCreate sets the text,
    // which is why FormCreate clears the labels at its end.
    connect(edtIntFormat, &QLineEdit::textChanged, this, [this] { edtIntFormatChange(); });
    connect(edtFloatFormat, &QLineEdit::textChanged, this, [this] { edtFloatFormatChange(); });
    connect(edtDateFormat, &QLineEdit::textChanged, this, [this] { edtDateFormatChange(); });
    connect(edtTimeFormat, &QLineEdit::textChanged, this, [this] { edtTimeFormatChange(); });
    connect(edtDateTimeFormat, &QLineEdit::textChanged, this, [this] { edtDateTimeFormatChange(); });

    auto* priority = new QGroupBox(QStringLiteral("Process Priority"));
    auto* pl = new QGridLayout(priority);
    tbPriority = new QSlider(Qt::Horizontal);
    tbPriority->setObjectName(QStringLiteral("tbPriority"));
    // Seven positions with one tick each; the chosen value is saved to PPriority as it is.
    tbPriority->setRange(1, 7);
    tbPriority->setSingleStep(1);
    tbPriority->setPageStep(1);
    tbPriority->setTickPosition(QSlider::TicksBelow);
    tbPriority->setTickInterval(1);
    pl->addWidget(tbPriority, 0, 0, 1, 3);
    pl->addWidget(new QLabel(QStringLiteral("Lowest")), 1, 0, Qt::AlignLeft);
    pl->addWidget(new QLabel(QStringLiteral("Normal")), 1, 1, Qt::AlignHCenter);
    pl->addWidget(new QLabel(QStringLiteral("Highest")), 1, 2, Qt::AlignRight);
    pl->addWidget(new QLabel(QStringLiteral("Note: Highest is not recommended")), 2, 0, 1, 3);
    grid->addWidget(priority, 2, 0, 1, 2);
}

// The SQL Edit tab: five colour buttons on the left, and the keyword list with Add and Delete on
// the right, taking the spare width.
void TfrmOptions::BuildEditPage(QWidget* page) {
    auto* l = new QHBoxLayout(page);
    auto* colors = new QGroupBox(QStringLiteral("Color"));
    auto* cl = new QGridLayout(colors);
    // One factory serves all five panels. Each click handler captures its own button, so
    // ColorPanelClick knows which colour to change.
    auto panel = [this](const char* name) {
        auto* p = new QPushButton;
        p->setObjectName(QLatin1String(name));
        p->setFixedSize(60, 20);
        connect(p, &QPushButton::clicked, this, [this, p] { ColorPanelClick(p); });
        return p;
    };
    CommonColorPanel = panel("CommonColorPanel");
    KeywordsColorPanel = panel("KeywordsColorPanel");
    CommentsColorPanel = panel("CommentsColorPanel");
    StringsColorPanel = panel("StringsColorPanel");
    NumbersColorPanel = panel("NumbersColorPanel");
    const std::pair<const char*, QPushButton*> rows[] = {{"Common", CommonColorPanel},
                                                         {"Keywords", KeywordsColorPanel},
                                                         {"Comments", CommentsColorPanel},
                                                         {"Strings", StringsColorPanel},
                                                         {"Numbers", NumbersColorPanel}};
    int r = 0;
    for (const auto& [caption, p] : rows) {
        cl->addWidget(new QLabel(QLatin1String(caption)), r, 0);
        cl->addWidget(p, r++, 1);
    }
    cl->setRowStretch(r, 1);
    l->addWidget(colors);

    auto* keywords = new QGroupBox(QStringLiteral("Keywords"));
    auto* kl = new QVBoxLayout(keywords);
    KeywordsListbox = new QListWidget;
    KeywordsListbox->setObjectName(QStringLiteral("KeywordsListbox"));
    // Sorting keeps added keywords in alphabetical order, and extended selection lets Delete
    // remove several at once.
    KeywordsListbox->setSortingEnabled(true);
    KeywordsListbox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    kl->addWidget(KeywordsListbox, 1);
    auto* kb = new QHBoxLayout;
    AddKeywordsButton = new QPushButton(QStringLiteral("Add"));
    AddKeywordsButton->setObjectName(QStringLiteral("AddKeywordsButton"));
    DeleteKeywordsButton = new QPushButton(QStringLiteral("Delete"));
    DeleteKeywordsButton->setObjectName(QStringLiteral("DeleteKeywordsButton"));
    kb->addWidget(AddKeywordsButton);
    kb->addWidget(DeleteKeywordsButton);
    kb->addStretch();
    kl->addLayout(kb);
    l->addWidget(keywords, 1);
    connect(AddKeywordsButton, &QPushButton::clicked, this, [this] { AddKeywordsButtonClick(); });
    connect(DeleteKeywordsButton, &QPushButton::clicked, this, [this] { DeleteKeywordsButtonClick(); });
}

// The Data Transfer tab: log file, server, table and record option groups in a two-by-two grid,
// with the spare height left below them.
void TfrmOptions::BuildTransferPage(QWidget* page) {
    auto* grid = new QGridLayout(page);
    auto* general = new QGroupBox(QStringLiteral("General Options"));
    auto* gl = new QGridLayout(general);
    chkLogToFile = Box("chkLogToFile", QStringLiteral("Log to file"));
    edtLogFileName = Edit("edtLogFileName");
    BtnSelectLog = new QToolButton;
    BtnSelectLog->setObjectName(QStringLiteral("BtnSelectLog"));
    BtnSelectLog->setText(QStringLiteral("..."));
    gl->addWidget(chkLogToFile, 0, 0, 1, 2);
    gl->addWidget(edtLogFileName, 1, 0);
    gl->addWidget(BtnSelectLog, 1, 1);
    grid->addWidget(general, 0, 0);

    auto* server = new QGroupBox(QStringLiteral("Server Options"));
    auto* sl = new QVBoxLayout(server);
    chkConnSourceFlush = Box("chkConnSourceFlush", QStringLiteral("Flush log files before starting Data Transfer"));
    chkConnSourceLockTables = Box("chkConnSourceLockTables", QStringLiteral("Lock tables before read"));
    chkConnTargetIgnoreErrors = Box("chkConnTargetIgnoreErrors", QStringLiteral("Continue on errors"));
    for (QCheckBox* b : {chkConnSourceFlush, chkConnSourceLockTables, chkConnTargetIgnoreErrors}) sl->addWidget(b);
    grid->addWidget(server, 1, 0);

    auto* tables = new QGroupBox(QStringLiteral("Table Options"));
    auto* tl = new QVBoxLayout(tables);
    chkTablesCreate = Box("chkTablesCreate", QStringLiteral("Create tables"));
    chkTableOptions = Box("chkTableOptions", QStringLiteral("Include all table create options"));
    chkTablesDrop = Box("chkTablesDrop", QStringLiteral("Drop tables before create"));
    for (QCheckBox* b : {chkTablesCreate, chkTableOptions, chkTablesDrop}) tl->addWidget(b);
    grid->addWidget(tables, 0, 1);

    auto* records = new QGroupBox(QStringLiteral("Record Options"));
    auto* rl = new QVBoxLayout(records);
    chkRecordsCreate = Box("chkRecordsCreate", QStringLiteral("Create records"));
    chkRecordsDelayedInsert = Box("chkRecordsDelayedInsert", QStringLiteral("Use delayed insert"));
    chkRecordsCompleteInsert = Box("chkRecordsCompleteInsert", QStringLiteral("Use complete insert statements"));
    chkRecordsExtendedInsert = Box("chkRecordsExtendedInsert", QStringLiteral("Use extended insert statements"));
    chkRecordsLock = Box("chkRecordsLock", QStringLiteral("Add locks when inserting records"));
    chkTextHex = Box("chkTextHex", QStringLiteral("Use hexadecimal format for TEXT"));
    chkBlobHex = Box("chkBlobHex", QStringLiteral("Use hexadecimal format for BLOB"));
    for (QCheckBox* b : {chkRecordsCreate, chkRecordsDelayedInsert, chkRecordsCompleteInsert, chkRecordsExtendedInsert,
                         chkRecordsLock, chkTextHex, chkBlobHex})
        rl->addWidget(b);
    grid->addWidget(records, 1, 1);
    grid->setRowStretch(2, 1);

    // toggled fires on every state change, whether from the user or from setChecked, so the
    // dependency handlers run for both.
    connect(chkTablesCreate, &QCheckBox::toggled, this, [this] { chkTablesCreateClick(); });
    connect(chkRecordsCreate, &QCheckBox::toggled, this, [this] { chkRecordsCreateClick(); });
    connect(chkRecordsDelayedInsert, &QCheckBox::toggled, this, [this] { chkRecordsDelayedInsertClick(); });
    connect(chkLogToFile, &QCheckBox::toggled, this, [this] { chkLogToFileClick(); });
    connect(BtnSelectLog, &QToolButton::clicked, this, [this] { BtnSelectLogClick(); });
}

// Copies every setting into its widget; it runs once, from the constructor.
void TfrmOptions::FormCreate() {
    edtNoOfRows->setText(W(NoOfRows));
    tbPriority->setValue(PPriority);
    edtIntFormat->setText(W(IntFormat));
    edtFloatFormat->setText(W(FloatFormat));
    edtDateFormat->setText(W(DateFormat));
    edtTimeFormat->setText(W(TimeFormat));
    edtDateTimeFormat->setText(W(DateTimeFormat));
    chkLimitRecord->setChecked(LimitRecord);
    chkDisplayNull->setChecked(DisplayNull);
    SetPanelColor(CommonColorPanel, FromTColor(CommonColor));
    SetPanelColor(KeywordsColorPanel, FromTColor(KeywordsColor));
    SetPanelColor(CommentsColorPanel, FromTColor(CommentsColor));
    SetPanelColor(StringsColorPanel, FromTColor(StringsColor));
    SetPanelColor(NumbersColorPanel, FromTColor(NumbersColor));
    KeywordsListbox->clear();
    for (int i = 0; i < KeywordList.Count(); ++i) KeywordsListbox->addItem(W(KeywordList[i]));

    using IO = TInterfaceOption;
    // Each check box shows whether its option's bit is set in the loaded set.
    const TInterfaceOptions io = InterfaceOptions;
    chkShowPrimKeyWarning->setChecked(Has(io, IO::ioShowPrimKeyWarning));
    chkSSResult->setChecked(Has(io, IO::ioIncrementalResult));
    chkPopOnTop->setChecked(Has(io, IO::ioPopOnTop));
    chkShowTinyText->setChecked(Has(io, IO::ioShowTinyText));
    chkShowText->setChecked(Has(io, IO::ioShowText));
    chkShowMediumText->setChecked(Has(io, IO::ioShowMediumText));
    chkShowLongText->setChecked(Has(io, IO::ioShowLongText));

    const TMySQLDumpSrcOptions so = DefaultDumpOptions.SourceOptions;
    const TMySQLDumpTrgOptions to = DefaultDumpOptions.TargetOptions;
    chkConnSourceFlush->setChecked(Has(so, SO::soFlushLogs));
    chkConnSourceLockTables->setChecked(Has(so, SO::soLockTables));
    // Each box runs its click handler when its state changes; the handlers run once more
    // below so the dependent boxes follow the loaded state whatever changed.
    chkTablesCreate->setChecked(Has(to, TO::toCreateTables));
    chkTableOptions->setChecked(Has(to, TO::toTableCreateOptions));
    chkTablesDrop->setChecked(Has(to, TO::toDropTables));
    chkRecordsCreate->setChecked(Has(to, TO::toCreateRecords));
    chkRecordsDelayedInsert->setChecked(Has(to, TO::toDelayedInsert));
    chkRecordsCompleteInsert->setChecked(Has(to, TO::toCompleteInsert));
    chkRecordsExtendedInsert->setChecked(Has(to, TO::toExtendedInsert));
    chkRecordsLock->setChecked(Has(to, TO::toLockTables));
    chkTextHex->setChecked(Has(to, TO::toTextHex));
    chkBlobHex->setChecked(Has(to, TO::toBlobHex));
    chkConnTargetIgnoreErrors->setChecked(Has(to, TO::toIgnoreErrors));
    // The log name is set before its box is checked. When logging is off, chkLogToFileClick below
    // clears the name again and disables the edit.
    edtLogFileName->setText(DefaultDumpOptions.LogFileName);
    chkLogToFile->setChecked(Has(to, TO::toLogToFile));
    // Run in this order: tables, then records (which also runs the delayed-insert rule when on),
    // then the log file.
    chkTablesCreateClick();
    chkRecordsCreateClick();
    chkLogToFileClick();
    // Setting the format texts above fired their example handlers. The labels are cleared so no
    // example shows until a format edit gets focus.
    lblEx->clear();
    lblExRes->clear();
}

// ---------------------------------------------------------------------------------------
// Format examples

bool TfrmOptions::eventFilter(QObject* watched, QEvent* event) {
    // FocusIn on a format edit fills in the example for that edit, and FocusOut from any watched
    // edit clears it. The event is then passed on, so the edit still gets its normal focus
    // handling.
    if (event->type() == QEvent::FocusIn) {
        if (watched == edtIntFormat) edtIntFormatChange();
        else if (watched == edtFloatFormat) edtFloatFormatChange();
        else if (watched == edtDateFormat) edtDateFormatChange();
        else if (watched == edtTimeFormat) edtTimeFormatChange();
        else if (watched == edtDateTimeFormat) edtDateTimeFormatChange();
    } else if (event->type() == QEvent::FocusOut) {
        FormatExit();
    }
    return QDialog::eventFilter(watched, event);
}

// Each change handler puts a fixed sample in lblEx and the same sample formatted with the current
// mask in lblExRes. The integer sample 12345 also goes through FormatFloat.
void TfrmOptions::edtIntFormatChange() {
    lblEx->setText(QStringLiteral("12345"));
    lblExRes->setText(W(FormatFloat(edtIntFormat->text().toStdString(), 12345)));
}

void TfrmOptions::edtFloatFormatChange() {
    lblEx->setText(W(FloatToStr(12345.6789)));
    lblExRes->setText(W(FormatFloat(edtFloatFormat->text().toStdString(), 12345.6789)));
}

void TfrmOptions::edtDateFormatChange() {
    // The date example uses today's date, so its output changes from day to day.
    const TDateTime today = Date();
    lblEx->setText(W(DateToStr(today)));
    lblExRes->setText(W(FormatDateTime(edtDateFormat->text().toStdString(), today)));
}

void TfrmOptions::edtTimeFormatChange() {
    const TDateTime now = Now();
    lblEx->setText(W(TimeToStr(now)));
    const std::string mask = edtTimeFormat->text().toStdString();
    // An empty time mask shows the default-formatted time instead of passing an empty mask to
    // FormatDateTime.
    lblExRes->setText(mask.empty() ? lblEx->text() : W(FormatDateTime(mask, now)));
}

void TfrmOptions::edtDateTimeFormatChange() {
    const TDateTime now = Now();
    lblEx->setText(W(DateTimeToStr(now)));
    lblExRes->setText(W(FormatDateTime(edtDateTimeFormat->text().toStdString(), now)));
}

// Called when any format edit loses focus, so at most one example shows at a time.
void TfrmOptions::FormatExit() {
    lblEx->clear();
    lblExRes->clear();
}

// ---------------------------------------------------------------------------------------
// Dependencies between boxes

void TfrmOptions::chkTablesCreateClick() {
    // With Create tables off, the table-options and drop boxes are unchecked and disabled. When it
    // is turned on, they are only enabled and keep their unchecked state.
    const bool on = chkTablesCreate->isChecked();
    for (QCheckBox* b : {chkTableOptions, chkTablesDrop}) {
        if (!on) b->setChecked(false);
        b->setEnabled(on);
    }
}

void TfrmOptions::chkRecordsCreateClick() {
    const bool on = chkRecordsCreate->isChecked();
    // The same rule for records: turning Create records off unchecks and disables every record
    // option.
    for (QCheckBox* b : {chkRecordsDelayedInsert, chkRecordsCompleteInsert, chkRecordsExtendedInsert, chkRecordsLock,
                         chkTextHex, chkBlobHex}) {
        if (!on) b->setChecked(false);
        b->setEnabled(on);
    }
    // The loop has just enabled the lock box, so the delayed-insert rule runs again to decide
    // whether it may stay enabled.
    if (on) chkRecordsDelayedInsertClick();
}

void TfrmOptions::chkRecordsDelayedInsertClick() {
    // Delayed insert and record locks exclude each other. With delayed insert checked, locks are
    // unchecked and disabled; otherwise locks are enabled only while records are created.
    if (chkRecordsDelayedInsert->isChecked()) {
        chkRecordsLock->setChecked(false);
        chkRecordsLock->setEnabled(false);
    } else {
        chkRecordsLock->setEnabled(chkRecordsCreate->isChecked());
    }
}

void TfrmOptions::chkLogToFileClick() {
    const bool on = chkLogToFile->isChecked();
    // Turning logging off drops the file name, so a setting saved with logging off carries an
    // empty name.
    if (!on) edtLogFileName->clear();
    edtLogFileName->setEnabled(on);
    BtnSelectLog->setEnabled(on);
}

void TfrmOptions::BtnSelectLogClick() {
    // ChooseLogFile, when set, replaces the file dialog. An empty result, as from cancel, keeps
    // the current name.
    const QString name = ChooseLogFile ? ChooseLogFile()
                                       : QFileDialog::getSaveFileName(this, QString(), edtLogFileName->text());
    if (!name.isEmpty()) edtLogFileName->setText(name);
}

// ---------------------------------------------------------------------------------------
// Colours and keywords

void TfrmOptions::ColorPanelClick(QPushButton* panel) {
    const QColor current = PanelColor(panel);
    // ChooseColor, when set, replaces QColorDialog and receives the panel's current colour.
    const QColor chosen = ChooseColor ? ChooseColor(current) : QColorDialog::getColor(current, this);
    // Cancel gives an invalid colour; only an opaque valid one is kept.
    if (chosen.isValid()) SetPanelColor(panel, QColor(chosen.red(), chosen.green(), chosen.blue()));
}

void TfrmOptions::AddKeywordsButtonClick() {
    QString text;
    // Only OK with non-empty text adds a keyword. The text is added as typed, with no duplicate
    // check, and the sorted list places it.
    if (InputTextBox(QStringLiteral("Enter Keywords"), QStringLiteral("Enter Keywords"), text) != TsDialogs::mrOK)
        return;
    if (!text.isEmpty()) KeywordsListbox->addItem(text);
}

// Deleting the selected items removes them from the list; with nothing selected, nothing changes.
void TfrmOptions::DeleteKeywordsButtonClick() { qDeleteAll(KeywordsListbox->selectedItems()); }

// ---------------------------------------------------------------------------------------

void TfrmOptions::cmdOKClick() {
    // A refused row count keeps the dialog open on it, every setting as it was.
    if (const QString refusal = RowCountRefusal(edtNoOfRows->text()); !refusal.isEmpty()) {
        ShowMessageBox(refusal);
        // Tab 0 is the View page that holds the row count edit. Focusing and selecting its text
        // puts the user on the refused value.
        PageControl->setCurrentIndex(0);
        edtNoOfRows->setFocus();
        edtNoOfRows->selectAll();
        return;
    }
    // This runs on text RowCountRefusal has already accepted, as a second check that keeps
    // NoOfRows a valid digit string.
    NoOfRows = ValidRowCount(edtNoOfRows->text().trimmed().toStdString());
    PPriority = tbPriority->value();
    IntFormat = edtIntFormat->text().toStdString();
    FloatFormat = edtFloatFormat->text().toStdString();
    DateFormat = edtDateFormat->text().toStdString();
    TimeFormat = edtTimeFormat->text().toStdString();
    DateTimeFormat = edtDateTimeFormat->text().toStdString();
    LimitRecord = chkLimitRecord->isChecked();
    DisplayNull = chkDisplayNull->isChecked();
    const std::pair<QPushButton*, TColor*> colors[] = {{CommonColorPanel, &CommonColor},
                                                      {KeywordsColorPanel, &KeywordsColor},
                                                      {CommentsColorPanel, &CommentsColor},
                                                      {StringsColorPanel, &StringsColor},
                                                      {NumbersColorPanel, &NumbersColor}};
    // A panel without a valid colour leaves its setting as it was.
    for (const auto& [panel, setting] : colors)
        if (const QColor c = PanelColor(panel); c.isValid()) *setting = ToTColor(c);

    // The list is saved in its displayed, sorted order, replacing the old list whole.
    KeywordList.Clear();
    for (int i = 0; i < KeywordsListbox->count(); ++i) KeywordList.Add(KeywordsListbox->item(i)->text().toStdString());

    using IO = TInterfaceOption;
    const std::pair<QCheckBox*, IO> options[] = {
        {chkShowPrimKeyWarning, IO::ioShowPrimKeyWarning}, {chkSSResult, IO::ioIncrementalResult},
        {chkPopOnTop, IO::ioPopOnTop},                     {chkShowTinyText, IO::ioShowTinyText},
        {chkShowText, IO::ioShowText},                     {chkShowMediumText, IO::ioShowMediumText},
        {chkShowLongText, IO::ioShowLongText}};
    // Each option set is rebuilt from zero, so an unchecked box clears its bit, and any bit not
    // listed in these tables is not kept.
    TInterfaceOptions io = 0;
    for (const auto& [box, member] : options)
        if (box->isChecked()) io |= Bit(member);
    InterfaceOptions = io;

    TMySQLDumpSrcOptions so = 0;
    if (chkConnSourceFlush->isChecked()) so |= Bit(SO::soFlushLogs);
    if (chkConnSourceLockTables->isChecked()) so |= Bit(SO::soLockTables);
    const std::pair<QCheckBox*, TO> targets[] = {
        {chkTablesCreate, TO::toCreateTables},          {chkTableOptions, TO::toTableCreateOptions},
        {chkTablesDrop, TO::toDropTables},              {chkRecordsCreate, TO::toCreateRecords},
        {chkRecordsDelayedInsert, TO::toDelayedInsert}, {chkRecordsCompleteInsert, TO::toCompleteInsert},
        {chkRecordsExtendedInsert, TO::toExtendedInsert}, {chkRecordsLock, TO::toLockTables},
        {chkTextHex, TO::toTextHex},                    {chkBlobHex, TO::toBlobHex},
        {chkConnTargetIgnoreErrors, TO::toIgnoreErrors}, {chkLogToFile, TO::toLogToFile}};
    TMySQLDumpTrgOptions to = 0;
    for (const auto& [box, member] : targets)
        if (box->isChecked()) to |= Bit(member);
    // The source and target sets are replaced whole, along with the log name, which is empty
    // whenever logging is off.
    DefaultDumpOptions.SourceOptions = so;
    DefaultDumpOptions.TargetOptions = to;
    DefaultDumpOptions.LogFileName = edtLogFileName->text();
    // The dialog closes as accepted only after every setting has been written.
    accept();
}
