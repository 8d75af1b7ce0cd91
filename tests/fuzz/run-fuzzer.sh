#!/bin/sh
# run-fuzzer.sh FUZZER SEEDS WORK SECONDS
# Fuzzes for SECONDS, starting from the inputs in SEEDS and those kept in WORK/corpus by earlier runs. A crash,
# a sanitizer report or a broken check fails the run; the input that caused it stays in WORK/crashes.
set -eu
fuzzer=$1
seeds=$2
work=$3
seconds=$4
mkdir -p "$work/corpus" "$work/crashes"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
exec "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/crashes/" "$work/corpus" "$seeds"
