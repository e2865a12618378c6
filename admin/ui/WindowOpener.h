#pragma once

#include <QString>

#include <functional>

// The hook through which code outside the views opens a window by its
// identifier ("pannello" or "registro"). Unset at start; the status icon
// sets it each time it is shown. Main thread only.
namespace WindowOpener {
inline const QString panel = QStringLiteral("pannello");
inline const QString log = QStringLiteral("registro");

// Replaces the hook; an empty function unsets it.
void set(std::function<void(const QString&)> open);
bool isSet();
// Opens the window through the hook; does nothing while it is unset.
void open(const QString& identifier);
} // namespace WindowOpener
