// Runs one FolderMove and stops it at a chosen point, then waits there to
// be killed: how a test cuts a move off where it means to.
//   CutOffMove FROM TO copia:N|posto [--copia-sempre]
// copia:N stops after the Nth file copied, posto once the copy is in place
// and before the original goes. "fermo" on standard output says it stands.

#include "supervision/FolderMove.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    FolderMove move(args[1], args[2]);
    move.setAlwaysCopy(args.contains(QStringLiteral("--copia-sempre")));
    const auto standStill = [] {
        std::fputs("fermo\n", stdout);
        std::fflush(stdout);
        for (;;)
            ::pause();
    };
    const QString point = args[3];
    int copied = 0;
    if (point.startsWith(QLatin1String("copia:"))) {
        const int stopAfter = point.mid(6).toInt();
        move.afterFileCopied = [&copied, stopAfter, standStill](const QString&) {
            if (++copied == stopAfter)
                standStill();
        };
    } else {
        move.beforeRemovingOriginal = standStill;
    }
    move.run();
    std::fputs("finito\n", stdout);
    return 0;
}
