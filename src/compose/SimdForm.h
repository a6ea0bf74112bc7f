#pragma once

#include <utility>

namespace reelwright {

/// The instruction sets the pixel loops of the image engine and the preview are compiled
/// for. Every form of a loop gives exactly the same results; only the speed differs.
enum class SimdForm { portable, avx2 };

/// The one place that chooses which form the loops run: the best the machine offers, found
/// once at run time; tests and benchmarks switch it to compare the forms. Thread-safe.
namespace simd {

/// The best form this machine runs.
SimdForm bestForm();
/// The form in use, at first the best.
SimdForm form();
/// Uses `f`, or the best form of the machine if it can't run `f`.
void setForm(SimdForm f);
/// Whether the loops take their AVX2 form now. A loop written with AVX2 intrinsics checks
/// this itself and keeps a portable form beside it.
bool avx2();

#if defined(__x86_64__) || defined(__i386__)
/// `loop(args...)` with `loop` inlined into a copy compiled for AVX2, so that the compiler
/// vectorises it for that instruction set.
template <auto loop, class... Args>
[[gnu::target("avx2"), gnu::flatten]] void inAVX2(Args&&... args) {
    loop(std::forward<Args>(args)...);
}
#endif

/// Calls `loop(args...)` (a plain loop for the compiler to vectorise) in the form in use.
template <auto loop, class... Args>
void run(Args&&... args) {
#if defined(__x86_64__) || defined(__i386__)
    if (avx2()) return inAVX2<loop>(std::forward<Args>(args)...);
#endif
    loop(std::forward<Args>(args)...);
}

}  // namespace simd

}  // namespace reelwright
