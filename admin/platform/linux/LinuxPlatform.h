#pragma once

#include "platform/PlatformServices.h"

// The real platform services of this process, built on first use and kept
// until it ends. Its alerts answer nothing: a program with an interface
// puts its own in their place.
namespace LinuxPlatform {
PlatformServices services();
} // namespace LinuxPlatform
