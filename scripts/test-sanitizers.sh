#!/usr/bin/env bash
# Sanitizer checks, run by CI after the main build and tests:
#   build-asan  clang with AddressSanitizer and UndefinedBehaviorSanitizer: every test target
#               built and the whole test suite run, then the processing-state fuzzer for
#               TAMSEL_FUZZ_SECONDS seconds (default 60);
#   build-tsan  ThreadSanitizer: the concurrency test only, built and run.
# Prints the time each phase took.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fuzz_seconds="${TAMSEL_FUZZ_SECONDS:-60}"
jobs="$(nproc)"

"$root/scripts/install-deps.sh"
"$root/scripts/fetch-juce.sh"

# An existing JUCE tree named by TAMSEL_JUCE_DIR replaces the fetched one.
juce_args=()
[[ -z "${TAMSEL_JUCE_DIR:-}" ]] || juce_args=("-DTAMSEL_JUCE_DIR=$(cd "$TAMSEL_JUCE_DIR" && pwd)")

timings=()
timed()
{
    local label="$1" start=$SECONDS
    shift
    echo "=== $label"
    "$@"
    timings+=("$(printf '%-28s %5d s' "$label" $(( SECONDS - start )))")
}

# Editor and host tests draw through JUCE's X11 code: give them a virtual display.
on_display()
{
    xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp" "$@"
}

#===============================================================================
asan_dir="$root/build-asan"
asan_runtime="$(clang -print-file-name=libclang_rt.asan-x86_64.so)"

# The VST3 module is linked with --no-undefined, and clang leaves the sanitizer runtime out
# of shared objects; so every binary, the module included, takes the shared runtime.
timed "ASan configure" \
    cmake -S "$root" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DTAMSEL_SANITIZER=address-undefined -DTAMSEL_BUILD_BENCHMARKS=OFF "${juce_args[@]}" \
        -DCMAKE_EXE_LINKER_FLAGS="-shared-libasan -Wl,-rpath,$(dirname "$asan_runtime")" \
        -DCMAKE_MODULE_LINKER_FLAGS="-shared-libasan"

timed "ASan build" cmake --build "$asan_dir" --parallel "$jobs"

export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1"

# Instrumented code runs several times slower: the tests' waits for the application allow
# for that.
export TAMSEL_TEST_TIME_SCALE="${TAMSEL_TEST_TIME_SCALE:-4}"

run_asan_tests()
(
    cd "$asan_dir"
    on_display ctest --output-on-failure --timeout 600 --parallel "$jobs"
)
timed "ASan test suite" run_asan_tests

# New inputs the fuzzer finds stay in the build directory, beside what it reports.
run_fuzzer()
{
    mkdir -p "$asan_dir/fuzz-corpus" "$asan_dir/fuzz-artefacts"

    # libFuzzer puts the C++ runtime ahead of the shared ASan runtime in the list of
    # libraries; the runtime still loads at start-up, ahead of the C library it replaces.
    ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" \
        on_display "$asan_dir/tests/fuzz/state_fuzzer" \
            "$asan_dir/fuzz-corpus" "$root/tests/fuzz/corpus" \
            -dict="$root/tests/fuzz/state.dict" \
            -max_total_time="$fuzz_seconds" -timeout=10 -max_len=1048576 \
            -artifact_prefix="$asan_dir/fuzz-artefacts/" -print_final_stats=1
}
timed "Fuzz processing state" run_fuzzer

#===============================================================================
tsan_dir="$root/build-tsan"

timed "TSan configure" \
    cmake -S "$root" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DTAMSEL_SANITIZER=thread -DTAMSEL_BUILD_BENCHMARKS=OFF "${juce_args[@]}"

timed "TSan build" cmake --build "$tsan_dir" --parallel "$jobs" --target concurrency_tests

# ThreadSanitizer of this clang cannot map its shadow memory under the wider address
# randomisation of newer kernels; the test runs with randomisation off.
run_tsan_tests()
(
    cd "$tsan_dir"
    on_display setarch "$(uname -m)" -R ctest --output-on-failure --timeout 600 -R '^Concurrency\.'
)
timed "TSan concurrency test" run_tsan_tests

echo "=== Sanitizer phases"
printf '%s\n' "${timings[@]}"
