/*
 * Edits, runs and saves one SQL query of a database. Text lives in a QScintilla editor that a
 * visual builder tab converts to and from. OnRun posts any pending result edit, then RunQuery
 * decides by statement kind whether to open a result set or run a script, and LogIn connects
 * behind a wait box. StartWorker then runs the datasets on a thread: mode 0 opens the result, 1
 * fetches the remaining rows and 3 runs statements. WorkerDone sends each mode to QueryOpened,
 * FetchFinished or ScriptFinished, which end with EndRun. LoadQuery must run first, since it binds
 * the three datasets to the database's server. While Running is set, saving, loading, finding,
 * exporting and closing are refused or deferred.
 */
#include "windows/QueryWindow.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStringConverter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "client/MySQLParser.h"
#include "client/MySQLServer.h"
#include "client/QueryBuilderTokens.h"
#include "client/SQLScriptReader.h"
#include "client/StallWatch.h"
#include "platform/UserPrompts.h"
#include "model/AdmDatabase.h"
#include "model/AdmFiles.h"
#include "model/AdmHelpers.h"
#include "model/AdmLists.h"
#include "model/AdmServer.h"
#include "model/AdmTable.h"
#include "model/ProgramSettings.h"
#include "platform/CodePages.h"
#include "platform/Exception.h"
#include "platform/Registry.h"
#include "windows/WindowPlacement.h"
#include "widgets/DBNavigator.h"
#include "widgets/EncodingFileDialog.h"
#include "widgets/QueryBuilder.h"
#include "widgets/DBGrid.h"
#include "windows/DataSheet.h"
#include "windows/DataSheetPaging.h"
#include "windows/QueryWorker.h"
#include "windows/RunningJobs.h"
#include "windows/SqlEditor.h"
#include "windows/TableTransfer.h"
#include "windows/TableView.h"

namespace {

// Text in a code page; 0 means the program's own 8-bit form (UTF-8).
std::string Encode(const QString& text, int codePage) {
    // A positive code page converts the text; if that throws, and for zero or negative pages, the
    // text is sent as UTF-8.
    if (codePage > 0) {
        try {
            return UnicodeToCodePage(codePage, text);
        } catch (...) {
        }
    }
    return text.toUtf8().toStdString();
}

QString Decode(const std::string& text, int codePage) { return AdmDecodeName(text, codePage); }

}  // namespace

