#include "panel/PanelWindow.h"

#include "menu/MenuRenderer.h"
#include "panel/PanelNoticeView.h"
#include "panel/PanelPage.h"

#include <QAction>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>

#include <algorithm>

PanelWindow::PanelWindow(qint64 port, ServerStatus::Phase phase, PlatformTexts texts, WebBrowser& browser,
                         QWidget* parent)
    : QMainWindow(parent), page(pageAddress(port)), currentPhase(phase), texts(std::move(texts)),
      browser(browser)
{
    setWindowTitle(QStringLiteral("Tivoro Admin"));
    // The frame is not known before the window is shown: a usual one is
    // assumed now, and the real one is taken into account once it is.
    if (const QScreen* on = screen())
        resize(fittedSize(on->availableGeometry(), QMargins(8, 40, 8, 8)));
    else
        resize(defaultSize);

    auto* bar = addToolBar(tr("Strumenti"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    reloadButton = bar->addAction(QIcon::fromTheme(QStringLiteral("view-refresh"), reloadSymbol()), tr("Ricarica"));
    reloadButton->setShortcut(QKeySequence::Refresh);
    connect(reloadButton, &QAction::triggered, this, &PanelWindow::pressReload);

    holder = new QWidget(this);
    holder->setMinimumSize(820, 600);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(holder);

    loadTimer = new QTimer(this);
    loadTimer->setSingleShot(true);
    loadTimer->setInterval(loadTimeoutMs);
    connect(loadTimer, &QTimer::timeout, this, [this] {
        if (view)
            view->stop(); // ends the load as failed
    });

    render();
}

PanelWindow::~PanelWindow() = default;

QIcon PanelWindow::reloadSymbol()
{
    // A clockwise arrow, for desktops whose icon theme has no "view-refresh".
    QIcon icon;
    for (const int size : {16, 22, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal line = std::max(1.5, size / 10.0);
        const QRectF ring = QRectF(0, 0, size, size).adjusted(line * 1.5, line * 1.5, -line * 1.5, -line * 1.5);
        painter.setPen(QPen(QColor(0x40, 0x40, 0x40), line, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(ring, 100 * 16, -300 * 16);
        // The head at the arc's open end, pointing clockwise.
        const QPointF tip(ring.center().x() + ring.width() * 0.12, ring.top());
        QPolygonF head;
        head << tip + QPointF(-size * 0.26, -size * 0.18) << tip + QPointF(size * 0.06, 0)
             << tip + QPointF(-size * 0.26, size * 0.2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x40, 0x40, 0x40));
        painter.drawPolygon(head);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QSize PanelWindow::fittedSize(const QRect& available, const QMargins& frame)
{
    const QSize room = available.size().shrunkBy(frame);
    return defaultSize.boundedTo(room.expandedTo(QSize(1, 1)));
}

void PanelWindow::fitToScreen()
{
    const QScreen* on = screen();
    if (!on || !windowHandle())
        return;
    const QMargins frame = windowHandle()->frameMargins();
    if (frame.isNull())
        return; // not framed yet: the next move or resize comes with it
    fitting = false;
    const QRect available = on->availableGeometry();
    // The size made for the assumed frame, now for the real one.
    const QSize size = fittedSize(available, frame).expandedTo(minimumSizeHint());
    if (size != this->size())
        resize(size);
    // Back inside the free area where the frame ran over its edge.
    QRect outer = frameGeometry();
    outer.moveRight(std::min(outer.right(), available.right()));
    outer.moveBottom(std::min(outer.bottom(), available.bottom()));
    outer.moveLeft(std::max(outer.left(), available.left()));
    outer.moveTop(std::max(outer.top(), available.top()));
    if (outer.topLeft() != frameGeometry().topLeft())
        move(outer.topLeft());
}

bool PanelWindow::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    // The window manager frames the window after it is shown, and tells
    // with a move (it places the frame) or a resize.
    if (fitting && isVisible() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize))
        fitToScreen();
    return handled;
}

QUrl PanelWindow::pageAddress(qint64 port)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/admin").arg(port));
}

void PanelWindow::setPhase(ServerStatus::Phase phase)
{
    if (phase == currentPhase)
        return;
    currentPhase = phase;
    render();
}

void PanelWindow::setPaused(bool paused)
{
    if (paused == pausedNow)
        return;
    pausedNow = paused;
    // The page keeps running on its own: only a notice tells the pause.
    if (currentPhase != ServerStatus::Phase::running)
        render();
}

void PanelWindow::setMenu(const QList<MenuItem>& items)
{
    if (!server)
        server = menuBar()->addMenu(tr("&Server"));
    QPointer<PanelWindow> self(this);
    MenuRenderer::render(*server, items, [self](MenuItem::Action action) {
        if (self)
            emit self->menuChosen(action);
    });
}

void PanelWindow::pressReload()
{
    ++reload;
    if (view && lastReload != reload) {
        lastReload = reload;
        load();
    }
}

void PanelWindow::load()
{
    // Always the start page, never the one shown now.
    view->load(page);
    loadTimer->start();
}

void PanelWindow::render()
{
    const bool running = currentPhase == ServerStatus::Phase::running;
    if (running && view)
        return; // the same web view stays; only the counter reloads it
    delete notice;
    notice = nullptr;
    if (view) {
        // The page goes with its view: its state is not kept.
        loadTimer->stop();
        delete view;
        view = nullptr;
    }
    if (running) {
        view = new QWebEngineView(holder);
        auto* pageObject = new PanelPage(page, browser, view);
        view->setPage(pageObject);
        connect(view, &QWebEngineView::loadFinished, this, [this](bool ok) {
            loadTimer->stop();
            emit pageLoaded(ok);
        });
        holder->layout()->addWidget(view);
        lastReload = reload;
        load();
    } else {
        notice = new PanelNoticeView(*PanelNotice::forPhase(currentPhase, texts, pausedNow), holder);
        connect(notice, &PanelNoticeView::actionTriggered, this, [this](PanelNotice::Action action) {
            if (action == PanelNotice::Action::resume)
                emit resumeRequested();
            else if (action == PanelNotice::Action::showInstaller)
                emit installerRequested();
        });
        holder->layout()->addWidget(notice);
    }
}

void PanelWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}
