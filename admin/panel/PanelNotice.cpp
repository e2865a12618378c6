#include "panel/PanelNotice.h"

#include <QCoreApplication>

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("PanelWindow", text);
}
} // namespace

std::optional<PanelNotice> PanelNotice::forPhase(MacServer::Phase phase, const QString& stoppedDescription, bool paused)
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
                           tr("Installa il server con installa-mac.command della sua cartella."),
                           Action::showInstaller, tr("Mostra l'installatore")};
    case MacServer::Phase::stopped:
        return PanelNotice{paused ? tr("Server in pausa") : tr("Server fermo"), Symbol::numberCircle,
                           stoppedDescription, Action::resume,
                           tr("Riprendi il server")};
    }
    return std::nullopt;
}
