// Throughput of the colour engine on a 24-megapixel photo-like picture through a level-8
// lookup image: the reference arithmetic, each kernel on one thread, the pooled pass, a .cube
// look's pooled pass and load, and a plain memcpy of the same buffer. Ends with the ratios,
// measured in this one run.

#include "common.h"
#include "core/resources.h"
#include "core/threading.h"
#include "engine/haldclut.h"
#include "engine/kernel.h"
#include "engine/lookfile.h"
#include "engine/looks.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

namespace
{
constexpr int W = 6000, H = 4000; // 24 MP

struct Fixture {
    TBitmap picture;
    TBitmap lut;
    Fixture()
    {
        picture.SetImage(photoLike(W, H));
        TResourceStream stream(QStringLiteral("LUT_CHROME"));
        lut.LoadFromStream(stream);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// The reference is slow: it runs on a 1000-row band and is reported per pixel like the rest.
void BM_Reference(benchmark::State &state)
{
    Fixture &f = fixture();
    TBitmap band;
    band.SetImage(f.picture.Image().copy(0, 0, W, 1000));
    for (auto _ : state) {
        TBitmap work;
        work.Assign(&band);
        Reference::ApplyHaldCLUT(&work, &f.lut);
    }
    state.SetItemsProcessed(state.iterations() * W * 1000);
}

// Runs pass over a mapped copy of the picture each round, restoring the copy first with a
// memcpy (whose own time BM_Memcpy gives).
template <typename Pass> void onRestoredCopy(benchmark::State &state, Pass pass)
{
    Fixture &f = fixture();
    TBitmap work;
    work.Assign(&f.picture);
    TBitmapData d;
    work.Map(TMapAccess::ReadWrite, d);
    for (auto _ : state) {
        std::memcpy(d.Data, f.picture.Image().constBits(), std::size_t(d.Pitch) * H);
        pass(d);
    }
    work.Unmap(d);
    state.SetItemsProcessed(state.iterations() * W * H);
}

void BM_Kernel(benchmark::State &state, HaldKernel::Variant v, bool cells)
{
    Fixture &f = fixture();
    TBitmapData lutData;
    f.lut.Map(TMapAccess::Read, lutData);
    HaldKernel::Lattice lattice;
    HaldKernel::BuildLattice(lutData, 64, lattice);
    if (cells)
        HaldKernel::BuildCells(lattice);
    f.lut.Unmap(lutData);
    onRestoredCopy(state, [&](TBitmapData &d) { HaldKernel::ProcessRows(v, lattice, d, 0, H); });
}

// A built-in look from its embedded lookup image to its lattice, as a program run loads it.
void BM_LookLoad(benchmark::State &state)
{
    for (auto _ : state) {
        const std::unique_ptr<TBitmap> lut = LoadLookupImage(*FindLook(QStringLiteral("chrome")));
        TBitmapData d;
        lut->Map(TMapAccess::Read, d);
        HaldKernel::Lattice lattice;
        HaldKernel::BuildLattice(d, LatticeSize(d.Width, d.Height), lattice);
        lut->Unmap(d);
        benchmark::DoNotOptimize(lattice.points.data());
    }
}

void BM_Pool(benchmark::State &state)
{
    onRestoredCopy(state, [](TBitmapData &d) { ApplyRawParallel(d, &fixture().lut); });
}

// A .cube of 65 points per channel (the common size of LUT packs) of a smooth look.
QString g_cubeFile;

void writeCube(const QString &path)
{
    constexpr int N = 65;
    QByteArray text = "TITLE \"bench\"\nLUT_3D_SIZE 65\n";
    text.reserve(N * N * N * 30);
    for (int b = 0; b < N; ++b)
        for (int g = 0; g < N; ++g)
            for (int r = 0; r < N; ++r) {
                const double x = r / 64.0, y = g / 64.0, z = b / 64.0;
                text += QByteArray::number(0.9 * x + 0.1 * y * z, 'f', 6) + ' ' +
                        QByteArray::number(std::pow(y, 1.1), 'f', 6) + ' ' +
                        QByteArray::number(0.05 + 0.9 * z * z, 'f', 6) + '\n';
            }
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
}

void BM_CubeLoad(benchmark::State &state)
{
    for (auto _ : state) {
        TLookData look = LoadLookFile(g_cubeFile);
        benchmark::DoNotOptimize(look);
    }
}

void BM_CubePool(benchmark::State &state)
{
    const TLookData look = LoadLookFile(g_cubeFile);
    onRestoredCopy(state, [&](TBitmapData &d) { ApplyLookParallel(d, look); });
}

void BM_Memcpy(benchmark::State &state)
{
    onRestoredCopy(state, [](TBitmapData &) { benchmark::ClobberMemory(); });
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    g_cubeFile = dir.filePath("bench.cube");
    writeCube(g_cubeFile);
    benchmark::RegisterBenchmark("reference", BM_Reference)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2);
    for (HaldKernel::Variant v : HaldKernel::SupportedVariants())
        benchmark::RegisterBenchmark((std::string("kernel_") + HaldKernel::Name(v)).c_str(),
                                     [v](benchmark::State &s) { BM_Kernel(s, v, false); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2);
    // The lattice with its cells (each point's eight corners side by side), as lutlook-batch
    // makes it; only the AVX-512 kernel reads them.
    const bool cells = HaldKernel::Supported(HaldKernel::Variant::AVX512);
    if (cells)
        benchmark::RegisterBenchmark(
            "kernel_cells",
            [](benchmark::State &s) { BM_Kernel(s, HaldKernel::Variant::AVX512, true); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2);
    benchmark::RegisterBenchmark("pool", BM_Pool)->Unit(benchmark::kMillisecond)->MinTime(2);
    benchmark::RegisterBenchmark("cube_pool", BM_CubePool)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2);
    benchmark::RegisterBenchmark("cube_load", BM_CubeLoad)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1);
    benchmark::RegisterBenchmark("look_load", BM_LookLoad)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1);
    benchmark::RegisterBenchmark("memcpy", BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1);
    KeepingReporter reporter;
    if (int rc = runBenchmarks(argc, argv, reporter))
        return rc;

