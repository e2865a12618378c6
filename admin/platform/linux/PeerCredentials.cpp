/*
 * Compares the user id that the kernel reports for a socket's peer with this process's own; any
 * failure answers false.
 */
#include "platform/linux/PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

bool PeerCredentials::sameUser(qintptr descriptor)
{
    if (descriptor < 0)
        return false;
    ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return false;
    return peer.uid == ::getuid();
}
