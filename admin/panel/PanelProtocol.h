#pragma once

// The line protocol between TivoroAdmin and the panel program that it
// starts while the panel window is open: one command per line over the
// child's standard input and output, in plain ASCII.
//
// TivoroAdmin to the panel:  "phase <running|starting|stopped|notInstalled>",
//                            "raise", "close"
// The panel to TivoroAdmin:  "shown" (the window is on screen),
//                            "loaded ok" / "loaded failed" (a page load ended),
//                            "resume" ("Riprendi il server"),
//                            "show-installer" ("Mostra l'installatore")
// The window's end is the end of the process. A panel whose standard input
// closes (TivoroAdmin is gone) closes its window.

#include "status/MacServer.h"

#include <QByteArray>
#include <QMetaEnum>

#include <optional>

namespace PanelProtocol {

inline constexpr char raise[] = "raise";
inline constexpr char close[] = "close";
inline constexpr char shown[] = "shown";
inline constexpr char loadedOk[] = "loaded ok";
inline constexpr char loadedFailed[] = "loaded failed";
inline constexpr char resume[] = "resume";
inline constexpr char showInstaller[] = "show-installer";

inline QByteArray phaseName(MacServer::Phase phase)
{
    return QMetaEnum::fromType<MacServer::Phase>().valueToKey(int(phase));
}

inline std::optional<MacServer::Phase> phaseOf(const QByteArray& name)
{
    bool ok = false;
    const int value = QMetaEnum::fromType<MacServer::Phase>().keyToValue(name.constData(), &ok);
    if (!ok)
        return std::nullopt;
    return MacServer::Phase(value);
}

inline QByteArray phaseLine(MacServer::Phase phase)
{
    return "phase " + phaseName(phase);
}

} // namespace PanelProtocol
