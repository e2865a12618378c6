#pragma once

#include <QString>

// The supervisor's own lines in the shared log file:
// "yyyy-MM-dd HH:mm:ss,SSS [Tivoro Server] message\n", each appended in one
// write so that it never tears into the server's output.
//
// The log carries access keys: whenever the supervisor opens it, it is made
// readable by its owner only, whoever made it. Only a regular file is ever
// opened as the log: a pipe or a device in its place is refused without
// being waited on.
class SupervisorLog {
public:
    explicit SupervisorLog(QString logPath);

    // Appends one line; never fails outward. A missing file is created; a
    // missing folder is not, and the note is lost. A write that fails (a
    // full disk) is said once on standard error, not once per note, until
    // a note is written again. Main thread only.
    void note(const QString& message) const;

    static QString line(const QString& message);
    const QString& path() const { return logPath; }

    // The log opened for appending (close-on-exec, blocking writes), for
    // the server's output, or -1 and why not.
    struct Opened {
        int fd = -1;
        // Set when something that is not a regular file stands in the
        // log's place: a sentence for the user. Empty for other failures,
        // which the log's rules leave silent.
        QString problem;
    };
    // create: a missing file is made (readable by its owner only).
    static Opened open(const QString& path, bool create = true);

private:
    QString logPath;
};
