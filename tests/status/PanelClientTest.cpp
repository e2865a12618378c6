/*
 * Tries the panel client against a small HTTP server in the same thread: what it sends, how it
 * turns answers into values or errors, and how it gives up. Most cases set an answer on a
 * PanelFixtureServer, run one request through fetch(), and compare the Outcome and the requests
 * the server recorded. fetch() keeps the event loop running while it waits, which is what lets the
 * server answer. The last case needs no network and checks how JsonReader converts JSON values to
 * text, integers and lists.
 */
#include "PanelFixtureServer.h"
#include "TimerRounding.h"

#include "platform/fake/FakeUserDefaults.h"
#include "status/JsonReader.h"
#include "status/PanelClient.h"
#include "supervision/LocalPort.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// answersAndErrors_data() keeps whole replies in a test table, whose cells go through Qt's
// meta-type system, so the type has to be known to it.
Q_DECLARE_METATYPE(FixtureReply)

using namespace std::chrono_literals;

namespace {
const QString noAnswer = QStringLiteral("Il server non risponde.");
const QString needsAdmin = QStringLiteral("Serve un accesso da amministratore (invito con la gestione del server).");

// The outcome of one get, success or PanelError, in one comparable shape.
struct Outcome {
    bool ok = false;
    QJsonValue value;
    // Starts at -1 because 0 is a real result: it is the code of a request that got no HTTP
    // answer.
    qint64 code = -1;
    QString text;
    QString description;
};

Outcome fetch(const PanelClient& client, const QString& path, std::chrono::milliseconds timeout = 2000ms,
              QMap<QString, QString> query = {})
{
    // waitFor() runs an event loop until the coroutine ends. The lambda captures by reference, and
    // the coroutine uses those captures after it has been suspended; they stay valid because the
    // lambda object and the arguments live until waitFor() has returned.
    return QCoro::waitFor([&]() -> QCoro::Task<Outcome> {
        Outcome outcome;
        try {
            outcome.value = co_await client.get(path, query, timeout);
            outcome.ok = true;
        } catch (const PanelError& e) {
            outcome.code = e.code;
            outcome.text = e.text;
            outcome.description = e.errorDescription();
        }
        co_return outcome;
    }());
}

quint16 refusedPort()
{
    // The system picks a free port, and the probe stops listening when it is destroyed on return,
    // so nothing of this test listens on the port any more.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QJsonValue json(const char* text)
{
    // Text that is neither an array nor an object, broken JSON included, gives an empty object, so
    // a typing error in an expected value would look like {}.
    const QJsonDocument d = QJsonDocument::fromJson(text);
    return d.isArray() ? QJsonValue(d.array()) : QJsonValue(d.object());
}
} // namespace

class PanelClientTest : public QObject {
    Q_OBJECT

private slots:
    void baseComesFromThePortSetting_data()
    {
        QTest::addColumn<QVariant>("porta");
        QTest::addColumn<QString>("base");
        // Whatever doesn't give a number of at least 1 falls back to 8790. The row "one" holds the
        // lower edge, where the setting is taken as it is.
        QTest::newRow("missing") << QVariant() << "http://127.0.0.1:8790";
        QTest::newRow("zero") << QVariant(0) << "http://127.0.0.1:8790";
        QTest::newRow("negative") << QVariant(-4) << "http://127.0.0.1:8790";
        QTest::newRow("not a number") << QVariant("otto") << "http://127.0.0.1:8790";
        QTest::newRow("one") << QVariant(1) << "http://127.0.0.1:1";
        QTest::newRow("set") << QVariant(9123) << "http://127.0.0.1:9123";
    }
    void baseComesFromThePortSetting()
    {
        QFETCH(QVariant, porta);
        QFETCH(QString, base);
        FakeUserDefaults defaults;
        // The invalid QVariant of the row "missing" is not stored at all, so the key is really
        // absent.
        if (porta.isValid())
            defaults.values.insert(QStringLiteral("porta"), porta);
        const PanelClient client = PanelClient::forPort(LocalPort::fromDefaults(defaults));
        QCOMPARE(client.base().toString(), base);
        QCOMPARE(client.auth().kind(), PanelClient::Auth::Kind::local);
    }

