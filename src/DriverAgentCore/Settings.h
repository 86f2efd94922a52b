// The settings the agent builds its driver and router with, each named once here with its
// reason. The agent reads no configuration: a request is answered the same way on every seat,
// so a broker can rely on these bounds without asking.
#pragma once

#include <cstdint>

namespace quillfen {

// The most elements one walk of the target's accessibility tree visits. Enough for every
// element of an ordinary application's windows, while a tree that is far larger (a long
// browser page, a list of every file in a folder) cannot make one request's read, its time and
// its response unbounded: the walk stops there, and what it found is answered.
inline constexpr std::int64_t kNodeBudget = 3000;

// Seconds `focus` waits for the target to come to the front after the forced activation, once
// the polite request has been ignored. The forced activation starts the script runner and the
// window manager raises the window after it, which takes longer than the polite request; a
// target still not in front by then is held back, and the input action fails rather than
// sending input elsewhere.
inline constexpr double kFocusTimeout = 1.5;

// How many times an assertion queries the target before it counts as failed. The interface may
// still be changing from the action before (a dialog opening, a label updated on the
// application's next turn); a few attempts let it settle, and a false assertion still ends
// soon.
inline constexpr std::int64_t kAssertRetries = 4;

// Seconds between two attempts of an assertion: long enough for an application to handle the
// events before it and redraw, short enough that the attempts together stay under a second.
inline constexpr double kAssertRetryDelay = 0.3;

}  // namespace quillfen
