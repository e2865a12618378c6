#pragma once

#include <QByteArrayList>
#include <QString>

#include <functional>

// Moves a file or a whole folder tree to a place where nothing is yet, all
// or nothing: at every moment the data are whole in one of the two places.
//
// On one file system that is a rename. Across file systems the tree is
// copied into a hidden folder beside the destination (".<name>.in-arrivo"),
// each file and folder flushed to the disk, the copy checked against the
// original (every entry there, of the same kind, every file of the same
// size, every link to the same target), and only then renamed into place;
// the original goes last. A mark beside the destination
// (".<name>.spostato-da", holding the original's path) says that the copy
// in place is whole, so that a move cut off at any point is settled by the
// next run: a copy cut off is made again, a checked one is finished.
//
// Destinations that hold nothing but empty folders count as free: that is
// what a program that started before the move makes in the new place.
class FolderMove {
public:
    enum class Outcome {
        // Nothing at the source, and nothing left of an earlier move.
        nothingToMove,
        // Everything is at the destination. The source is gone, unless
        // reason() says why it could not be removed.
        moved,
        // Something of value is at the destination: both places stay as
        // they are.
        destinationTaken,
        // The source is as it was and nothing was added at the
        // destination; reason() says why.
        failed,
    };

    FolderMove(QString from, QString to);

    Outcome run();
    // Why the move failed, or why the original stayed after the move: a
    // sentence for a person, naming the file.
    const QString& reason() const { return why; }

    QString stagingPath() const;
    QString markPath() const;

    // Copies also when a rename would do, as across file systems.
    void setAlwaysCopy(bool always) { alwaysCopy = always; }
    // Called after each file copied, and once the copy is in place before
    // the original is removed: where a test stops a move to cut it off.
    std::function<void(const QString& copiedFile)> afterFileCopied;
    std::function<void()> beforeRemovingOriginal;

private:
    bool settleEarlierRun(Outcome& settled);
    bool freeDestination();
    bool copyAcross();
    bool survey(const QByteArray& path, qint64& bytes, qint64& entries);
    bool roomFor(qint64 bytes, qint64 entries);
    bool copyTree(const QByteArray& from, const QByteArray& to);
    bool copyFile(const QByteArray& from, const QByteArray& to);
    bool sameTree(const QByteArray& original, const QByteArray& copy);
    bool writeMark();
    Outcome removeOriginal();
    bool fail(const QString& text);

    QString source;
    QString destination;
    QString why;
    bool alwaysCopy = false;
};
