/*
 * Allocates pixel memory in an anonymous memory file and maps it shared, so a surface owns both a
 * descriptor and a mapping until it is destroyed. create checks the sizes before it asks the
 * system for anything, and each later failure closes what was opened. The lock count is
 * bookkeeping only and never touches the mapping.
 */
#include "image/VXImageSurface.h"

#include <sys/mman.h>
#include <unistd.h>

KS_DEFINE_CLASS(VXImageSurface, KsObject, nullptr)

Ref<VXImageSurface> VXImageSurface::create(const Properties& p) {
    if (!p.width || !p.height || !p.bytesPerElement) return nullptr;
    uint64_t minimumRow = 0, size = 0;
    // 100 elements of 4 bytes need rows of at least 400 bytes, and the whole surface may take at
    // most 2^40 bytes.
    if (__builtin_mul_overflow(p.width, p.bytesPerElement, &minimumRow) || p.bytesPerRow < minimumRow ||
        __builtin_mul_overflow(p.bytesPerRow, p.height, &size) || size > (uint64_t(1) << 40))
        return nullptr;
    int fd = memfd_create("vexilo-surface", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, off_t(size)) != 0) {
        close(fd);
        return nullptr;
    }
    void* base = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto surface = Ref<VXImageSurface>::adopt(new VXImageSurface);
    surface->properties_ = p;
    surface->fd_ = fd;
    surface->base_ = base;
    surface->size_ = size_t(size);
    return surface;
}

VXImageSurface::~VXImageSurface() {
    if (base_) munmap(base_, size_);
    if (fd_ >= 0) close(fd_);
}

bool VXImageSurface::lock(uint32_t) {
    locks_.fetch_add(1);
    return true;
}

void VXImageSurface::unlock() {
    int32_t n = locks_.load();
    // A failed exchange reloads n, so the count stops at 0 even when several threads unlock.
    while (n > 0 && !locks_.compare_exchange_weak(n, n - 1)) {
    }
}
