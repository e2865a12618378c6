#include "platform/linux/DesktopWebBrowser.h"

#include <QDesktopServices>

void DesktopWebBrowser::open(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}