TfrmSQLDesign::TfrmSQLDesign(QWidget* owner) : QWidget(owner, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("frmSQLDesign"));
    // The update, insert and delete templates use "[" and "]" as macro delimiters. Their TABLENAME
    // macro is filled in FetchFinished, which is also where the result can become editable.
    qryResult.SetMacroDel("[,]");
    qryResult.SetSQLUpdate("update [TABLENAME] set [$MODIFIED$FIELDS&VALUES] where [$PRIMARYFIELDS&VALUES]");
    qryResult.SetSQLInsert("insert into [TABLENAME] ([$MODIFIED$FIELD$NAMES]) VALUES ([$MODIFIED$FIELD$VALUES])");
    qryResult.SetSQLDelete("delete from [TABLENAME] where [$PRIMARYFIELDS&VALUES]");
    qryResult.SetAllFieldValues(true);
    // Its query is the editor's text, sent in the set the session reads each statement in.
    qryResult.SetTypedSQL(true);
    // Each of the three datasets gets its own connection and a local result. LoadQuery may later
    // switch qryResult to a dynamic result.
    for (TMySQLDataset* ds : {&qryResult, &qryExplain, &QBDataset}) {
        ds->SetShareConnection(false);
        ds->SetResultType(TMySQLResultOptions::rtLocal);
        if (ds != &qryResult) ds->SetMacroDel("[,]");
        // A row's statement of an editable result waits behind the box on this window.
        ds->SetBoxOwner(this);
    }
    qryExplain.SetReadOnly(true);
    QBDataset.SetReadOnly(true);
    qryResult.AfterScroll = [this](TDataSet*) { qryResultAfterScroll(); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    Header = new QLabel(this);
    Header->setObjectName(QStringLiteral("Header"));
    layout->addWidget(Header);
    auto* bar = new QHBoxLayout;
    // Creates a named button on the window and adds it to the given row.
    auto button = [&](QPushButton*& b, const char* name, const char* caption, QBoxLayout* into) {
        b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        into->addWidget(b);
    };
    button(JfExportWizard, "JfExportWizard", "&Export Wizard", bar);
    button(JfRun, "JfRun", "&Run", bar);
    button(JfLoadSQL, "JfLoadSQL", "L&oad SQL", bar);
    button(JfSave, "JfSave", "&Save", bar);
    button(JfSaveAs, "JfSaveAs", "Save As", bar);
    button(JfFind, "JfFind", "&Find", bar);
    bar->addStretch(1);
    layout->addLayout(bar);

    SQLPageControl = new QTabWidget(this);
    SQLPageControl->setObjectName(QStringLiteral("SQLPageControl"));
    auto* builderPage = new QSplitter(Qt::Horizontal);
    TableListBox = new QListWidget(builderPage);
    TableListBox->setObjectName(QStringLiteral("TableListBox"));
    TableListBox->setDragEnabled(true);
    QueryBuilder = new TQueryBuilder(builderPage);
    QueryBuilder->setObjectName(QStringLiteral("QueryBuilder"));
    builderPage->setStretchFactor(1, 1);
    builderPage->setSizes({160, 600});
    memo = new TSqlEditor;
    memo->setObjectName(QStringLiteral("memo"));
    fraData = new TDataSheet;
    fraData->setObjectName(QStringLiteral("fraData"));
    grdExplain = new TRxDBGrid;
    grdExplain->setObjectName(QStringLiteral("grdExplain"));
    explainSource_.SetDataSet(&qryExplain);
    grdExplain->SetDataSource(&explainSource_);
    SQLPageControl->addTab(builderPage, QStringLiteral("&Query Builder"));
    SQLPageControl->addTab(memo, QStringLiteral("&SQL Window"));
    SQLPageControl->addTab(fraData, QStringLiteral("&Result Window"));
    SQLPageControl->addTab(grdExplain, QStringLiteral("&Explain"));
    layout->addWidget(SQLPageControl, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    button(JfBitClose, "JfBitClose", "&Close", bottom);
    layout->addLayout(bottom);

    // The export runs through a component installed later (see TableTransfer.h).
    JfExportWizard->setVisible(bool(TableExportFactory()));
    connect(JfExportWizard, &QPushButton::clicked, this, [this] { JfExportWizardClick(); });
    connect(JfRun, &QPushButton::clicked, this, [this] { OnRun(); });
    connect(JfLoadSQL, &QPushButton::clicked, this, [this] { OnLoadSQL(); });
    connect(JfSave, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(JfSaveAs, &QPushButton::clicked, this, [this] { OnSaveAs(); });
    connect(JfFind, &QPushButton::clicked, this, [this] { OnFind(); });
    connect(JfBitClose, &QPushButton::clicked, this, [this] { close(); });
    // Window context makes the keys work from any child of the window, not only from the focused
    // widget.
    auto shortcut = [this](QKeySequence keys, std::function<void()> f) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, std::move(f));
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_R), [this] { OnRun(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { OnSave(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { OnLoadSQL(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { OnFind(); });

    // The filter watches the editor's key presses to set typedDuringRun_.
    memo->installEventFilter(this);
    // memoAttached_ is cleared around text this window sets itself, so loading a query does not
    // mark it changed or hide results.
    connect(memo, &QsciScintilla::textChanged, this, [this] {
        if (memoAttached_) memoChange();
    });
    connect(SQLPageControl, &QTabWidget::currentChanged, this, [this](int page) { SQLPageControlChange(page); });
    connect(TableListBox, &QListWidget::itemDoubleClicked, this, [this] { TableListBoxDblClick(); });
    QueryBuilder->OnGetTableFields = [this](const std::string& table) { return QueryBuilderGetTableFields(table); };
    // Drags are accepted only from the table list, and a drop adds the list's current item, just
    // as a double-click does.
    QueryBuilder->OnDragOver = [this](QObject* source) { return source == TableListBox; };
    QueryBuilder->OnDragDrop = [this](QObject* source, QPointF) {
        if (source == TableListBox) TableListBoxDblClick();
    };

    // The result is not paged or filtered; the navigator's refresh runs the query again.
    TDataSheetPaging* p = fraData->Paging();
    p->AllowFilter = false;
    p->AllowSort = false;
    p->panPages->hide();
    p->Panel4->hide();
    // The frame's previous handler is captured by value and called for every button except
    // refresh. Refresh is abandoned in the navigator and runs the query again instead.
    fraData->JfDbNavigator1->BeforeClick = [this, frame = fraData->JfDbNavigator1->BeforeClick](
                                               TDBNavigator* n, TNavigateBtn b, bool& abandon) {
        if (b != TNavigateBtn::nbRefresh) {
            if (frame) frame(n, b, abandon);
            return;
        }
        abandon = true;
        OnRun();
    };

    CaptionBase = QStringLiteral("[Query]");
    UpdateCaption();
    if (Has(InterfaceOptions, TInterfaceOption::ioPopOnTop)) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The result and explain tabs stay hidden until a run fills them.
    ShowPage(pgResult, false);
    ShowPage(pgExplain, false);
    SQLPageControl->setCurrentIndex(pgSQL);
    resize(780, 540);
}

// Detaches the data sources and callbacks, so nothing reaches into the window's members while they
// are destroyed.
TfrmSQLDesign::~TfrmSQLDesign() {
    // Normally the window cannot close while a worker runs; when the program ends anyway
    // the worker is let finish before the datasets go.
    if (worker_) worker_->wait();
    fraData->DataSource().SetDataSet(nullptr);
    explainSource_.SetDataSet(nullptr);
    qryResult.AfterScroll = nullptr;
    QueryBuilder->OnGetTableFields = nullptr;
    QueryBuilder->OnChange = nullptr;
}

TAdmDatabase* TfrmSQLDesign::DocumentDatabase() const { return Query ? Query->Database : nullptr; }

// An empty string means the window may close. While a run goes, the text differs depending on
// whether a close is already waiting for the run's end.
QString TfrmSQLDesign::CloseRefusal() const {
    if (Running && closeAfterRun_)
        return QStringLiteral("The query %1 closes once its run has ended.")
            .arg(QueryName.isEmpty() ? QStringLiteral("New Query") : QueryName);
    if (Running) return QStringLiteral("You cannot close the query %1 while it is running.")
                            .arg(QueryName.isEmpty() ? QStringLiteral("New Query") : QueryName);
    return QString();
}

int TfrmSQLDesign::ConnCodePage() const {
    TAdmDatabase* db = DocumentDatabase();
    // Zero when no database or server is bound; Encode and FetchFinished treat zero as UTF-8.
    return db && db->Server() ? db->Server()->Codepage() : 0;
}

std::string TfrmSQLDesign::EditorText8() const { return Encode(memo->text(), ConnCodePage()); }

void TfrmSQLDesign::UpdateCaption() {
    const QString text = CaptionBase + ChangedMark + CaptionState;
    setWindowTitle(text);
    Header->setText(text);
    // No events are processed here: this runs on every keystroke of the editor, and a key
    // handled inside the editor's own change notice is lost. The caption paints with the
    // next pass of the event loop.
}

void TfrmSQLDesign::ShowPage(int page, bool visible) { SQLPageControl->setTabVisible(page, visible); }

void TfrmSQLDesign::HideResults() {
    ShowPage(pgResult, false);
    ShowPage(pgExplain, false);
    ResultShown = false;
}

// --- Loading --------------------------------------------------------------------------------

void TfrmSQLDesign::PrepareDataset(TMySQLDataset& ds) {
    // Requires Query->Database. A fixed code page is set only when the server has a nonzero one;
    // otherwise the dataset keeps its encoding mode.
    TAdmDatabase* db = Query->Database;
    ds.SetServer(db->Server());
    ds.SetDatabaseName(db->Name);
    if (db->Server()->Codepage() != 0) {
        ds.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
        ds.SetFixedCodePage(db->Server()->Codepage());
    }
}

void TfrmSQLDesign::FillTableList() {
    // The list is cleared first, so a failed read leaves it empty and the error is shown.
    TableListBox->clear();
    TAdmDatabase* db = Query->Database;
    try {
        TStringList names;
        // The window's reads on this thread wait behind the box, whose Cancel cuts them.
        TWaitInBox box(db->Server(), this);
        db->Server()->GetTableNames(db->Name, names);
        for (int i = 0; i < names.Count(); ++i) TableListBox->addItem(Decode(names[i], ConnCodePage()));
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), ConnCodePage());
    }
}

void TfrmSQLDesign::LoadQuery(int mode) { LoadQuery(mode, true); }

void TfrmSQLDesign::LoadQuery(int mode, bool loadText) {
    // Without a query or database nothing changes. loadText false keeps the editor's text, which
    // SaveQuery relies on.
    if (!Query || !Query->Database) return;
    // Read before anything changes: a file that is refused (a NUL would cut its text, and
    // Save would then write the cut text over it) raises here and leaves the window as it was.
    std::optional<QString> text;
    if (loadText && !Query->Name.isEmpty()) {
        try {
            text = LoadQueryText(Query->FileName);
        } catch (const EConvertError&) {
            throw;
        } catch (const std::exception& e) {
            ShowServerMessage(e.what());
        }
    }
    TAdmDatabase* db = Query->Database;
    QueryName = Query->Name;
    QueryFile = Query->FileName;
    ConnName = db->Owner ? db->Owner->Name : QString();
    SavePath = db->Owner ? db->Owner->QuerySavePath : QString();
    DbName = db->GetDisplayName();
    // This key is used for both the window placement and the column widths, so it differs for each
    // query name.
    RegistryKey = db->RegistryKey() + QStringLiteral("\\_query\\") + QueryName;

    fraData->ShowTinyText = Has(InterfaceOptions, TInterfaceOption::ioShowTinyText);
    fraData->ShowText = Has(InterfaceOptions, TInterfaceOption::ioShowText);
    fraData->ShowMediumText = Has(InterfaceOptions, TInterfaceOption::ioShowMediumText);
    fraData->ShowLongText = Has(InterfaceOptions, TInterfaceOption::ioShowLongText);
    ThreadPriority = TfrmTblView::PriorityOf(PPriority);

    const QPalette pal = memo->palette();
    memo->Lexer()->SetKeywords(KeywordList);
    memo->Lexer()->SetColours(CommonColor, KeywordsColor, CommentsColor, StringsColor, NumbersColor,
                              pal.color(QPalette::Base), pal.color(QPalette::WindowText));
    memo->setLexer(memo->Lexer());

    // The incremental option gives a dynamic result, the only case in which QueryOpened starts a
    // mode-1 fetch worker.
    qryResult.SetResultType(Has(InterfaceOptions, TInterfaceOption::ioIncrementalResult)
                                ? TMySQLResultOptions::rtDynamic
                                : TMySQLResultOptions::rtLocal);
    PrepareDataset(qryResult);
    PrepareDataset(qryExplain);
    PrepareDataset(QBDataset);
    TMySQLServer* server = db->Server();
    // The builder quotes names through the current server, which is captured for its dialect.
    QueryBuilder->SetDialect({[server](const std::string& n) { return ServerQuoteName(server, n); }, QueryBuilderTokens});
    FillTableList();

    if (!QueryName.isEmpty()) {
        CaptionBase = QStringLiteral("[Query] ") + QueryName;
        if (text) {
            // The text goes in detached, so memoChange does not run; the modified flag and change
            // mark are then cleared.
            memoAttached_ = false;
            memo->setText(*text);
            memoAttached_ = true;
        }
        memo->setModified(false);
        ChangedMark.clear();
    } else {
        CaptionBase = QStringLiteral("[Query] New Query");
    }
    UpdateCaption();
    HideResults();
    // Only mode 1 restores the saved column widths.
    if (mode == 1) LoadColumnLayout();
    SQLPageControl->setCurrentIndex(pgSQL);
}

// --- Changes and pages ----------------------------------------------------------------------

void TfrmSQLDesign::memoChange() {
    // Any edit hides the results, since they may no longer match the text, and marks the caption
    // changed.
    if (Running) typedDuringRun_ = true;
    HideResults();
    ChangedMark = QStringLiteral(" *");
    UpdateCaption();
    if (SQLPageControl->currentIndex() == pgSQL && isVisible()) memo->setFocus();
}

void TfrmSQLDesign::QueryBuilderChange() {
    HideResults();
    ChangedMark = QStringLiteral(" *");
    UpdateCaption();
}

void TfrmSQLDesign::StoreKind(const std::string& keyword) {
    if (Query) Query->SetQueryKind(keyword);
}

void TfrmSQLDesign::SQLPageControlChange(int page) {
    if (page == pgBuilder) {
        // Example: an UPDATE text is neither SELECT nor NONE, so the page is set back to SQL. That
        // re-enters this handler with pgSQL, and BuilderToSQL returns early because the builder is
        // unmodified.
        const std::string kind = GetQueryType(EditorText8());
        StoreKind(kind);
        // The builder follows the text every time: an empty text empties it, a SELECT it
        // can show unlocks it, and a text it cannot read locks it rather than be written over.
        if (kind == "SELECT" || kind == "NONE") SQLToBuilder();
        else SQLPageControl->setCurrentIndex(pgSQL);
    } else if (page == pgSQL) {
        BuilderToSQL();
    }
}

void TfrmSQLDesign::SQLToBuilder() {
    // OnChange is detached while the builder is filled, so filling does not mark the window
    // changed. A text the builder cannot read is ignored, and the handler is attached again either
    // way.
    QueryBuilder->OnChange = nullptr;
    try {
        QueryBuilder->Clear();
        QueryBuilder->SetSQL(EditorText8());
        QueryBuilder->SetModified(false);
    } catch (...) {
    }
    QueryBuilder->OnChange = [this](TQueryBuilder*) { QueryBuilderChange(); };
}

void TfrmSQLDesign::BuilderToSQL() {
    // An unmodified builder leaves the editor as it is. Setting the text runs memoChange, which
    // marks the window changed and hides results.
    if (!QueryBuilder->Modified()) return;
    try {
        memo->setText(Decode(QueryBuilder->SQL(), ConnCodePage()));
        QueryBuilder->SetModified(false);
    } catch (...) {
    }
}

void TfrmSQLDesign::TableListBoxDblClick() {
    QListWidgetItem* item = TableListBox->currentItem();
    if (!item || !Query) return;
    // The shown name is encoded back to the connection's page; the "limit 1" query only supplies
    // the table's fields to the builder.
    const std::string name = Encode(item->text(), ConnCodePage());
    try {
        QBDataset.Close();
        QBDataset.SetSQL("select * from " + ServerQuoteName(Query->Database->Server(), name) + " limit 1");
        TWaitInBox box(Query->Database->Server(), this);
        QBDataset.Open();
        QueryBuilder->AddTable(name, &QBDataset);
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), ConnCodePage());
    }
}

TDataSet* TfrmSQLDesign::QueryBuilderGetTableFields(const std::string& table) {
    if (!Query) return nullptr;
    // Each call makes a new dataset kept in fieldSources_ until the window goes, so the pointer
    // handed to the builder stays valid. A failed open gives nullptr and keeps nothing.
    auto ds = std::make_unique<TMySQLDataset>();
    ds->SetShareConnection(false);
    ds->SetReadOnly(true);
    ds->SetMacrosEnabled(false);
    PrepareDataset(*ds);
    try {
        ds->SetSQL("select * from " + ServerQuoteName(Query->Database->Server(), table) + " limit 1");
        TWaitInBox box(Query->Database->Server(), this);
        ds->Open();
    } catch (...) {
        return nullptr;
    }
    fieldSources_.push_back(std::move(ds));
    return fieldSources_.back().get();
}

// --- Running --------------------------------------------------------------------------------

bool TfrmSQLDesign::PostPending() {
    // Returns true when no edit or insert is pending or the post succeeds, and false after showing
    // the server's error.
    if (qryResult.State() != TDataSetState::dsEdit && qryResult.State() != TDataSetState::dsInsert) return true;
    try {
        qryResult.Post();
        return true;
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), qryResult.FixedCodePage());
        return false;
    }
}

