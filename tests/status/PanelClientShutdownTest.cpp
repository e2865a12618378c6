#include "status/PanelClient.h"
#include "status/PanelError.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;

namespace {
// The threads of this process whose name starts so (Linux keeps the first
// 15 bytes of a thread's name).
int threadsNamed(const QByteArray& name)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(name))
            ++count;
    }
    return count;
}

const QByteArray httpThread = "QNetworkAccessM";
} // namespace

// Each test makes and ends its own application object, which is what is
// tried here.
class PanelClientShutdownTest : public QObject {
    Q_OBJECT

private slots:
    // The HTTP thread of the client's manager ends with the application
    // object, also with a request under way (a program that holds the port
    // and never answers). Left running, it went on connecting while the
    // exit destroyed the static objects under it, and a run that was
    // stopped then could end in a crash. The awaiting code is not left
    // suspended either: its request is aborted, and it goes on.
    void theHttpThreadEndsWithTheApplication()
    {
        bool ended = false;
        bool failed = false;
        {
            int argc = 1;
            char name[] = "PanelClientShutdownTest";
            char* argv[] = {name, nullptr};
            QCoreApplication app(argc, argv);
            QTcpServer holder;
            QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
            bool asked = false;
            connect(&holder, &QTcpServer::newConnection, &holder, [&] {
                while (QTcpSocket* peer = holder.nextPendingConnection())
                    connect(peer, &QTcpSocket::readyRead, peer, [&asked] { asked = true; });
            });
            [](PanelClient client, bool& ended, bool& failed) -> QCoro::Task<> {
                try {
                    co_await client.get(QStringLiteral("stato"), {}, 600s);
                } catch (const PanelError&) {
                    failed = true;
                }
                ended = true;
            }(PanelClient::forPort(holder.serverPort()), ended, failed);
            QTRY_VERIFY_WITH_TIMEOUT(asked, 30000);
            QCOMPARE(threadsNamed(httpThread), 1);
            QVERIFY(!ended);
        }
        // The thread has finished its work when the application object is
        // gone; the system may take a moment more to let it go.
        const QDeadlineTimer deadline(30000);
        while (threadsNamed(httpThread) > 0 && !deadline.hasExpired())
            QThread::msleep(10);
        QCOMPARE(threadsNamed(httpThread), 0);
        QVERIFY(ended);
        QVERIFY(failed);
    }
};

QTEST_APPLESS_MAIN(PanelClientShutdownTest)
#include "PanelClientShutdownTest.moc"
