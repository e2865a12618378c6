#pragma once

class UserDefaults;
class PlatformPaths;
class ProcessSearch;
class LoginItem;
class LaunchAgents;
class Notifications;
class FileViewer;
class Alerts;
class WindowPresence;
struct PlatformTexts;

// The platform services the supervisor and the status model work through.
// Non-owning: whoever builds either keeps them alive for as long as it lives.
// Each is called on the main thread only.
struct PlatformServices {
    UserDefaults* defaults = nullptr;
    PlatformPaths* paths = nullptr;
    ProcessSearch* processes = nullptr;
    LoginItem* loginItem = nullptr;
    LaunchAgents* launchAgents = nullptr;
    Notifications* notifications = nullptr;
    FileViewer* fileViewer = nullptr;
    Alerts* alerts = nullptr;
    WindowPresence* presence = nullptr;
    const PlatformTexts* texts = nullptr;
};
