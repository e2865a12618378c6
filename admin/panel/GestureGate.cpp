/*
 * gesture() stores one time point, and take() erases it even when it has expired.
 */
#include "panel/GestureGate.h"

void GestureGate::gesture(Clock::time_point at)
{
    pending = at;
}

bool GestureGate::take(Clock::time_point at)
{
    if (!pending)
        return false;
    const Clock::time_point when = *pending;
    pending.reset();
    return at >= when && at - when <= lifespan;
}
