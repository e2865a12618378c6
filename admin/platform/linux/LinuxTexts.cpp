#include "platform/linux/LinuxTexts.h"

#include "platform/linux/LinuxPlatformPaths.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
// A folder as a person writes it: the home as "~".
QString shown(const QString& folder, const QString& home)
{
    if (!home.isEmpty() && home != QStringLiteral("/") && folder.startsWith(home + u'/'))
        return u'~' + folder.mid(home.size());
    return folder;
}
} // namespace

PlatformTexts LinuxTexts::table()
{
    return table(LinuxPlatformPaths());
}

PlatformTexts LinuxTexts::table(const PlatformPaths& paths)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("PlatformTexts", text); };
    const QString home = paths.homeFolder();
    PlatformTexts t;
    t.loginQuestion = tr("Avviare Tivoro Server all'accesso?");
    t.loginQuestionInformative = tr("Così il server è sempre pronto: resta come icona nell'area di notifica "
                                    "(verde acceso, rosso in pausa). Puoi cambiarlo dal menù dell'icona.");
    t.panelStoppedDescription = tr("Riprendilo dal menù dell'icona nell'area di notifica.");
    t.showLogFile = tr("Mostra nella cartella");
    t.noFileManager = tr("Nessun programma ha potuto mostrare la cartella.");
    t.noFileManagerInformative = tr("La cartella è %1. Installa un gestore di file (per esempio Nautilus, Thunar o "
                                    "PCManFM) oppure aprila da un terminale.\n\nIl sistema ha risposto: %2");
    // Where the data, the cache and the log are on this desktop.
    const QString places = tr("%1, %2 e %3")
                               .arg(shown(paths.supportFolder(), home), shown(paths.cacheFolder(), home),
                                    shown(QFileInfo(paths.logFile()).path(), home));
    t.uninstallInformative =
        tr("Il server si ferma e si cancellano chiavi, inviti, impostazioni, registrazione, modelli scaricati e "
           "registro (in %1). La libreria dei brani nella cartella Musica resta.")
            .arg(places);
    t.uninstallLastStep = tr("Poi sposta la cartella del programma nel cestino.");
    t.uninstallLastStepPackaged = tr("Poi rimuovi il pacchetto tivoro.");
    return t;
}
