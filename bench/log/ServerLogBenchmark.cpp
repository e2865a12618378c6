// ServerLog::tail of the log window's 400,000 bytes, from a 1 MB and a 1 GB
// log, against a bare read of the same bytes and a split into lines (open,
// seek, read, QString::fromUtf8, split at line feeds): the least any tail
// must do. The two run in turn in every iteration, so that a busy machine
// slows both alike; the figures are medians over the iterations.

#include "log/ServerLog.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace {
constexpr qint64 tailBytes = ServerLog::windowBytes;

QTemporaryDir& folder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tivoro-log-bench-XXXXXX"));
    return dir;
}

// About 1 MB of lines like the server's and the supervisor's: requests with
// and without keys, notes, a few accented words.
QByteArray chunk()
{
    QByteArray bytes;
    for (int n = 0; bytes.size() < (1 << 20); ++n) {
        switch (n % 4) {
        case 0:
            bytes += "127.0.0.1 - - [31/Dec/2026 10:" + QByteArray::number(n % 60) + "] \"GET /?k=Zr8vQp" +
                     QByteArray::number(n) + "xYz&lingua=it HTTP/1.1\" 200 -\n";
            break;
        case 1:
            bytes += "2026-12-31 10:00:00 Tivoro Server: avviato (pid " + QByteArray::number(n) + ")\n";
            break;
        case 2:
            bytes += "INFO separazione del brano \xC2\xABPerch\xC3\xA9 no\xC2\xBB completata in 12,4 s\n";
            break;
        default:
            bytes += "127.0.0.1 - - \"GET /pannello/api/stato HTTP/1.1\" 200 -\n";
        }
    }
    return bytes;
}

QString logOf(qint64 megabytes)
{
    const QString path = folder().filePath(QStringLiteral("Tivoro-%1MB.log").arg(megabytes));
    if (QFile::exists(path))
        return path;
    const QByteArray piece = chunk();
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::abort();
    qint64 written = 0;
    while (written < megabytes * (1 << 20)) {
        f.write(piece);
        written += piece.size();
    }
    return path;
}

QStringList bareReadAndSplit(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = f.size();
    f.seek(size > tailBytes ? size - tailBytes : 0);
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::map<qint64, double> tailMedians;

void tailAgainstBareRead(benchmark::State& state)
{
    const qint64 megabytes = state.range(0);
    const QString path = logOf(megabytes);
    using Clock = std::chrono::steady_clock;
    std::vector<double> tails, bares;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const QStringList lines = ServerLog::tail(path, tailBytes);
        const auto t1 = Clock::now();
        const QStringList peer = bareReadAndSplit(path);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(lines.size());
        benchmark::DoNotOptimize(peer.size());
        tails.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        bares.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        if (lines.isEmpty() || peer.size() < lines.size())
            state.SkipWithError("the tail read nothing");
    }
    const double tail = median(tails), bare = median(bares);
    tailMedians[megabytes] = tail;
    state.counters["tail_us"] = tail;
    state.counters["bare_read_split_us"] = bare;
    state.counters["tail_over_bare"] = tail / bare;
    if (tailMedians.count(1))
        state.counters["tail_over_tail_1MB"] = tail / tailMedians[1];
}
} // namespace

BENCHMARK(tailAgainstBareRead)->ArgName("log_MB")->Arg(1)->Arg(1024)->Iterations(300)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
