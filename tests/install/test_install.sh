#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and runs the installed check_inputs on the
# example cohort: same console (but for the command echo and the time) and same tables as the
# build tree's binary. As root, also builds the Debian package, installs it with dpkg -i,
# runs /usr/bin/check_inputs the same way and removes the package again.
set -euo pipefail
src=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

ex=$src/examples/cohort
args=("$ex.sample_info.txt" "$ex" "$ex.lrr.txt.gz" "$ex.theta.txt.gz" "$ex.phased"
      "$ex.imputed1.bgen" "$ex.imputed2.bgen")

# Console without the echoed binary name and the time of the last line.
runAndKeep() { # binary outdir
  mkdir -p "$2"
  local status=0
  (cd "$2" && "$1" out "${args[@]}" > console) || status=$?
  [[ $status -eq 0 ]] || fail "$1 ended with status $status"
  sed -e '/^Command line:$/{n;n;d}' -e 's/total time = .* sec$/total time = T sec/' "$2/console" > "$2/console.cmp"
}

sameRun() { # reference-dir other-dir
  cmp -s "$1/console.cmp" "$2/console.cmp" || fail "console differs: $(diff "$1/console.cmp" "$2/console.cmp" | head -5)"
  for t in snp_stats sample_stats phased_stats imputed_stats; do
    cmp -s <(gzip -dc "$1/out.$t.txt.gz") <(gzip -dc "$2/out.$t.txt.gz") || fail "table $t differs"
  done
}

runAndKeep "$build/check_inputs" "$tmp/ref"

cmake --install "$build" --prefix "$tmp/prefix" > /dev/null
for f in bin/check_inputs bin/simulate_cohort bin/lrr_summary bin/check_inputs_workflow share/man/man1/check_inputs.1 \
    share/man/man1/check_inputs_report.1 share/man/man1/split_genome.1 share/man/man1/check_inputs_workflow.1 \
    share/check_inputs/report/cireport/templates/first_screen.html; do
  [[ -e "$tmp/prefix/$f" ]] || fail "not installed: $f"
done
# Every page a man page's SEE ALSO names is installed, by this package or by a package it names.
for page in "$tmp"/prefix/share/man/man1/*.1; do
  for seen in $(sed -n '/^\.SH SEE ALSO/,$p' "$page" | sed -n 's/^\.BR \([A-Za-z0-9_.-]*\) (1).*/\1/p'); do
    [[ -e "$tmp/prefix/share/man/man1/$seen.1" ]] || man -w "$seen" > /dev/null 2>&1 ||
      fail "$(basename "$page")'s SEE ALSO names $seen(1), which is not installed"
  done
done
"$tmp/prefix/bin/check_inputs" --version | grep -q '^| TAVREN' || fail "--version of the installed binary"
runAndKeep "$tmp/prefix/bin/check_inputs" "$tmp/installed"
sameRun "$tmp/ref" "$tmp/installed"
if [[ -e "$tmp/prefix/bin/check_inputs_report" ]]; then
  "$tmp/prefix/bin/check_inputs_report" --help > /dev/null || fail "installed check_inputs_report --help"
fi
# The installed workflow finds its config schema and the report's table names (share/check_inputs/report):
# a config with a misspelt key stops with the message naming it.
wf=$tmp/prefix/share/check_inputs/workflow
for f in "$wf/Snakefile" "$wf/schemas/config.schema.yaml" "$tmp/prefix/share/check_inputs/report/cireport/columns.py"; do
  [[ -e "$f" ]] || fail "not installed: $f"
done
if [[ -x /usr/bin/snakemake ]]; then
  printf 'sample_info: s\nbfile: b\nlrr: l\ntheta: t\nhaps: h{chrom}\nbgen: b{chrom}.bgen\nout: o\nchek_threads: 2\n' \
    > "$tmp/bad-config.yaml"
  (cd "$tmp" && /usr/bin/snakemake -s "$wf/Snakefile" --configfile bad-config.yaml -n > wf.out 2>&1) && fail "installed workflow accepted a misspelt key"
  grep -q '^config: unknown key `chek_threads`' "$tmp/wf.out" || fail "installed workflow: $(head -5 "$tmp/wf.out")"
  # The same through the installed wrapper, which finds the Snakefile by itself.
  (cd "$tmp" && "$tmp/prefix/bin/check_inputs_workflow" bad-config.yaml -n > wrapper.out 2>&1) &&
    fail "installed check_inputs_workflow accepted a misspelt key"
  # The wrapper's terminal: Snakemake's message as one ERROR line, without its file/line frames.
  grep -q '^ERROR: config: unknown key `chek_threads`' "$tmp/wrapper.out" ||
    fail "installed check_inputs_workflow: $(head -5 "$tmp/wrapper.out")"
fi
echo "installed into a prefix: ok"

if [[ $(id -u) -ne 0 ]] || ! command -v dpkg > /dev/null; then
  echo "not root: Debian package not installed"; exit 0
fi
if dpkg-query -W -f='${Status}' check-inputs 2>/dev/null | grep -q "install ok installed"; then
  echo "check-inputs is already installed on this machine: left alone"; exit 0
fi
(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/deb" > /dev/null)
deb=$(ls "$tmp"/deb/*.deb)
trap 'dpkg -r check-inputs > /dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
dpkg -i "$deb" > /dev/null || fail "dpkg -i $deb"
[[ -x /usr/bin/check_inputs ]] || fail "package did not install /usr/bin/check_inputs"
runAndKeep /usr/bin/check_inputs "$tmp/deb-run"
sameRun "$tmp/ref" "$tmp/deb-run"
dpkg -r check-inputs > /dev/null
echo "Debian package installed, run and removed: ok"
