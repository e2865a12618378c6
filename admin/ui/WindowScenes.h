#pragma once

#include <QHash>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>

// The application's windows, one per identifier: opening one while it is
// open brings it to the front, and a closed one is made again, content and
// all, at its next opening.
class WindowScenes : public QObject {
    Q_OBJECT

public:
    // Makes a window's content; the window takes ownership.
    using ContentFactory = std::function<QWidget*()>;
    struct Scene {
        QString identifier;
        QString title;
        QSize size;
        ContentFactory content;
    };

    explicit WindowScenes(QObject* parent = nullptr);
    ~WindowScenes() override;

    void add(Scene scene);
    // Opens the window of the identifier, or raises the open one; nullptr
    // for an unknown identifier.
    QMainWindow* open(const QString& identifier);
    // The open window of the identifier, if any.
    QMainWindow* window(const QString& identifier) const;
    void closeAll();

    // A content that says what the window will hold.
    static QWidget* placeholder(const QString& text);

signals:
    void opened(const QString& identifier, QMainWindow* window);
    // Sent before a window closes, while it is still whole.
    void willClose(QMainWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QHash<QString, Scene> scenes;
    QHash<QString, QPointer<QMainWindow>> windows;
};
