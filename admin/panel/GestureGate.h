#pragma once

#include <chrono>
#include <optional>

// Whether a page may hand an address to the desktop's browser now: only in
// answer to a gesture of the user's on the page (a click, a key), soon after
// it, and once for each. A page that asks on its own, from a timer or in a
// loop, gets nothing; a click that asks fifty times gets one.
class GestureGate {
public:
    using Clock = std::chrono::steady_clock;

    // How long a gesture stays good for its one hand-over. The browser
    // engine keeps a click's activation for five seconds from when its
    // page process sees it; this clock starts earlier, when the window gets
    // the event, and a busy machine may take seconds in between.
    static constexpr std::chrono::seconds lifespan{10};

    // The user pressed a button or a key on the page.
    void gesture(Clock::time_point at);
    // True once for each gesture, while it is fresh; it is then used up.
    bool take(Clock::time_point at);

private:
    // A newer gesture replaces an unused one: they never add up.
    std::optional<Clock::time_point> pending;
};
