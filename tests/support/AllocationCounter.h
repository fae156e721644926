#pragma once

// Replaces the global allocation operators of the program that includes this header (include it
// from exactly one source file) so that allocations and frees made on a thread inside a
// CountAllocations scope are counted. Outside a scope the operators only allocate and free. In a
// host program they also count what a plug-in loaded into it allocates.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace allocation_counter
{
inline thread_local bool countingOnThisThread = false;
inline std::atomic<long> counted { 0 };
inline std::atomic<long> freed { 0 };

inline void* allocate (std::size_t size)
{
    if (countingOnThisThread)
        counted.fetch_add (1, std::memory_order_relaxed);
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

inline void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countingOnThisThread)
        counted.fetch_add (1, std::memory_order_relaxed);
    const auto align = std::max ((std::size_t) alignment, sizeof (void*));
    void* p = nullptr;
    if (posix_memalign (&p, align, size == 0 ? align : size) == 0)
        return p;
    throw std::bad_alloc();
}

inline void release (void* p) noexcept
{
    if (countingOnThisThread && p != nullptr)
        freed.fetch_add (1, std::memory_order_relaxed);
    std::free (p);
}

struct CountAllocations
{
    CountAllocations() { countingOnThisThread = true; }
    ~CountAllocations() { countingOnThisThread = false; }
};
} // namespace allocation_counter

void* operator new (std::size_t size) { return allocation_counter::allocate (size); }
void* operator new[] (std::size_t size) { return allocation_counter::allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocation_counter::allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocation_counter::allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocation_counter::allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocation_counter::allocateAligned (size, a); }
void operator delete (void* p) noexcept { allocation_counter::release (p); }
void operator delete[] (void* p) noexcept { allocation_counter::release (p); }
void operator delete (void* p, std::size_t) noexcept { allocation_counter::release (p); }
void operator delete[] (void* p, std::size_t) noexcept { allocation_counter::release (p); }
void operator delete (void* p, std::align_val_t) noexcept { allocation_counter::release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { allocation_counter::release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { allocation_counter::release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { allocation_counter::release (p); }
