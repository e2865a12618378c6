#pragma once

#include <QString>

#include <optional>

// Finds the current user's running processes by their whole command line.
class ProcessSearch {
public:
    virtual ~ProcessSearch() = default;

    // Runs the search for an extended regular expression matched against
    // the complete command line of this user's processes, and returns what the search tool printed
    // (one process identifier per line), or nothing when the tool could not
    // be started.
    virtual std::optional<QByteArray> matchingCommandLines(const QString& pattern) = 0;
};
