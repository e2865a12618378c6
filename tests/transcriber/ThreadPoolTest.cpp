// The transcriber's thread pool: every task runs exactly once, on a thread
// numbered within the pool, however the calls follow each other: back to
// back (workers still spinning), after a pause long enough for them to
// sleep, and at the pool's end while they sleep; with tasks that outlast
// the caller's wait for them, so that it sleeps until they end; and with
// more tasks than one call's word can count.

#include "whisper/kernels/ThreadPool.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

class ThreadPoolTest : public QObject
{
    Q_OBJECT

private slots:
    void everyTaskRunsOnce_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("tasks");
        QTest::newRow("caller alone") << 1 << 100;
        QTest::newRow("one task, four threads") << 4 << 1;
        QTest::newRow("fewer tasks than threads") << 8 << 3;
        QTest::newRow("many tasks") << 4 << 10000;
    }

    void everyTaskRunsOnce()
    {
        QFETCH(int, threads);
        QFETCH(int, tasks);
        ThreadPool pool{std::size_t(threads)};
        QCOMPARE(pool.size(), std::size_t(threads));
        const auto runs = std::make_unique<std::atomic<int>[]>(std::size_t(tasks));
        std::atomic<bool> outOfRange{false};
        // Back to back, then after a pause in which the workers sleep.
        for (int round = 0; round < 3; ++round) {
            if (round == 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pool.run(std::size_t(tasks), [&](std::size_t index, std::size_t thread) {
                runs[index].fetch_add(1);
                if (thread >= pool.size())
                    outOfRange = true;
            });
            for (int i = 0; i < tasks; ++i)
                QCOMPARE(runs[std::size_t(i)].load(), round + 1);
        }
        QVERIFY(!outOfRange);
    }

    void manyShortCallsLoseNothing()
    {
        // The decoder's pattern: thousands of calls of a few tasks each.
        ThreadPool pool{4};
        std::atomic<long> sum{0};
        long expected = 0;
        for (int call = 0; call < 20000; ++call) {
            const std::size_t tasks = std::size_t(call % 9);
            pool.run(tasks, [&](std::size_t index, std::size_t) { sum.fetch_add(long(index) + 1); });
            expected += long(tasks * (tasks + 1) / 2);
        }
        QCOMPARE(sum.load(), expected);
    }

    void longTasksWakeTheWaitingCaller()
    {
        // Every task but the caller's first keeps its thread busy well past
        // the caller's own work: the caller ends up asleep, and the last
        // task to end has to wake it.
        ThreadPool pool{4};
        for (int round = 0; round < 20; ++round) {
            std::atomic<int> runs{0};
            pool.run(4, [&](std::size_t index, std::size_t) {
                if (index != 0) {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
                    while (std::chrono::steady_clock::now() < until) {
                    }
                }
                runs.fetch_add(1);
            });
            QCOMPARE(runs.load(), 4);
        }
    }

    void moreTasksThanOneCallCounts()
    {
        // Task numbers past 2^24 go on in a second round of the same call.
        ThreadPool pool{3};
        const std::size_t tasks = (std::size_t(1) << 24) + 7;
        std::atomic<std::uint64_t> sum{0};
        std::atomic<std::size_t> count{0};
        pool.run(tasks, [&](std::size_t index, std::size_t) {
            sum.fetch_add(index, std::memory_order_relaxed);
            count.fetch_add(1, std::memory_order_relaxed);
        });
        QCOMPARE(count.load(), tasks);
        QCOMPARE(sum.load(), std::uint64_t(tasks) * (tasks - 1) / 2);
    }

    void threadsComeFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<int>("threads");
        QTest::newRow("unset") << QByteArray() << 1;
        QTest::newRow("four") << QByteArray("4") << 4;
        QTest::newRow("zero") << QByteArray("0") << 1;
        QTest::newRow("not a number") << QByteArray("4x") << 1;
    }

    void threadsComeFromTheEnvironment()
    {
        QFETCH(QByteArray, setting);
        QFETCH(int, threads);
        if (setting.isEmpty())
            qunsetenv("TRASCRIVI_THREAD");
        else
            qputenv("TRASCRIVI_THREAD", setting);
        QCOMPARE(ThreadPool::threadsFromEnvironment(), std::size_t(threads));
        qunsetenv("TRASCRIVI_THREAD");
    }
};

QTEST_GUILESS_MAIN(ThreadPoolTest)
#include "ThreadPoolTest.moc"
