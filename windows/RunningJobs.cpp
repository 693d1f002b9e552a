/*
 * Keeps the process-wide job count in a plain int, with one replaceable listener that is called
 * with the new count after each increase or decrease.
 */
#include "windows/RunningJobs.h"

#include <utility>

namespace {
int jobs = 0;
std::function<void(int)>& Listener() {
    static std::function<void(int)> listener;
    return listener;
}
void Changed() {
    if (Listener()) Listener()(jobs);
}
}  // namespace

int RunningJobs() { return jobs; }

void IncRunningJobs() {
    ++jobs;
    Changed();
}

void DecRunningJobs() {
    --jobs;
    Changed();
}

std::function<void(int)> SetRunningJobsChanged(std::function<void(int)> listener) {
    return std::exchange(Listener(), std::move(listener));
}
