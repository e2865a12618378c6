#pragma once

#include "panel/GestureGate.h"

#include <QUrl>
#include <QWebEnginePage>

class QWebEngineNewWindowRequest;
class WebBrowser;

// The server's admin page as the panel window hosts it: its script dialogs
// are native modal dialogs, and it never opens a window of its own. The
// view stays on the server: a page of another origin is never shown in it.
// An https address, whether a link, a form, a redirect or a request for a
// new window leads there, goes to the desktop's browser instead, but only
// in answer to a click or a key of the user's on the page, once for each;
// anything else (plain http elsewhere, files, data, an address with a user
// name or a password in it) is refused.
class PanelPage : public QWebEnginePage {
    Q_OBJECT

public:
    // home: the panel's start page, whose origin (http://127.0.0.1:<porta>)
    // is the one the view may show.
    PanelPage(const QUrl& home, WebBrowser& browser, QObject* parent = nullptr);

    // Whether the address is of the server's own origin.
    bool isOwn(const QUrl& url) const;
    // What a request for a new window or a navigation away from the server
    // does with its address: true when it went to the browser.
    bool openOutside(const QUrl& url);

    // Whether the address names a user or a password ("https://a:b@host").
    static bool hasUserInfo(const QUrl& url);
    // What the user is told when a click of theirs led to such an address.
    static QString userInfoRefusal();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& message, const QString& defaultValue,
                          QString* result) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    // Sees the user's clicks and keys on the page's view.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* dialogParent() const;

    QUrl origin;
    WebBrowser& browser;
    GestureGate gestures;
};