void TfrmSQLDesign::OnRun() {
    if (Running) return;
    // The builder's changes are copied into the editor first, so the run uses what the builder
    // shows.
    if (SQLPageControl->currentIndex() == pgBuilder) BuilderToSQL();
    // An edit of the shown result is written before the result goes.
    if (!PostPending()) return;
    fraData->SaveColumnProps();
    RunQuery();
}

void TfrmSQLDesign::RunQuery() {
    if (!Query || !Query->Database) return;
    // The encoded text is used for the kind check and for Explain; the UTF-8 text goes to the
    // dataset and the script lines.
    const std::string text = EditorText8();
    // The run sends each statement in the set the session reads it in: the text goes to
    // the dataset as typed.
    const std::string typed = memo->text().toUtf8().toStdString();
    TStringList lines;
    lines.SetText(typed);
    if (Running) return;
    Running = true;
    runText_ = text;
    typedDuringRun_ = false;
    IncRunningJobs();
    CaptionState = QStringLiteral(" -- Processing");
    UpdateCaption();
    try {
        const std::string kind = GetQueryType(text);
        StoreKind(kind);
        TAdmQueryKind k = TAdmQueryKind::qkNone;
        // The keyword maps to a query kind, and only kinds with a result set open qryResult;
        // anything else runs the editor's lines as a script in mode 3.
        QueryKindOfKeyword(kind, k);
        const bool result = QueryKindHasResult(k);
        qryResult.Close();
        if (result) {
            // Read-only until FetchFinished decides whether the result can be edited.
            qryResult.SetReadOnly(true);
            qryResult.SetSQL(typed);
        }
        LogIn();
        if (result) {
            ShowProcessing();
            StartWorker(0, TStringList());
        } else {
            StartWorker(3, lines);
        }
    } catch (const std::exception& e) {
        // A failure in login or start undoes the run: it shows the SQL page, clears the processing
        // state and calls EndRun before showing the message.
        SQLPageControl->setCurrentIndex(pgSQL);
        HideResults();
        CaptionState.clear();
        UpdateCaption();
        EndRun();
        ShowServerMessage(e.what(), ConnCodePage());
    }
}

