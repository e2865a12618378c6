#pragma once

#include "platform/PlatformServices.h"

class Alerts;

// Which real services build the shared objects of this process: the Linux
// platform, and the alerts of whichever interface runs.
namespace Composition {
// The platform services every shared object is built from. Its alerts go
// to the ones given to useAlerts(), or answer nothing before that.
PlatformServices services();
// The interface's own alerts; the caller keeps them alive until the end.
void useAlerts(Alerts* alerts);
} // namespace Composition
