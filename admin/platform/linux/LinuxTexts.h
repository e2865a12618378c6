#pragma once

#include "platform/PlatformTexts.h"

// The texts that would name the Mac, its menu bar or the Finder, in the
// words of a Linux desktop.
namespace LinuxTexts {
PlatformTexts table();
} // namespace LinuxTexts
