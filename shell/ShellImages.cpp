/*
 * Paints the shell's icons and splash picture at run time with QPainter. Tile, Cylinder and Plug
 * each draw one 32 x 32 pixmap on a transparent background. ShellImage fills its icon array from
 * them on the first call and hands out copies by index. SplashPicture reuses Cylinder and scales
 * it up.
 */
#include "shell/ShellImages.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <array>

namespace {

// A small rounded tile with a letter: enough to tell the kinds apart at 16 pixels.
QPixmap Tile(QColor fill, const QString& letter, bool dim = false) {
    // The icon is drawn at 32 pixels so that it stays sharp when shown at 16; the fill is needed
    // because a new QPixmap's contents are undefined.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // lighter(160) brightens the fill by 60 percent for the dimmed variant, and the letter then
    // turns dark grey so it can still be read.
    if (dim) fill = fill.lighter(160);
    // The outline is the fill darkened by half again, 2 pixels wide.
    p.setPen(QPen(fill.darker(150), 2));
    p.setBrush(fill);
    // The 2-pixel inset keeps the outer half of the pen inside the 32-pixel pixmap.
    p.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(18);
    p.setFont(f);
    p.setPen(dim ? QColor(90, 90, 90) : Qt::white);
    p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, letter);
    return pm;
}

// A database cylinder.
QPixmap Cylinder(QColor fill, bool open) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A closed database ignores the colour it is given and is always drawn grey.
    if (!open) fill = QColor(170, 170, 170);
    p.setPen(QPen(fill.darker(160), 2));
    p.setBrush(fill);
    QPainterPath body;
    body.moveTo(5, 8);
    body.lineTo(5, 25);
    // Starting at 180 degrees and sweeping 180 degrees counter-clockwise traces the bottom half of
    // the 22 x 10 ellipse, from (5, 25) to (27, 25). drawPath closes the body with a straight top
    // edge at y 8.
    body.arcTo(QRectF(5, 20, 22, 10), 180, 180);
    body.lineTo(27, 8);
    p.drawPath(body);
    p.setBrush(fill.lighter(130));
    // The lid is drawn last and is centred on y 8, so it covers the body's straight top edge;
    // swapping the two draws would show that edge.
    p.drawEllipse(QRectF(5, 3, 22, 10));
    return pm;
}

// A plug for connections: green when connected, grey when not.
QPixmap Plug(bool open) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = open ? QColor(40, 150, 60) : QColor(130, 130, 130);
    p.setPen(QPen(c.darker(150), 2));
    p.setBrush(c);
    p.drawRoundedRect(QRectF(4, 6, 24, 16), 4, 4);
    // A 12 x 5 block hangs below the 16-pixel body, which ends at y 22.
    p.drawRect(QRectF(10, 22, 12, 5));
    p.setBrush(open ? QColor(180, 255, 180) : QColor(220, 220, 220));
    p.drawEllipse(QRectF(8, 10, 7, 7));
    return pm;
}

}  // namespace

QIcon ShellImage(int index) {
    // A function-local static is built once, on the first call, so a QGuiApplication must already
    // exist by then because QPixmap needs one.
    static const std::array<QIcon, ShellImageCount> images = [] {
        std::array<QIcon, ShellImageCount> a;
        a[0] = QIcon(Plug(true));
        a[1] = QIcon(Plug(false));
        a[2] = QIcon(Cylinder(QColor(60, 120, 200), true));
        a[3] = QIcon(Cylinder(QColor(60, 120, 200), false));
        a[4] = QIcon(Tile(QColor(120, 90, 160), QStringLiteral("H")));
        a[5] = QIcon(Tile(QColor(50, 110, 180), QStringLiteral("T")));
        a[6] = QIcon(Tile(QColor(200, 130, 40), QStringLiteral("U")));
        a[7] = QIcon(Tile(QColor(210, 150, 30), QStringLiteral("U")));
        a[8] = QIcon(Tile(QColor(40, 150, 70), QStringLiteral("I")));
        a[9] = QIcon(Tile(QColor(190, 50, 50), QStringLiteral("D")));
        a[10] = QIcon(Tile(QColor(60, 140, 200), QStringLiteral("S")));
        a[11] = QIcon(Tile(QColor(100, 100, 100), QStringLiteral("C")));
        a[12] = QIcon(Tile(QColor(150, 70, 150), QStringLiteral("R")));
        a[13] = QIcon(Tile(QColor(90, 90, 90), QStringLiteral("Q")));
        a[14] = QIcon(Tile(QColor(140, 100, 50), QStringLiteral("B")));
        a[15] = QIcon(Tile(QColor(60, 130, 130), QStringLiteral("@")));
        a[16] = QIcon(Tile(QColor(170, 140, 40), QStringLiteral("P")));
        a[17] = QIcon(Tile(QColor(70, 70, 160), QStringLiteral("X")));
        a[18] = QIcon(Tile(QColor(30, 140, 120), QStringLiteral("<")));
        a[19] = QIcon(Tile(QColor(180, 90, 40), QStringLiteral(">")));
        return a;
    }();
    // An index outside 0..19, for example -1 or 20, gets a null QIcon instead of reading past the
    // array.
    return index >= 0 && index < ShellImageCount ? images[static_cast<std::size_t>(index)] : QIcon();
}

QPixmap SplashPicture() {
    // No transparent fill is needed, because the gradient below covers every pixel.
    QPixmap pm(313, 281);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 281);
    g.setColorAt(0, QColor(255, 255, 255));
    g.setColorAt(1, QColor(214, 228, 246));
    p.fillRect(pm.rect(), g);
    // The 32-pixel cylinder is scaled to 80 x 80 and centred across the width: (313 - 80) / 2 =
    // 116.
    p.drawPixmap(QRect(116, 50, 80, 80), Cylinder(QColor(60, 120, 200), true));
    QFont f = p.font();
    f.setPixelSize(34);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(30, 60, 110));
    p.drawText(QRect(0, 145, 313, 44), Qt::AlignCenter, QStringLiteral("Kelvane"));
    f.setPixelSize(13);
    f.setBold(false);
    p.setFont(f);
    p.setPen(QColor(70, 90, 120));
    p.drawText(QRect(0, 192, 313, 24), Qt::AlignCenter, QStringLiteral("MySQL administration"));
    p.setPen(QColor(160, 175, 200));
    // Shrinking the rectangle by one pixel keeps the 1-pixel border's right and bottom edges
    // inside the 313 x 281 pixmap.
    p.drawRect(pm.rect().adjusted(0, 0, -1, -1));
    return pm;
}
