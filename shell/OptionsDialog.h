#pragma once
// TfrmOptions: the modal dialog of the program settings and the default data-transfer
// options. "&Save" writes the dialog's values into the global settings at once (they reach
// the store when the program ends); "&Close" changes nothing. Windows opened afterwards
// read the new values.
#include <functional>

#include <QColor>
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QTabWidget;
class QToolButton;

class TfrmOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmOptions(QWidget* owner = nullptr);
    ~TfrmOptions() override;

    // Fills every control from the settings.
    void FormCreate();
    void cmdOKClick();
    // Format examples of the five format edits (also run when an edit takes the focus).
    void edtIntFormatChange();
    void edtFloatFormatChange();
    void edtDateFormatChange();
    void edtTimeFormatChange();
    void edtDateTimeFormatChange();
    void FormatExit();
    void chkTablesCreateClick();
    void chkRecordsCreateClick();
    void chkRecordsDelayedInsertClick();
    void chkLogToFileClick();
    void BtnSelectLogClick();
    void ColorPanelClick(QPushButton* panel);
    void AddKeywordsButtonClick();
    void DeleteKeywordsButtonClick();

    // The colour dialog and the log file dialog; tests replace them. An invalid colour or
    // an empty name means cancelled.
    std::function<QColor(const QColor&)> ChooseColor;
    std::function<QString()> ChooseLogFile;

    // A panel's colour as the settings store it (red in the low byte).
    static QColor PanelColor(QPushButton* panel);
    static void SetPanelColor(QPushButton* panel, const QColor& color);

    // Page "View".
    QTabWidget* PageControl = nullptr;
    QCheckBox *chkShowPrimKeyWarning, *chkSSResult, *chkPopOnTop, *chkLimitRecord, *chkDisplayNull,
        *chkShowTinyText, *chkShowText, *chkShowMediumText, *chkShowLongText;
    QLineEdit *edtNoOfRows, *edtIntFormat, *edtFloatFormat, *edtDateFormat, *edtTimeFormat, *edtDateTimeFormat;
    QLabel *lblEx, *lblExRes;
    QSlider* tbPriority;
    // Page "SQL Edit".
    QPushButton *CommonColorPanel, *KeywordsColorPanel, *CommentsColorPanel, *StringsColorPanel,
        *NumbersColorPanel;
    QListWidget* KeywordsListbox;
    QPushButton *AddKeywordsButton, *DeleteKeywordsButton;
    // Page "Data Transfer Default".
    QCheckBox *chkLogToFile, *chkConnSourceFlush, *chkConnSourceLockTables, *chkConnTargetIgnoreErrors,
        *chkTablesCreate, *chkTableOptions, *chkTablesDrop, *chkRecordsCreate, *chkRecordsDelayedInsert,
        *chkRecordsCompleteInsert, *chkRecordsExtendedInsert, *chkRecordsLock, *chkTextHex, *chkBlobHex;
    QLineEdit* edtLogFileName;
    QToolButton* BtnSelectLog;
    QPushButton *cmdOK, *cmdClose;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool placed_ = false;
    void BuildViewPage(QWidget* page);
    void BuildEditPage(QWidget* page);
    void BuildTransferPage(QWidget* page);
};

// The rows-per-page text as saved: a whole number of at least 1, else "1000".
std::string ValidRowCount(const std::string& text);
// Why "&Save" refuses a rows-per-page text (blanks around it aside): empty when it is a whole
// number from 1 to kMaxRowsPerPage.
constexpr long long kMaxRowsPerPage = 2147483647;
QString RowCountRefusal(const QString& text);
