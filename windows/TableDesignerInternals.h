#pragma once
// Helpers shared by the table designer's source files (not for use outside them).
#include "platform/UserPrompts.h"
#include "platform/Exception.h"
#include "windows/TableDesigner.h"

class QLineEdit;
class QWidget;
class TDataSet;
class TRxDBGrid;

namespace TableDesignerInternals {

bool InWidget(QWidget* w, QWidget* ancestor);

// The line edit of a grid's open cell editor, or nullptr.
QLineEdit* CellEditor(TRxDBGrid* grid);

bool Editing(TDataSet& t);

}  // namespace TableDesignerInternals

template <class F>
void TfrmTblDesign::Guard(F&& action) {
    try {
        action();
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        ShowServerMessage(e.what(), CodePage ? CodePage : -1);
    }
}
