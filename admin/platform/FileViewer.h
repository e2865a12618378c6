#pragma once

#include <QString>

#include <functional>

// The desktop's file manager. The calls return at once; when nothing on
// the desktop could show the folder, the handler given to
// whenNothingOpens() is told so once, on the main thread, with the folder
// and the desktop's own words, so that the person is not left with a click
// that did nothing.
class FileViewer {
public:
    using Failure = std::function<void(const QString& folder, const QString& reason)>;

    virtual ~FileViewer() = default;

    // Opens a file manager window with this one file selected.
    virtual void showItem(const QString& path) = 0;
    // Opens the folder itself in the file manager.
    virtual void openFolder(const QString& path) = 0;

    void whenNothingOpens(Failure report) { failure = std::move(report); }

protected:
    void nothingOpened(const QString& folder, const QString& reason) const
    {
        if (failure)
            failure(folder, reason);
    }

private:
    Failure failure;
};
