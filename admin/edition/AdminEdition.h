#pragma once

#include <QString>

// The product's display name, as it appears in the supervisor's log lines,
// in alerts and as the status icon's accessibility label.
namespace AdminEdition {
inline QString name()
{
    return QStringLiteral("Tivoro Server");
}
} // namespace AdminEdition
