#include "panel/PanelNotice.h"

#include <QCoreApplication>

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("PanelWindow", text);
}
} // namespace

std::optional<PanelNotice> PanelNotice::forPhase(MacServer::Phase phase, const PlatformTexts& texts, bool paused)
{
    switch (phase) {
    case MacServer::Phase::running:
        return std::nullopt;
    case MacServer::Phase::starting:
        return PanelNotice{tr("Avvio del server…"), Symbol::ellipsisCircle,
                           tr("Il server carica il modello di separazione: qualche secondo (al primo avvio scarica "
                              "anche i modelli, circa 2 GB)."),
                           Action::none, {}};
    case MacServer::Phase::notInstalled:
        return PanelNotice{tr("Server non installato"), Symbol::numberCircle,
                           texts.panelNotInstalledDescription, Action::showInstaller, texts.showInstallerButton};
    case MacServer::Phase::stopped:
        return PanelNotice{paused ? tr("Server in pausa") : tr("Server fermo"), Symbol::numberCircle,
                           texts.panelStoppedDescription, Action::resume,
                           tr("Riprendi il server")};
    }
    return std::nullopt;
}
