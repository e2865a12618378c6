// The main thread's share of one log window reload: a finished load hands
// over about 5,000 lines, the window filters them, keeps the newest 3000,
// replaces its rows, keeps or moves the scroll position and paints itself.
// Peer: a bare QListView over a QStringListModel given the same 3000 rows and
// painted at the same size, the least a Qt list of these rows costs. The two
// run in turn in every iteration; the figures are medians. Goal: one frame,
// 16 ms. Runs on the offscreen platform unless another is set.

#include "log/ui/LogWindow.h"
#include "platform/FileViewer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QStringListModel>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {
struct NoViewer : FileViewer {
    void showItem(const QString&) override {}
    void openFolder(const QString&) override {}
};

// Two loads' worth of lines that differ, as two reloads of a growing log.
QStringList lines(int generation)
{
    QStringList out;
    for (int i = 0; i < 5000; ++i) {
        const int n = i + generation * 37;
        switch (n % 5) {
        case 0:
            out << QStringLiteral("127.0.0.1 - - [31/Dec/2026 10:%1] \"GET /?k=\u2022\u2022\u2022&lingua=it HTTP/1.1\" 200 -").arg(n);
            break;
        case 1:
            out << QStringLiteral("2026-12-31 10:00:%1 Tivoro Server: avviato (processo %1)").arg(n);
            break;
        case 2:
            out << QStringLiteral("WARNING separazione lenta del brano %1: 14,2 s").arg(n);
            break;
        case 3:
            out << QStringLiteral("ERROR il modello non risponde (tentativo %1)").arg(n);
            break;
        default:
            out << QStringLiteral("127.0.0.1 - - \"GET /pannello/api/stato HTTP/1.1\" 200 - %1").arg(n);
        }
    }
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void reloadAndRender(benchmark::State& state, const QString& query)
{
    NoViewer viewer;
    LogWindow window(QStringLiteral("/nonexistent/Tivoro.log"), viewer, QStringLiteral("Mostra nella cartella"));
    window.resize(960, 600);
    window.show();
    window.setQuery(query);
    QListView peer;
    QStringListModel peerRows;
    peer.setModel(&peerRows);
    peer.setUniformItemSizes(true);
    peer.resize(960, 600);
    peer.show();
    QApplication::processEvents();

    const QStringList loads[2] = {lines(0), lines(1)};
    const QStringList peerLoads[2] = {loads[0].mid(2000), loads[1].mid(2000)};
    using Clock = std::chrono::steady_clock;
    std::vector<double> ours, theirs;
    int generation = 0;
    for (auto _ : state) {
        generation ^= 1;
        const auto t0 = Clock::now();
        window.setLines(loads[generation]);
        window.repaint();
        const auto t1 = Clock::now();
        peerRows.setStringList(peerLoads[generation]);
        peer.scrollToBottom();
        peer.repaint();
        const auto t2 = Clock::now();
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        theirs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        if (window.shown().isEmpty())
            state.SkipWithError("nothing shown");
    }
    state.counters["window_ms"] = median(ours);
    state.counters["bare_listview_ms"] = median(theirs);
    state.counters["window_over_frame_16ms"] = median(ours) / 16.0;
}
} // namespace

BENCHMARK_CAPTURE(reloadAndRender, no_search, QString())->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reloadAndRender, search_two_words, QStringLiteral("get HTTP"))->Iterations(200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
