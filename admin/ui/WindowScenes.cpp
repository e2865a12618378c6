/*
 * Opens main windows on demand from registered scenes, with at most one live window for each
 * identifier. open() builds the window from its scene or reuses the live one, then brings it to
 * the front, and the event filter reports a close before the window handles it.
 */
#include "ui/WindowScenes.h"

#include <QCloseEvent>
#include <QLabel>

WindowScenes::WindowScenes(QObject* parent) : QObject(parent) {}

WindowScenes::~WindowScenes()
{
    // The windows have no parent, so they are deleted here; a pointer whose window has already
    // gone is null, and deleting that does nothing.
    for (const QPointer<QMainWindow>& window : std::as_const(windows))
        delete window.data();
}

void WindowScenes::add(Scene scene)
{
    const QString id = scene.identifier;
    scenes.insert(id, std::move(scene));
}

QMainWindow* WindowScenes::window(const QString& identifier) const
{
    return windows.value(identifier).data();
}

QMainWindow* WindowScenes::open(const QString& identifier)
{
    const auto scene = scenes.constFind(identifier);
    if (scene == scenes.constEnd())
        return nullptr;

    // The entry of a closed window stays but reads as null once the window is deleted, so a new
    // window is built and replaces it.
    QMainWindow* win = window(identifier);
    if (!win) {
        win = new QMainWindow;
        // A closed window goes with its content: a panel keeps nothing
        // alive (a web page least of all) while nobody looks at it.
        win->setAttribute(Qt::WA_DeleteOnClose);
        win->setWindowTitle(scene->title);
        win->setObjectName(identifier);
        win->resize(scene->size);
        if (scene->content)
            win->setCentralWidget(scene->content());
        win->installEventFilter(this);
        windows.insert(identifier, win);
        // Emitted before show(), so a receiver can still adjust the window before it appears, and
        // only for a new window.
        emit opened(identifier, win);
    }
    win->show();
    if (win->isMinimized())
        win->showNormal();
    win->raise();
    win->activateWindow();
    return win;
}

void WindowScenes::closeAll()
{
    for (const QPointer<QMainWindow>& window : std::as_const(windows))
        if (window)
            window->close();
}

bool WindowScenes::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close)
        if (auto* win = qobject_cast<QMainWindow*>(watched))
            emit willClose(win);
    // The event is only observed: the base class returns false, and the close goes on to the
    // window.
    return QObject::eventFilter(watched, event);
}

QWidget* WindowScenes::placeholder(const QString& text)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setMargin(24);
    return label;
}
