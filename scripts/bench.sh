#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them all, then prints one table of figures against their goals.
#
#   scripts/bench.sh                 everything (about three minutes, one of them the idle measurement)
#   KESTRAVON_IDLE_SECONDS=10 scripts/bench.sh     a shorter idle measurement
#
# The build goes to build-bench/ (another folder with KESTRAVON_BENCH_DIR=...). Timings depend on the
# machine's load: run it on a quiet machine; the table names the machine and its load.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRAVON_BENCH_DIR:-$here/build-bench}"
idle_seconds="${KESTRAVON_IDLE_SECONDS:-60}"
jobs="${KESTRAVON_BENCH_JOBS:-2}"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target kestravon_bench_protocol kestravon_bench_process \
    kestravon_bench_host kestravon_bench_ui kestravon_bench_socket kestravon_bench_trend kestravon_bench_parameters kestravon_sim kestravon_run >/dev/null

# shellcheck source-path=SCRIPTDIR/lib
source "$here/scripts/lib/bench-peers.sh"

export QT_QPA_PLATFORM=offscreen
# The windows' session records go to the build folder, not to the user's data folder.
export XDG_DATA_HOME="$build/data"
results="$(mktemp)"
trap 'rm -f "$results"' EXIT
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"

run() { # one measurement; its RESULT lines are collected (named with $prefix first), a failure is noted
    echo "running: $*" >&2
    if ! "$@" 2>/dev/null | grep '^RESULT' | sed "s/^RESULT /RESULT ${prefix:-}/" >>"$results"; then
        echo "FAILED: $*" >&2
    fi
}
run "$build/bench/kestravon_bench_ui" throughput
run "$build/bench/kestravon_bench_ui" linecpu
run "$build/bench/kestravon_bench_ui" latency
run "$build/bench/kestravon_bench_ui" cyclic
run "$build/bench/kestravon_bench_ui" modbus
# The same read through ser2net on the loopback (the tool over raw TCP and RFC 2217, and the raw-socket
# client that is the floor of that path), and the time from open to the first request; the rows say n/a
# where ser2net is not installed.
run "$build/bench/kestravon_bench_ui" network
# The line-rate CPU and the Modbus RTU round trip again with the window never drawn: what is left is the
# receive path's own cost, the rest of the figures above is Qt painting the window.
prefix=undrawn_ KESTRAVON_BENCH_HIDDEN=1 run "$build/bench/kestravon_bench_ui" linecpu
prefix=undrawn_ KESTRAVON_BENCH_HIDDEN=1 run "$build/bench/kestravon_bench_ui" modbus
prefix=undrawn_ KESTRAVON_BENCH_HIDDEN=1 run "$build/bench/kestravon_bench_ui" network
# The line-rate CPU once more on an X server, beside GtkTerm's on the same stream (scripts/lib/bench-peers.sh).
measure_beside_peers "$build/bench/kestravon_bench_ui"
run "$build/bench/kestravon_bench_trend"
run "$build/bench/kestravon_bench_parameters"
run "$build/bench/kestravon_bench_process" startup "$build/bench/kestravon_bench_host" 10
run "$build/bench/kestravon_bench_process" idle "$build/bench/kestravon_bench_host" "$idle_seconds"
# The instrument scan against one simulated instrument: its time, and the time its probes' requests and
# answers take on the line (the floor), from the program's own summary line.
scan() { # result name, the instrument (kestravon_sim --instrument), kestravon_run's scan options...
    local name="$1" instrument="$2" sim_out port sim summary
    shift 2
    echo "running: scan $name" >&2
    sim_out="$(mktemp)"
    "$build/tools/kestravon_sim" --instrument "$instrument" >"$sim_out" 2>/dev/null &
    sim=$!
    for _ in $(seq 100); do
        port="$(sed -n 's/^KESTRAVON_SIM_PORT=//p' "$sim_out")"
        [[ -n "$port" ]] && break
        sleep 0.05
    done
    summary="$("$build/src/run/kestravon_run" --scan --port "$port" "$@" 2>/dev/null | tail -n 1 || true)"
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    rm -f "$sim_out"
    if [[ "$summary" =~ found\ in\ ([0-9.]+)\ s\ \(the\ probes\'\ time\ on\ the\ line\ ([0-9.]+)\ s ]]; then
        echo "RESULT ${name}_s ${BASH_REMATCH[1]}" >>"$results"
        echo "RESULT ${name}_line_s ${BASH_REMATCH[2]}" >>"$results"
    else
        echo "FAILED: scan $name: $summary" >&2
    fi
}
one_setting=(--protocol modbus --baud 9600 --parity N --data-bits 8 --stop-bits 1)
scan scan_full modbus:247:9600:N:8:1 "${one_setting[@]}"
scan scan_full_t5 modbus:247:9600:N:8:1 "${one_setting[@]}" --turnaround 5
scan scan_quick modbus:5:19200:N:8:1 --quick
"$build/bench/kestravon_bench_protocol" --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_/ { gsub(/"/, "", $1); printf "RESULT %s_ns %s\n", $1, 1e9 / $7 }' >>"$results"

load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
cpu="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"

# The raw figures stay beside the build for a later look: the table below is made from them.
cp "$results" "$build/bench-results.txt"
awk -v cpu="$cpu" -v cores="$(nproc)" -v kernel="$(uname -r)" -v lb="$load_before" -v la="$load_after" \
    -v idle="$idle_seconds" -v peer_rounds="$peer_rounds" '
function v(k) { return (k in r) ? r[k] : "n/a" }
function f(fmt, k) { return (k in r) ? sprintf(fmt, r[k]) : "n/a" }
function ratio(a, b) { return (a in r && b in r && r[b] > 0) ? sprintf("%.2f", r[a] / r[b]) : "n/a" }
function mark(a, b) { return (a in r && b in r && r[b] > 0) ? ok(r[a] / r[b] <= 1.5) : "" }
function ok(c) { return c ? "met" : "MISSED" }
function sum(a, b) { return (a in r && b in r) ? r[a] + r[b] : "" }
function cpux(p) { # the CPU of a program drawing on the X server, and that of the X server: "a + X b = c %"
    if (!(p "line_cpu_percent" in r))
        return "n/a"
    return sprintf("%s + X %s = %s %%", f("%.2f", p "line_cpu_percent"), f("%.2f", p "line_xserver_cpu_percent"),
        sum(p "line_cpu_percent", p "line_xserver_cpu_percent") == "" ? "n/a" : sprintf("%.2f", sum(p "line_cpu_percent", p "line_xserver_cpu_percent")))
}
function mbpoll(p) { # the median round trip of the tool beside that of mbpoll
    return sprintf("%s / %s ms = %sx", f("%.3f", p "modbus_tool_p50_ms"), f("%.3f", p "modbus_mbpoll_p50_ms"),
        ratio(p "modbus_tool_p50_ms", p "modbus_mbpoll_p50_ms"))
}
function mbpollmark(p) { return (p "modbus_tool_p50_ms" in r && p "modbus_mbpoll_p50_ms" in r) ? ok(r[p "modbus_tool_p50_ms"] <= r[p "modbus_mbpoll_p50_ms"]) : "n/a" }
function net(p, fmt) { # the read through ser2net: tool over raw TCP / RFC 2217 / the raw-socket floor
    return sprintf(fmt, f("%.3f", p "network_tcp_p50_ms"), f("%.3f", p "network_rfc2217_p50_ms"),
        f("%.3f", p "network_socket_p50_ms"), ratio(p "network_tcp_p50_ms", p "network_socket_p50_ms"),
        ratio(p "network_rfc2217_p50_ms", p "network_socket_p50_ms"))
}
function netmark(p) { return (p "network_socket_p50_ms" in r) ? (mark(p "network_tcp_p50_ms", p "network_socket_p50_ms") == "met" && mark(p "network_rfc2217_p50_ms", p "network_socket_p50_ms") == "met" ? "met" : "MISSED") : "n/a" }
{ n[$2]++; total[$2] += $3; r[$2] = total[$2] / n[$2] } # a figure measured more than once: the mean
END {
    line = 3490 # bytes per second at 38400 baud, 11-bit characters
    # "before": the figures of two runs before the window was drawn at the pace of the screen (one layout and
    # paint per response), on the same kind of machine, quiet and loaded.
    printf "| figure | before | measured | goal | |\n|---|---|---|---|---|\n"
    printf "| receive throughput (pty -> monitor -> GUI -> receiver) | 115-229x the line | %s B/s = %sx the line | >= 200x (698,000 B/s), every run | %s |\n",
        f("%.0f", "rx_bytes_per_s"), ("rx_bytes_per_s" in r) ? sprintf("%.1f", r["rx_bytes_per_s"] / line) : "n/a",
        ("rx_bytes_per_s" in r) ? ok(r["rx_bytes_per_s"] >= 200 * line) : "n/a"
    printf "| CPU while a 38400 baud line streams responses (%s B/s, %s responses/s), window drawn (offscreen, painted), standard page in front | 12.1-13.4 %% of a core | %s %% of one core | < 2 %% | %s |\n",
        f("%.0f", "line_bytes_per_s"), f("%.0f", "line_responses_per_s"), f("%.2f", "line_cpu_percent"),
        ("line_cpu_percent" in r) ? ok(r["line_cpu_percent"] < 2) : "n/a"
    printf "| the same, window never drawn: CPU; per response the CPU of the GUI thread + the port thread, and their wake-ups | 7.8-9.3 %% of a core; 0.35-0.45 ms a response | %s %% of one core; %s + %s us, woken %s + %s times | < 0.05 ms a response | %s |\n",
        f("%.2f", "undrawn_line_cpu_percent"), f("%.0f", "undrawn_line_gui_us_per_response"), f("%.0f", "undrawn_line_port_us_per_response"),
        f("%.2f", "undrawn_line_gui_wakeups_per_response"), f("%.2f", "undrawn_line_port_wakeups_per_response"),
        ("undrawn_line_gui_us_per_response" in r) ? ok(r["undrawn_line_gui_us_per_response"] + r["undrawn_line_port_us_per_response"] < 50) : "n/a"
    tool = sum("xcb_line_cpu_percent", "xcb_line_xserver_cpu_percent"); peer = sum("gtkterm_line_cpu_percent", "gtkterm_line_xserver_cpu_percent")
    printf "| the same on an X server (Xvfb), beside the text view of GtkTerm taking the same stream on a pseudo-terminal for the same seconds, the drawing of the X server counted for each, mean of %d rounds in turn: tool / GtkTerm | 2.7-4.3x | tool %s; GtkTerm %s; = %sx | < 0.5x GtkTerm, and the tool < 2 %% of a core | %s |\n",
        peer_rounds, cpux("xcb_"), cpux("gtkterm_"), (tool != "" && peer > 0) ? sprintf("%.2f", tool / peer) : "n/a",
        (tool != "" && peer > 0) ? ok(tool / peer < 0.5 && r["xcb_line_cpu_percent"] < 2) : "n/a"
    printf "| paints of the receive display per second at line rate | one per response (about 220) | %s per s | <= 60 | %s |\n",
        f("%.1f", "line_display_paints_per_s"),
        ("line_display_paints_per_s" in r) ? ok(r["line_display_paints_per_s"] <= 60) : "n/a"
    printf "| Modbus RTU read, median round trip: tool (drawn) / libmodbus; wake-ups of the tool per exchange, GUI thread + port thread | 0.9-3.1x | %s / %s ms = %sx; woken %s + %s times | <= 1.5x | %s |\n",
        f("%.3f", "modbus_tool_p50_ms"), f("%.3f", "modbus_libmodbus_p50_ms"), f("%.2f", "modbus_ratio"),
        f("%.2f", "modbus_tool_gui_wakeups_per_exchange"), f("%.2f", "modbus_tool_port_wakeups_per_exchange"),
        ("modbus_ratio" in r) ? ok(r["modbus_ratio"] <= 1.5) : "n/a"
    printf "| the same, window never drawn | 1.5-2.23x | %s / %s ms = %sx; woken %s + %s times | <= 1.3x | %s |\n",
        f("%.3f", "undrawn_modbus_tool_p50_ms"), f("%.3f", "undrawn_modbus_libmodbus_p50_ms"), f("%.2f", "undrawn_modbus_ratio"),
        f("%.2f", "undrawn_modbus_tool_gui_wakeups_per_exchange"), f("%.2f", "undrawn_modbus_tool_port_wakeups_per_exchange"),
        ("undrawn_modbus_ratio" in r) ? ok(r["undrawn_modbus_ratio"] <= 1.3) : "n/a"
    printf "| Modbus RTU read beside mbpoll (its round trip: the time it is awake between two polls), median: tool (drawn) / mbpoll | | %s | not behind mbpoll (<= 1x) | %s |\n",
        mbpoll(""), mbpollmark("")
    printf "| the same, window never drawn | | %s | not behind mbpoll (<= 1x) | %s |\n", mbpoll("undrawn_"), mbpollmark("undrawn_")
    printf "| the same, where the time goes: to the request received / the simulator / from the response sent to it taken in | | tool %s / %s / %s ms; libmodbus %s / %s / %s ms; mbpoll %s / %s / %s ms | | |\n",
        f("%.3f", "undrawn_modbus_tool_out_p50_ms"), f("%.3f", "undrawn_modbus_tool_sim_p50_ms"), f("%.3f", "undrawn_modbus_tool_back_p50_ms"),
        f("%.3f", "undrawn_modbus_libmodbus_out_p50_ms"), f("%.3f", "undrawn_modbus_libmodbus_sim_p50_ms"), f("%.3f", "undrawn_modbus_libmodbus_back_p50_ms"),
        f("%.3f", "undrawn_modbus_mbpoll_out_p50_ms"), f("%.3f", "undrawn_modbus_mbpoll_sim_p50_ms"), f("%.3f", "undrawn_modbus_mbpoll_back_p50_ms")
    printf "| Modbus RTU read through ser2net on the loopback (a pty behind it, its character delay off), median round trip, window drawn: tool over raw TCP / over RFC 2217 / a raw-socket client, the floor | | %s | <= 1.5x the floor | %s |\n",
        net("", "%s / %s / %s ms = %sx / %sx"), netmark("")
    printf "| the same, window never drawn | | %s | <= 1.5x the floor | %s |\n",
        net("undrawn_", "%s / %s / %s ms = %sx / %sx"), netmark("undrawn_")
    printf "| connecting through ser2net: open -> first request received by the simulator, tool over raw TCP / over RFC 2217 / the raw-socket client | | %s / %s / %s ms | < 100 ms | %s |\n",
        f("%.1f", "network_tcp_connect_ms"), f("%.1f", "network_rfc2217_connect_ms"), f("%.1f", "network_socket_connect_ms"),
        ("network_tcp_connect_ms" in r && "network_rfc2217_connect_ms" in r) ? ok(r["network_tcp_connect_ms"] < 100 && r["network_rfc2217_connect_ms"] < 100) : "n/a"
    printf "| response latency, last byte -> value in \"数据 0:\", window drawn, responses 1-1,000: median / p99 | p99 0.31-4.0 ms | %s / %s ms | p99 < 20 ms | %s |\n",
        f("%.2f", "latency_p50_ms"), f("%.2f", "latency_p99_ms"),
        ("latency_p99_ms" in r) ? ok(r["latency_p99_ms"] < 20) : "n/a"
    printf "| the same, responses 9,001-10,000 (receive display at its full 50,000 characters) | | %s / %s ms | p99 < 20 ms | %s |\n",
        f("%.2f", "latency_last_p50_ms"), f("%.2f", "latency_last_p99_ms"),
        ("latency_last_p99_ms" in r) ? ok(r["latency_last_p99_ms"] < 20) : "n/a"
    printf "| last byte -> the field painted with the value, responses 1-1,000: median / p99 | | %s / %s ms | p99 < 20 ms: within a frame (17 ms) and its drawing | %s |\n",
        f("%.2f", "latency_shown_p50_ms"), f("%.2f", "latency_shown_p99_ms"),
        ("latency_shown_p99_ms" in r) ? ok(r["latency_shown_p99_ms"] < 20) : "n/a"
    printf "| idle, port open, %d s: CPU / wake-ups | | %s %% of one core / %s per s (%s threads) | < 0.5 %% | %s |\n",
        idle, f("%.3f", "idle_cpu_percent"), f("%.2f", "idle_wakeups_per_s"), v("idle_threads"),
        ("idle_cpu_percent" in r) ? ok(r["idle_cpu_percent"] < 0.5) : "n/a"
    printf "| cyclic 200 ms x 100: median interval / largest deviation / drift | | %s / %s / %s ms | median within 2 ms, no drift | %s |\n",
        f("%.2f", "cyclic_median_interval_ms"), f("%.2f", "cyclic_largest_deviation_ms"), f("%+.1f", "cyclic_drift_ms"),
        ("cyclic_median_interval_ms" in r) ? ok(r["cyclic_median_interval_ms"] >= 198 && r["cyclic_median_interval_ms"] <= 202 && r["cyclic_drift_ms"] < 20 && r["cyclic_drift_ms"] > -20) : "n/a"
    printf "| start-up to first window painted: median / max of 10 | | %s / %s ms | | |\n",
        f("%.0f", "startup_p50_ms"), f("%.0f", "startup_max_ms")
    printf "| resident memory: program after start / harness after start / after 10,000 responses | | %s / %s / %s MB | | |\n",
        ("rss_host_after_start_kb" in r) ? sprintf("%.1f", r["rss_host_after_start_kb"] / 1024) : "n/a",
        ("rss_after_start_kb" in r) ? sprintf("%.1f", r["rss_after_start_kb"] / 1024) : "n/a",
        ("rss_after_10000_kb" in r) ? sprintf("%.1f", r["rss_after_10000_kb"] / 1024) : "n/a"
    printf "| trend, a day of 200 ms reads (%s points in ten series): drawn with all ten shown, day / hour / minute | | %s / %s / %s ms (%s px wide; decimation of the day %s ms) | smooth: < 40 ms | %s |\n",
        f("%.0f", "trend_points"), f("%.1f", "trend_draw_day_ms"), f("%.1f", "trend_draw_hour_ms"), f("%.1f", "trend_draw_minute_ms"),
        v("trend_plot_width_px"), f("%.1f", "trend_decimate_day_ms"), ("trend_draw_day_ms" in r) ? ok(r["trend_draw_day_ms"] < 40) : "n/a"
    printf "| trend, the same day: memory of the series / resident growth while taking it in / time to take it in | | %s MB / %s MB / %s ms (%s ns a response) | | |\n",
        f("%.1f", "trend_model_mb"), f("%.1f", "trend_rss_growth_mb"), f("%.0f", "trend_fill_ms"), f("%.0f", "trend_fill_ns_per_response")
    printf "| instrument scan, Modbus RTU 1-247 at 9600,N,8,1 (turnaround 25 ms): time / its probes on the line | | %s / %s s = %sx | <= 1.5x | %s |\n",
        v("scan_full_s"), v("scan_full_line_s"), ratio("scan_full_s", "scan_full_line_s"), mark("scan_full_s", "scan_full_line_s")
    printf "| the same with a turnaround of 5 ms | | %s / %s s = %sx | <= 1.5x | %s |\n",
        v("scan_full_t5_s"), v("scan_full_t5_line_s"), ratio("scan_full_t5_s", "scan_full_t5_line_s"), mark("scan_full_t5_s", "scan_full_t5_line_s")
    printf "| quick scan of both protocols, instrument at 19200,N,8,1 address 5 | | %s / %s s = %sx | <= 1.5x | %s |\n",
        v("scan_quick_s"), v("scan_quick_line_s"), ratio("scan_quick_s", "scan_quick_line_s"), mark("scan_quick_s", "scan_quick_line_s")
    printf "| parameters, 100 in five blocks (%s requests), Modbus RTU 9600,N,8,1: \"读取全部\" in the window / requests x single-request round trip (%s ms) | | %s ms = %sx | <= 1.2x | %s |\n",
        v("param_requests"), f("%.1f", "param_rtt_ms"), f("%.0f", "param_readall_ms"), f("%.2f", "param_readall_ratio"),
        ("param_readall_ratio" in r) ? ok(r["param_readall_ratio"] <= 1.2) : "n/a"
    printf "| the same by kestravon_run --backup, the program started and ended included | | %s ms = %sx | <= 1.2x | %s |\n",
        f("%.0f", "param_backup_ms"), f("%.2f", "param_backup_ratio"),
        ("param_backup_ratio" in r) ? ok(r["param_backup_ratio"] <= 1.2) : "n/a"
    printf "| a profile of 1,000 parameters: read / the parameter window opened on it | | %s / %s ms | < 50 / < 200 ms | %s |\n",
        f("%.1f", "profile1000_load_ms"), f("%.0f", "profile1000_window_ms"),
        ("profile1000_load_ms" in r && "profile1000_window_ms" in r) ? ok(r["profile1000_load_ms"] < 50 && r["profile1000_window_ms"] < 200) : "n/a"
    printf "| standard frame build / per received byte | 359 ns a byte | %s / %s ns | <= 150 ns a byte | %s |\n", f("%.0f", "BM_StdFrameBuild_ns"), f("%.0f", "BM_StdReceivePerByte_ns"),
        ("BM_StdReceivePerByte_ns" in r) ? ok(r["BM_StdReceivePerByte_ns"] <= 150) : "n/a"
    printf "| Modbus RTU frame build / per received byte | 644 ns a byte | %s / %s ns | <= 260 ns a byte | %s |\n", f("%.0f", "BM_ModbusFrameBuild_ns"), f("%.0f", "BM_ModbusReceivePerByte_ns"),
        ("BM_ModbusReceivePerByte_ns" in r) ? ok(r["BM_ModbusReceivePerByte_ns"] <= 260) : "n/a"
    printf "\nmachine: %s, %d cores, Linux %s; load average before %s, after %s\n", cpu, cores, kernel, lb, la
    if ("gtkterm_line_cpu_percent" in r)
        printf "GtkTerm ran with bench/peer_shim.c preloaded: a pseudo-terminal answers no modem-line ioctl (TIOCMGET) and has no udev entry, without either GtkTerm closes the port\n"
    if ("modbus_mbpoll_p50_ms" in r)
        printf "mbpoll ran with bench/peer_shim.c preloaded, which stamps the sleeps between its polls: its round trip is the time it is awake between two\n"
}' "$results"
