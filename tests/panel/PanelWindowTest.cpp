#include "FixtureWebServer.h"

#include "panel/PanelNoticeView.h"
#include "panel/PanelPage.h"
#include "panel/PanelWindow.h"
#include "platform/fake/FakeAlerts.h"
#include "platform/fake/FakeFileViewer.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeNotifications.h"
#include "platform/fake/FakePlatformPaths.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/fake/FakeWebBrowser.h"
#include "platform/linux/DesktopWebBrowser.h"
#include "platform/linux/LinuxTexts.h"
#include "status/ServerStatus.h"
#include "supervision/EmbeddedServer.h"
#include "ui/MenuContent.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWebEngineView>

#include <functional>

#include <unistd.h>

using Phase = ServerStatus::Phase;

namespace {
const PlatformTexts texts = LinuxTexts::table();
const QByteArray fixturePage = "<!doctype html><html><head><title>Fixture</title></head><body>"
                               "<h1>Pannello di prova</h1>"
                               "<a id='dentro' href='/altro'>Altra pagina</a> "
                               "<a id='fuori' href='https://esempio.invalid/doc' target='_blank'>Documentazione</a>"
                               "</body></html>";

// Collects the addresses the desktop would have opened.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Answers the next modal dialog from a timer: the dialog runs its own
// event loop inside the page's request, so the test cannot wait for it
// on its own stack. It answers only once the dialog's own event loop runs
// (one level deeper than now): a dialog answered while it is still being
// shown would never leave its loop.
void answerNextDialog(std::function<void(QWidget*)> answer)
{
    auto* poll = new QTimer;
    const int level = QThread::currentThread()->loopLevel();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer, level] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && QThread::currentThread()->loopLevel() > level) {
            poll->stop();
            poll->deleteLater();
            answer(modal);
        }
    });
    poll->start(20);
}

QAbstractButton* buttonLabelled(QWidget* dialog, const QString& text)
{
    for (auto* b : dialog->findChildren<QAbstractButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QVariant evaluate(QWebEngineView* view, const QString& script)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 30000))
        qWarning("script did not answer: %s", qPrintable(script));
    return result;
}