void TfrmSQLDesign::LogIn() {
    // The run's logins (the connection's own when it is closed, then the window's) are
    // made here, behind the wait box whose Cancel cuts them: on the worker a server that
    // takes the connection and never answers kept the run waiting for the connect timeout
    // with nothing to stop it.
    TMySQLServer* server = Query->Database->Server();
    TWaitInBox box(server, this);
    qryResult.CheckServer();
    // The worker's statements are watched as a row's are: a server that stops answering
    // and takes no new connection either has its link shut, and the run ends.
    runWatch_ = std::make_unique<TStallWatch>(qryResult.Handle(), TMySQLServer::kStallCheckSeconds,
                                              server->AnswerCheck());
}

void TfrmSQLDesign::StartWorker(int mode, TStringList statements) {
    // The statements are moved into the worker. Watch points to the window's stall watch, which
    // EndRun resets after the worker has finished.
    worker_ = std::make_unique<TSQLDesignThread>(&qryResult, std::move(statements), mode);
    worker_->Watch = runWatch_.get();
    // The completion is connected before the worker begins.
    connect(worker_.get(), &QThread::finished, this, [this, mode] { WorkerDone(mode); }, Qt::QueuedConnection);
    worker_->start(ThreadPriority);
}

void TfrmSQLDesign::WorkerDone(int mode) {
    // A finished signal arriving after the run has ended is ignored. The wait makes sure the
    // thread has fully returned before its status is read.
    if (!worker_ || !Running) return;
    worker_->wait();
    const int status = worker_->Status();
    if (mode == 0) QueryOpened(status);
    else if (mode == 1) FetchFinished();
    else ScriptFinished(status);
}

