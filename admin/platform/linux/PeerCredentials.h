#pragma once

#include <QtGlobal>

// Who is at the other end of a connected local socket, as the kernel
// reports it (SO_PEERCRED): only this user's own processes may drive its
// supervisor, whatever the socket's folder allows.
namespace PeerCredentials {
// True when the peer of the socket descriptor runs as this process's user.
bool sameUser(qintptr descriptor);
} // namespace PeerCredentials
