// Throughput of the colour engine on a 24-megapixel photo-like picture through a level-8
// lookup image: the reference arithmetic, each kernel on one thread, the pooled pass, and a
// plain memcpy of the same buffer. Ends with the ratios, measured in this one run.

#include "common.h"
#include "core/resources.h"
#include "core/threading.h"
#include "engine/haldclut.h"
#include "engine/kernel.h"

#include <QCoreApplication>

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

void BM_Kernel(benchmark::State &state, HaldKernel::Variant v)
{
    Fixture &f = fixture();
    TBitmapData lutData;
    f.lut.Map(TMapAccess::Read, lutData);
    HaldKernel::Lattice lattice;
    HaldKernel::BuildLattice(lutData, 64, lattice);
    f.lut.Unmap(lutData);
    onRestoredCopy(state, [&](TBitmapData &d) { HaldKernel::ProcessRows(v, lattice, d, 0, H); });
}

void BM_Pool(benchmark::State &state)
{
    onRestoredCopy(state, [](TBitmapData &d) { ApplyRawParallel(d, &fixture().lut); });
}

void BM_Memcpy(benchmark::State &state)
{
    onRestoredCopy(state, [](TBitmapData &) { benchmark::ClobberMemory(); });
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("reference", BM_Reference)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2);
    for (HaldKernel::Variant v : HaldKernel::SupportedVariants())
        benchmark::RegisterBenchmark((std::string("kernel_") + HaldKernel::Name(v)).c_str(),
                                     [v](benchmark::State &s) { BM_Kernel(s, v); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2);
    benchmark::RegisterBenchmark("pool", BM_Pool)->Unit(benchmark::kMillisecond)->MinTime(2);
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
    std::printf("kernel_vs_reference: %.2f\n", kernel / reference);
    std::printf("pool_vs_kernel: %.2f\n", pool / kernel);
    std::printf("pool_vs_memcpy: %.3f\n", pool / memcpyRate);
    return 0;
}
