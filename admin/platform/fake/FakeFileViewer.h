#pragma once

#include "platform/FileViewer.h"

#include <QStringList>

// Records what would have been shown.
class FakeFileViewer final : public FileViewer {
public:
    void showItem(const QString& path) override { shownItems << path; }
    void openFolder(const QString& path) override { openedFolders << path; }

    QStringList shownItems;
    QStringList openedFolders;
};
