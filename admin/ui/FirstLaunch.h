#pragma once

class ServerStatus;
class UserDefaults;
class Alerts;
class WindowPresence;
struct PlatformTexts;

// Asks once per user account whether the application should start at login.
namespace FirstLaunch {
inline constexpr const char* doneKey = "primoAvvioFatto";

// Returns at once when the question was asked before; otherwise marks it as
// asked (before asking, so that it never comes again whatever happens),
// asks, switches start at login on for the first button, and opens the
// panel window through WindowOpener whatever the answer.
void run(UserDefaults& defaults, Alerts& alerts, WindowPresence& presence, const PlatformTexts& texts, ServerStatus& model);
} // namespace FirstLaunch
