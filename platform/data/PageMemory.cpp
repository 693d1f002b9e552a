/*
 * Maps private anonymous pages without reserving swap, and advises huge pages for blocks of 2 MiB
 * or more where the system supports that advice.
 */
#include "platform/data/PageMemory.h"

#include <sys/mman.h>

#include <new>

void* MapPages(std::size_t size, bool huge, bool populate) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (populate ? MAP_POPULATE : 0), -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (huge && size >= (2u << 20)) ::madvise(p, size, MADV_HUGEPAGE);
#endif
    return p;
}

void UnmapPages(void* pages, std::size_t size) {
    if (pages) ::munmap(pages, size);
}
