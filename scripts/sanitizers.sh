#!/usr/bin/env bash
# Runs the unit tests and the validation battery against builds with sanitizers,
# each in its own build directory, built at -O1 and only as far as needed:
#   build-asan: AddressSanitizer + UndefinedBehaviorSanitizer: the unit tests, and
#               the module through the validation battery (a reduced matrix; the
#               allocation guard needs the normal allocator and runs in the normal build);
#   build-tsan: ThreadSanitizer: the module through the battery's threaded checks and the
#               groups in which the host's thread and the module's message thread meet.
# The host that drives the module is the normal build's, given the sanitizer's
# runtime with LD_PRELOAD, so the framework is not compiled a third time for it.
# Usage: scripts/sanitizers.sh <normal build dir> [address|thread]  (both when not named)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
release="${1:-$here/build}"
which="${2:-both}"
asan="${TAMBERLIN_ASAN_DIR:-$here/build-asan}"
tsan="${TAMBERLIN_TSAN_DIR:-$here/build-tsan}"
host="$release/tools/host/tamberlin_host_artefacts/Release/tamberlin-host"
suppressions="$here/tests/sanitizers"

case "$which" in
    address|thread|both) ;;
    *) echo "sanitizers.sh: unknown sanitizer build '$which' (address, thread)" >&2; exit 2 ;;
esac

if [ ! -x "$host" ]; then
    echo "sanitizers.sh: no host at $host; build the normal tree first" >&2
    exit 1
fi

# -O1 with line tables; RelWithDebInfo because the framework adds -O3 to Release.
configure () {
    local dir="$1" sanitizers="$2"
    cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
          -DTAMBERLIN_SANITIZE="$sanitizers" -DTAMBERLIN_TESTS_ONLY=ON > /dev/null
}

bundle () {
    echo "$1/Tamberlin_artefacts/RelWithDebInfo/VST3/Tamberlin.vst3"
}

runtime () {
    c++ -print-file-name="$1"
}

# Never reset between clients: a reset forgets the atoms the host defines (tools/host/BareDisplay.h).
x_server=(xvfb-run -a -s "-screen 0 1920x1200x24 -noreset")

# Sanitizer reports end the process with a failure; undefined behaviour included.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.supp"

test_home="$(mktemp -d)"
trap 'rm -rf "$test_home"' EXIT

address () {
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
    configure "$asan" "address,undefined"
    cmake --build "$asan" --target tamberlin_tests Tamberlin_VST3

    ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="suppressions=$suppressions/lsan.supp" \
        HOME="$test_home" "$asan/tests/tamberlin_tests" --gtest_brief=1

    # Only the host process gets the runtime (not Xvfb); its child processes inherit it.
    "${x_server[@]}" env LD_PRELOAD="$(runtime libasan.so)" \
        ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="suppressions=$suppressions/lsan.supp" \
        HOME="$test_home" "$host" validate "$(bundle "$asan")" --quick \
        --group identity,matrix,automation,state,threads,programs --summary "$asan/validation-summary.txt" > "$asan/validation.log" \
        || { cat "$asan/validation.log"; exit 1; }
    cat "$asan/validation-summary.txt"
}

# The framework's major version, from the normal build's configuration.
framework_major () {
    sed -n 's/^JUCE_DIR:PATH=.*JUCE-\([0-9]*\)\..*/\1/p' "$release/CMakeCache.txt"
}

thread () {
    echo "== ThreadSanitizer"
    configure "$tsan" "thread"
    cmake --build "$tsan" --target Tamberlin_VST3

    # JUCE 8's message-manager lock never releases its entry mutex when the message
    # thread takes it (tests/sanitizers/tsan.supp), so that thread seems to hold ever
    # more locks, and past 64 the sanitizer's lock-order checker stops the process.
    # With JUCE 8 the lock-order check is left out; the JUCE 7 build keeps it.
    local options="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp"
    if [ "$(framework_major)" = 8 ]; then
        echo "(JUCE 8: without the lock-order check)"
        options="$options:detect_deadlocks=0"
    fi

    "${x_server[@]}" env LD_PRELOAD="$(runtime libtsan.so)" \
        TSAN_OPTIONS="$options" \
        HOME="$test_home" "$host" validate "$(bundle "$tsan")" --quick \
        --group identity,automation,state,threads,programs --summary "$tsan/validation-summary.txt" > "$tsan/validation.log" \
        || { cat "$tsan/validation.log"; exit 1; }
    cat "$tsan/validation-summary.txt"
}

[ "$which" = thread ] || address
[ "$which" = address ] || thread
