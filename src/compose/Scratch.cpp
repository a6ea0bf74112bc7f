#include "compose/Scratch.h"

#include <algorithm>
#include <new>
#include <limits>

namespace reelwright::imaging {

void Scratch::AlignedDelete::operator()(float* p) const { ::operator delete[](p, std::align_val_t(64)); }

Scratch& Scratch::local() {
    thread_local Scratch scratch;
    return scratch;
}

float* Scratch::floats(std::size_t count) {
    constexpr std::size_t align = 16;  // floats: 64 bytes
    constexpr std::size_t minBlock = std::size_t(1) << 20;
    count = (count + align - 1) / align * align;
    while (true) {
        if (current_ < blocks_.size()) {
            Block& b = blocks_[current_];
            if (used_ + count <= b.size) {
                float* p = b.data.get() + used_;
                used_ += count;
#ifndef NDEBUG
                // Poison fresh scratch so a read before a write shows up in debug builds.
                std::fill(p, p + count, std::numeric_limits<float>::quiet_NaN());
#endif
                return p;
            }
            // Does not fit: move on to the next block (kept for later renders).
            if (current_ + 1 < blocks_.size() && blocks_[current_ + 1].size >= count) {
                ++current_;
                used_ = 0;
                continue;
            }
        }
        // A new block large enough, placed after the current one.
        Block nb;
        nb.size = std::max(minBlock, count);
        nb.data.reset(static_cast<float*>(::operator new[](nb.size * sizeof(float), std::align_val_t(64))));
        const std::size_t at = blocks_.empty() ? 0 : current_ + 1;
        blocks_.insert(blocks_.begin() + std::ptrdiff_t(std::min(at, blocks_.size())), std::move(nb));
        current_ = std::min(at, blocks_.size() - 1);
        used_ = 0;
    }
}

void Scratch::trim(std::size_t keepFloats) {
    if (current_ != 0 || used_ != 0) return;
    std::size_t total = 0;
    for (const Block& b : blocks_) total += b.size;
    while (blocks_.size() > 1 && total > keepFloats) {
        total -= blocks_.back().size;
        blocks_.pop_back();
    }
}

}  // namespace reelwright::imaging
