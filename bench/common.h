#pragma once
// Shared by the benchmarks: a photo-like test picture and a reporter that keeps the figures
// so that a run can end with the ratios it was asked for.

#include "core/bitmap.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Smooth gradients with fine noise: colours spread over the whole lattice like a photo's.
inline QImage photoLike(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator rng(1234);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<TAlphaColor *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            const int noise = int(rng.generate() % 9) - 4;
            const int r =
                std::clamp(int(255 * (0.5 + 0.5 * std::sin(6 * u + 2 * v))) + noise, 0, 255);
            const int g = std::clamp(int(255 * v * (0.6 + 0.4 * std::cos(9 * u))) + noise, 0, 255);
            const int b = std::clamp(int(255 * (1 - u) * (0.3 + 0.7 * v)) + noise, 0, 255);
            line[x] = 0xFF000000u | TAlphaColor(r) << 16 | TAlphaColor(g) << 8 | TAlphaColor(b);
        }
    }
    return image;
}

// The picture at 16 bits a channel, with noise below its 8 bits.
inline QImage deepOf(const QImage &eight)
{
    QImage deep = eight.convertToFormat(QImage::Format_RGBA64);
    quint32 state = 7;
    for (int y = 0; y < deep.height(); ++y) {
        auto *p = reinterpret_cast<quint16 *>(deep.scanLine(y));
        for (int x = 0; x < deep.width() * 4; ++x)
            if (x % 4 != 3) {
                state = state * 1664525u + 1013904223u;
                p[x] = quint16(std::min(65535u, p[x] + (state >> 26)));
            }
    }
    return deep;
}

class KeepingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration && run.aggregate_name != "mean")
                continue;
            const std::string name = run.run_name.function_name;
            if (auto it = run.counters.find("items_per_second"); it != run.counters.end())
                rate[name] = it->second.value;
            seconds[name] = run.GetAdjustedRealTime() / 1e9 *
                            (run.time_unit == benchmark::kMillisecond   ? 1e6
                             : run.time_unit == benchmark::kMicrosecond ? 1e3
                             : run.time_unit == benchmark::kSecond      ? 1e9
                                                                        : 1);
        }
    }
    std::map<std::string, double> rate;    // items per second
    std::map<std::string, double> seconds; // real time per iteration
};

inline int runBenchmarks(int argc, char **argv, KeepingReporter &reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// The two of a comparison taken in turns, so that a machine whose speed drifts (these move
// by a third) weighs on both alike: the ratio of their medians over the rounds, and the
// spread of the rounds' own ratios.
struct Paired {
    double A = 0, B = 0;
    double Lowest = 0, Highest = 0; // of the rounds' ratios
    double Ratio() const { return A / B; }
};

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <class A, class B> Paired inTurns(int rounds, A a, B b)
{
    std::vector<double> as, bs, ratios;
    for (int i = 0; i < rounds; ++i) {
        as.push_back(a());
        bs.push_back(b());
        ratios.push_back(as.back() / bs.back());
    }
    return {median(as), median(bs), *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end())};
}