void TfrmSQLDesign::ShowProcessing() {
    // Controls and the data source stay off and the grid hidden until ShowResultGrid, while the
    // worker opens the dataset.
    qryResult.DisableControls();
    fraData->DataSource().SetEnabled(false);
    fraData->grdData->hide();
    fraData->Paging()->mmoSQL->setPlainText(QStringLiteral(" Processing ..."));
}

void TfrmSQLDesign::ShowResultGrid() {
    // Undoes ShowProcessing and restores the saved column properties.
    fraData->DataSource().SetDataSet(&qryResult);
    fraData->DataSource().SetEnabled(true);
    fraData->AssignFieldTextHandlers();
    fraData->ApplyColumnProps(true);
    fraData->FillColumnList();
    fraData->grdData->show();
    qryResult.EnableControls();
    fraData->Paging()->UpdateStatus();
}

QString TfrmSQLDesign::AffectedText() const {
    // The rows all statements changed and the whole run's time in milliseconds, three
    // decimals: a script of several statements is reported as one.
    char ms[64];
    // RunTime is a fraction of a day; multiplying by 86,400,000 gives milliseconds, so 0.0000005
    // prints as "43.200".
    std::snprintf(ms, sizeof ms, "%.3f", qryResult.RunTime() * 86400000.0);
    return QStringLiteral("Affected rows: ") + QString::number(qryResult.RunRowsAffected()) +
           QStringLiteral("\r\nTime: ") + QString::fromLatin1(ms) + QStringLiteral("ms");
}

