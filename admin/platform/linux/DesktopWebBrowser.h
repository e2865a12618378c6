#pragma once

#include "platform/WebBrowser.h"

// The default browser through the desktop's opener for the address (Qt's
// desktop services: the portal or xdg-open).
class DesktopWebBrowser final : public WebBrowser {
public:
    void open(const QUrl& url) override;
};
