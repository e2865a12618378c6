#pragma once

#include <QUrl>

// The desktop's web browser: where pages that are not the server's own go.
// Main thread only; nothing here waits for the browser.
class WebBrowser {
public:
    virtual ~WebBrowser() = default;

    // Hands the address to the user's default browser; returns at once, and
    // the browser's own failures are not reported.
    virtual void open(const QUrl& url) = 0;
};