void TfrmSQLDesign::EndRun() {
    // The stall watch goes with the run. closeAfterRun_ is set by a close that was refused while
    // Running.
    Running = false;
    runWatch_.reset();
    DecRunningJobs();
    if (closeAfterRun_) {
        // Once the loop turns: a message of the run's end is answered first (a box holds the
        // closes of the windows behind it).
        closeAfterRun_ = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

void TfrmSQLDesign::QueryOpened(int status) {
    ShowResultGrid();
    fraData->UpdateFieldPane(false);
    // A negative status ends the run with the SQL page showing and no result.
    if (status < 0) {
        SQLPageControl->setCurrentIndex(pgSQL);
        HideResults();
        CaptionState.clear();
        UpdateCaption();
        EndRun();
        return;
    }
    // No fields means the statement returned no result set, so only the affected rows and time are
    // shown.
    if (qryResult.FieldCount() == 0) {
        HideResults();
        ShowMessageBox(AffectedText());
    } else {
        ShowPage(pgResult, true);
        // A user who typed on while it ran is still typing: switching the page would hide
        // the editor and hand the keys still coming to the grid. The result waits on its tab.
        if (!typedDuringRun_) SQLPageControl->setCurrentIndex(pgResult);
        ResultShown = true;
        RunExplain();
    }
    // A dynamic result that is not yet fully fetched gets a mode-1 worker for the rest; otherwise
    // the run finishes here.
    if (qryResult.Active() && qryResult.ResultType() == TMySQLResultOptions::rtDynamic && !qryResult.AllRowsFetched()) {
        StartWorker(1, TStringList());
    } else {
        FetchFinished();
    }
}

void TfrmSQLDesign::FetchFinished() {
    CaptionState.clear();
    UpdateCaption();
    // Edits are written back in the connection's page: only while the session reads it (a
    // SET NAMES of the text would have the server read them as other characters).
    const int page = qryResult.Active() ? PageOfCharset(qryResult.SessionCharset()) : -1;
    const bool readsPage = page == ConnCodePage() || (page == CP_UTF8 && ConnCodePage() <= 0);
    // Only a result from exactly one table can be edited, because the templates name a single
    // TABLENAME.
    if (qryResult.Active() && qryResult.TableNames().Count() == 1 && readsPage) {
        // Quoted here: the templates take the macro's text as it stands.
        const std::string table = ServerQuoteName(qryResult.Server(), qryResult.TableNames()[0]);
        TMySQLMacro* m = qryResult.Macros().FindParam("TABLENAME");
        // The macro is created the first time and reused on later runs.
        if (!m) m = &qryResult.Macros().CreateParam("TABLENAME");
        m->SetAsString(table);
        qryResult.SetReadOnly(false);
    }
    if (qryResult.Active()) {
        try {
            // A failed resync is ignored; the run still ends.
            qryResult.Resync();
        } catch (...) {
        }
    }
    fraData->Paging()->UpdateStatus();
    EndRun();
}

void TfrmSQLDesign::ScriptFinished(int status) {
    CaptionState.clear();
    UpdateCaption();
    if (status >= 0) ShowMessageBox(AffectedText());
    EndRun();
}

void TfrmSQLDesign::RunExplain() {
    // Explain runs only when the query's kind is select; otherwise its tab is hidden.
    if (!Query || Query->Kind != TAdmQueryKind::qkSelect) {
        ShowPage(pgExplain, false);
        return;
    }
    try {
        qryExplain.Close();
        // The text that ran: the editor may hold more by now.
        qryExplain.SetSQL("Explain " + runText_);
        TWaitInBox box(Query->Database->Server(), this);
        qryExplain.Open();
        // Display widths are applied only when there is more than one column, and they are matched
        // by lower-cased field name.
        if (qryExplain.FieldCount() > 1) {
            static const std::pair<const char*, int> widths[] = {{"table", 8}, {"type", 6}, {"possible_keys", 15},
                                                                 {"key", 12}, {"key_len", 4}, {"ref", 12},
                                                                 {"rows", 4}, {"extra", 12}};
            for (int i = 0; i < qryExplain.FieldCount(); ++i) {
                TField* f = qryExplain.Fields()[i];
                const QString name = f->FieldName().toLower();
                for (const auto& [n, w] : widths)
                    if (name == QLatin1String(n)) f->SetDisplayWidth(w);
            }
        }
        ShowPage(pgExplain, true);
    } catch (const std::exception& e) {
        // The run goes on without the explanation.
        ShowPage(pgExplain, false);
        ShowServerMessage(e.what(), qryExplain.FixedCodePage());
    }
}

void TfrmSQLDesign::qryResultAfterScroll() {
    // Scrolls from the worker's thread, or while the data source is disabled during processing, do
    // not touch the field pane.
    if (!qryResult.OnOwnerThread() || !fraData->DataSource().Enabled()) return;
    fraData->UpdateFieldPane(false);
}

// --- Saving ---------------------------------------------------------------------------------

void TfrmSQLDesign::OnSave() {
    // No save during a run; a builder change is copied into the editor first. The change mark and
    // modified flag are cleared only after the save succeeds.
    if (Running) return;
    if (SQLPageControl->currentIndex() == pgBuilder) BuilderToSQL();
    if (!SaveQuery(false)) return;
    ChangedMark.clear();
    UpdateCaption();
    memo->setModified(false);
}

void TfrmSQLDesign::OnSaveAs() {
    if (Running) return;
    if (SQLPageControl->currentIndex() == pgBuilder) BuilderToSQL();
    if (!SaveQuery(true)) return;
    ChangedMark.clear();
    UpdateCaption();
    memo->setModified(false);
}

bool TfrmSQLDesign::SaveQuery(bool saveAs) {
    // Returns true only when the text was written. The kind is computed before writing and stored
    // only after a successful write.
    if (!Query || !Query->Database) return false;
    TAdmDatabase* db = Query->Database;
    TWideStringList text;
    text.SetText(memo->text());
    const std::string kind = GetQueryType(EditorText8());
    // A write that fails is tried once more; when that fails too the error is shown and
    // the query counts as unsaved.
    auto write = [&](const QString& file) {
        try {
            text.SaveToFile(file);
            return true;
        } catch (const std::exception&) {
        }
        try {
            text.SaveToFile(file);
            return true;
        } catch (const std::exception& e) {
            ShowServerMessage(e.what());
            return false;
        }
    };
    // A query that already has a name is written to its own file, unless Save As was chosen.
    if (!saveAs && !QueryName.isEmpty()) {
        if (!write(QueryFile)) return false;
        StoreKind(kind);
        return true;
    }
    // Repeats only when the user agrees to try again after an invalid or taken name. A cancelled
    // prompt returns false, and nothing is written.
    for (;;) {
        QString name;
        if (InputTextBox(QStringLiteral("Query Name"), QStringLiteral("Enter Query Name"), name) != TsDialogs::mrOK)
            return false;
        // A name must be a plain file name of the database folder, not taken by another query.
        if (!IsPlainFileStem(name) || db->FindQuery(name)) {
            if (ConfirmBox(QStringLiteral("The query name is either invalid or already exists in the database.\n"
                                          "Would you like to enter a new one?"),
                           true))
                continue;
            return false;
        }
        const QString folder = db->Folder();
        const QString file = JoinPath(folder, name + QStringLiteral(".sql"));
        // The database folder is created if it is missing, before the write.
        QDir().mkpath(folder);
        if (!write(file)) return false;
        TAdmQuery* item = db->Queries().Add(db);
        item->SetQueryKind(kind);
        item->Name = name;
        item->FileName = file;
        Query = item;
        // The editor keeps the text the user typed; only the file holds the saved form.
        memoAttached_ = false;
        // The new item becomes the window's query. LoadQuery rebinds the name, file, registry key
        // and caption without reloading the text, and clears the modified flag.
        LoadQuery(0, false);
        memoAttached_ = true;
        ShellAddQueryItem(item);
        return true;
    }
}

bool TfrmSQLDesign::ConfirmSave() {
    // During a run the answer is always "do not close". An unmodified editor and builder need no
    // question.
    if (Running) return false;
    if (!memo->isModified() && !QueryBuilder->Modified()) return true;
    raise();
    activateWindow();
    const int answer = YesNoCancelBox(QStringLiteral("Do you want to save your changes to the query %1?")
                                          .arg(QueryName.isEmpty() ? QStringLiteral("New Query") : QueryName));
    // An answer of 1 saves; the result is whether the editor is now unmodified, so a cancelled
    // name prompt keeps the window open.
    if (answer == 1) {
        OnSave();
        return !memo->isModified();
    }
    if (answer == TsDialogs::mrCancel) return false;
    // Discarding clears both modified flags, so later checks do not ask again.
    memo->setModified(false);
    QueryBuilder->SetModified(false);
    return true;
}

// --- Load SQL -------------------------------------------------------------------------------

void TfrmSQLDesign::OnLoadSQL() {
    // The ChooseSQLFile hook is used when set; otherwise a dialog with an encoding selector
    // supplies both the file and the code page.
    if (Running) return;
    int codePage = ConnCodePage();
    QString file;
    if (ChooseSQLFile) {
        file = ChooseSQLFile(codePage);
    } else {
        QFileDialog dialog(this);
        dialog.setNameFilters({QStringLiteral("All Files (*.*)"), QStringLiteral("Qry Files (*.qry)"),
                               QStringLiteral("SQL Files (*.sql)")});
        dialog.selectNameFilter(QStringLiteral("SQL Files (*.sql)"));
        dialog.setDefaultSuffix(QStringLiteral("sql"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        AddEncodingSelector(&dialog, codePage);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        file = dialog.selectedFiles().first();
        codePage = DialogCodePage(&dialog);
    }
    if (file.isEmpty()) return;
    SQLPageControl->setCurrentIndex(pgSQL);
    LoadSQLFile(file, codePage);
}

void TfrmSQLDesign::LoadSQLFile(const QString& fileName, int codePage) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        ShowMessageBox(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
        return;
    }
    const QByteArray data = f.readAll();
    QString text;
    // A byte-order mark overrides the chosen page. Without one, a page of zero or less is read as
    // UTF-8.
    const auto bom = QStringConverter::encodingForData(data);
    if (bom || codePage <= 0) {
        QStringDecoder decoder(bom.value_or(QStringConverter::Utf8));
        text = decoder.decode(data);
    } else {
        try {
            text = CodePageToUnicode(codePage, std::string_view(data.constData(), size_t(data.size())));
        } catch (const std::exception& e) {
            ShowServerMessage(e.what());
            return;
        }
    }
    try {
        // Text with a NUL character is refused before it reaches the editor, and the editor is
        // left as it was.
        RefuseNulCharacter(text, fileName);
    } catch (const std::exception& e) {
        ShowServerMessage(e.what());
        return;
    }
    // One change: the window counts as changed.
    memo->selectAll(true);
    memo->replaceSelectedText(text);
}

// --- Find and export ------------------------------------------------------------------------

void TfrmSQLDesign::OnFind() {
    // Find works only on the result page and only when no run is going.
    if (Running || SQLPageControl->currentIndex() != pgResult) return;
    try {
        fraData->JfFindClick();
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), qryResult.FixedCodePage());
    }
}

void TfrmSQLDesign::JfExportWizardClick() {
    if (Running) return;
    // ResultShown is set only by a run that produced columns, so there is a result to export.
    if (!ResultShown) {
        ShowMessageBox(QStringLiteral("Please Run the query first. And the query must be a SELECT query."));
        return;
    }
    ExportResult();
}

void TfrmSQLDesign::ExportResult() {
    if (!Query || !TableExportFactory()) return;
    TAdmDatabase* db = Query->Database;
    // Each export adds a new profile to the database.
    TAdmExportProfile* profile = db->ExportProfiles().Add(db);
    std::unique_ptr<TTableExportComponent> component = TableExportFactory()();
    if (!component) return;
    component->DataSet = &qryResult;
    component->Profile = profile;
    component->FileName = JoinPath(db->Folder(), QueryName + QStringLiteral("_Export"));
    // AfterScroll is detached while the component moves through the rows, then attached again at
    // the end, also when the export fails.
    qryResult.AfterScroll = nullptr;
    try {
        component->Execute(true);
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), qryResult.FixedCodePage());
    }
    // Afterwards the connection's fixed code page is applied to the fields again and the rows
    // resynced.
    if (ConnCodePage() != 0 && qryResult.Active()) {
        qryResult.SetEncodingMode(TTntStringFieldEncodingMode::emFixedCodePage);
        qryResult.SetFixedCodePage(ConnCodePage());
        qryResult.ApplyFieldEncoding();
        qryResult.Resync();
    }
    qryResult.AfterScroll = [this](TDataSet*) { qryResultAfterScroll(); };
}

