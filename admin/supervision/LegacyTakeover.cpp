/*
 * Chooses at launch between taking over data, replacing an older installation and leaving the
 * question to the caller. The check for an older installation comes first, so the replace argument
 * has no effect when there is none.
 */
#include "supervision/LegacyTakeover.h"

#include "edition/AdminEdition.h"
#include "supervision/EmbeddedServer.h"

#include <QCoreApplication>

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("LegacyTakeover", text);
}
} // namespace

LegacyTakeover::Outcome LegacyTakeover::settle(EmbeddedServer& server, const QStringList& arguments)
{
    if (!server.legacyInstalled()) {
        server.migrateData();
        return Outcome::migrated;
    }
    if (arguments.contains(replaceArgument)) {
        server.replaceLegacy();
        return Outcome::replaced;
    }
    // Neither migrateData() nor replaceLegacy() has been called on this path.
    return Outcome::askFirst;
}

QString LegacyTakeover::questionMessage()
{
    return tr("Sostituire il server installato con lo script?");
}

QStringList LegacyTakeover::questionButtons()
{
    return {tr("Sostituisci"), tr("Esci")};
}
