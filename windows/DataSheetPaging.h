#pragma once
// TDataSheetPaging: the grid frame's paging, filter and sort. The frame's filter box holds
// the statement pieces (head, filter items, additional filter, order-by items, tail); page
// buttons, the page box and the rows-per-page box change the tail, quick filters and title
// clicks change the items, and the table window reloads when the composed statement differs
// from the one its dataset last ran. Also the record labels and the statement memo, which the
// query window's frame shows as well.
//
// Page texts count only as decimal digits; LIMIT is written from the parsed numbers.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QString>

#include "platform/filterbox/FilterBox.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QToolButton;
class QWidget;
class TDataSheet;
class TField;
class TFilterBoxView;
class TMySQLDatasetBase;

class TDataSheetPaging : public QObject {
    Q_OBJECT
public:
    explicit TDataSheetPaging(TDataSheet* sheet);
    ~TDataSheetPaging() override;

    // --- The filter box and the controls of this part of the frame.
    TFilterBox fbMain;
    TFilterBoxView* fbView = nullptr;  // the box's rows; hidden until "Filter Wizard"
    QWidget* panPages = nullptr;
    QLabel* LabelRecords = nullptr;
    QLabel* LabelSQLRecords = nullptr;
    QLineEdit* edtLimit1 = nullptr;  // the page number
    QWidget* panLimit = nullptr;
    QCheckBox* chkLimit = nullptr;  // "Limit Records"
    QLineEdit* edtLimit2 = nullptr;  // rows per page
    QWidget* Panel4 = nullptr;
    QToolButton *btnFirst = nullptr, *btnPrev = nullptr, *btnNext = nullptr, *btnLast = nullptr,
                *btnSetting = nullptr;
    QPlainTextEdit* mmoSQL = nullptr;
    // Popup entries: "Sort" and "Filter" submenus and "Remove All Sort, Filters and Function".
    QMenu* SortMenu = nullptr;
    QMenu* FilterMenu = nullptr;
    QAction* JfRemoveAll = nullptr;
    // Puts the entries above into the frame's popup menu (done at construction).
    void AddMenuEntries(QMenu* popup);

    bool AllowFilter = true;
    bool AllowSort = true;
    std::string PageText, PerPageText;  // taken by the last BuildLimitClause
    QString LastPage, LastPerPage;      // the boxes' texts at the last RefreshPage

    // The table window's "reload without going to page 1" (RefreshPage calls it).
    std::function<void()> OnChangeNotFirst;
    // Whether the table window is reloading (a custom filter's reload then reports back).
    std::function<bool()> IsReloading;

    // --- Operations.
    void RefreshPage(bool useLimit);
    void BuildLimitClause(bool useLimit);
    // Rows of the table matching the filter, counted on the server's own connection.
    std::int64_t CountRecords();
    std::int64_t PageCount();
    void SetSortField(TField* field, const QString& direction, bool remove);
    // 1 "Field = Value", 2 "Field <> Value", 3 "Field > Value", 4 "Field < Value".
    void AddQuickFilter(int kind);
    void UpdateStatus();
    // The popup's entries that change the statement or the record: sort, filter,
    // "Remove All ...", and the frame's empty string, NULL, paste and function (off
    // while a table loads).
    void SetEntriesEnabled(bool enabled);
    // The table window's worker ended; a failed reload that a custom filter caused
    // empties the custom filter and reloads.
    void ReloadFinished(bool failed);

    // --- Handlers.
    void btnFirstClick();
    void btnPrevClick();
    void btnNextClick();
    void btnLastClick();
    void btnSettingClick();
    void chkLimitClick();
    // Shows the page box and page buttons and enables the rows-per-page box exactly when
    // "Limit Records" is ticked (no refresh).
    void ApplyLimitTick();
    void JfFilterbyCustomClick();
    void JfRemoveFilterClick();
    void JfRemoveAllFilterClick();
    void JfFilterWizardClick();
    void JfSortAscendingClick();
    void JfSortDescendingClick();
    void JfRemoveSortClick();
    void JfRemoveAllSortClick();
    void JfRemoveAllClick();

    // Whole numbers of at least 1 written as decimal digits only ("$10", "+5" and " 7" are not).
    static bool ParsePositive(const QString& text, std::int64_t& value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class StatusLink;
    TMySQLDatasetBase* Dataset() const;
    TField* SelectedField() const;
    bool SortableField(TField* f) const;
    void RepairBoxes();
    void Limit1KeyDown(int key);
    void Limit2KeyDown(int key);
    void LayoutBoxes();
    void TitleClick(TField* field);
    void GetBtnParams(TField* field, QColor& background, int& marker);

    TDataSheet* sheet_;
    std::unique_ptr<StatusLink> link_;
    QAction* sortActions_[4] = {};
    QAction* filterActions_[8] = {};
    bool customFilterReload_ = false;
};
