#pragma once
// The list of code pages with their display names, and the "Encoding:" selector added
// as one more row under a non-native Qt file dialog.
#include <functional>
#include <vector>

#include <QString>

class QComboBox;
class QFileDialog;

// "1252  (ANSI - Latin I)": the number, blanks up to 6 characters, the description in
// parentheses; some pages take a single blank, some an empty description. A page
// outside the table gives its plain number.
QString CodePageName(int codePage);
// The pages of the display-name table, ascending.
std::vector<int> CodePageNameTable();
// The pages of the table whose converter opens, ascending.
std::vector<int> InstalledCodePageList();

// Appends "Default" (code page 0) and one item per installed page (with offered, only
// the pages it admits: a connection's list offers the pages that have a server character
// set); each item carries its number as item data (int). The combo is not emptied first.
void FillCodePageList(QComboBox* combo, const std::function<bool(int codePage)>& offered = {});
// Selects "Default", then the item of codePage; a page the list does not offer is
// appended for it first, so that a stored setting is shown and kept as it is.
void SelectCodePageKept(QComboBox* combo, int codePage);
// The code page of the combo's current item (0 when none).
int SelectedCodePage(const QComboBox* combo);

// Makes the dialog non-native and adds a row "Encoding:" with the code-page combo
// (object name "EncodingCombo") under its controls. Selects "Default", then the item of
// codePage when it is listed. The dialog's property "Tag" holds codePage; a change of
// the combo stores the new number there and then calls onChange.
void AddEncodingSelector(QFileDialog* dialog, int codePage,
                         std::function<void(int codePage)> onChange = {});
// The dialog's "Tag" property (the chosen code page).
int DialogCodePage(const QFileDialog* dialog);
