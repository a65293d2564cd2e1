"""Opens reports in headless Chromium: the page renders (a screenshot of the expected size that is
not blank, no console errors) and every expected section and plot is in the rendered page."""

import os
import re
import subprocess
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.image as mpimg  # noqa: E402
import pytest  # noqa: E402

from conftest import chromium_path, run_report  # noqa: E402

WIDTH, HEIGHT = 1280, 2000


def chromium(url, *args):
    exe = chromium_path()
    if exe is None:
        pytest.skip("chromium is not installed (scripts/install-deps.sh --test installs it)")
    with tempfile.TemporaryDirectory() as profile:
        cmd = [exe, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={profile}", "--enable-logging=stderr", "--v=0", *args, url]
        return subprocess.run(cmd, capture_output=True, text=True, timeout=120)


def screenshot(html_path, png_path):
    proc = chromium("file://" + os.path.abspath(html_path), f"--screenshot={png_path}",
                    f"--window-size={WIDTH},{HEIGHT}")
    assert os.path.exists(png_path), proc.stderr
    return proc


def check_rendered(html_path, sections, plots, tmp_path):
    png = str(tmp_path / "shot.png")
    proc = screenshot(html_path, png)
    errors = [line for line in proc.stderr.splitlines()
              if "Uncaught" in line or ("CONSOLE" in line and "error" in line.lower())]
    assert not errors, errors
    image = mpimg.imread(png)
    assert image.shape[:2] == (HEIGHT, WIDTH)
    # Not blank: many distinct colours, not one background.
    assert image[..., :3].std() > 0.05

    dom = chromium("file://" + os.path.abspath(html_path), "--dump-dom").stdout
    for sid in sections:
        assert f'id="{sid}"' in dom, sid
    for pid in plots:
        start = dom.find(f'id="plot-{pid}"')
        assert start >= 0, pid
        assert 'src="data:image/png;base64,' in dom[start:start + 1000], pid
    # Self-contained: nothing is fetched from elsewhere.
    assert "http://" not in dom and "https://" not in dom


def test_run_report_renders(planted_run, tmp_path):
    html_path = str(tmp_path / "report.html")
    run_report(planted_run["prefix"], "--log", planted_run["log"], "--out", html_path)
    check_rendered(html_path, ["summary", "samples", "intensity", "agreement", "thresholds"],
                   ["missingness", "sdlrr", "swaps", "theta-clusters", "lrr-fractions", "r2", "af-phased", "af-imputed"],
                   tmp_path)


def test_genome_report_renders(genome_run, tmp_path):
    html_path = str(tmp_path / "genome.html")
    run_report("--genome", genome_run["dir"], "--bim", genome_run["bim"], "--out", html_path)
    check_rendered(html_path, ["summary", "chromosome-summary", "samples", "intensity", "agreement"],
                   ["missingness", "theta-clusters", "r2", "af-phased", "af-imputed"], tmp_path)


def test_first_screen_opens_the_workflow_report(planted_workflow, tmp_path):
    """The workflow's own report of the planted cohort: the headline, failed chromosome and samples
    by decision come before every other part of the page, and its links point at files beside it."""
    html_path = os.path.join(planted_workflow["out"], "report.html")
    check_rendered(html_path, ["summary", "first-screen", "failed-chromosomes", "chromosome-notes",
                               "decisions-exclude", "decisions-review", "chromosome-summary", "sex-check"],
                   ["missingness", "sex-check", "r2"], tmp_path)
    dom = chromium("file://" + os.path.abspath(html_path), "--dump-dom").stdout
    main = dom[dom.index("<main>"):]
    assert main.index('id="first-screen"') < main.index('class="cards"') < main.index('id="chromosome-summary"')
    assert "failed: chromosome" in dom[dom.index('id="headline"'):][:300]
    links = [href for href in re.findall(r'href="([^"#][^"]*)"', main)]
    assert links and all(os.path.isfile(os.path.join(planted_workflow["out"], h)) for h in links), links
