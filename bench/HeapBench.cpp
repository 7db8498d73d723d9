// What prepareToPlay allocates: the processor's working memory at a rate and block size, and
// what the constructor allocated before it.

#include "BenchSupport.h"
#include "support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace
{
/** Bytes in use in the C heap, whoever allocated them (operator new, JUCE's HeapBlock, FFTW's
    aligned buffers), with the allocator's own block headers; 0 where glibc is not the C library. */
double cHeapBytesInUse()
{
#if defined(__GLIBC__)
    const auto info = mallinfo2();
    return (double) (info.uordblks + info.hblkhd);
#else
    return 0.0;
#endif
}

/** One iteration is one prepare of a fresh processor; the counters are per prepare. */
void processorHeapAfterPrepare (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);

    std::size_t allocations = 0, bytesAllocated = 0, bytesHeld = 0, constructionBytesHeld = 0;
    double cHeapHeld = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<velquist::VelquistAudioProcessor> processor;
        {
            velquist::test::ScopedAllocationCounter counter;
            processor = std::make_unique<velquist::VelquistAudioProcessor>();
            constructionBytesHeld = counter.getBytesHeld();
        }
        state.ResumeTiming();
        {
            velquist::test::ScopedAllocationCounter counter;
            const double cHeapBefore = cHeapBytesInUse();
            processor->prepareToPlay (sampleRate, blockSize);
            cHeapHeld = cHeapBytesInUse() - cHeapBefore;
            allocations = counter.getCount();
            bytesAllocated = counter.getBytesAllocated();
            bytesHeld = counter.getBytesHeld();
        }
        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
    // Calls of operator new and, on glibc, of malloc and its relatives; bytes through operator new.
    state.counters["allocations"] = (double) allocations;
    state.counters["bytes_allocated"] = benchmark::Counter (
        (double) bytesAllocated, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    state.counters["bytes_held"] =
        benchmark::Counter ((double) bytesHeld, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    // The same through the C heap's own accounting, which also sees memory that does not come
    // from operator new.
    state.counters["c_heap_bytes_held"] =
        benchmark::Counter (cHeapHeld, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    // What the constructor left allocated (buffers that prepare then reuses when they fit).
    state.counters["construction_bytes_held"] = benchmark::Counter (
        (double) constructionBytesHeld, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}
} // namespace

BENCHMARK (processorHeapAfterPrepare)
    ->Args ({ 44100, 128 })
    ->Args ({ 48000, 128 })
    ->Args ({ 48000, 4096 })
    ->Args ({ 96000, 128 })
    ->Args ({ 192000, 128 })
    ->ArgNames ({ "rate", "block" })
    ->Unit (benchmark::kMillisecond);
