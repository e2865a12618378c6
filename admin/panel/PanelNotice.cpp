#include "panel/PanelNotice.h"

#include <QCoreApplication>

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("PanelWindow", text);
}
} // namespace

std::optional<PanelNotice> PanelNotice::forPhase(MacServer::Phase phase)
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
        // The tray's menu is where a Mac has its menu bar.
        return PanelNotice{tr("Server fermo"), Symbol::numberCircle,
                           tr("Riprendilo dal menu dell'icona nell'area di notifica."), Action::resume,
                           tr("Riprendi il server")};
    }
    return std::nullopt;
}
