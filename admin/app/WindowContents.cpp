#include "app/WindowContents.h"

#include "app/Composition.h"
#include "log/ui/LogWindow.h"
#include "platform/PlatformTexts.h"
#include "supervision/EmbeddedServer.h"

#include <QCoreApplication>

AdminApp::Contents WindowContents::make()
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("WindowContents", text); };
    AdminApp::Contents contents;
    // The panel's page lives in a window of its own process (see
    // PanelHost); this in-process window is only made on a desktop without
    // a tray, to carry the server's menu in its menu bar.
    contents.panel = [tr] {
        return WindowScenes::placeholder(
            tr("Il menu del server è nella barra dei menu di questa finestra; la pagina di amministrazione del "
               "server si apre nella sua finestra «Tivoro Admin»."));
    };
    contents.log = [] {
        const PlatformServices services = Composition::services();
        return new LogWindow(EmbeddedServer::realFolders().logURL, *services.fileViewer, services.texts->showLogFile);
    };
    return contents;
}
