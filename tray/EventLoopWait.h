#pragma once
// Waits of the GUI thread that keep the program answering: the tray menu opens, windows
// paint, timers run, while Brenwick waits for a server to stop, to answer or to go, or
// for systemctl.
#include <functional>
#include <sys/types.h>

namespace brenwick {

// Turns the event loop until done() holds or timeoutMs have passed (no limit when
// negative); done() is asked every lookMs, once more at the limit, and at once when the
// process endOf ends (seen through its pidfd, where the kernel gives one). True when
// done() held.
bool WaitWithEventLoop(const std::function<bool()>& done, int timeoutMs, pid_t endOf = 0, int lookMs = 100);

// True while a WaitWithEventLoop runs further up the stack: what the turning loop calls
// (a menu item chosen meanwhile) runs in the middle of the code that waits.
bool EventLoopWaiting();

}  // namespace brenwick
