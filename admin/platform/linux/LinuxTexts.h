#pragma once

#include "platform/PlatformTexts.h"

class PlatformPaths;

// The texts that would name the Mac, its menu bar, its folders or the
// Finder, in the words of a Linux desktop.
namespace LinuxTexts {
// With the folders of this user's session.
PlatformTexts table();
// With the folders that the given paths name.
PlatformTexts table(const PlatformPaths& paths);
} // namespace LinuxTexts
