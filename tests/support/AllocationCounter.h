#pragma once

#include <cstddef>

namespace velquist::test
{

/** Counts heap allocations made on the calling thread while an instance is alive, for the tests
    (no allocation on the audio thread) and the benchmarks (what a prepare allocates and keeps).
    The global operator new of the binary that links this reports to it, and on glibc without a
    sanitizer so do malloc and its relatives (see countsCAllocations). Bytes are those asked of
    operator new. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t getCount() const noexcept;
    std::size_t getBytesAllocated() const noexcept;
    /** Bytes allocated while this counter was alive and not freed before it ended. */
    std::size_t getBytesHeld() const noexcept;

    /** True where malloc, calloc, realloc and the aligned forms are counted as well. */
    static bool countsCAllocations() noexcept;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;
};

} // namespace velquist::test
