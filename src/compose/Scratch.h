#pragma once
// Internal to the image engine: per-thread scratch memory for evaluation.

#include <cstddef>
#include <memory>
#include <vector>

namespace reelwright::imaging {

/// A per-thread stack of float buffers. Memory is kept between renders, so a
/// steady stream of frames allocates nothing once the first has been made.
/// Allocation is a pointer bump; `Mark` gives everything back on scope exit.
class Scratch {
public:
    static Scratch& local();

    /// `count` floats, 64-byte aligned, valid until the enclosing Mark ends.
    float* floats(std::size_t count);

    struct Position {
        std::size_t block = 0;
        std::size_t used = 0;
    };

    class Mark {
    public:
        explicit Mark(Scratch& s) : scratch_(s), position_(s.position()) {}
        ~Mark() { scratch_.restore(position_); }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
        Position position() const { return position_; }

    private:
        Scratch& scratch_;
        Position position_;
    };

    /// Gives back everything allocated since `mark` without ending it.
    void releaseTo(const Mark& mark) { restore(mark.position()); }

    /// Frees blocks beyond `keepFloats` in all when nothing is in use, so one
    /// unusually large render does not pin its memory to the thread for good.
    void trim(std::size_t keepFloats);

private:
    struct AlignedDelete {
        void operator()(float* p) const;
    };
    struct Block {
        std::unique_ptr<float[], AlignedDelete> data;
        std::size_t size = 0;
    };
    Position position() const { return {current_, used_}; }
    void restore(Position p) {
        current_ = p.block;
        used_ = p.used;
    }
    std::vector<Block> blocks_;
    std::size_t current_ = 0;
    std::size_t used_ = 0;
};

}  // namespace reelwright::imaging
