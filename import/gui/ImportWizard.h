#pragma once
// The import wizard: TZqIWizardDlg carries an import's settings, loads and saves them
// as profiles, shows the ten-step window TfrmZqIWizard (or steps through it unseen) and
// runs the reader of the chosen type into its dataset.
#include <memory>
#include <set>
#include <vector>

#include <QDialog>

#include "import/ImportBase.h"
#include "import/gui/ImportWizardPages.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;
class TAdmImportProfile;
class TZqIWizardDlg;

enum class TZqIRestriction { irDisabled, irReadOnly, irReadWrite };

// Which groups of the wizard's controls the user may change.
struct TZqIUserAccess {
    TZqIRestriction TableType = TZqIRestriction::irReadWrite, SourceFileName = TZqIRestriction::irReadWrite,
                    TextType = TZqIRestriction::irReadWrite, FieldDelimiter = TZqIRestriction::irReadWrite,
                    TextQualifier = TZqIRestriction::irReadWrite, RecordSeparator = TZqIRestriction::irReadWrite,
                    FirstRow = TZqIRestriction::irReadWrite, LastRow = TZqIRestriction::irReadWrite,
                    DataFormats = TZqIRestriction::irReadWrite, FieldAdjustment = TZqIRestriction::irReadWrite,
                    FieldMapping = TZqIRestriction::irReadWrite, PreviewData = TZqIRestriction::irReadWrite,
                    ImportMode = TZqIRestriction::irReadWrite;
    std::set<TImportMode> HiddenImportModes;
};

class TfrmZqIWizard : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZqIWizard(QWidget* parent = nullptr);
    ~TfrmZqIWizard() override;

    static constexpr int kLastStep = 10;
    static const QString kStepTexts[kLastStep];
    static const QString kAbortQuestion;

    void GoToStep(int target);
    void NextClick();
    void BackClick();
    void LastClick();   // ">>"
    void FirstClick();  // "<<"
    void CancelClick();
    void UpdateStepView();
    int CurrentStep() const { return current_; }
    int LastStep() const { return last_; }
    bool Abandoned() const { return abandoned_; }
    bool NewTables() const;
    TTableTypeImport SelectedType() const;
    void SelectType(TTableTypeImport type);
    // Feeds the pages' state from the controls.
    void SyncState();
    // Case- and blank-insensitive test against "show tables" of the target's database.
    bool TableExists(const QString& name);
    // The key's "Alt+digit" move.
    void MoveToStep(int digit);

    TImportWizardState State;
    QString DatasetTableName;
    QStringList ChosenTables;
    QString InitialDir;

    // Controls, named as their object names.
    QLabel *lblHeader, *lblStep, *lblInfo;
    QStackedWidget* Steps;
    QWidget* Panels[kLastStep];
    QGroupBox* rgTableType;
    QButtonGroup* TypeButtons;
    QLineEdit* edtFileName;
    QToolButton* btnBrowse;
    QLabel* lblFileName;
    QComboBox* cbCharacterSet;
    QCheckBox* chkOrigEncode;
    QListWidget* lstTables;
    QPushButton *btnSelectAll, *btnDeselectAll;
    QRadioButton *rbDelimited, *rbFixed;
    QGroupBox* rgDelimiter;
    QButtonGroup* DelimiterButtons;
    QLineEdit* edtOtherSymbol;
    QComboBox *cbRecordSeparator, *cbQualifier;
    QLineEdit *edtFirstRow, *edtLastRow;
    QGroupBox* gbFormats;
    QComboBox* cbDateOrder;
    QLineEdit *edtDateDelimiter, *edtTimeDelimiter, *edtDecimal, *edtThousand, *edtCurrency, *edtTrue, *edtFalse;
    QCheckBox *chkFourDigitYear, *chkLeadingZeros;
    TImportFilePreview* FilePreview;
    TImportBreakEditor* BreakEditor;
    TImportStructurePage* Structure;
    TImportMappingGrid* Mapping;
    TImportDataPreview* DataPreview;
    QGroupBox* rgMode;
    QButtonGroup* ModeButtons;
    QPushButton *btnSave, *btnNext, *btnBack, *btnLast, *btnFirst, *btnCancel;

    // The file dialog of the browse button (tests answer it); empty: cancelled.
    std::function<QString()> ChooseFile;
    QString DefaultExt, FileFilter;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildSteps();
    QWidget* NewPanel(int step);
    bool HasOwnControl(int step) const;
    int SkipForward(int target) const;
    int SkipBack(int target) const;
    void TypeClick();
    void SourceChanged();
    void FillTableList();
    void StructuresChanged(bool clearPreset);
    void BreaksChanged();

    int current_ = 0;
    int last_ = 0;
    bool finishing_ = false;
    bool abandoned_ = false;
    bool filling_ = false;
    // Why the Access file lists no tables (a damaged file), told when leaving step 2.
    QString tableListProblem_;
    friend class TZqIWizardDlg;
};

class TZqIWizardDlg : public TZqImportBaseComponent {
public:
    TZqIWizardDlg();
    ~TZqIWizardDlg() override;

    std::set<TTableTypeImport> Formats;
    QString TableName;  // the source table of an Access source
    int SheetIndex = 0;
    QString InitialDir;
    TZqIUserAccess UserAccess;
    TAdmImportProfile* Profile = nullptr;  // not owned; set before Execute
    std::function<void(TZqIWizardDlg*, QStringList& list)> OnGetFieldList;
    std::function<void(TZqIWizardDlg*, int& action)> OnClose;
    // Tests reach the window while it is shown.
    std::function<void(TfrmZqIWizard*)> OnWizardShown;
    // The window while Execute runs.
    TfrmZqIWizard* Form() const { return form_; }

    // 1 finished (the import ran), 2 abandoned, 3 failed (the message is shown).
    int Execute(bool showWizard);
    void FillWizard(TfrmZqIWizard& form);
    void ReadWizard(TfrmZqIWizard& form);
    void RunImport(bool freeProgress);
    // The last importer run (kept until the component goes).
    TZqImportBaseComponent* LastImporter() const { return importers_.empty() ? nullptr : importers_.back().get(); }

private:
    void ApplyUserAccess(TfrmZqIWizard& form);
    TfrmZqIWizard* form_ = nullptr;
    std::vector<std::unique_ptr<TZqImportBaseComponent>> importers_;
};

// The captions of the types step 1 offers, in their order.
QString ImportTypeCaption(TTableTypeImport type);
