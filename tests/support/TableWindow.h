#pragma once
// Opens a table data window as the main window does and waits until its fetch has ended.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

#include "windows/TableView.h"

namespace kvtest {

inline void WaitForFetch(TfrmTblView* w) {
    QElapsedTimer t;
    t.start();
    while (w->Fetching && t.elapsed() < 20000) QTest::qWait(5);
    if (w->Fetching) ADD_FAILURE() << "the table window's fetch did not end";
    QApplication::processEvents();
}

inline QPointer<TfrmTblView> OpenTableWindow(TAdmTable* table) {
    QPointer<TfrmTblView> w = new TfrmTblView;
    w->Table = table;
    w->OpenTable(true);
    w->show();
    w->StartFetch(true);
    WaitForFetch(w);
    return w;
}

}  // namespace kvtest
