#pragma once
// The wait box of a statement in window tests: found once it shows, and cancelled as the
// user does, with a click on its Cancel button.
#include <cstdlib>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "widgets/StatementWaitBox.h"

namespace kvtest {

inline TStatementWaitBox* VisibleWaitBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = dynamic_cast<TStatementWaitBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

// Clicks Cancel in the wait box once it shows; seenAt: the milliseconds of since when it
// showed (-1 while it has not), waiting: its text then, cancellable: whether Cancel was
// enabled, standsOn: the window it stood on (compared only: it may have closed since),
// transientFor: whether its platform window was that window's transient (what a window
// manager keeps it over). With a file name and KELVANE_SCREENSHOTS set, the window under
// the box is saved with the box drawn over it.
struct CancelWhenShown {
    explicit CancelWhenShown(const QElapsedTimer& since, QWidget* under = nullptr, const QString& shot = {}) {
        QObject::connect(&look, &QTimer::timeout, [this, &since, under, shot] {
            TStatementWaitBox* box = VisibleWaitBox();
            if (!box) return;
            look.stop();
            seenAt = since.elapsed();
            waiting = box->lblWaiting->text();
            cancellable = box->cmdCancel->isEnabled();
            standsOn = box->parentWidget() ? box->parentWidget()->window() : nullptr;
            transientFor = standsOn && box->windowHandle() &&
                           box->windowHandle()->transientParent() == standsOn->windowHandle();
            const char* dir = std::getenv("KELVANE_SCREENSHOTS");
            if (under && dir && *dir) {
                QPixmap picture = under->grab();
                QPainter painter(&picture);
                painter.drawPixmap((under->width() - box->width()) / 2, (under->height() - box->height()) / 2, box->grab());
                painter.end();
                picture.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + shot);
            }
            QTest::mouseClick(box->cmdCancel, Qt::LeftButton);
        });
        look.start(50);
    }
    QTimer look;
    qint64 seenAt = -1;
    QString waiting;
    bool cancellable = false;
    const QWidget* standsOn = nullptr;
    bool transientFor = false;
};

}  // namespace kvtest