    // What is built, and what actually goes over the wire.
    void statusRequestIsExactlyThePanelPath()
    {
        const PanelClient::Request built =
            PanelClient::forPort(8790).request("stato", "GET", std::nullopt, {}, 8000ms);
        QCOMPARE(built.request.url().toString(QUrl::FullyEncoded), "http://127.0.0.1:8790/pannello/api/stato");
        QVERIFY(!built.request.url().hasQuery());
        QCOMPARE(built.method, "GET");
        QVERIFY(!built.body);
        QCOMPARE(built.timeout, 8000ms);
        // The client keeps the time-out itself (precisely), not Qt.
        QCOMPARE(built.request.transferTimeout(), 0);
        // The local kind of access adds no credential header, so a request from forPort() carries
        // no raw headers.
        QVERIFY(built.request.rawHeaderList().isEmpty());

        PanelFixtureServer server;
        server.answer("/pannello/api/stato", 200, R"({"macchina":"m"})");
        const Outcome got = fetch(PanelClient::forPort(server.port()), "stato", 8000ms);
        QVERIFY(got.ok);
        QCOMPARE(got.value, json(R"({"macchina":"m"})"));
        QCOMPARE(server.requests.size(), 1);
        const RecordedRequest& r = server.requests[0];
        QCOMPARE(r.method, "GET");
        QCOMPARE(r.target, "/pannello/api/stato");
        QVERIFY(!r.hasHeader("X-Tivoro-Key"));
        QVERIFY(!r.hasHeader("X-Tivoro-Ticket"));
        // A GET without a body may leave the length out or send it as 0; both are accepted.
        QVERIFY(!r.hasHeader("Content-Length") || r.header("Content-Length") == "0");
        QVERIFY(r.body.isEmpty());
    }

    void queryItemsGoOutSortedByKey()
    {
        PanelFixtureServer server;
        server.answer("/pannello/api/x", 200, "{}");
        // QMap iterates in key order, so "a" comes before "z" although it is listed second here.
        const QMap<QString, QString> query{{"z", "1"}, {"a", "2"}};
        QVERIFY(fetch(PanelClient::forPort(server.port()), "x", 2000ms, query).ok);
        QCOMPARE(server.requests.value(0).target, "/pannello/api/x?a=2&z=1");
    }

