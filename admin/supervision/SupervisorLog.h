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

    // Above this size the log is set aside when the server is started, so
    // that neither a chatty server nor months of use fill the disk.
    static constexpr qint64 rotationSize = 10 * 1024 * 1024;
    // Where the log is set aside: "Tivoro.log.1", the one older copy kept.
    static QString olderCopy(const QString& path) { return path + QStringLiteral(".1"); }
    // Sets the log aside when it is a regular file larger than limit: it
    // becomes olderCopy(path), replacing the one before, readable by its
    // owner only; the next note or the server's output begins a new log.
    // Anything else in the log's place (a link, a pipe, a device, a
    // folder) is left as it is and never opened, and so is the log when
    // the older copy's place holds a folder. True when it was set aside.
    static bool rotate(const QString& path, qint64 limit = rotationSize);

private:
    QString logPath;
};
