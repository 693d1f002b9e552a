#pragma once
// Small boxes the main window's commands fill and show modally: the information box
// (table or connection facts, and a table's CREATE TABLE text), the result window of a
// table-maintenance statement and the about box. None reads anything by itself.
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class TDataSet;
class TDataSource;
class TRxDBGrid;

class TFormProperties : public QDialog {
    Q_OBJECT
public:
    explicit TFormProperties(QWidget* owner = nullptr);
    ~TFormProperties() override;

    // Hides or shows the "DDL" page.
    void SetDDLVisible(bool visible);
    bool DDLVisible() const;

    QLabel* LabelTitle = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QLabel* StrLabel = nullptr;   // captions, one a line
    QLabel* StrLabel2 = nullptr;  // values, one a line
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* JfBitClose = nullptr;

private:
    QWidget* ddlPage_ = nullptr;
};

class TfrmTableMaintenance : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTableMaintenance(QWidget* owner = nullptr);
    ~TfrmTableMaintenance() override;

    // Shows the rows of an open dataset (not owned; it must outlive the window's use).
    void SetResultDataSet(TDataSet* dataset);
    // Column widths: 80 pixels each, the fourth (the server's message) 230.
    void dsInfoStateChange();

    QLabel* LabelTitle = nullptr;
    TRxDBGrid* grdInfo = nullptr;
    QPushButton* JfBitClose = nullptr;

private:
    TDataSource* dsInfo_ = nullptr;
};

class TFormAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* owner = nullptr);
    QLabel* JfLabel5 = nullptr;
};
