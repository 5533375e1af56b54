#!/usr/bin/env bash
# Proves the README's two commands on a fresh Debian: builds a minimal system of the
# given release with debootstrap in a scratch folder, clones this repository's
# committed HEAD into it and runs ./scripts/demo.sh and ./scripts/test.sh there as a
# new user would, then prints a summary (times, test totals) and cleans up.
#
#   scripts/fresh-check.sh bookworm|trixie [--keep]
#
# Needs root (or sudo) for debootstrap, mounts and chroot. The only things taken from
# this machine are its resolver file and its local CA certificates, so that the fresh
# system reaches Debian's and npm's registries the way this machine does.
#
#   TAMBERLIN_FRESH_DIR     where the scratch folders go (default /var/tmp/tamberlin-fresh)
#   TAMBERLIN_FRESH_MIRROR  the Debian mirror (default: the one this machine's apt uses)
#   TAMBERLIN_FRESH_SECURITY_MIRROR  its security archive (default: this machine's)
#   TAMBERLIN_FRESH_CPUS    run the commands on these CPUs, a taskset list such as 0-3
#                           (default: all); the build and the tests size their
#                           parallelism from it
#   --keep                  keep the scratch folder (the system, the clone, the logs)
set -euo pipefail

# Read whole before it runs: the run is long, and the checkout may change meanwhile.
{
usage() { echo "usage: $0 bookworm|trixie [--keep]" >&2; exit 2; }

release="${1:-}"
case "$release" in
    bookworm|trixie) ;;
    *) usage ;;
esac
shift
keep=0
for arg in "$@"; do
    case "$arg" in
        --keep) keep=1 ;;
        *) usage ;;
    esac
done

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "fresh-check: needs root, and sudo is not installed" >&2; exit 1; }
    exec sudo --preserve-env=TAMBERLIN_FRESH_DIR,TAMBERLIN_FRESH_MIRROR,TAMBERLIN_FRESH_SECURITY_MIRROR,TAMBERLIN_FRESH_CPUS "$0" "$release" "$@"
fi

export DEBIAN_FRONTEND=noninteractive
if ! command -v debootstrap >/dev/null 2>&1; then
    echo "== installing debootstrap"
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends debootstrap > /dev/null
fi

# The archives this machine's own apt reads, so the fresh system reaches the same ones.
aptArchive()
{
    # $1: "security" for the security archive, anything else for the main one
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null \
        | sed -n -e 's/^URIs:[[:space:]]*//p' -e 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+[a-z]\+\(-[a-z]\+\)\?[[:space:]].*/\2/p' \
        | tr ' ' '\n' | grep -E '/debian(-security)?/?$' \
        | if [ "$1" = security ]; then grep -E -- '-security/?$'; else grep -E -v -- '-security/?$'; fi \
        | head -n 1 || true
}

mirror="${TAMBERLIN_FRESH_MIRROR:-$(aptArchive main)}"
securityMirror="${TAMBERLIN_FRESH_SECURITY_MIRROR:-$(aptArchive security)}"
if [ -z "$mirror" ] || [ -z "$securityMirror" ]; then
    echo "fresh-check: no Debian archive found in this machine's apt sources; set TAMBERLIN_FRESH_MIRROR and TAMBERLIN_FRESH_SECURITY_MIRROR" >&2
    exit 1
fi
base="${TAMBERLIN_FRESH_DIR:-/var/tmp/tamberlin-fresh}"
mkdir -p "$base"
scratch="$(mktemp -d "$base/$release-XXXXXX")"
root="$scratch/root"
logs="$scratch/logs"
mkdir -p "$root" "$logs"

# Every process whose root is the fresh system (a build, a test, apt).
chrootProcesses()
{
    find /proc -mindepth 2 -maxdepth 2 -name root \( -lname "$root" -o -lname "$root/*" \) 2>/dev/null \
        | cut -d/ -f3
}