bool TfrmSQLDesign::eventFilter(QObject* watched, QEvent* event) {
    // A key that only moves the cursor counts too: the user is at the editor.
    if (watched == memo && event->type() == QEvent::KeyPress && Running) typedDuringRun_ = true;
    return QWidget::eventFilter(watched, event);
}

// --- Placement and layout -------------------------------------------------------------------

void TfrmSQLDesign::showEvent(QShowEvent* event) {
    // The placement is loaded once, on the first show; an unnamed query has no registry key and
    // keeps its default size.
    QWidget::showEvent(event);
    if (placementShown_) return;
    placementShown_ = true;
    LoadPlacement();
}

void TfrmSQLDesign::LoadPlacement() {
    if (QueryName.isEmpty()) return;
    LoadWindowPlacement(this, RegistryKey);
}

void TfrmSQLDesign::LoadColumnLayout() {
    if (QueryName.isEmpty()) return;
    try {
        TRegistry reg;
        if (!reg.OpenKey(RegistryKey, false)) return;
        fraData->ClearColumnProps();
        // Each string value is a column width by field name. The four underscore placement values
        // are skipped, and any registry error leaves the widths as far as they were read.
        for (const QString& name : reg.GetValueNames()) {
            const TRegDataType type = reg.GetDataType(name);
            if (type != TRegDataType::rdString && type != TRegDataType::rdExpandString) continue;
            if (name.startsWith(QLatin1Char('_'))) {
                // The placement values are not columns.
                if (name == QLatin1String("_left") || name == QLatin1String("_top") ||
                    name == QLatin1String("_width") || name == QLatin1String("_height"))
                    continue;
            }
            bool ok = false;
            const int width = reg.ReadString(name).trimmed().toInt(&ok);
            TColProp prop;
            // A value that is not a number, or is negative, gives a width of 120.
            prop.Width = ok && width >= 0 ? width : 120;
            prop.Visible = true;
            fraData->SetColumnProp(name, prop);
        }
    } catch (...) {
    }
}

