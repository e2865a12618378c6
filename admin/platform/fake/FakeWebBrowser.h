#pragma once

#include "platform/WebBrowser.h"

#include <QList>

// Keeps the addresses instead of opening them.
class FakeWebBrowser final : public WebBrowser {
public:
    void open(const QUrl& url) override { opened << url; }

    QList<QUrl> opened;
};
