#include "platform/linux/LinuxTexts.h"

#include "platform/linux/LinuxPlatformPaths.h"

#include <QCoreApplication>
#include <QFileInfo>


PlatformTexts LinuxTexts::table()
{
    return table(LinuxPlatformPaths());
}

PlatformTexts LinuxTexts::table(const PlatformPaths& paths)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("PlatformTexts", text); };
    PlatformTexts t;
    t.loginQuestion = tr("Avviare Tivoro Server all'accesso?");
    t.loginQuestionInformative = tr("Così il server è sempre pronto: resta come icona nell'area di notifica "
                                    "(verde acceso, rosso in pausa). Puoi cambiarlo dal menù dell'icona.");
    t.panelStoppedDescription = tr("Riprendilo dal menù dell'icona nell'area di notifica.");
    t.showLogFile = tr("Mostra nella cartella");
    t.noFileManager = tr("Nessun programma ha potuto mostrare la cartella.");
    t.noFileManagerInformative = tr("La cartella è %1. Installa un gestore di file (per esempio Nautilus, Thunar o "
                                    "PCManFM) oppure aprila da un terminale.\n\nIl sistema ha risposto: %2");
    t.uninstallLastStep = tr("Poi sposta la cartella del programma (%1) nel cestino.");
    t.uninstallLastStepPackaged = tr("Poi rimuovi il pacchetto tivoro.");
    return t;
}
