/*
 * Keeps one replaceable clock behind a mutex. ExportNow copies the function under the lock and
 * calls it outside the lock, so a slow clock never blocks SetExportClock.
 */
#include "export/ExportClock.h"

#include <mutex>

namespace {
std::mutex g_clockMutex;
std::function<QDateTime()>& Clock() {
    static std::function<QDateTime()> clock;
    return clock;
}
}  // namespace

QDateTime ExportNow() {
    std::function<QDateTime()> clock;
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        clock = Clock();
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

void SetExportClock(std::function<QDateTime()> clock) {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    Clock() = std::move(clock);
}
