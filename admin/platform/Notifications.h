#pragma once

#include <QString>

// The desktop's notifications.
// Main thread only, whose event loop carries the desktop's answers;
// nothing here waits for the desktop or reports a failure.
class Notifications {
public:
    virtual ~Notifications() = default;

    // Shows a notification with the default sound, at once. A newer one
    // with the same identifier takes the place of the older one, on screen
    // and in the list of notifications. Returns without waiting; a
    // notification that the desktop does not allow or cannot show is
    // dropped without a word.
    virtual void post(const QString& identifier, const QString& title, const QString& body) = 0;
};
