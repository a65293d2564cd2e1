#!/usr/bin/env bash
# Installs what is missing, builds, runs check_inputs on the example cohort in examples/,
# writes its five tables under results/ and shows the first lines of each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# Only the checker: the simulator, the benchmark tool and the tests are not needed here.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DCHECK_INPUTS_TESTS=OFF > /dev/null
cmake --build "$root/build" -j"$(nproc)" --target check_inputs

cd "$root"
ex=examples/cohort
out=results/cohort
mkdir -p results
build/check_inputs "$out" "$ex.sample_info.txt" "$ex" "$ex.lrr.txt.gz" "$ex.theta.txt.gz" \
  "$ex.phased" "$ex.imputed1.bgen" "$ex.imputed2.bgen"

for table in snp_stats sample_stats phased_stats imputed_stats sample_qc; do
  echo
  echo "==> $out.$table.txt.gz (first 5 lines)"
  # head closes the pipe early; that is not a failure of gzip worth reporting.
  gzip -dc "$out.$table.txt.gz" | head -n 5 || true
done