// Saves the window under the folder named by TIVORO_SCREENSHOTS, if set
// (scripts/screenshots.sh sets it to docs/). The web engine paints after
// the load has finished: the shot waits until the page area holds text.
void screenshot(QWidget* window, const QString& name, QWidget* page = nullptr)
{
    const QString folder = qEnvironmentVariable("TIVORO_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QImage image;
    QTest::qWaitFor(
        [&] {
            image = window->grab().toImage();
            if (!page)
                return true;
            const QImage area = page->grab().toImage();
            int dark = 0;
            for (int y = 0; y < area.height(); y += 4)
                for (int x = 0; x < area.width(); x += 4)
                    dark += qGray(area.pixel(x, y)) < 128;
            return dark > 50;
        },
        15000);
    image.save(folder + "/" + name + ".png");
}

bool waitLoaded(QSignalSpy& spy, int count = 1)
{
    return QTest::qWaitFor([&] { return spy.count() >= count; }, 60000);
}

// Everything a page may do to reach another address, each behind an
// element a test can click. FOREIGN_PORT and OWN_PORT are filled in where a
// test needs those links. The page counts the clicks it has seen (Enter on
// a link or a button is one too).
const QByteArray gesturePage =
    "<!doctype html><html><head><script>window.clicks = 0;"
    "addEventListener('click', () => { window.clicks++; }, true);</script></head><body><h1>Pannello</h1><p>"
    "<a id='https' href='https://esempio.invalid/guida'>guida</a> "
    "<a id='fuori' href='https://esempio.invalid/doc' target='_blank'>Documentazione</a> "
    "<a id='porta' href='http://127.0.0.1:FOREIGN_PORT/estraneo'>altra porta</a> "
    "<a id='localhost' href='http://localhost:OWN_PORT/estraneo'>localhost</a> "
    "<a id='rinvio' href='/rinvio'>rinvio</a> "
    "<a id='credenziali' href='https://utente:segreto@esempio.invalid/'>credenziali</a> "
    "<a id='dentro' href='/altro'>dentro</a></p><p>"
    "<button id='apri-https' onclick=\"window.open('https://esempio.invalid/guida')\">guida</button> "
    "<button id='apri-http' onclick=\"window.open('http://esempio.invalid/guida')\">http</button> "
    "<button id='apri-file' onclick=\"window.open('file:///etc/passwd')\">file</button> "
    "<button id='apri-nome' onclick=\"window.open('https://utente@esempio.invalid/')\">nome</button> "
    "<button id='cinquanta' onclick=\"for (let i = 0; i < 50; i++) "
    "window.open('https://esempio.invalid/finestra/' + i)\">cinquanta</button></p>"
    "<form id='modulo' method='post' action='https://esempio.invalid/modulo'><button id='invia'>invia</button></form>"
    "</body></html>";

// Does what a user or the page does: "click:<id>" clicks the element with
// the mouse, "key:<id>" focuses it and presses Enter, "script:<code>" is the
// page's own doing, with no gesture of the user's. A click or a key returns
// once the page has seen it: the user's input and the test's scripts reach
// the page by different ways, and a script sent later could overtake it.
bool act(QWebEngineView* view, const QString& action)
{
    const auto clicksSeen = [view] { return evaluate(view, QStringLiteral("window.clicks")).toInt(); };
    const int before = clicksSeen();
    const QString argument = action.mid(action.indexOf(u':') + 1);
    if (action.startsWith(QLatin1String("script:"))) {
        evaluate(view, argument);
        return true;
    }
    const QVariantList box = evaluate(view, QStringLiteral(
        "(function() { const e = document.getElementById('%1'); if (!e) return [];"
        "const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                                                .arg(argument))
                                 .toList();
    QWidget* surface = view->focusProxy();
    if (box.size() != 2 || !surface)
        return false;
    if (action.startsWith(QLatin1String("click:"))) {
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(int(box[0].toDouble()), int(box[1].toDouble())));
        return QTest::qWaitFor([&] { return clicksSeen() > before; }, 30000);
    }
    if (action.startsWith(QLatin1String("key:"))) {
        surface->setFocus();
        if (!evaluate(view, QStringLiteral("document.getElementById('%1').focus(); document.activeElement.id")
                                .arg(argument))
                 .toString()
                 .contains(argument))
            return false;
        QTest::keyClick(surface, Qt::Key_Return);
        return QTest::qWaitFor([&] { return clicksSeen() > before; }, 30000);
    }
    return false;
}

// A page of the server's own, asked for by the page after the action: once
// it has loaded, whatever the action led to has been decided.
void settle(QWebEngineView* view)
{
    evaluate(view, QStringLiteral("document.getElementById('dentro').click()"));
    QVERIFY2(QTest::qWaitFor([&] { return view->url().path() == QLatin1String("/altro"); }, 60000),
             qPrintable(view->url().toString()));
}
} // namespace

class PanelWindowTest : public QObject {
    Q_OBJECT

    // Where the windows hand the pages that are not the server's.
    FakeWebBrowser browser;

private slots:
    void init() { browser.opened.clear(); }

    void address()
    {
        QCOMPARE(PanelWindow::pageAddress(8790), QUrl(QStringLiteral("http://127.0.0.1:8790/admin")));
        QCOMPARE(PanelWindow::pageAddress(12345).toString(), QStringLiteral("http://127.0.0.1:12345/admin"));
    }

    void notices_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("paused");
        QTest::newRow("starting") << Phase::starting << "Avvio del server…"
                                  << "Il server carica il modello di separazione: qualche secondo (al primo avvio scarica "
                                     "anche i modelli, circa 2 GB)."
                                  << "" << false;
        QTest::newRow("notInstalled") << Phase::notInstalled << "Server non installato"
                                      << "In questa installazione manca il codice del server: reinstalla Tivoro, "
                                         "poi riaprilo."
                                      << "Mostra la cartella del programma" << false;
        QTest::newRow("stopped") << Phase::stopped << "Server fermo"
                                 << "Riprendilo dal menù dell'icona nell'area di notifica." << "Riprendi il server"
                                 << false;
        // The pause has the menu's word.
        QTest::newRow("paused") << Phase::stopped << "Server in pausa"
                                << "Riprendilo dal menù dell'icona nell'area di notifica." << "Riprendi il server"
                                << true;
    }
    // Each phase but running shows its notice with its one action, and
    // "Ricarica" is there and only raises the counter.
    void notices()
    {
        QFETCH(Phase, phase);
        QFETCH(QString, title);
        QFETCH(QString, description);
        QFETCH(QString, action);
        QFETCH(bool, paused);
        PanelWindow window(8790, phase, texts, browser);
        window.setPaused(paused);
        QSignalSpy resume(&window, &PanelWindow::resumeRequested);
        QSignalSpy installer(&window, &PanelWindow::installerRequested);
        QCOMPARE(window.windowTitle(), QStringLiteral("Tivoro Admin"));
        QVERIFY(!window.webView());
        PanelNoticeView* notice = window.noticeView();
        QVERIFY(notice);
        QCOMPARE(notice->findChild<QLabel*>(QStringLiteral("title"))->text(), title);
        QCOMPARE(notice->findChild<QLabel*>(QStringLiteral("description"))->text(), description);
        const QList<QPushButton*> buttons = notice->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), action.isEmpty() ? 0 : 1);

        QVERIFY(window.reloadAction()->isVisible() || window.reloadAction()->isEnabled());
        QCOMPARE(window.reloadAction()->text(), QStringLiteral("Ricarica"));
        window.reloadAction()->trigger();
        QCOMPARE(window.reloadCount(), qint64(1));
        QVERIFY(!window.webView());
        QCOMPARE(window.noticeView(), notice); // nothing else changed

        if (!action.isEmpty()) {
            QCOMPARE(buttons[0]->text(), action);
            QTest::mouseClick(buttons[0], Qt::LeftButton);
            QCOMPARE(resume.count(), phase == Phase::stopped ? 1 : 0);
            QCOMPARE(installer.count(), phase == Phase::notInstalled ? 1 : 0);
        }
        window.show();
        screenshot(&window, QStringLiteral("pannello-") + QTest::currentDataTag());
        QVERIFY(window.centralWidget()->minimumSize().width() >= 820);
        QVERIFY(window.centralWidget()->minimumSize().height() >= 600);
    }

    // Against the demo server the page loads and shows its users section.
    void showsTheDemoServersPage()
    {
        QTemporaryDir data;
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        QProcess server;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TIVORO_PORTA"), QString::number(port));
        env.insert(QStringLiteral("TIVORO_DATI"), data.path());
        server.setProcessEnvironment(env);
        server.setWorkingDirectory(TIVORO_RESOURCES_DIR "/server");
        server.start(TIVORO_PYTHON, {QStringLiteral("-s"), QStringLiteral("server.py")});
        QVERIFY(server.waitForStarted());
        auto stop = qScopeGuard([&] {
            server.terminate();
            server.waitForFinished();
        });
        QVERIFY(QTest::qWaitFor(
            [&] {
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, port);
                return s.waitForConnected(200);
            },
            20000));

        PanelWindow window(port, Phase::stopped, texts, browser);
        window.show();
        QSignalSpy loaded(&window, &PanelWindow::pageLoaded);
        window.setPhase(Phase::running);
        QVERIFY(window.webView());
        QVERIFY(!window.noticeView());
        QVERIFY(waitLoaded(loaded));
        QCOMPARE(loaded.first().first().toBool(), true);
        QCOMPARE(window.webView()->url(), QUrl(QStringLiteral("http://127.0.0.1:%1/admin").arg(port)));
        const QString text = evaluate(window.webView(), QStringLiteral("document.body.innerText")).toString();
        QVERIFY2(text.contains(QStringLiteral("Utenti")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Richieste di accesso in attesa")), qPrintable(text));
        screenshot(&window, QStringLiteral("pannello-pagina"), window.webView());
    }

    // The product's main flow, end to end with the real parts: a person
    // asks to join on the demo server's page, the menu counts the request,
    // the administrator accepts it in the panel's page, and the menu's count
    // is gone. The supervisor runs the demo server as it runs any server;
    // both pages post their forms from the web engine, which sends the
    // page's origin only under the server's referrer policy.
    void requestAcceptedFromThePanelLeavesTheMenu()
    {
        QTemporaryDir tmp;
        const qint64 port = [] {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            return probe.serverPort();
        }();
        FakeUserDefaults defaults;
        FakePlatformPaths paths(tmp.filePath(QStringLiteral("home")), QStringLiteral(TIVORO_RESOURCES_DIR));
        FakeLoginItem loginItem;
        FakeNotifications notifications;
        FakeFileViewer viewer;
        FakeAlerts alerts;
        PlatformServices services;
        services.defaults = &defaults;
        services.paths = &paths;
        services.loginItem = &loginItem;
        services.notifications = &notifications;
        services.fileViewer = &viewer;
        services.alerts = &alerts;
        Timings timings;
        timings.pollInterval = std::chrono::hours(1); // polls come when the test asks
        EmbeddedServer server(ServerFolders::resolve(tmp.filePath(QStringLiteral("supporto")), paths), services,
                              port, timings);
        ServerStatus model(server, PanelClient::forPort(port), services, timings);
        server.start();
        auto stop = qScopeGuard([&] { QCoro::waitFor(server.stopAndWait()); });
        QVERIFY2(server.childRunning(), qPrintable(server.problem()));
        const auto requestsShown = [&] {
            QStringList labels;
            for (const MenuItem& item : MenuContent::items(MenuState::of(model), texts))
                if (item.shown && item.label.contains(QStringLiteral("richiest")))
                    labels << item.label;
            return labels;
        };
        QTRY_VERIFY_WITH_TIMEOUT((QCoro::waitFor(model.refresh()), model.phase() == Phase::running), 30000);
        QCOMPARE(requestsShown(), QStringList{});

        // The person's browser.
        QWebEngineView person;
        person.resize(800, 600);
        person.show();
        QSignalSpy personLoaded(&person, &QWebEngineView::loadFinished);
        person.load(QUrl(QStringLiteral("http://127.0.0.1:%1/richiesta").arg(port)));
        QVERIFY(waitLoaded(personLoaded));
        evaluate(&person, QStringLiteral("document.querySelector('input[name=nome]').value = 'Anna';"
                                          "document.querySelector('form').submit()"));
        QVERIFY(waitLoaded(personLoaded, 2));
        const QString sent = evaluate(&person, QStringLiteral("document.body.innerText")).toString();
        QVERIFY2(sent.contains(QStringLiteral("Richiesta inviata a nome di «Anna»")), qPrintable(sent));

        QCoro::waitFor(model.refresh());
        QCOMPARE(model.pendingRequests(), qint64(1));
        QCOMPARE(requestsShown(), QStringList{QStringLiteral("1 richiesta di accesso…")});

        // The administrator, in the panel window, with a real click.
        PanelWindow window(port, Phase::running, texts, browser);
        QSignalSpy loaded(&window, &PanelWindow::pageLoaded);
        window.show();
        QVERIFY(waitLoaded(loaded));
        const QVariantList box = evaluate(window.webView(), QStringLiteral(
            "(function() { const r = [...document.querySelectorAll('button')]"
            ".find(b => b.textContent === 'Accetta').getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2]; })()")).toList();
        QCOMPARE(box.size(), 2);
        QWidget* surface = window.webView()->focusProxy();
        QVERIFY(surface);
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(int(box[0].toDouble()), int(box[1].toDouble())));
        QVERIFY(waitLoaded(loaded, 2));
        const QString answer = evaluate(window.webView(), QStringLiteral("document.body.innerText")).toString();
        QVERIFY2(answer.contains(QStringLiteral("«Anna» è ora un utente")), qPrintable(answer));

        QCoro::waitFor(model.refresh());
        QCOMPARE(model.pendingRequests(), qint64(0));
        QCOMPARE(requestsShown(), QStringList{});
    }

    void dialogs_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("fieldBefore"); // prompt only: the field's text as shown
        QTest::addColumn<QString>("typed");       // prompt only: typed into the field first
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("result");      // JSON of what the page got
        QTest::newRow("alert") << "alert('Fatto!')" << "Fatto!" << "" << "" << "OK" << "null";
        QTest::newRow("confirm OK") << "confirm('Rifiutare Anna?')" << "Rifiutare Anna?" << "" << "" << "OK" << "true";
        QTest::newRow("confirm Annulla") << "confirm('Rifiutare Anna?')" << "Rifiutare Anna?" << "" << "" << "Annulla" << "false";
        QTest::newRow("prompt OK with default") << "prompt('Nome?', 'Anna')" << "Nome?" << "Anna" << "" << "OK" << "\"Anna\"";
        QTest::newRow("prompt OK edited") << "prompt('Nome?', 'Anna')" << "Nome?" << "Anna" << "Bea" << "OK" << "\"Bea\"";
        QTest::newRow("prompt Annulla after editing") << "prompt('Nome?', 'Anna')" << "Nome?" << "Anna" << "Bea" << "Annulla" << "null";
        QTest::newRow("prompt without default: empty field") << "prompt('Nome?')" << "Nome?" << "" << "" << "OK" << "\"\"";
    }
    // The page's script dialogs are native modal dialogs with the answers of
    // the table.
    void dialogs()
    {
        QFETCH(QString, script);
        QFETCH(QString, message);
        QFETCH(QString, fieldBefore);
        QFETCH(QString, typed);
        QFETCH(QString, button);
        QFETCH(QString, result);
        FixtureWebServer web;
        web.pages["/admin"] = fixturePage;
        PanelWindow window(web.port(), Phase::running, texts, browser);
        QSignalSpy loaded(&window, &PanelWindow::pageLoaded);
        window.show();
        QVERIFY(waitLoaded(loaded));

        QString seenMessage, seenField = QStringLiteral("(no field)");
        QStringList buttons;
        bool modal = false;
        answerNextDialog([&](QWidget* dialog) {
            modal = dialog->isModal();
            for (auto* b : dialog->findChildren<QAbstractButton*>())
                buttons << b->text();
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                seenMessage = box->text();
            else if (auto* label = dialog->findChild<QLabel*>())
                seenMessage = label->text();
            if (auto* field = dialog->findChild<QLineEdit*>()) {
                seenField = field->text();
                if (!typed.isEmpty()) {
                    field->selectAll();
                    QTest::keyClicks(field, typed);
                }
            }
            buttonLabelled(dialog, button)->click();
        });
        const QVariant answer =
            evaluate(window.webView(), QStringLiteral("(function() { const r = %1; return JSON.stringify(r === undefined ? null : r); })()").arg(script));
        QVERIFY(modal);
        QCOMPARE(seenMessage, message);
        QCOMPARE(answer.toString(), result);
        if (script.startsWith(QLatin1String("prompt"))) {
            QCOMPARE(seenField, fieldBefore);
            QCOMPARE(buttons, (QStringList{"OK", "Annulla"}));
        } else if (script.startsWith(QLatin1String("confirm"))) {
            QCOMPARE(buttons, (QStringList{"OK", "Annulla"}));
        } else {
            QCOMPARE(buttons, QStringList{"OK"});
        }
    }

    // A request for a new window never makes one: https goes to the
    // desktop's handler, anything else nowhere, and the panel stays. Each
    // is asked for by a click of the user's, as a browser is only ever
    // handed an address in answer to one.
    void newWindows_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("opened");
        QTest::newRow("window.open https") << "click:apri-https" << "https://esempio.invalid/guida";
        QTest::newRow("window.open http") << "click:apri-http" << "";
        QTest::newRow("window.open file") << "click:apri-file" << "";
        QTest::newRow("link with a new-window target") << "click:fuori" << "https://esempio.invalid/doc";
    }
    void newWindows()
    {
        QFETCH(QString, action);
        QFETCH(QString, opened);
        UrlCatcher https, other;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &https, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &other, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &other, "open");
        auto unset = qScopeGuard([] {
            for (const char* s : {"https", "http", "file"})
                QDesktopServices::unsetUrlHandler(QString::fromLatin1(s));
        });
        FixtureWebServer web;
        web.pages["/admin"] = gesturePage;
        // The desktop's real browser service, whose opener Qt lets the test
        // stand in for.
        DesktopWebBrowser desktop;
        PanelWindow window(web.port(), Phase::running, texts, desktop);
        QSignalSpy loaded(&window, &PanelWindow::pageLoaded);
        window.show();
        QVERIFY(waitLoaded(loaded));
        const auto windowsBefore = QApplication::topLevelWidgets().size();

        QVERIFY(act(window.webView(), action));
        if (!opened.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(https.opened, QList<QUrl>{QUrl(opened)}, 20000);
        settle(window.webView());
        QCOMPARE(https.opened, opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
        QCOMPARE(other.opened, QList<QUrl>{});
        QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
        QCOMPARE(window.webView()->url().path(), QStringLiteral("/altro"));
    }

    // The browser gets an address only in answer to a click or a key of
    // the user's on the page, and one for each: a page that asks on its
    // own gets nothing however often it asks, a click that asks fifty times
    // gets one, and an address with a name and a password in it is never
    // handed over (the user, who clicked, is told why).
    void browserOnlyAfterAGesture_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<bool>("refusalShown");
        const QString fifty = QStringLiteral("script:for (let i = 0; i < 50; i++) "
                                             "window.open('https://esempio.invalid/finestra/' + i)");
        // (A navigation last: a later one would cancel it before it is decided.)
        QTest::newRow("the page on its own")
            << QStringList{fifty, "script:window.open('https://utente:segreto@esempio.invalid/')",
                           "script:location.href = 'https://esempio.invalid/js'"}
            << QStringList{} << false;
        // ("navigate:" waits for the end of the load the script starts.)
        QTest::newRow("the page follows a link the server redirects")
            << QStringList{"navigate:document.getElementById('rinvio').click()"} << QStringList{} << false;
        QTest::newRow("two clicks on a button that opens 50 windows")
            << QStringList{"click:cinquanta", "click:cinquanta"}
            << QStringList{"https://esempio.invalid/finestra/0", "https://esempio.invalid/finestra/0"} << false;
        QTest::newRow("a click, then the page on its own")
            << QStringList{"click:apri-https", fifty} << QStringList{"https://esempio.invalid/guida"} << false;
        QTest::newRow("Enter on a link") << QStringList{"key:https"} << QStringList{"https://esempio.invalid/guida"}
                                         << false;
        QTest::newRow("a click on a link with a name and a password")
            << QStringList{"click:credenziali"} << QStringList{} << true;
        QTest::newRow("a click that opens an address with a name")
            << QStringList{"click:apri-nome"} << QStringList{} << true;
    }
    void browserOnlyAfterAGesture()
    {
        QFETCH(QStringList, actions);
        QFETCH(QStringList, opened);
        QFETCH(bool, refusalShown);
        FixtureWebServer web;
        web.pages["/admin"] = gesturePage;
        web.redirects["/rinvio"] = "https://esempio.invalid/rinviato";
        PanelWindow window(web.port(), Phase::running, texts, browser);
        QSignalSpy loaded(&window, &PanelWindow::pageLoaded);
        window.show();
        QVERIFY(waitLoaded(loaded));

        QList<QUrl> expected;
        for (int i = 0; i < actions.size(); ++i) {
            if (actions[i].startsWith(QLatin1String("navigate:"))) {
                const int before = int(loaded.count());
                QVERIFY(act(window.webView(), QStringLiteral("script:") + actions[i].mid(9)));
                QVERIFY(waitLoaded(loaded, before + 1));
            } else {
                QVERIFY(act(window.webView(), actions[i]));
            }
            if (i < opened.size()) {
                expected << QUrl(opened[i]);
                QTRY_COMPARE_WITH_TIMEOUT(browser.opened, expected, 20000);
            }
        }
        QMessageBox* refusal = nullptr;
        if (refusalShown) {
            const auto shownRefusal = [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                        refusal = box;
                return refusal != nullptr;
            };
            QTRY_VERIFY_WITH_TIMEOUT(shownRefusal(), 20000);
            QCOMPARE(refusal->text(), PanelPage::userInfoRefusal());
            QCOMPARE(refusal->parentWidget(), &window);
            refusal->accept();
        }
        settle(window.webView());
        QCOMPARE(browser.opened, expected);
        if (!refusalShown)
            for (QWidget* w : QApplication::topLevelWidgets())
                QVERIFY2(!qobject_cast<QMessageBox*>(w) || !w->isVisible(), "a message nobody asked for");
    }

    // The view shows the server's own pages only (http://127.0.0.1:<porta>):
    // another https page, however a click reaches it, goes to the desktop's
    // browser; anything else is refused. The panel stays where it was, and
    // a refused page is not even asked for.
    void navigationStaysOnTheServer_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("opened");
        QTest::newRow("link to https") << "click:https" << "https://esempio.invalid/guida";
        QTest::newRow("form to https") << "click:invia" << "https://esempio.invalid/modulo";
        QTest::newRow("redirect from the server to https") << "click:rinvio" << "https://esempio.invalid/rinviato";
        QTest::newRow("plain http at another port") << "click:porta" << "";
        QTest::newRow("another name for this machine") << "click:localhost" << "";
        QTest::newRow("frame of another origin")
            << "script:document.body.insertAdjacentHTML('beforeend', '<iframe src=\\'' + "
               "document.getElementById('porta').href + '\\'></iframe>')"
            << "";
    }
    void navigationStaysOnTheServer()
    {
        QFETCH(QString, action);
        QFETCH(QString, opened);
        FixtureWebServer web, foreign;
        foreign.pages["/estraneo"] = "<html><body>pagina di un altro</body></html>";
        web.pages["/estraneo"] = foreign.pages["/estraneo"];
        web.pages["/admin"] = QByteArray(gesturePage)
                                  .replace("FOREIGN_PORT", QByteArray::number(foreign.port()))
                                  .replace("OWN_PORT", QByteArray::number(web.port()));
        web.redirects["/rinvio"] = "https://esempio.invalid/rinviato";
        PanelWindow window(web.port(), Phase::running, texts, browser);
        QSignalSpy loaded(&window, &PanelWindow::pageLoaded);
        window.show();
        QVERIFY(waitLoaded(loaded));

        QVERIFY(act(window.webView(), action));
        if (!opened.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(browser.opened, QList<QUrl>{QUrl(opened)}, 20000);
        settle(window.webView());
        QCOMPARE(window.webView()->url().host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(window.webView()->url().port(), int(web.port()));
        QCOMPARE(browser.opened, opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
        // A refused page is not even asked for.
        QCOMPARE(foreign.requests.value("/estraneo"), 0);
        QCOMPARE(web.requests.value("/estraneo"), 0);
    }

    // Links stay in the view; "Ricarica" always brings back the start page.
    void reloadReturnsToTheStartPage()
    {
        FixtureWebServer web;
        web.pages["/admin"] = fixturePage;
        web.pages["/altro"] = "<html><body><a href='/admin'>indietro</a> altra</body></html>";
        PanelWindow window(web.port(), Phase::running, texts, browser);
        QSignalSpy loaded(&window, &PanelWindow::pageLoaded);
        window.show();
        QVERIFY(waitLoaded(loaded, 1));
        evaluate(window.webView(), QStringLiteral("document.getElementById('dentro').click()"));
        QVERIFY(waitLoaded(loaded, 2));
        QCOMPARE(window.webView()->url().path(), QStringLiteral("/altro"));
        QCOMPARE(web.requests.value("/admin"), 1);

        QPointer<QWebEngineView> view = window.webView();
        window.reloadAction()->trigger();
        QVERIFY(waitLoaded(loaded, 3));
        QCOMPARE(window.webView(), view.data()); // the same view, reloaded
        QCOMPARE(window.webView()->url().path(), QStringLiteral("/admin"));
        QCOMPARE(web.requests.value("/admin"), 2);
    }

    // Without a tray the window's menu bar carries the server's menu: its
    // "Server" menu shows the shown items with their states and shortcuts,
    // is rebuilt (not added again) when the menu changes, and a choice
    // comes out as its action.
    void serverMenu()
    {
        using K = MenuItem::Kind;
        const auto item = [](K kind, const char* label, MenuItem::Action action, bool enabled = true,
                             bool checked = false, const char* shortcut = "") {
            MenuItem i;
            i.kind = kind;
            i.label = QString::fromUtf8(label);
            i.action = action;
            i.enabled = enabled;
            i.checked = checked;
            i.shortcut = QString::fromLatin1(shortcut);
            return i;
        };
        QList<MenuItem> items{item(K::text, "Server avviato · vm", MenuItem::Action::none),
                              item(K::separator, "", MenuItem::Action::none),
                              item(K::button, "Metti in pausa", MenuItem::Action::pause),
                              item(K::button, "Riprendi", MenuItem::Action::resume),
                              item(K::toggle, "Attiva all'avvio", MenuItem::Action::toggleOpenAtLogin, true, true),
                              item(K::button, "Riavvia", MenuItem::Action::restart, false),
                              item(K::button, "Esci (ferma il server)", MenuItem::Action::quit, true, false, "Ctrl+Q")};
        items[3].shown = false;

        PanelWindow window(1, Phase::stopped, texts, browser);
        QVERIFY(!window.serverMenu());
        window.setMenu(items);
        window.setMenu(items);
        QVERIFY(window.serverMenu());
        QCOMPARE(window.menuBar()->actions().size(), 1);
        QCOMPARE(window.serverMenu()->title(), QStringLiteral("&Server"));
        QStringList lines;
        for (QAction* a : window.serverMenu()->actions())
            lines << (a->isSeparator() ? QStringLiteral("-")
                                       : QStringLiteral("%1%2%3%4")
                                             .arg(a->isEnabled() ? "" : "(grey) ",
                                                  a->isCheckable() ? (a->isChecked() ? "[x] " : "[ ] ") : "",
                                                  a->text(),
                                                  a->shortcut().isEmpty()
                                                      ? QString()
                                                      : u' ' + a->shortcut().toString(QKeySequence::PortableText)));
        QCOMPARE(lines, (QStringList{"(grey) Server avviato · vm", "-", "Metti in pausa", "[x] Attiva all'avvio",
                                     "(grey) Riavvia", "Esci (ferma il server) Ctrl+Q"}));

        QSignalSpy chosen(&window, &PanelWindow::menuChosen);
        window.serverMenu()->actions().value(2)->trigger();
        QVERIFY(chosen.wait());
        QCOMPARE(chosen.takeFirst().value(0).value<MenuItem::Action>(), MenuItem::Action::pause);

        // Paused: the menu changes in place.
        items[2].shown = false;
        items[3].shown = true;
        window.setMenu(items);
        QCOMPARE(window.menuBar()->actions().size(), 1);
        QCOMPARE(window.serverMenu()->actions().value(2)->text(), QStringLiteral("Riprendi"));
        window.serverMenu()->actions().value(2)->trigger();
        QVERIFY(chosen.wait());
        QCOMPARE(chosen.takeFirst().value(0).value<MenuItem::Action>(), MenuItem::Action::resume);
    }

    // Leaving running takes the web view down with its page; coming back
    // makes a new one that loads the page afresh, at the window's port.
    void webViewFollowsThePhase()
    {
        FixtureWebServer web;
        web.pages["/admin"] = fixturePage;
        PanelWindow window(web.port(), Phase::starting, texts, browser);
        QSignalSpy loaded(&window, &PanelWindow::pageLoaded);
        window.show();
        QCOMPARE(web.requests.value("/admin"), 0);
        window.setPhase(Phase::running);
        QVERIFY(waitLoaded(loaded, 1));
        QCOMPARE(web.requests.value("/admin"), 1);
        QPointer<QWebEngineView> first = window.webView();
        QPointer<QWebEnginePage> firstPage = first->page();
        window.setPhase(Phase::running); // re-rendering does not reload
        QCOMPARE(window.webView(), first.data());

        window.setPhase(Phase::stopped);
        QVERIFY(first.isNull());
        QVERIFY(firstPage.isNull());
        QVERIFY(window.noticeView());
        window.setPhase(Phase::running);
        QVERIFY(window.webView());
        QVERIFY(waitLoaded(loaded, 2));
        QCOMPARE(web.requests.value("/admin"), 2);
        QCOMPARE(window.webView()->url(), PanelWindow::pageAddress(web.port()));
    }
};

int main(int argc, char** argv)
{
    // The engine's sandbox cannot run as root; it is switched off for the
    // tests then, and only then.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    PanelWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PanelWindowTest.moc"
