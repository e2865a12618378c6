// When a gesture of the user's lets the page reach the browser: once per
// gesture, while it is fresh; the real page's clicks are in PanelWindowTest.

#include "panel/GestureGate.h"

#include <QTest>

using namespace std::chrono_literals;
using Clock = GestureGate::Clock;

Q_DECLARE_METATYPE(std::chrono::milliseconds)

class GestureGateTest : public QObject {
    Q_OBJECT

private slots:
    // Each step is a gesture ('g') or a request ('t'), at a time after the
    // start; the answers are those of the requests, in order.
    void answers_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QList<std::chrono::milliseconds>>("times");
        QTest::addColumn<QList<bool>>("answers");
        const auto fresh = std::chrono::duration_cast<std::chrono::milliseconds>(GestureGate::lifespan);
        QTest::newRow("no gesture") << "tt" << QList{0ms, 1ms} << QList{false, false};
        QTest::newRow("one request per gesture") << "gtt" << QList{0ms, 1ms, 2ms} << QList{true, false};
        QTest::newRow("each gesture its own") << "gtgt" << QList{0ms, 1ms, 2ms, 3ms} << QList{true, true};
        QTest::newRow("gestures do not add up") << "ggtt" << QList{0ms, 1ms, 2ms, 3ms} << QList{true, false};
        QTest::newRow("still fresh at the end of its life") << "gt" << QList{0ms, fresh} << QList{true};
        QTest::newRow("stale after it") << "gtgt" << QList{0ms, fresh + 1ms, fresh + 2ms, fresh + 3ms}
                                        << QList{false, true};
        QTest::newRow("a request from before the gesture") << "gt" << QList{5ms, 0ms} << QList{false};
    }
    void answers()
    {
        QFETCH(QString, steps);
        QFETCH(QList<std::chrono::milliseconds>, times);
        QFETCH(QList<bool>, answers);
        const Clock::time_point start = Clock::now();
        GestureGate gate;
        QList<bool> got;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            if (steps[i] == u'g')
                gate.gesture(start + times[i]);
            else
                got << gate.take(start + times[i]);
        }
        QCOMPARE(got, answers);
    }
};

QTEST_GUILESS_MAIN(GestureGateTest)
#include "GestureGateTest.moc"