    // Each kernel and pool round also copies the picture back; take that copy out.
    const double copy = reporter.seconds["memcpy"];
    auto mpxs = [&](const std::string &name) {
        return double(W) * H / (reporter.seconds[name] - copy) / 1e6;
    };
    const std::string best = std::string("kernel_") + HaldKernel::Name(HaldKernel::Best());
    const double reference = reporter.rate["reference"] / 1e6;
    const double kernel = mpxs(best);
    const double pool = mpxs("pool");
    const double memcpyRate = reporter.rate["memcpy"] / 1e6;
    std::printf("\nMpx/s: reference %.1f, %s %.1f, pool %.1f (%d threads), memcpy %.1f\n",
                reference, best.c_str(), kernel, pool, TParallel::Concurrency(), memcpyRate);
    for (HaldKernel::Variant v : HaldKernel::SupportedVariants())
        std::printf("  kernel %-8s %.1f Mpx/s on one thread\n", HaldKernel::Name(v),
                    mpxs(std::string("kernel_") + HaldKernel::Name(v)));
    if (cells) {
        const double withCells = mpxs("kernel_cells");
        std::printf("  kernel avx512bw %.1f Mpx/s on one thread from the lattice's cells\n",
                    withCells);
        std::printf("kernel_cells_vs_points: %.2f\n", withCells / mpxs("kernel_avx512bw"));
    }
    std::printf("kernel_vs_reference: %.2f\n", kernel / reference);
    std::printf("pool_vs_kernel: %.2f\n", pool / kernel);
    std::printf("pool_vs_memcpy: %.3f\n", pool / memcpyRate);
    std::printf(".cube (65 points): pool %.1f Mpx/s\n", mpxs("cube_pool"));
    std::printf("cube_vs_hald: %.2f\n", mpxs("cube_pool") / pool);
    std::printf("cube_load_ms: %.1f\n", reporter.seconds["cube_load"] * 1e3);
    std::printf("look_load_ms: %.1f\n", reporter.seconds["look_load"] * 1e3);
    return 0;
}
