// The loops the compression ratio misses, on token sequences shaped like
// the ones the models write: a short line over and over, the same line
// with other words between, a chorus sung three times.

#include "whisper/RepetitionCheck.h"

#include <QtTest>

#include <vector>

Q_DECLARE_METATYPE(std::vector<int>)

namespace {

std::vector<int> times(const std::vector<int> &line, int count)
{
    std::vector<int> result;
    for (int i = 0; i < count; ++i)
        result.insert(result.end(), line.begin(), line.end());
    return result;
}

std::vector<int> joined(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> result;
    for (const std::vector<int> &part : parts)
        result.insert(result.end(), part.begin(), part.end());
    return result;
}

// "I'm a robot and a fly." in whisper-small's tokens, shape for shape.
const std::vector<int> robot{286, 478, 257, 9742, 293, 257, 3603, 13};
const std::vector<int> verse{440, 3622, 307, 7932, 322, 264, 2727, 293, 286, 669, 4494, 1280, 3312, 220};

} // namespace

class RepetitionCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void loops_data()
    {
        QTest::addColumn<std::vector<int>>("text");
        QTest::addColumn<bool>("loops");
        QTest::newRow("a line five times") << times(robot, 5) << true;
        QTest::newRow("a line four times after a verse") << joined({verse, times(robot, 4)}) << true;
        QTest::newRow("four words four times") << times({1, 2, 3, 4}, 4) << true;
        QTest::newRow("a chorus three times") << times(robot, 3) << false;
        QTest::newRow("a line four times, a word between") << joined({robot, {7}, robot, {7}, robot, {7}, robot}) << true;
        QTest::newRow("a line four times, other words between")
            << joined({robot, {7}, robot, {8}, robot, {9}, robot}) << false;
        QTest::newRow("three words four times") << times({1, 2, 3}, 4) << false;
        QTest::newRow("a verse") << verse << false;
        QTest::newRow("nothing") << std::vector<int>{} << false;
    }

    void loops()
    {
        QFETCH(std::vector<int>, text);
        QFETCH(bool, loops);
        QCOMPARE(RepetitionCheck::loops(text), loops);
    }
};

QTEST_GUILESS_MAIN(RepetitionCheckTest)
#include "RepetitionCheckTest.moc"