    void credentialGoesInItsOwnHeader_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("absent");
        QTest::newRow("key") << int(PanelClient::Auth::Kind::key) << QByteArray("X-Tivoro-Key")
                             << QByteArray("X-Tivoro-Ticket");
        QTest::newRow("ticket") << int(PanelClient::Auth::Kind::ticket) << QByteArray("X-Tivoro-Ticket")
                                << QByteArray("X-Tivoro-Key");
    }
    void credentialGoesInItsOwnHeader()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, absent);
        PanelFixtureServer server;
        server.answer("/pannello/api/stato", 200, "{}");
        // The characters + / = would change under URL encoding, and è takes two bytes in UTF-8.
        // The header has to carry the plain UTF-8 bytes.
        const QString secret = QStringLiteral("ab+c/d=è");
        const PanelClient::Auth auth = kind == int(PanelClient::Auth::Kind::key) ? PanelClient::Auth::key(secret)
                                                                                : PanelClient::Auth::ticket(secret);
        const PanelClient client(PanelClient::forPort(server.port()).base(), auth);
        QVERIFY(fetch(client, "stato").ok);
        QCOMPARE(server.requests.value(0).header(sent), secret.toUtf8());
        QVERIFY(!server.requests.value(0).hasHeader(absent));
    }

    void answersAndErrors_data()
    {
        QTest::addColumn<FixtureReply>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("description");

        const auto ok = [](const char* name, FixtureReply reply, QJsonValue value) {
            // The code and texts of a successful row are fillers: answersAndErrors() returns after
            // comparing the value. In the same way a failing row's value is never compared.
            QTest::newRow(name) << reply << true << value << qint64(-1) << QString() << QString();
        };
        const auto fails = [](const char* name, FixtureReply reply, qint64 code, QString text, QString description) {
            QTest::newRow(name) << reply << false << QJsonValue() << code << text << description;
        };
        ok("object", {200, R"({"a":1,"b":[true,null]})"}, json(R"({"a":1,"b":[true,null]})"));
        ok("array", {200, R"([{"a":1}])"}, json(R"([{"a":1}])"));
        // With status 200, a body that isn't a JSON object or array still counts as success and
        // reads as an empty object. That holds for an empty body, for HTML and for a bare number
        // or string.
        ok("empty body", {200, ""}, QJsonObject());
        ok("not json", {200, "<html>ciao</html>"}, QJsonObject());
        ok("bare number", {200, "42"}, QJsonObject());
        ok("bare string", {200, "\"x\""}, QJsonObject());

        // A 401 keeps the server's words in text, but its description is the fixed sentence about
        // administrator access. For the other statuses below, the description is the body's text,
        // or "Errore N dal server." when the body is empty.
        fails("401 with a body", {401, "chiave mancante"}, 401, "chiave mancante", needsAdmin);
        fails("503 empty", {503, ""}, 503, "", "Errore 503 dal server.");
        fails("503 short text", {503, "in manutenzione"}, 503, "in manutenzione", "in manutenzione");
        fails("204 is not 200", {204, ""}, 204, "", "Errore 204 dal server.");
        // Byte 300 is the first half of a two-byte "é": the 300 bytes keep
        // it cut, and the cut character reads as U+FFFD.
        const QByteArray cutTwo = QByteArray(299, 'a') + "é" + QByteArray(1000 - 301, 'b');
        fails("404 long, two-byte cut", {404, cutTwo}, 404, QString(299, u'a') + QChar(0xFFFD),
              QString(299, u'a') + QChar(0xFFFD));
        // Bytes 299 and 300 are two of the three bytes of "€".
        const QByteArray cutThree = QByteArray(298, 'a') + "€" + QByteArray(1000 - 301, 'b');
        fails("404 long, three-byte cut", {404, cutThree}, 404, QString(298, u'a') + QChar(0xFFFD),
              QString(298, u'a') + QChar(0xFFFD));
        // Inside the text: one U+FFFD per broken piece, the rest kept.
        const QByteArray invalid = "x\xff" "y\xe2\x82" "z\xf0\x9f\x8e\xb5!";
        fails("invalid bytes inside", {500, invalid}, 500, QStringLiteral("x\uFFFDy\uFFFDz\U0001F3B5!"),
              QStringLiteral("x\uFFFDy\uFFFDz\U0001F3B5!"));

        FixtureReply slow;
        slow.hang = true;
        fails("no answer before the timeout", slow, 0, "", noAnswer);
    }
    void answersAndErrors()
    {
        QFETCH(FixtureReply, reply);
        QFETCH(bool, ok);
        PanelFixtureServer server;
        server.answer("/pannello/api/stato", reply);
        // The 300 ms are there for the row that never answers; the other replies go out without
        // delay and have to arrive within them.
        const Outcome got = fetch(PanelClient::forPort(server.port()), "stato", 300ms);
        QCOMPARE(got.ok, ok);
        if (ok) {
            QTEST(got.value, "value");
            return;
        }
        QTEST(got.code, "code");
        QTEST(got.text, "text");
        QTEST(got.description, "description");
    }

    // The time-out at a real length, where a default timer would round:
    // a server that has not answered yet is never given up on early.
    void timeoutNeverComesEarly()
    {
        PanelFixtureServer server;
        FixtureReply never;
        never.hang = true;
        server.answer("/pannello/api/stato", never);
        waitForEarlyRoundingMoment();
        QElapsedTimer clock;
        // The clock starts before the request is made, so the measured time includes all of the
        // client's wait. A coarse Qt timer may be off by 5%, which for 2500 ms could mean firing
        // at 2375; the check below rules that out. Only the lower limit is checked.
        clock.start();
        const Outcome got = fetch(PanelClient::forPort(server.port()), "stato", 2500ms);
        const qint64 took = clock.elapsed();
        QVERIFY(!got.ok);
        QCOMPARE(got.code, 0);
        QVERIFY2(took >= 2500, qPrintable(QString::number(took)));
    }

    void noConnectionIsNoAnswer_data()
    {
        QTest::addColumn<bool>("pastTheLastPort");
        QTest::newRow("refused") << false;
        // No TCP port: the request fails instead of going to the server on
        // the port that the number would wrap to.
        QTest::newRow("past 65535") << true;
    }
    void noConnectionIsNoAnswer()
    {
        QFETCH(bool, pastTheLastPort);
        PanelFixtureServer server;
        server.answer("/pannello/api/stato", 200, "{}");
        // Cut to 16 bits, 65536 + p is p again: with the server on 40000, port 105536 would wrap
        // to 40000 and get a 200. The empty list of requests below shows that this didn't happen.
        // In the other row the server already holds its own port, so refusedPort() gets a
        // different one.
        const qint64 port = pastTheLastPort ? 65536 + server.port() : refusedPort();
        const Outcome got = fetch(PanelClient::forPort(port), "stato");
        QCOMPARE(server.requests.size(), 0);
        QVERIFY(!got.ok);
        QCOMPARE(got.code, 0);
        QCOMPARE(got.text, QString());
        QCOMPARE(got.description, noAnswer);
    }

    void readers_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("str");
        QTest::addColumn<qint64>("integer");
        QTest::addColumn<int>("listSize");

        QTest::newRow("integer") << "int" << "3" << qint64(3) << 0;
        // Fractions are cut towards zero, not rounded: 3.9 gives 3 and -2.5 gives -2. The text
        // form keeps the fraction.
        QTest::newRow("fraction") << "frac" << "3.9" << qint64(3) << 0;
        QTest::newRow("negative fraction") << "neg" << "-2.5" << qint64(-2) << 0;
        QTest::newRow("seven") << "seven" << "7" << qint64(7) << 0;
        // A number written as text is not parsed: "3" stays readable as text but gives 0 as an
        // integer.
        QTest::newRow("number as text") << "text" << "3" << qint64(0) << 0;
        QTest::newRow("true") << "yes" << "1" << qint64(1) << 0;
        QTest::newRow("false") << "no" << "0" << qint64(0) << 0;
        QTest::newRow("null") << "null" << "" << qint64(0) << 0;
        QTest::newRow("missing") << "absent" << "" << qint64(0) << 0;
        // 1e30 is far beyond 64 bits, so the integer stops at the largest qint64 instead of
        // overflowing.
        QTest::newRow("huge fraction") << "huge" << "1e+30" << std::numeric_limits<qint64>::max() << 0;
        // One element that isn't an object empties the whole list; the objects beside it are not
        // picked out. An empty object still counts, as the next row shows. As text, arrays and
        // objects come back as compact JSON.
        QTest::newRow("object and number") << "mixed" << R"([{"a":1},2])" << qint64(0) << 0;
        QTest::newRow("one empty object") << "oneEmpty" << "[{}]" << qint64(0) << 1;
        QTest::newRow("objects") << "objects" << R"([{"a":1},{"b":2}])" << qint64(0) << 2;
        QTest::newRow("object") << "object" << R"({"a":1})" << qint64(0) << 0;
    }
    void readers()
    {
        QFETCH(QString, key);
        const JsonReader reader(QJsonDocument::fromJson(R"({"int":3,"frac":3.9,"neg":-2.5,"seven":7,"text":"3",
            "yes":true,"no":false,"null":null,"huge":1e30,"mixed":[{"a":1},2],"oneEmpty":[{}],
            "objects":[{"a":1},{"b":2}],"object":{"a":1}})")
                                    .object());
        QTEST(reader.str(key), "str");
        QTEST(reader.integer(key), "integer");
        QTEST(int(reader.list(key).size()), "listSize");
    }
};

QTEST_GUILESS_MAIN(PanelClientTest)
#include "PanelClientTest.moc"
