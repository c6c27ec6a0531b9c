#!/usr/bin/env bash
# Builds what the benchmarks need (the "bench" preset: a release build) and
# runs every benchmark, then prints one table and writes it to
# bench/results.md. Takes about five minutes, two of them idle on purpose
# (CPU over two real heartbeats).
#
#   scripts/bench.sh            everything
#   scripts/bench.sh --quick    fewer rounds, for trying the script itself
#
# Runs in a private session (its own home, keyring and X display with a tray
# host), so it touches nothing of yours.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-bench

quick=0
[ "${1:-}" = "--quick" ] && quick=1

if [ -z "${KEELMARK_BENCH_INNER:-}" ]; then
    scripts/install-deps.sh
    cmake --preset bench >/dev/null
    cmake --build "$build" --parallel "$(nproc)" --target \
        keelmark keelmark-github-emulator keelmark-bench-floor keelmark-bench-startup \
        keelmark-bench-prepare keelmark-bench-soak bench_health RelayLoadBench
    export KEELMARK_BENCH_INNER=1
    exec scripts/with-test-session.sh scripts/with-display.sh "$root/scripts/bench.sh" "$@"
fi

# --- Inside the private session from here on. ---------------------------
API_PORT=47621
WEB_PORT=47622
runs=7
idle_seconds=120
soak_checks=10000
if [ "$quick" -eq 1 ]; then
    runs=3
    idle_seconds=10
    soak_checks=1000
fi

find_binary() { find "$build" -type f -name "$1" -perm -u+x | head -n 1; }
app=$(find_binary keelmark)
emulator=$(find_binary keelmark-github-emulator)
floor=$(find_binary keelmark-bench-floor)
measurer=$(find_binary keelmark-bench-startup)
prepare=$(find_binary keelmark-bench-prepare)
soak=$(find_binary keelmark-bench-soak)
health=$(find_binary bench_health)
relay_bench=$(find_binary RelayLoadBench)

