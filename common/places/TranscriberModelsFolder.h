#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

// Where trascrivi keeps the Whisper models it downloads when
// TRASCRIVI_MODELLI names no folder: "trascrivi/modelli" in the user's data
// folder. The transcriber installs there and the supervisor's uninstall
// removes it; both take the place from here, so that a change of it cannot
// leave a gigabyte of models behind an uninstall.
namespace TranscriberModelsFolder {

// The setting that names a folder of the user's own instead.
inline constexpr const char *setting = "TRASCRIVI_MODELLI";

// The user's data folder as the XDG base directories have it:
// XDG_DATA_HOME when it is an absolute path, else home/.local/share.
inline std::filesystem::path dataFolder(std::string_view xdgDataHome, const std::filesystem::path &home)
{
    if (!xdgDataHome.empty() && xdgDataHome.front() == '/')
        return std::filesystem::path(xdgDataHome).lexically_normal();
    return (home / ".local" / "share").lexically_normal();
}

// The models folder in a data folder.
inline std::filesystem::path inDataFolder(const std::filesystem::path &data)
{
    return data / "trascrivi" / "modelli";
}

// The folder trascrivi installs into when TRASCRIVI_MODELLI is not set.
inline std::filesystem::path byDefault(std::string_view xdgDataHome, const std::filesystem::path &home)
{
    return inDataFolder(dataFolder(xdgDataHome, home));
}

// Every folder that a run of trascrivi without TRASCRIVI_MODELLI may have
// filled for this user: the server runs it with HOME alone, a terminal
// with the user's own XDG_DATA_HOME. The first is the one under home.
inline std::vector<std::filesystem::path> everyDefault(std::string_view xdgDataHome, const std::filesystem::path &home)
{
    std::vector<std::filesystem::path> folders{byDefault({}, home)};
    if (const std::filesystem::path own = byDefault(xdgDataHome, home); own != folders.front())
        folders.push_back(own);
    return folders;
}

} // namespace TranscriberModelsFolder
