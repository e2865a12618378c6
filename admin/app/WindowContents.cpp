#include "app/WindowContents.h"

#include <QCoreApplication>

AdminApp::Contents WindowContents::make()
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("WindowContents", text); };
    AdminApp::Contents contents;
    contents.panel = [tr] {
        return WindowScenes::placeholder(
            tr("Qui comparirà la pagina di amministrazione del server (/admin): richieste di accesso, utenti, "
               "inviti e chiavi."));
    };
    contents.log = [tr] {
        return WindowScenes::placeholder(
            tr("Qui comparirà il registro del server, con le chiavi di accesso nascoste."));
    };
    return contents;
}