void TfrmSQLDesign::SaveLayout() {
    if (QueryName.isEmpty()) return;
    try {
        TRegistry reg;
        if (!reg.OpenKey(RegistryKey, true)) return;
        // Column widths and placement are written in one transaction committed at the end; any
        // failure is ignored and nothing stops the close.
        TRegistryTransaction group(reg);
        TRxDBGrid* grid = fraData->grdData;
        for (int i = 0; i < grid->ColumnCount(); ++i) {
            TRxColumn* c = grid->Column(i);
            reg.WriteString(c->FieldName(), QString::number(c->Width()));
        }
        WriteWindowPlacement(reg, this);
        group.Commit();
    } catch (...) {
    }
}

// --- Closing --------------------------------------------------------------------------------

void TfrmSQLDesign::closeEvent(QCloseEvent* event) {
    // A run cannot be cut short (its login's wait held the title bar's close until here):
    // the close waits for the run's end.
    if (Running) {
        closeAfterRun_ = true;
        event->ignore();
        return;
    }
    // In order: a running query defers the close to EndRun, unsaved changes are asked about, and a
    // pending edit must post. Only then are the layout saved and the datasets detached and closed.
    if (!ConfirmSave()) {
        event->ignore();
        return;
    }
    // A pending edit of the result is written before the result goes; when that fails the
    // window stays with its result.
    if (!PostPending()) {
        event->ignore();
        return;
    }
    SaveLayout();
    fraData->DataSource().SetDataSet(nullptr);
    explainSource_.SetDataSet(nullptr);
    qryResult.Close();
    qryExplain.Close();
    QBDataset.Close();
    destroying_ = true;
    event->accept();
}
