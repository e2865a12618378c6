#pragma once

#include <QString>

#include <optional>

// Finds the current user's running processes by their whole command line,
// and tells whether a process group of theirs still has a living member.
// Main thread only. Both calls wait for the search tool, which reads the
// process table and ends at once; a tool that cannot start gives no answer.
class ProcessSearch {
public:
    virtual ~ProcessSearch() = default;

    // Runs the search for an extended regular expression matched against
    // the complete command line of this user's processes, and returns what the search tool printed
    // (one process identifier per line), or nothing when the tool could not
    // be started.
    virtual std::optional<QByteArray> matchingCommandLines(const QString& pattern) = 0;

    // Whether a process of this user that has not ended is in the process
    // group. One that has ended but is not reaped yet (a zombie, which
    // holds no port and no file) does not count. False when the tool
    // could not be started.
    virtual bool groupRunning(qint64 group) = 0;
};
