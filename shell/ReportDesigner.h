#pragma once
// TReportDesigner: the report designer window, shown modally by the main window. The
// "Design" page holds the tree of the page, its bands and their items with a property
// editor for the one selected; "Data" holds the data view's SQL and search criteria;
// "Preview" runs the report. Opening and saving go through events the host handles
// (where templates live is the host's business).
#include <functional>

#include <QDialog>

#include "report/ReportTemplate.h"

class QAction;
class QComboBox;
class QFormLayout;
class QLabel;
class QMenuBar;
class QPlainTextEdit;
class QTabWidget;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TReportPageView;

class TReportDesigner : public QDialog {
    Q_OBJECT
public:
    explicit TReportDesigner(QWidget* owner = nullptr);
    ~TReportDesigner() override;

    // The template being designed and the file it came from or goes to.
    TReportTemplate Report;
    QString TemplateFileName;
    // Where the file dialogs start while the template has no file (made when missing).
    QString DefaultFolder;
    bool SaveAsTemplate = false;
    bool Modified() const { return modified_; }
    void SetModified(bool value) { modified_ = value; }

    // Data settings: the session, database and SQL type new data views get.
    QString SessionType = QStringLiteral("MySQLSession");
    QString DatabaseName;
    TReportSQLType SQLType = TReportSQLType::sqSQL2;
    bool AllowEditSQL = true;

    // Starts an empty template.
    void NewTemplate();
    // Loads the template from TemplateFileName (errors reach the caller).
    void LoadTemplate();
    // Writes the template to TemplateFileName (errors reach the caller).
    void SaveTemplate();
    // Shows the template's contents afresh (after the host changed Report).
    void Reload();

    // --- Events the host sets.
    std::function<void(TReportDesigner*)> OnCreate;
    // May clear canClose.
    std::function<void(TReportDesigner*, bool& canClose)> OnCloseQuery;
    std::function<void(TReportDesigner*)> OnClose;
    // The user chose a template file to open.
    std::function<void(TReportDesigner*, const QString& fileName)> OnCustomOpenDoc;
    // TemplateFileName is set: save; false when nothing was saved.
    std::function<bool(TReportDesigner*)> OnCustomSaveDoc;
    // File dialogs (tests answer them); empty: cancelled.
    std::function<QString(bool save)> ChooseFile;

    // --- Menu commands (File, Save also runs for "Yes" at closing).
    bool FileSave();
    bool FileSaveAs();
    void FileOpen();
    void FileNew();

    QMenuBar* MenuBar;
    QAction *actNew, *actOpen, *actSave, *actSaveAs, *actClose, *actHelpContents, *actHelpAbout;
    QTabWidget* Pages;
    QTreeWidget* tvLayout;
    QWidget* pnlProperties;
    QComboBox *cbNewBand, *cbNewItem;
    QLabel* lblDatabase;
    QPlainTextEdit* memSQL;
    QTableWidget* grdSearch;
    TReportPageView* Preview;

    // Adds an item of a kind to the selected band (or the one holding the selected item).
    TReportItem* AddItem(TReportItemKind kind);
    TReportBand* AddBand(TReportBandType type);
    void DeleteSelected();
    // Selects the tree node of a band (item -1) or of one of its items.
    void SelectNode(int band, int item = -1);
    void RunPreview();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void done(int result) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildDesignPage();
    void BuildDataPage();
    void FillTree();
    void ShowProperties();
    void DataToForm();
    void FormToData();
    void Changed();
    TReportDataView& View();
    QString DefaultChooseFile(bool save);

    bool CanClose();
    bool modified_ = false;
    bool closing_ = false;
    bool created_ = false;
    bool filling_ = false;
};
