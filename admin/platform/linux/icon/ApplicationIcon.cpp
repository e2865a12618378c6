/*
 * Looks for the icon in the desktop's theme first, with pictures from the program's own resources
 * as the fallback.
 */
#include "platform/linux/icon/ApplicationIcon.h"

#include <QString>

QList<int> ApplicationIcon::builtInSizes()
{
    QList<int> sizes;
    for (const QString& size : QStringLiteral(TIVORO_ICON_SIZES).split(u','))
        sizes << size.toInt();
    return sizes;
}

QString ApplicationIcon::applicationId()
{
    return QStringLiteral(TIVORO_APP_ID);
}

QIcon ApplicationIcon::icon()
{
    QIcon builtIn;
    // One arg() fills both %1: size 48 gives "48x48".
    for (const int size : builtInSizes())
        builtIn.addFile(QStringLiteral(":/icons/%1x%1/apps/" TIVORO_APP_ID ".png").arg(size), QSize(size, size));
    return QIcon::fromTheme(QStringLiteral(TIVORO_APP_ID), builtIn);
}
