#!/usr/bin/env bash
# Runs the exit program RUNS times as separate processes, PARALLEL at a time, half of them with the
# "reopen" variant; every run must exit 0 within TIMEOUT seconds.
# Usage: run_repeatedly.sh PROGRAM RUNS PARALLEL TIMEOUT
set -uo pipefail
program=$1 runs=$2 parallel=$3 limit=$4
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
export program limit log
seq 1 "$runs" | xargs -P "$parallel" -I{} bash -c '
  variant=return; [ $(({} % 2)) -eq 0 ] && variant=reopen
  timeout -k 2 "$limit" "$program" "$variant" >"$log/{}.out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || { echo "run {} ($variant) ended with status $status"; tail -5 "$log/{}.out"; }
  exit 0'  | tee "$log/failures"
failed=$(grep -c '^run ' "$log/failures" || true)
echo "exit runs: $((runs - failed)) of $runs ended with status 0"
[ "$failed" -eq 0 ]
