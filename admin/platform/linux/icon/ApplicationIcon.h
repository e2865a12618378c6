#pragma once

#include <QIcon>

// The application's icon, the orange number sign in a circle: the picture
// of the desktop entry, and the one the windows show.
namespace ApplicationIcon {
// The icon theme's picture when the desktop has one under the application's
// name (an installed package puts it in hicolor), else the same sizes built
// into the program, so that a build folder or an unpacked tree shows it too.
QIcon icon();
// The name of the desktop entry and of the icon in the theme; a Wayland
// desktop matches windows to the entry by it.
QString applicationId();
// The sizes built into the program, in pixels.
QList<int> builtInSizes();
} // namespace ApplicationIcon
