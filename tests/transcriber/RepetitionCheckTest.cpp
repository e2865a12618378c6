// The loops the compression ratio misses, on token sequences shaped like
// the ones the models write: a short line over and over, the same line
// with other words between, a chorus sung three times.

#include "whisper/RepetitionCheck.h"

#include <QtTest>

#include <vector>

// Feeds token sequences to RepetitionCheck and compares its verdicts, on one text alone and on a
// text that follows another, with those written in the rows. Two helpers build the sequences from
// a short line and a verse, and Qt Test runs each test once per row of the _data function that
// shares its name. The metatype lets token vectors travel in those rows.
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
        // The loop counts even when it does not begin at the first token.
        QTest::newRow("a line four times after a verse") << joined({verse, times(robot, 4)}) << true;
        QTest::newRow("four words four times") << times({1, 2, 3, 4}, 4) << true;
        QTest::newRow("a chorus three times") << times(robot, 3) << false;
        // Robot and the 7 make a unit of nine tokens that comes three times whole, then eight
        // tokens of a fourth: 35 in all.
        QTest::newRow("a line four times, a word between") << joined({robot, {7}, robot, {7}, robot, {7}, robot}) << true;
        // With 7, 8 and 9 between, no nine-token unit comes back unchanged.
        QTest::newRow("a line four times, other words between")
            << joined({robot, {7}, robot, {8}, robot, {9}, robot}) << false;
        // Four copies again, but of three tokens: 12 in all, against 16 in the four-word row that
        // loops.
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

    // A loop split between two windows, each of which passes alone.
    void loopsAfter_data()
    {
        QTest::addColumn<std::vector<int>>("before");
        QTest::addColumn<std::vector<int>>("text");
        QTest::addColumn<bool>("loops");
        QTest::newRow("twice at the end, twice at the start")
            << joined({verse, times(robot, 2)}) << joined({times(robot, 2), verse}) << true;
        // Neither side holds four copies; 3 + 1 across the border do.
        QTest::newRow("three times, then once more") << times(robot, 3) << robot << true;
        // The five copies all lie in the earlier window, which must not condemn a text that does
        // not continue them.
        QTest::newRow("a loop before, a verse now") << times(robot, 5) << verse << false;
        QTest::newRow("a loop before, nothing now") << times(robot, 5) << std::vector<int>{} << false;
        // 2 + 1 copies make three, still a chorus.
        QTest::newRow("a chorus twice, then once more") << joined({verse, times(robot, 2)}) << joined({robot, verse})
                                                        << false;
        QTest::newRow("the loop now, nothing before") << std::vector<int>{} << times(robot, 4) << true;
        QTest::newRow("a verse sung again in the next window") << verse << verse << false;
    }

    void loopsAfter()
    {
        QFETCH(std::vector<int>, before);
        QFETCH(std::vector<int>, text);
        QFETCH(bool, loops);
        QCOMPARE(RepetitionCheck::loopsAfter(before, text), loops);
        // A text that loops alone must also be expected to loop after any other, so a row that
        // contradicts this fails.
        QVERIFY(!RepetitionCheck::loops(text) || loops);
    }
};

QTEST_GUILESS_MAIN(RepetitionCheckTest)
#include "RepetitionCheckTest.moc"
