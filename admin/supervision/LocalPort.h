#pragma once

#include <QtGlobal>

class UserDefaults;

// The TCP port of the local server, from the user default "porta".
namespace LocalPort {
inline constexpr qint64 defaultPort = 8790;

// The port that a given "porta" setting stands for: a missing, unreadable
// or non-positive value gives 8790, and so does a value that is no TCP port
// (above 65535), which could not be put into a socket address.
qint64 fromDefaults(const UserDefaults& defaults);

// The port of this process, read from the real user defaults once, on
// first use; a change of the setting takes effect at the next launch.
qint64 value();
} // namespace LocalPort
