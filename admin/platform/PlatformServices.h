#pragma once

class UserDefaults;
class PlatformPaths;
class ProcessSearch;
class LoginItem;
class LaunchAgents;

// The platform services the supervisor works through. Non-owning: whoever
// builds a supervisor keeps them alive for as long as it lives.
struct PlatformServices {
    UserDefaults* defaults = nullptr;
    PlatformPaths* paths = nullptr;
    ProcessSearch* processes = nullptr;
    LoginItem* loginItem = nullptr;
    LaunchAgents* launchAgents = nullptr;
};
