#pragma once

#include <cstddef>

namespace velquist::bench
{

/** What the global operator new of the benchmark binary saw on the calling thread while an
    instance was alive: allocations, bytes allocated and bytes still held at the end. */
class ScopedHeapCounter
{
public:
    ScopedHeapCounter();
    ~ScopedHeapCounter();

    std::size_t getAllocations() const noexcept;
    std::size_t getBytesAllocated() const noexcept;
    /** Bytes allocated while this counter was alive and not freed before it ended. */
    std::size_t getBytesHeld() const noexcept;

    ScopedHeapCounter (const ScopedHeapCounter&) = delete;
    ScopedHeapCounter& operator= (const ScopedHeapCounter&) = delete;
};

} // namespace velquist::bench
