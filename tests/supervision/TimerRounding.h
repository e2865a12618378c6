#pragma once

#include <QThread>

#include <time.h>

// Qt rounds the end of a default (coarse) timer to a nearby half or whole
// second, by up to 5 % of its length. A 2.5 s timer started 0.15 to 0.2 s
// into a second is rounded early, by about 125 ms; delays begun then show
// whether a wait can end before its time.
inline void waitForEarlyRoundingMoment()
{
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long fraction = now.tv_nsec / 1000000;
        if (fraction >= 150 && fraction < 200)
            return;
        QThread::usleep(500);
    }
}
