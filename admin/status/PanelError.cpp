#include "status/PanelError.h"

#include <QCoreApplication>

QString PanelError::errorDescription() const
{
    if (code == 0)
        return QCoreApplication::translate("PanelError", "Il server non risponde.");
    if (code == 401)
        return QCoreApplication::translate("PanelError",
                                           "Serve un accesso da amministratore (invito con la gestione del server).");
    if (!text.isEmpty())
        return text;
    return QCoreApplication::translate("PanelError", "Errore %1 dal server.").arg(code);
}

QString PanelError::textOf(const QByteArray& body)
{
    // The stateless decoder replaces a sequence that is cut at the end just
    // like one that is invalid in the middle.
    return QString::fromUtf8(body.left(textLimit));
}