logs=$(mktemp -d "${TMPDIR:-/tmp}/keelmark-bench.XXXXXX")
emulator_pid=""
cleanup() {
    [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
    rm -rf "$logs"
}
trap cleanup EXIT

# A JSON number field out of one line of JSON.
field() { sed -n "s/.*\"$1\":\([-0-9.e+]*\).*/\1/p" <<<"$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
within() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g) ? "ok" : "missed" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

echo "== set-up machine against the emulator"
"$prepare" seed bench/startup/bench-seed.json "$logs/seed.json" octo acme acme-ops
"$emulator" --seed "$logs/seed.json" --api-port $API_PORT --web-port $WEB_PORT \
    >"$logs/emulator.out" 2>"$logs/emulator.log" &
emulator_pid=$!
for _ in $(seq 1 100); do
    grep -q '^api=' "$logs/emulator.out" 2>/dev/null && break
    sleep 0.1
done
grep -q '^api=' "$logs/emulator.out" || { cat "$logs/emulator.log" >&2; exit 1; }
"$prepare" octo 1 acme acme-ops ghu_benchOwnerToken000000000000000000000

echo "== start-up to tray icon and peak memory ($runs runs each, alternating)"
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Alternating floor and app, so that load from elsewhere hits both alike.
: >"$logs/floor"
: >"$logs/app"
for _ in $(seq 1 "$runs"); do
    "$measurer" start --runs 1 -- "$floor" >>"$logs/floor"
    "$measurer" start --runs 1 -- "$app" >>"$logs/app"
done
column_of() { while read -r line; do field "$1" "$line"; done <"$2"; }
round() { awk -v x="$1" 'BEGIN { printf "%.1f", x }'; }
floor_ms=$(round "$(column_of medianStartMs "$logs/floor" | median)")
app_ms=$(round "$(column_of medianStartMs "$logs/app" | median)")
floor_kib=$(column_of medianPeakRssKiB "$logs/floor" | median)
app_kib=$(column_of medianPeakRssKiB "$logs/app" | median)
echo "floor: $(column_of medianStartMs "$logs/floor" | tr '\n' ' ')ms"
echo "app:   $(column_of medianStartMs "$logs/app" | tr '\n' ' ')ms"
start_ratio=$(ratio "$app_ms" "$floor_ms")
memory_ratio=$(ratio "$app_kib" "$floor_kib")

echo "== idle CPU over two heartbeats ($idle_seconds s)"
idle_json=$("$measurer" idle --seconds "$idle_seconds" -- "$app")
echo "$idle_json"
idle_cpu=$(round "$(field cpuMs "$idle_json")")
idle_percent=$(awk -v c="$idle_cpu" -v s="$idle_seconds" 'BEGIN { printf "%.3f", c / (s * 10) }')

kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null || true
emulator_pid=""

echo "== health check and protection run against injected latency"
health_out=$("$health")
echo "$health_out"
# One row per kind of check: "check <what>: <figures>  (goal <= N L)  ok".
health_rows=$(grep '^check \|^rate limit:' <<<"$health_out" | while IFS= read -r line; do
    what=${line%%:*}
    rest=${line#*: }
    goal=$(sed -n 's/.*(goal \(.*\)).*/\1/p' <<<"$rest")
    verdict=""
    [ -n "$goal" ] && verdict=$(grep -q 'ok$' <<<"$rest" && echo ok || echo missed)
    echo "| Health check ${what#check } | ${rest%%(*} | ${goal:-—} | $verdict |"
done)
run_line=$(grep '^protection run:' <<<"$health_out" | sed 's/^protection run: *//')
latency_line=$(grep '^latency' <<<"$health_out")

echo "== resident memory over $soak_checks health checks"
soak_json=$("$soak" --checks "$soak_checks")
echo "$soak_json"
soak_base=$(field baselineRssKiB "$soak_json")
soak_final=$(field finalRssKiB "$soak_json")
soak_growth=$(field growthKiB "$soak_json")
soak_base_checks=$(field baselineChecks "$soak_json")
# Growth within 2 % (or 1 MiB) of the settled size counts as noise.
soak_verdict=$(awk -v g="$soak_growth" -v b="$soak_base" \
    'BEGIN { print (g <= 1024 || g <= 0.02 * b) ? "ok" : "missed" }')

echo "== relay under load"
relay_out=$("$relay_bench")
echo "$relay_out"
relay_row=$(grep '^relay ' <<<"$relay_out" | head -n 1)
relay_rate=$(awk '{ print $3 }' <<<"$relay_row")
relay_overhead=$(grep '^relay overhead' <<<"$relay_out" | sed 's/^relay overhead: *//')
relay_setup=$(head -n 1 <<<"$relay_out")
relay_verdict=$(grep -q '^no request failed' <<<"$relay_out" && echo ok || echo missed)

machine="$(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), \
$(. /etc/os-release && echo "$PRETTY_NAME")"
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)

table=$(cat <<EOF
| Measure | Result | Goal | |
|---|---|---|---|
| Start-up to tray icon (median of $runs) | $app_ms ms; floor $floor_ms ms; **${start_ratio}×** | ≤ 1.5 × floor | $(within "$start_ratio" 1.5) |
| Peak resident memory | $(mib "$app_kib"); floor $(mib "$floor_kib"); **${memory_ratio}×** | ≤ 1.5 × floor | $(within "$memory_ratio" 1.5) |
| Idle CPU over two heartbeats ($idle_seconds s) | $idle_cpu ms CPU ($idle_percent % of one core) | — | |
| Health check against injected latency | $latency_line | | |
$health_rows
| Protection run | ${run_line%%(*} | $(sed -n 's/.*(\(.*\)).*/\1/p' <<<"$run_line") | $(grep -q 'ok$' <<<"$run_line" && echo ok || echo missed) |
| Resident memory over $soak_checks health checks | $(mib "$soak_base") after $soak_base_checks → $(mib "$soak_final"); growth $soak_growth KiB | no growth | $soak_verdict |
| Relay: $relay_setup | $relay_rate exchanges/s; relay overhead $relay_overhead | no failure | $relay_verdict |
EOF
)

results=$root/bench/results.md
{
    echo "# Benchmark results"
    echo
    echo "Machine: $machine. Release build of commit $commit, $(date -u '+%Y-%m-%d %H:%M UTC')."
    [ "$quick" -eq 1 ] && echo "Quick run (--quick): fewer rounds; not for the README."
    echo
    echo "$table"
    echo
    echo "The floor is a minimal Qt tray application (icon, hidden window, one network"
    echo "access manager) built by the same toolchain. Start-up is measured from outside:"
    echo "process start until the icon window is mapped inside the tray host."
} >"$results"

echo
cat "$results"
