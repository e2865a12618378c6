#include "ui/WindowOpener.h"

namespace {
std::function<void(const QString&)>& hook()
{
    static std::function<void(const QString&)> current;
    return current;
}
} // namespace

void WindowOpener::set(std::function<void(const QString&)> open)
{
    hook() = std::move(open);
}

bool WindowOpener::isSet()
{
    return bool(hook());
}

void WindowOpener::open(const QString& identifier)
{
    // A copy: the window being opened may install a new hook meanwhile.
    const auto open = hook();
    if (open)
        open(identifier);
}
