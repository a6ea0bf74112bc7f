#!/usr/bin/env bash
# Builds Reelwright with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole
# suite, then builds with ThreadSanitizer and runs the threaded core's tests. Each build has
# its own folder: $REELWRIGHT_ASAN_DIR (./build-asan) and $REELWRIGHT_TSAN_DIR (./build-tsan).
# Any sanitizer finding aborts its test, so it fails here.
# Usage: scripts/sanitize.sh [asan|tsan]...   (both when none is named)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
asan=${REELWRIGHT_ASAN_DIR:-$root/build-asan}
tsan=${REELWRIGHT_TSAN_DIR:-$root/build-tsan}
stages=("$@")
((${#stages[@]})) || stages=(asan tsan)

# The test programs are also run at build time (to list their tests), so the options hold
# for the build as well as for ctest. Suppressions name only third-party libraries' internals.
supp=$root/tests/sanitizers
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1

"$root/scripts/setup.sh"

configure() {  # folder, sanitizers
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DREELWRIGHT_SANITIZE="$2" >/dev/null
}

# The test programs of a configured folder, by target name.
test_targets() {
  ninja -C "$1" -t targets all | sed -n 's/^\(test_[a-z0-9_]*\): phony$/\1/p' | grep -v '_autogen' | sort -u
}

for stage in "${stages[@]}"; do
  case $stage in
    asan)
      configure "$asan" address,undefined
      # Everything the tests run: the test programs, the application and the tools (the
      # benchmarks are not needed).
      mapfile -t targets < <(test_targets "$asan")
      for tool in "$root"/tools/*.cpp; do targets+=("$(basename "$tool" .cpp)"); done
      cmake --build "$asan" --target reelwright "${targets[@]}"
      (cd "$asan" && ctest --output-on-failure --timeout 1800 -j "$(nproc)")
      ;;
    tsan)
      configure "$tsan" thread
      # The threaded core: the band pool (compose), media, render, preview, capture (X11 and
      # Wayland), recording.
      targets=(test_compose test_media test_render test_preview test_capture test_wayland test_recording)
      # The recording tests drive the application as well.
      cmake --build "$tsan" --target reelwright "${targets[@]}"
      # Tests of programs not built here are listed as *_NOT_BUILT; the UI flow needs the
      # full application and runs in the ASan stage. One test at a time: under TSan's
      # slowdown, real-time playback next to another test falls behind and drops frames.
      (cd "$tsan" && ctest --output-on-failure --timeout 1800 -j 1 -E '_NOT_BUILT$|^ui\.')
      ;;
    *)
      echo "unknown stage: $stage (asan or tsan)" >&2
      exit 2
      ;;
  esac
done
