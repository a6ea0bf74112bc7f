/*
 * Keeps one process-wide atomic holding the loop form in use, which starts as the best the
 * processor supports and can be switched from any thread.
 */
#include "compose/SimdForm.h"

#include <atomic>

namespace reelwright::simd {

namespace {

SimdForm machineForm() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return SimdForm::avx2;
#endif
    return SimdForm::portable;
}

std::atomic<SimdForm>& formInUse() {
    static std::atomic<SimdForm> f{machineForm()};
    return f;
}

}  // namespace

SimdForm bestForm() { return machineForm(); }

SimdForm form() { return formInUse().load(); }

// Relies on the enumerators running from least to most capable.
void setForm(SimdForm f) { formInUse().store(f <= machineForm() ? f : machineForm()); }

bool avx2() { return formInUse().load(std::memory_order_relaxed) == SimdForm::avx2; }

}  // namespace reelwright::simd
