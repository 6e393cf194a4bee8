#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build one after the other.
#
#   run.sh smoke BUILD SECONDS          every seed once, then SECONDS of fuzzing from the seeds
#                                       into a throw-away corpus; fails on the first finding
#   run.sh long BUILD SECONDS CORPORA   SECONDS of fuzzing each (or FUZZ_RUNS executions, when
#                                       set, whichever comes first), growing CORPORA/<target>
#                                       (started from the seeds); findings go to
#                                       CORPORA/findings/, each run's log to CORPORA/<target>.log
#
# FUZZ_TARGETS limits the run to some targets (names separated by spaces). The summary line of
# each target gives its executions, executions per second and final coverage.
set -euo pipefail

mode=${1:-}; build=${2:-}; seconds=${3:-}
if [[ $mode != smoke && $mode != long ]] || [[ -z $build || -z $seconds ]]; then
  echo "usage: run.sh smoke BUILD SECONDS | run.sh long BUILD SECONDS CORPORA" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
targets=${FUZZ_TARGETS:-fuzz_markers fuzz_image fuzz_preferences fuzz_info_plist fuzz_window_description
  fuzz_event_script fuzz_serve_request fuzz_host_import}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export VARNIX_UI=headless

options() {  # the libFuzzer options of one target
  local t=$1 o="-timeout=20 -rss_limit_mb=2560 -print_final_stats=1"
  [[ -f $here/dict/$t.dict ]] && o+=" -dict=$here/dict/$t.dict"
  [[ $t == fuzz_image ]] && o+=" -max_len=16384"
  echo "$o"
}

summary() {  # executions, rate and coverage from a log
  local log=$1 runs rate cov
  runs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  rate=$(grep -ao 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -ao 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  echo "executions ${runs:-?}, ${rate:-?} exec/s, ${cov:-cov: ?}"
}

status=0
for t in $targets; do
  bin=$build/tests/fuzz/$t
  [[ -x $bin ]] || { echo "fuzz: $bin is missing" >&2; exit 1; }
  seeds=$here/seeds/$t
  if [[ $mode == smoke ]]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/corpus"
    # Every seed (reproducers of fixed findings among them) must pass as it is.
    if ! (cd "$work" && "$bin" $(options "$t") -artifact_prefix="$work/" "$seeds"/* > "$work/seeds.log" 2>&1); then
      echo "fuzz smoke: $t fails on its seeds:"; tail -40 "$work/seeds.log"; exit 1
    fi
    if ! (cd "$work" && "$bin" $(options "$t") -artifact_prefix="$work/" -max_total_time="$seconds" \
          "$work/corpus" "$seeds" > "$work/fuzz.log" 2>&1); then
      echo "fuzz smoke: $t found a fault:"; tail -60 "$work/fuzz.log"; ls "$work"; exit 1
    fi
    echo "fuzz smoke: $t passed ($(summary "$work/fuzz.log"))"
    rm -rf "$work"
    trap - EXIT
  else
    corpora=${4:?run.sh long needs the corpus folder}
    mkdir -p "$corpora/$t" "$corpora/findings"
    log=$corpora/$t.log
    runs=()
    [[ -n ${FUZZ_RUNS:-} ]] && runs=(-runs="$FUZZ_RUNS")
    echo "fuzz: $t for ${seconds}s${FUZZ_RUNS:+ or $FUZZ_RUNS executions} (log $log)"
    if (cd "$corpora" && "$bin" $(options "$t") -artifact_prefix="$corpora/findings/$t-" -max_total_time="$seconds" \
        "${runs[@]}" "$corpora/$t" "$seeds" > "$log" 2>&1); then
      echo "fuzz: $t: $(summary "$log")"
    else
      echo "fuzz: $t FOUND A FAULT ($(summary "$log")); see $log and $corpora/findings/"
      status=1
    fi
  fi
done
exit $status
