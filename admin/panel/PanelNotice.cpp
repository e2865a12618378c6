/*
 * Each phase handled here gives a fixed notice, or none while the server runs. Wording that
 * depends on the desktop comes from the texts argument, the rest from the translation lookup
 * below.
 */
#include "panel/PanelNotice.h"

#include <QCoreApplication>

namespace {
// Strings are looked up in the "PanelWindow" context, so their translations must be filed under
// that name.
QString tr(const char* text)
{
    return QCoreApplication::translate("PanelWindow", text);
}
} // namespace

std::optional<PanelNotice> PanelNotice::forPhase(ServerStatus::Phase phase, const PlatformTexts& texts, bool paused)
{
    switch (phase) {
    case ServerStatus::Phase::running:
        return std::nullopt;
    case ServerStatus::Phase::starting:
        return PanelNotice{tr("Avvio del server…"), Symbol::ellipsisCircle,
                           tr("Il server carica il modello di separazione: qualche secondo (al primo avvio scarica "
                              "anche i modelli, circa 2 GB)."),
                           Action::none, {}};
    case ServerStatus::Phase::notInstalled:
        return PanelNotice{tr("Server non installato"), Symbol::numberCircle,
                           texts.panelNotInstalledDescription, Action::showInstaller, texts.showInstallerButton};
    // Being paused changes only the title; the action is to resume in both cases.
    case ServerStatus::Phase::stopped:
        return PanelNotice{paused ? tr("Server in pausa") : tr("Server fermo"), Symbol::numberCircle,
                           texts.panelStoppedDescription, Action::resume,
                           tr("Riprendi il server")};
    }
    // Reached only by a value without a case above, which shows no notice.
    return std::nullopt;
}
