#pragma once

#include <cstddef>

namespace velquist::test
{

/** Counts heap allocations made on the calling thread while an instance is alive. The global
    operator new of the test binary reports to it, and on glibc without a sanitizer so do malloc
    and its relatives (see countsCAllocations). */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t getCount() const noexcept;

    /** True where malloc, calloc, realloc and the aligned forms are counted as well. */
    static bool countsCAllocations() noexcept;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;
};

} // namespace velquist::test
