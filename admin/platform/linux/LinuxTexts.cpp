/*
 * Fills one PlatformTexts, field by field, with the wording for a Linux desktop. Apart from the
 * program name, each text is looked up with Qt's translate() in the "PlatformTexts" context, where
 * the Italian sentence is both the key and the fallback when no translation is found.
 */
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
    // The lookup happens during this call and the result is plain text. LinuxPlatform::services()
    // keeps its table in a static, so a translator installed after the first call there no longer
    // changes it.
    const auto tr = [](const char* text) { return QCoreApplication::translate("PlatformTexts", text); };
    PlatformTexts t;
    t.programName = QStringLiteral("Tivoro Admin");
    t.loginQuestion = tr("Avviare Tivoro Admin all'accesso?");
    t.loginQuestionInformative = tr("Così il server è sempre pronto: resta come icona nell'area di notifica "
                                    "(verde acceso, rosso in pausa). Puoi cambiarlo dal menù dell'icona.");
    t.panelStoppedDescription = tr("Riprendilo dal menù dell'icona nell'area di notifica.");
    t.panelNotInstalledDescription =
        tr("In questa installazione manca il codice del server: reinstalla Tivoro, poi riaprilo.");
    t.showInstallerButton = tr("Mostra la cartella del programma");
    t.showInstallerItem = tr("Server non installato: mostra la cartella del programma…");
    t.legacyQuestionInformative =
        tr("Su questo computer c'è il server Tivoro installato con lo script installa-mac.command. Tivoro Admin lo "
           "ferma, lo toglie dall'avvio all'accesso e usa i suoi dati (chiavi, inviti, impostazioni, modelli). La "
           "cartella del server vecchio resta: si può cancellare dopo.");
    // Linux desktops start what is in the autostart folder without asking;
    // these only show if a platform ever says that approval is needed.
    t.loginApprovalItem = tr("\u26A0\uFE0E Attiva all'avvio: da approvare nelle impostazioni del sistema…");
    t.loginApprovalInformative = tr("Per far partire %1 all'avvio, il sistema chiede di approvarlo nelle sue "
                                    "impostazioni. Finché non lo approvi, all'avvio non parte.");
    t.loginApprovalButton = tr("Apri le impostazioni");
    t.showLogFile = tr("Mostra nella cartella");
    t.noFileManager = tr("Nessun programma ha potuto mostrare la cartella.");
    // Nothing here replaces %1 (the folder) or %2 (the system's answer): they stay in the table as
    // placeholders, so a translation has to keep both.
    t.noFileManagerInformative = tr("La cartella è %1. Installa un gestore di file (per esempio Nautilus, Thunar o "
                                    "PCManFM) oppure aprila da un terminale.\n\nIl sistema ha risposto: %2");
    t.uninstallLastStep = tr("Poi sposta la cartella del programma (%1) nel cestino.");
    // Unlike the text above it, this one names the package instead of a folder and so has no %1.
    t.uninstallLastStepPackaged = tr("Poi rimuovi il pacchetto tivoro.");
    return t;
}
