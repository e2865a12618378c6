#pragma once

#include <QString>

// The supervisor's own lines in the shared log file:
// "yyyy-MM-dd HH:mm:ss,SSS [Tivoro Server] message\n", each appended in one
// write so that it never tears into the server's output.
class SupervisorLog {
public:
    explicit SupervisorLog(QString logPath);

    // Appends one line; never fails outward. A missing file is created
    // (readable by its owner only: the log carries access keys); a missing
    // folder is not, and the note is lost.
    void note(const QString& message) const;

    static QString line(const QString& message);
    const QString& path() const { return logPath; }

    // Whether the file can be opened for appending; a missing file is
    // created first, readable by its owner only. Existing files keep their
    // mode.
    static bool ensureAppendable(const QString& path);

private:
    QString logPath;
};
