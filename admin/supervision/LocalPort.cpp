/*
 * Range-checks the configured port before use: 65535 is kept, 0 and 65536 give 8790.
 */
#include "supervision/LocalPort.h"

#include "platform/UserDefaults.h"

qint64 LocalPort::fromDefaults(const UserDefaults& defaults)
{
    const qint64 configured = defaults.integer(QStringLiteral("porta"));
    if (configured < 1 || configured > 65535)
        return defaultPort;
    return configured;
}
