#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: unit tests, the
# module in a VST3 host, the validation battery, the page in a browser and the
# editor under Xvfb; then the unit tests and the battery again under the
# sanitizers, in build-asan and build-tsan beside the build directory
# (TAMBERLIN_SANITIZERS=0 skips those).
# Every stage runs even when one before it failed (only what cannot run without
# the build is skipped); a table of the stages closes the output, and the exit
# status is non-zero when any stage failed.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAMBERLIN_BUILD_DIR:-$here/build}"
jobs="$(nproc)"

names=() results=() times=()
built=0

record () {
    names+=("$1") results+=("$2") times+=("$3")
}

# stage <name> <command...>: runs the command as one stage and records how it went.
stage () {
    local name="$1"
    shift
    echo
    echo "== $name"
    local start=$SECONDS
    if "$@"; then
        record "$name" passed $((SECONDS - start))
    else
        record "$name" failed $((SECONDS - start))
        echo "== $name: FAILED"
    fi
}

skip () {
    echo
    echo "== $1: skipped ($2)"
    record "$1" skipped -
}

last_passed () {
    [ "${results[${#results[@]} - 1]}" = passed ]
}

ctest_stage () {
    ctest --test-dir "$build" --output-on-failure --timeout 900 -j "$jobs" "$@"
}

validation_summary () {
    local summary="$build/validation-summary.txt"
    if [ ! -f "$summary" ]; then
        echo "no validation summary: the battery did not finish (see module_validation above)"
        return 1
    fi
    cat "$summary"
    grep -q '^Validation passed:' "$summary"
}

build_stages () {
    stage "setup" "$here/scripts/setup.sh"
    if ! last_passed; then
        skip "build" "setup failed"
        return
    fi

    stage "build" env TAMBERLIN_BUILD_DIR="$build" "$here/scripts/build.sh"
    last_passed || return
    built=1

    # A summary left from an earlier run must not stand in for this one's.
    rm -f "$build/validation-summary.txt"
    stage "unit and integration tests" ctest_stage -LE '^page$'
    stage "validation summary" validation_summary
    stage "page tests" ctest_stage -L '^page$'
}

sanitizer_stages () {
    for sanitizer in address thread; do
        local name="$sanitizer sanitizer build"
        if [ "${TAMBERLIN_SANITIZERS:-1}" = 0 ]; then
            skip "$name" "TAMBERLIN_SANITIZERS=0"
        elif [ $built = 0 ]; then
            skip "$name" "no normal build"
        else
            stage "$name" env TAMBERLIN_ASAN_DIR="$build-asan" TAMBERLIN_TSAN_DIR="$build-tsan" \
                "$here/scripts/sanitizers.sh" "$build" "$sanitizer"
        fi
    done
}

summary () {
    local passed=0 failed=0 skipped=0
    echo
    echo "== Summary"
    printf '%-30s %-8s %8s\n' "stage" "result" "time"
    for i in "${!names[@]}"; do
        local time="${times[$i]}"
        [ "$time" = - ] || time="${time} s"
        printf '%-30s %-8s %8s\n' "${names[$i]}" "${results[$i]}" "$time"
        case "${results[$i]}" in
            passed) passed=$((passed + 1)) ;;
            failed) failed=$((failed + 1)) ;;
            *) skipped=$((skipped + 1)) ;;
        esac
    done
    echo "$passed passed, $failed failed, $skipped skipped"
    [ $failed = 0 ]
}

build_stages
# Stages that never ran because the build did not happen still show in the table.
if [ $built = 0 ]; then
    for name in "unit and integration tests" "validation summary" "page tests"; do
        skip "$name" "no build"
    done
fi
sanitizer_stages
summary
