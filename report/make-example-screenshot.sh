#!/usr/bin/env bash
# Writes the report of the example run (results/cohort.*, from scripts/run-example.sh with its
# console saved in results/cohort.log) and its screenshot docs/report-example.png, as shown in
# the README. Uses the Chromium of the test set-up.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
/usr/bin/python3 report/check_inputs_report results/cohort --log results/cohort.log --out results/report.html
mkdir -p docs
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$profile" --hide-scrollbars \
  --screenshot="$root/docs/report-example.png" --window-size=1100,1400 "file://$root/results/report.html" 2>/dev/null
