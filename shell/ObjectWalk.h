#pragma once
// A command over several objects (Empty Table, Drop Table, Delete Query, ...) walks them
// in one way: in order, stopping at the first that fails or whose wait was cancelled, so
// that nothing more is sent for the rest. Its one message says why it stopped and names
// the objects done before and those not touched.
#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

// Runs step(0), step(1), ... up to count. step(i) gives nothing when object i is done,
// else the reason the walk stops there (empty: the step has said it itself). nameOf(i)
// names object i in the message (empty: not named, such as a list item that only goes).
// doneWord heads the list of objects done ("Emptied"). True when every step was done.
bool WalkObjects(int count, const std::function<QString(int)>& nameOf,
                 const std::function<std::optional<QString>(int)>& step, const QString& doneWord);

// A deletion of a walk's step that raises its reason: nothing when done, else why the walk
// stops there, "The <what> could not be deleted." over the reason (a server's error,
// EDatabaseError, in codePage; the program's own in UTF-8).
std::optional<QString> Removed(const QString& what, const std::function<void()>& remove, int codePage = -1);

// The message of a walk that stopped: the first line of why, the objects done and those
// not touched (each line only when it names any), then the rest of why (the reason).
QString WalkStopMessage(const QString& why, const QStringList& done, const QStringList& untouched,
                        const QString& doneWord);
