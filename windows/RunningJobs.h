#pragma once
// The count of running background jobs: table fetches, query runs and batch runs.
// A window raises it when its worker starts and lowers it when the worker has ended;
// the main window refuses to close while it is above zero.
//
// Main thread only: a worker's end is counted in its completion handler, which runs on
// the main thread.
#include <functional>

int RunningJobs();
void IncRunningJobs();
void DecRunningJobs();

// Called after every change with the new count (the main window shows it). Returns the
// previous listener; an empty function removes it.
std::function<void(int)> SetRunningJobsChanged(std::function<void(int)> listener);