mounted=()
busy=""
cleanup()
{
    local status=$?
    local i pids
    set +e
    [ -n "$busy" ] && kill "$busy" 2>/dev/null
    for i in 1 2 3; do
        pids="$(chrootProcesses)"
        [ -n "$pids" ] || break
        # shellcheck disable=SC2086
        kill $pids 2>/dev/null || true
        sleep 2
    done
    for (( i=${#mounted[@]}-1; i>=0; i-- )); do
        umount -l "${mounted[$i]}" 2>/dev/null || true
    done
    # The logs outlive the scratch folder, a failed run's above all.
    mkdir -p "$base/summaries"
    cp -r "$logs" "$base/summaries/$(basename "$scratch")-logs" 2>/dev/null
    [ "$status" = 0 ] || echo "fresh-check: logs in $base/summaries/$(basename "$scratch")-logs" >&2
    if [ "$keep" = 1 ]; then
        echo "fresh-check: kept $scratch"
    elif ! grep -q " $scratch/" /proc/mounts; then
        rm -rf "$scratch"
    else
        echo "fresh-check: $scratch still has mounts; left in place" >&2
    fi
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mountIn() # type source target
{
    mkdir -p "$root/$3"
    mount -t "$1" "$2" "$root/$3"
    mounted+=("$root/$3")
}

seconds() { date +%s; }
minutes() { printf '%dm%02ds' $(( $1 / 60 )) $(( $1 % 60 )); }

started=$(seconds)

echo "== debootstrap $release (minbase) into $root (log: $logs/debootstrap.log)"
debootstrap --variant=minbase "$release" "$root" "$mirror" > "$logs/debootstrap.log" 2>&1 &
busy=$!
wait $busy || { tail -n 30 "$logs/debootstrap.log"; exit 1; }
bootstrapped=$(seconds)

# Kernel file systems for the build and the browsers; no bind mounts of this machine's own.
mountIn proc proc proc
mountIn sysfs sys sys
mountIn devpts devpts dev/pts
mountIn tmpfs shm dev/shm
mountIn tmpfs tmp tmp

# The resolver and the local CA certificates, nothing else of this machine.
cp /etc/resolv.conf "$root/etc/resolv.conf"
if [ -d /usr/local/share/ca-certificates ]; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi

runIn() # log command...
{
    local log="$1"; shift
    local cpus=()
    if [ -n "${TAMBERLIN_FRESH_CPUS:-}" ]; then
        cpus=(taskset -c "$TAMBERLIN_FRESH_CPUS")
    fi
    # In the background, so that an interrupt reaches the trap at once.
    (
        "${cpus[@]}" chroot "$root" /usr/bin/env -i \
            HOME=/root USER=root LOGNAME=root LANG=C.UTF-8 TERM=dumb \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            DEBIAN_FRONTEND=noninteractive \
            /bin/bash -c "$*" 2>&1 | tee "$logs/$log"
        exit "${PIPESTATUS[0]}"
    ) &
    busy=$!
    wait $busy
}

# A Debian installation's usual sources: the release, its updates and its security fixes.
cat > "$root/etc/apt/sources.list" <<EOF
deb $mirror $release main
deb $mirror $release-updates main
deb $securityMirror $release-security main
EOF

# What the README asks for before cloning: git (and the certificates to fetch with).
echo "== git and ca-certificates"
runIn prerequisites.log "apt-get update -qq && apt-get install -y -qq --no-install-recommends git ca-certificates > /dev/null && update-ca-certificates > /dev/null" > /dev/null

echo "== clean clone of $(git -C "$here" rev-parse --short HEAD) ($(git -C "$here" rev-parse --abbrev-ref HEAD))"
git clone --quiet --no-hardlinks "$here" "$root/root/tamberlin"
git -C "$root/root/tamberlin" checkout --quiet "$(git -C "$here" rev-parse HEAD)"

status=0
demoStatus=0 testStatus=0

echo "== ./scripts/demo.sh (log: $logs/demo.log)"
t0=$(seconds)
runIn demo.log "cd /root/tamberlin && ./scripts/demo.sh" || demoStatus=$?
demoTime=$(( $(seconds) - t0 ))

echo "== ./scripts/test.sh (log: $logs/test.log)"
t0=$(seconds)
runIn test.log "cd /root/tamberlin && ./scripts/test.sh" || testStatus=$?
testTime=$(( $(seconds) - t0 ))

[ "$demoStatus" = 0 ] && [ "$testStatus" = 0 ] || status=1
verdict() { [ "$1" = 0 ] && echo "passed" || echo "FAILED (exit $1)"; }

summary="$scratch/summary.txt"
{
    echo "fresh-check $release: $(git -C "$here" rev-parse --short HEAD), $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "  system      $(chroot "$root" /bin/sh -c '. /etc/os-release; echo "$PRETTY_NAME"'), $(chroot "$root" dpkg-query -W -f='juce-modules-source ${Version}' juce-modules-source 2>/dev/null || echo 'no JUCE'), node $(chroot "$root" /bin/sh -c 'node --version' 2>/dev/null || echo '-'), $(nproc) CPUs${TAMBERLIN_FRESH_CPUS:+ (run on CPUs $TAMBERLIN_FRESH_CPUS)}"
    echo "  debootstrap $(minutes $(( bootstrapped - started )))"
    echo "  demo.sh     $(minutes "$demoTime")  $(verdict "$demoStatus")"
    echo "  test.sh     $(minutes "$testTime")  $(verdict "$testStatus")"
    # ctest's totals, the normal build's first, then the sanitizer builds'.
    grep -E "tests passed, [0-9]+ tests? failed out of" "$logs/test.log" | sed 's/^/  ctest       /' || true
    echo "  wall time   $(minutes $(( $(seconds) - started )))"
} | tee "$summary"

mkdir -p "$base/summaries"
cp "$summary" "$base/summaries/$(basename "$scratch").txt"
echo "summary: $base/summaries/$(basename "$scratch").txt"
exit $status
}
