#include "platform/linux/LinuxTexts.h"

#include <QCoreApplication>

PlatformTexts LinuxTexts::table()
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("PlatformTexts", text); };
    PlatformTexts t;
    t.loginQuestion = tr("Avviare Tivoro Server all'accesso?");
    t.loginQuestionInformative = tr("Così il server è sempre pronto: resta come icona nell'area di notifica "
                                    "(verde acceso, rosso in pausa). Puoi cambiarlo dal menù dell'icona.");
    t.panelStoppedDescription = tr("Riprendilo dal menù dell'icona nell'area di notifica.");
    t.showLogFile = tr("Mostra nella cartella");
    t.uninstallInformative =
        tr("Il server si ferma e si cancellano chiavi, inviti, impostazioni, registrazione, modelli scaricati e "
           "registro (in Application Support/Tivoro). La libreria dei brani nella cartella Musica resta.");
    t.uninstallLastStep = tr("Poi sposta l'app nel Cestino.");
    t.uninstallLastStepPackaged = tr("Poi rimuovi il pacchetto tivoro.");
    return t;
}
