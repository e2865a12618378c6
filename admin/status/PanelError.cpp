/*
 * Turns a failed request into a sentence for the user, chosen by status code first, then from the
 * clipped body text.
 */
#include "status/PanelError.h"

#include "text/Utf8.h"

#include <QCoreApplication>

QString PanelError::errorDescription() const
{
    if (code == 0)
        return QCoreApplication::translate("PanelError", "Il server non risponde.");
    // Tested before text, so a 401 never shows the body the server sent.
    if (code == 401)
        return QCoreApplication::translate("PanelError",
                                           "Serve un accesso da amministratore (invito con la gestione del server).");
    if (!text.isEmpty())
        return text;
    // Reached, for example, by a 503 with an empty body.
    return QCoreApplication::translate("PanelError", "Errore %1 dal server.").arg(code);
}

QString PanelError::textOf(const QByteArray& body)
{
    // A character cut by the limit reads as one replacement character.
    return Utf8::decode(body.left(textLimit));
}
