#pragma once

#include "menu/MenuItem.h"
#include "panel/PanelNotice.h"
#include "status/ServerStatus.h"

#include <QMainWindow>
#include <QUrl>

class PanelNoticeView;
class PanelPage;
class QAction;
class QMenu;
class QTimer;
class QWebEngineView;
class WebBrowser;

// The "pannello" window: the server's admin page while the server runs,
// otherwise the notice of the phase with its one action; a toolbar with
// "Ricarica" in every phase. The web view is made when the phase becomes
// running and taken down, with its page, when it leaves it.
class PanelWindow : public QMainWindow {
    Q_OBJECT

public:
    // texts: the desktop's words in the notices (where the tray's menu is,
    // what to do without the server's code). browser: where pages that are
    // not the server's go.
    PanelWindow(qint64 port, ServerStatus::Phase phase, PlatformTexts texts, WebBrowser& browser,
                QWidget* parent = nullptr);
    ~PanelWindow() override;

    // "http://127.0.0.1:<port>/admin".
    static QUrl pageAddress(qint64 port);
    const QUrl& address() const { return page; }

    ServerStatus::Phase phase() const { return currentPhase; }
    void setPhase(ServerStatus::Phase phase);
    // Whether the user paused the server: the stopped notice says so.
    void setPaused(bool paused);

    // The reload counter: each press of "Ricarica" raises it by one, and the
    // web view loads the start page whenever it differs from the count it
    // last acted on.
    qint64 reloadCount() const { return reload; }
    void pressReload();

    // The web view while the phase is running, else null.
    QWebEngineView* webView() const { return view; }
    // The notice while the phase is not running, else null.
    PanelNoticeView* noticeView() const { return notice; }
    QAction* reloadAction() const { return reloadButton; }

    // On a desktop without a tray: the server's menu, as the "Server" menu
    // of the window's menu bar (made at the first call, rebuilt at each).
    void setMenu(const QList<MenuItem>& items);
    QMenu* serverMenu() const { return server; }

    // The toolbar's symbol when the icon theme has none.
    static QIcon reloadSymbol();

    // How long a load may take before it is given up.
    static constexpr int loadTimeoutMs = 60000;
    // The window's size where the screen has room for it.
    static constexpr QSize defaultSize{1100, 780};

    // The size for a window whose frame (title bar and borders) is frame,
    // on a screen whose free area (without the desktop's panels) is
    // available: the default size, smaller where the area is.
    static QSize fittedSize(const QRect& available, const QMargins& frame);

signals:
    void resumeRequested();
    void installerRequested();
    // A load of the web view finished (ok false: failed or timed out).
    void pageLoaded(bool ok);
    void closed();
    // An item of the "Server" menu was chosen.
    void menuChosen(MenuItem::Action action);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void render();
    void load();
    // Keeps the whole window, frame included, on the screen's free area.
    void fitToScreen();

    QUrl page;
    ServerStatus::Phase currentPhase;
    bool pausedNow = false;
    PlatformTexts texts;
    WebBrowser& browser;
    qint64 reload = 0;
    qint64 lastReload = 0;
    QWidget* holder = nullptr;
    QWebEngineView* view = nullptr;
    PanelNoticeView* notice = nullptr;
    QAction* reloadButton = nullptr;
    QMenu* server = nullptr;
    QTimer* loadTimer = nullptr;
    // Until the window manager's frame is known after the first show.
    bool fitting = true;
};
