#include "panel/PanelPage.h"

#include "platform/WebBrowser.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineView>

PanelPage::PanelPage(const QUrl& home, WebBrowser& browser, QObject* parent)
    : QWebEnginePage(parent), origin(home.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                                   QUrl::RemoveUserInfo)),
      browser(browser)
{
    // A page that asks for a new window first gets createWindow() (which
    // gives none), then this request with the address.
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) { openOutside(request.requestedUrl()); });
    // The view's input arrives at a widget that the engine makes inside it
    // and may make anew; the application sees them all on their way.
    qApp->installEventFilter(this);
}

bool PanelPage::eventFilter(QObject* watched, QEvent* event)
{
    const bool press = event->type() == QEvent::MouseButtonPress;
    const bool key = event->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(event)->isAutoRepeat() &&
                     static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape;
    // Only pointers are compared: the object may be on its way out (the
    // engine's own widgets get input while the view is destroyed), and
    // nothing of it may be asked then.
    if (press || key) {
        const QWidget* view = QWebEngineView::forPage(this);
        if (view && (watched == view || view->findChildren<QObject*>().contains(watched)))
            gestures.gesture(GestureGate::Clock::now());
    }
    return QWebEnginePage::eventFilter(watched, event);
}

bool PanelPage::isOwn(const QUrl& url) const
{
    return url.scheme() == QLatin1String("http") && url.host() == origin.host() &&
           url.port(80) == origin.port(80) && url.userInfo().isEmpty();
}

bool PanelPage::hasUserInfo(const QUrl& url)
{
    return !url.userInfo(QUrl::FullyEncoded).isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty();
}

QString PanelPage::userInfoRefusal()
{
    return tr("Il collegamento non viene aperto: il suo indirizzo contiene un nome utente o una password.");
}

bool PanelPage::openOutside(const QUrl& url)
{
    // Exactly "https": no other scheme, not even plain http, leaves the
    // panel, so a page cannot hand the desktop a file or a program to open.
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        return false;
    // Each hand-over opens a browser window on the desktop: a page gets one
    // for each click or key of the user's, never one on its own.
    if (!gestures.take(GestureGate::Clock::now()))
        return false;
    // A name and a password in an address are either the user's own,
    // which would end up in the browser's history and in a process list,
    // or a disguise ("https://banca.it@altro.example/"). Neither is
    // opened; the user, who clicked, is told why nothing happened.
    if (hasUserInfo(url)) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tivoro Admin"), userInfoRefusal(),
                                    QMessageBox::NoButton, dialogParent());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextFormat(Qt::PlainText);
        box->setDefaultButton(box->addButton(tr("OK"), QMessageBox::AcceptRole));
        box->open(); // modal to the window, without holding the engine's request
        return false;
    }
    browser.open(url);
    return true;
}

bool PanelPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (isOwn(url))
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    // A frame inside the page may be an empty one the page fills itself.
    if (!isMainFrame)
        return url.scheme() == QLatin1String("about");
    // The panel is the server's administration, in the user's trust: a
    // page of somebody else is never shown inside it, with its address
    // hidden. The browser shows what it is.
    openOutside(url);
    return false;
}

QWidget* PanelPage::dialogParent() const
{
    QWidget* view = QWebEngineView::forPage(this);
    return view ? view->window() : nullptr;
}

void PanelPage::javaScriptAlert(const QUrl&, const QString& message)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tivoro Admin"), message, QMessageBox::NoButton,
                    dialogParent());
    box.setDefaultButton(box.addButton(tr("OK"), QMessageBox::AcceptRole));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool PanelPage::javaScriptConfirm(const QUrl&, const QString& message)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tivoro Admin"), message, QMessageBox::NoButton,
                    dialogParent());
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(tr("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(tr("Annulla"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == ok;
}

bool PanelPage::javaScriptPrompt(const QUrl&, const QString& message, const QString& defaultValue, QString* result)
{
    QDialog dialog(dialogParent());
    dialog.setWindowTitle(QStringLiteral("Tivoro Admin"));
    auto* label = new QLabel(message, &dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto* field = new QLineEdit(defaultValue, &dialog);
    field->setMinimumSize(280, 24);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("Annulla"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* column = new QVBoxLayout(&dialog);
    column->addWidget(label);
    column->addWidget(field);
    column->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false; // no value, whatever the field holds
    if (result)
        *result = field->text();
    return true;
}

QWebEnginePage* PanelPage::createWindow(WebWindowType)
{
    return nullptr;
}
