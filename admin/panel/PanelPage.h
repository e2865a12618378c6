#pragma once

#include <QWebEnginePage>

class QWebEngineNewWindowRequest;

// The server's admin page as the panel window hosts it: its script dialogs
// are native modal dialogs, and it never opens a window of its own. A
// request for a new window hands an https address to the desktop's default
// handler (normally the browser) and drops anything else. Ordinary links
// stay in the page.
class PanelPage : public QWebEnginePage {
    Q_OBJECT

public:
    explicit PanelPage(QObject* parent = nullptr);

    // What a request for a new window does with its address: true when it
    // went to the desktop's handler.
    static bool openOutside(const QUrl& url);

protected:
    void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& message, const QString& defaultValue,
                          QString* result) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    QWidget* dialogParent() const;
};
