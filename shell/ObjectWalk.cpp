/*
 * Walks the objects of a multi-object command in order, calling step on each and stopping at the
 * first that returns a reason. Removed turns a deletion that throws into such a reason.
 * WalkStopMessage builds the single box shown on a stop from that reason and the names of the
 * objects done and left.
 */
#include "shell/ObjectWalk.h"

#include "platform/Exception.h"
#include "platform/UserPrompts.h"

QString WalkStopMessage(const QString& why, const QStringList& done, const QStringList& untouched,
                        const QString& doneWord) {
    QStringList lines;
    if (!done.isEmpty()) lines << doneWord + QStringLiteral(": ") + done.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (!untouched.isEmpty())
        lines << QStringLiteral("Not touched: ") + untouched.join(QStringLiteral(", ")) + QLatin1Char('.');
    // When no object is named, why comes back unchanged, so an empty why with no names gives empty
    // text.
    if (lines.isEmpty()) return why;
    // The names come right under the head line, before the server's reason, which may be
    // long: a box shows the start of its text first.
    const int cut = why.indexOf(QLatin1Char('\n'));
    const QString head = cut < 0 ? why : why.left(cut);
    const QString reason = cut < 0 ? QString() : why.mid(cut + 1);
    QString text = head.isEmpty() ? lines.join(QLatin1Char('\n')) : head + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
    if (!reason.isEmpty()) text += QStringLiteral("\n\n") + reason;
    return text;
}

std::optional<QString> Removed(const QString& what, const std::function<void()>& remove, int codePage) {
    try {
        remove();
        return std::nullopt;
    } catch (const EDatabaseError& e) {
        // Server errors are decoded in the caller's code page; any other exception is read as
        // UTF-8.
        return QStringLiteral("The %1 could not be deleted.\n").arg(what) + DecodeServerText(e.what(), codePage);
    } catch (const std::exception& e) {
        // The program's own reasons (a file, the settings store) name paths in UTF-8.
        return QStringLiteral("The %1 could not be deleted.\n").arg(what) + QString::fromUtf8(e.what());
    }
}

bool WalkObjects(int count, const std::function<QString(int)>& nameOf,
                 const std::function<std::optional<QString>(int)>& step, const QString& doneWord) {
    QStringList done;
    for (int i = 0; i < count; ++i) {
        const QString name = nameOf(i);
        const std::optional<QString> stop = step(i);
        if (!stop) {
            // A done object with an empty name is counted as done but never listed.
            if (!name.isEmpty()) done << name;
            continue;
        }
        QStringList untouched;
        // Only objects after the failing one are listed as untouched. The failing object is in
        // neither list, so only the reason speaks of it.
        for (int j = i + 1; j < count; ++j)
            if (const QString other = nameOf(j); !other.isEmpty()) untouched << other;
        // The text is empty only when the step reported itself and nothing is named, and then no
        // box appears.
        if (const QString text = WalkStopMessage(*stop, done, untouched, doneWord); !text.isEmpty())
            ShowMessageBox(text);
        return false;
    }
    return true;
}
