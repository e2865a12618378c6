#pragma once

#include <QString>

// The supervisor's file-system steps. None of them fails outward: each
// answers whether it worked, and callers mostly go on either way.
namespace FileSteps {
// Whether anything (a file, a folder, or a link, even a dangling one) is at
// the path.
bool exists(const QString& path);
// Creates the folder and its missing parents, each new one readable by its
// owner only. Existing folders keep their modes.
bool makeFolders(const QString& path);
// Makes a folder of the user's own readable by its owner only (0700). A
// link, a folder of another user or a missing one is left as it is.
bool makeFolderPrivate(const QString& path);
// The bytes of the regular files at the path, in a folder tree or the file
// itself; links are not followed and count nothing. 0 when nothing is there.
qint64 sizeOf(const QString& path);
// Removes a file, a link (never what it points to) or a whole folder tree.
bool removeItem(const QString& path);
// Copies a file, a link or a whole folder tree; fails when the target
// exists.
bool copyItem(const QString& from, const QString& to);
// Moves a file or folder, all or nothing also across file systems
// (FolderMove); fails when the target exists.
bool moveItem(const QString& from, const QString& to);
} // namespace FileSteps
