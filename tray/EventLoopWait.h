#pragma once
// Waits of the GUI thread that keep the program answering: the tray menu opens, windows
// paint, timers run, while Brenwick waits for a server to stop, to answer or to go.
#include <functional>
#include <sys/types.h>

namespace brenwick {

// Turns the event loop until done() holds or timeoutMs have passed (no limit when
// negative); done() is asked every lookMs, and at once when the process endOf ends
// (seen through its pidfd, where the kernel gives one). True when done() held.
bool WaitWithEventLoop(const std::function<bool()>& done, int timeoutMs, pid_t endOf = 0, int lookMs = 100);

}  // namespace brenwick
