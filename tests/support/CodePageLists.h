#pragma once
// The "Encoding:" list of a connection as the user sees it: opened with a click and read
// item by item.
#include <cstdlib>

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QScreen>
#include <QComboBox>
#include <QStringList>
#include <QTest>

namespace kvtest {

// What a connection's list offers: "Default" and the pages that have a server character
// set of their own bytes.
inline const QStringList& ConnectionCodePageItems() {
    static const QStringList items = {
        "Default", "850   (OEM - Multilingual Latin I)", "852 (OEM - Latin II)", "866 (OEM - Russian)",
        "874   (ANSI/OEM - Thai)", "932   (ANSI/OEM - Japanese Shift-JIS)",
        "936   (ANSI/OEM - Simplified Chinese GBK)", "949   (ANSI/OEM - Korean)",
        "950   (ANSI/OEM - Traditional Chinese Big5)", "1250  (ANSI - Central Europe)", "1251  (ANSI - Cyrillic)",
        "1252  (ANSI - Latin I)", "1256  (ANSI - Arabic)", "1257  (ANSI - Baltic)", "10000 (MAC - Roman)",
        "10029 (MAC - Latin II)", "20127 (US-ASCII)", "20866 (Russian - KOI8)", "21866 (Ukrainian (KOI8-U))",
        "28592 (ISO 8859-2 Central Europe)", "28599 (ISO 8859-9 Latin 5)", "65001 (UTF-8)"};
    return items;
}

// Opens the combo's list with a click, reads its items and closes it with Escape. With
// shot and KELVANE_SCREENSHOTS set, the screen under the window and the open list is saved.
inline QStringList ItemsShown(QComboBox* combo, const QString& shot = {}) {
    QTest::mouseClick(combo, Qt::LeftButton);
    QAbstractItemView* list = combo->view();
    QStringList items;
    if (!list->isVisible()) return items;
    if (const char* dir = std::getenv("KELVANE_SCREENSHOTS"); dir && *dir && !shot.isEmpty()) {
        QTest::qWait(200);
        const QRect area = combo->window()->frameGeometry().united(list->window()->frameGeometry());
        QGuiApplication::primaryScreen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .save(QString::fromUtf8(dir) + "/" + shot);
    }
    for (int row = 0; row < list->model()->rowCount(); ++row) items << list->model()->index(row, 0).data().toString();
    QTest::keyClick(list, Qt::Key_Escape);
    return items;
}

}  // namespace kvtest
