/*
 * Hands AdminApp a factory for the log window; the services and the log's path are looked up when
 * it is called, not in make.
 */
#include "app/WindowContents.h"

#include "app/Composition.h"
#include "log/ui/LogWindow.h"
#include "platform/PlatformTexts.h"
#include "supervision/EmbeddedServer.h"

#include <QCoreApplication>

AdminApp::Contents WindowContents::make()
{
    AdminApp::Contents contents;
    contents.log = [] {
        const PlatformServices services = Composition::services();
        return new LogWindow(EmbeddedServer::realFolders().logFile, *services.fileViewer, services.texts->showLogFile);
    };
    return contents;
}
