#pragma once
// The export setup dialog: the user picks the format, the file, the field delimiter, the
// character set and a few flags before an interactive export, and may save the choices
// as an export profile. The monitor shows it through ShowExportSetupDialog (installed by
// InstallExportGui); only formats that have a writer are offered.
#include <QDialog>
#include <QGroupBox>

#include "export/ExportMonitor.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TAdmExportProfile;

// A group of radio buttons with one selected item; each item carries an integer tag.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, int columns, QWidget* parent = nullptr);
    QRadioButton* AddItem(const QString& text, int tag = 0);
    int Count() const;
    QRadioButton* Item(int index) const;
    int Tag(int index) const;
    // -1 when none is selected.
    int ItemIndex() const;
    void SetItemIndex(int index);

signals:
    // A user's click on an item.
    void ItemClicked(int index);

private:
    QButtonGroup* group_;
    QGridLayout* grid_;
    int columns_;
};

class TfrmExportDlg : public QDialog {
    Q_OBJECT
public:
    explicit TfrmExportDlg(QWidget* parent = nullptr);

    // Fills the form from the choice (profile may be null: nothing can be saved). Offers
    // the formats of the set that have a writer; false when that leaves none.
    bool Setup(TAdmExportProfile* profile, const TExportSetupChoice& choice, TExportFormatTypes formats);
    // The form's choices after OK.
    void TakeChoice(TExportSetupChoice& choice) const;
    // The format of the selected item.
    TTableTypeExport SelectedFormat() const;
    // Selects the item of that format and runs its click.
    bool SelectFormat(TTableTypeExport format);

    QLabel *HeadCaption = nullptr, *lblFileName = nullptr, *lblTableName = nullptr, *Label2 = nullptr,
           *lblCharacterSet = nullptr, *lblSourceTable = nullptr;
    TRadioGroup *rgTableType = nullptr, *rgSeparator = nullptr;
    QLineEdit *edSymbol = nullptr, *edFileName = nullptr, *edAccessTable = nullptr;
    QCheckBox *cbAddTitle = nullptr, *cbFixed = nullptr, *cbBlankIfZero = nullptr, *cbOrigEncode = nullptr,
              *cbSelectedRecord = nullptr;
    QComboBox* cbCharacterSet = nullptr;
    QPushButton *btnOpenDlg = nullptr, *btnOk = nullptr, *btnCancel = nullptr, *btnSave = nullptr;
    QFileDialog* SaveDlg = nullptr;

    void rgTableTypeClick();
    void rgSeparatorClick();
    void edFileNameChange();
    void btnOpenDlgClick();
    void btnOkClick();
    void btnCancelClick();
    void btnSaveClick();

private:
    char SelectedSeparator() const;

    TAdmExportProfile* profile_ = nullptr;
    QString overwriteQuestion_;
};

// Shows the dialog modally over the active window; true when the user confirmed, and
// choice then holds the choices. No item to offer, or no widgets: false, nothing shown.
bool ShowExportSetupDialog(TZqExportMonitor& monitor, TExportSetupChoice& choice, TExportFormatTypes formats);
