#pragma once

#include <QString>

// The desktop's file manager.
class FileViewer {
public:
    virtual ~FileViewer() = default;

    // Opens a file manager window with this one file selected.
    virtual void showItem(const QString& path) = 0;
    // Opens the folder itself in the file manager.
    virtual void openFolder(const QString& path) = 0;
};
