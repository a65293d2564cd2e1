#!/usr/bin/env bash
# Runs the example cohort with build/check_inputs (console saved in results/cohort.log), writes
# its report and the screenshot docs/report-example.png shown in the README. Uses the Chromium
# of the test set-up.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
ex=examples/cohort
mkdir -p results
build/check_inputs results/cohort "$ex.sample_info.txt" "$ex" "$ex.lrr.txt.gz" "$ex.theta.txt.gz" \
  "$ex.phased" "$ex.imputed1.bgen" "$ex.imputed2.bgen" > results/cohort.log
/usr/bin/python3 report/check_inputs_report results/cohort --log results/cohort.log --out results/report.html
mkdir -p docs
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$profile" --hide-scrollbars \
  --screenshot="$root/docs/report-example.png" --window-size=1100,1400 "file://$root/results/report.html" 2>/dev/null
