#pragma once

#include "platform/PlatformServices.h"

// The real platform services of this process, built on first use and kept
// until it ends.
namespace LinuxPlatform {
PlatformServices services();
} // namespace LinuxPlatform
