"""The page the report's sections are written into, its style, and the drawing helpers they share."""

import base64
import html
import io

import matplotlib

matplotlib.use("Agg")
# Names from the tables (sample IDs, genotyping sets) are plain text: a `$` in one is not mathtext.
matplotlib.rcParams["text.parse_math"] = False
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402
import numpy as np  # noqa: E402

from .files import shown  # noqa: E402

# Above this many points a scatter becomes a hexbin: a genome's worth of variants stays readable
# and the page small.
HEXBIN_POINTS = 20000
# Rows of a list shown in the page; the TSV files beside it hold every row.
MAX_ROWS = 300
CLASS_COLOURS = ["#1b9e77", "#d95f02", "#7570b3"]


def esc(text):
    """Text for the page: HTML-escaped, bytes that are not UTF-8 as \\xNN."""
    return html.escape(shown(text))


def finite(values):
    values = np.asarray(values, dtype=float)
    return values[np.isfinite(values)]


class Page:
    def __init__(self, title):
        self.title = title
        self.parts = []
        self.sections = []

    def section(self, sid, title):
        self.sections.append((sid, title))
        if len(self.sections) > 1:
            self.parts.append("</section>")
        self.parts.append(f'<section id="{sid}"><h2>{esc(title)}</h2>')

    def add(self, text):
        self.parts.append(text)

    def para(self, text):
        self.parts.append(f"<p>{text}</p>")

    def figure(self, pid, fig, caption):
        buf = io.BytesIO()
        # Fixed margins: fitting them to the labels (tight_layout, bbox_inches="tight") measured
        # every text and was a third of the report's time.
        fig.subplots_adjust(left=0.1, right=0.97, bottom=0.18, top=0.9, wspace=0.35, hspace=0.55)
        fig.savefig(buf, format="png", dpi=80, pil_kwargs={"compress_level": 3})
        plt.close(fig)
        data = base64.b64encode(buf.getvalue()).decode("ascii")
        self.parts.append(f'<figure class="plot" id="plot-{pid}"><img alt="{esc(caption)}" '
                          f'src="data:image/png;base64,{data}"><figcaption>{esc(caption)}</figcaption></figure>')

    def table(self, tid, header, rows, total=None, note_file=None, where=None):
        """A table of the first MAX_ROWS rows; a longer one says where every row is (where, or
        "all in note_file")."""
        out = [f'<table id="{tid}"><thead><tr>']
        out += [f"<th>{esc(str(h))}</th>" for h in header]
        out.append("</tr></thead><tbody>")
        for row in rows[:MAX_ROWS]:
            out.append("<tr>" + "".join(f"<td>{esc(str(v))}</td>" for v in row) + "</tr>")
        out.append("</tbody></table>")
        total = len(rows) if total is None else total
        if total > MAX_ROWS:
            where = f" ({esc(where)})" if where else f" (all in {esc(note_file)})" if note_file else ""
            out.append(f'<p class="note">First {MAX_ROWS} of {total} rows shown{where}.</p>')
        self.parts.append("".join(out))

    def html(self, subtitle):
        if self.sections:
            self.parts.append("</section>")
        nav = " ".join(f'<a href="#{sid}">{esc(t)}</a>' for sid, t in self.sections)
        return (
            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            f"<title>{esc(self.title)}</title><style>{CSS}</style></head><body>"
            f"<header><h1>{esc(self.title)}</h1><p class=\"sub\">{subtitle}</p><nav>{nav}</nav></header>"
            "<main>" + "\n".join(self.parts) + "</main></body></html>\n")


CSS = """
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;margin:0;color:#222;background:#f6f7f9}
header{background:#23395d;color:#fff;padding:14px 28px}
header h1{margin:0;font-size:24px}
header .sub{margin:4px 0 8px;opacity:.85;font-size:13px}
nav a{color:#cfe0ff;margin-right:16px;font-size:14px;text-decoration:none}
main{padding:8px 28px 40px}
section{background:#fff;border-radius:8px;box-shadow:0 1px 3px rgba(0,0,0,.12);margin:18px 0;padding:8px 20px 16px}
h2{font-size:20px;border-bottom:2px solid #e3e7ee;padding-bottom:6px}
h3{font-size:16px;margin:18px 0 6px}
table{border-collapse:collapse;font-size:13px;margin:6px 0}
th,td{border:1px solid #dde2ea;padding:3px 8px;text-align:left}
th{background:#eef2f7}
tbody tr:nth-child(even){background:#fafbfc}
figure.plot{display:inline-block;margin:6px 12px 6px 0;vertical-align:top}
figure.plot img{max-width:100%}
figcaption{font-size:12px;color:#555;max-width:560px}
.pass{color:#1a7f37;font-weight:bold}.fail{color:#c62828;font-weight:bold}.warn{color:#b26a00}
.cards{display:flex;flex-wrap:wrap;gap:12px;margin:8px 0}
.card{background:#eef2f7;border-radius:6px;padding:8px 14px;min-width:120px}
.card b{display:block;font-size:20px}
.card span{font-size:12px;color:#555}
ul.warnings{font-family:monospace;font-size:12px}
.note{font-size:12px;color:#666}
.attention{border-left:4px solid #b26a00;background:#fff6e5;padding:4px 12px;margin:8px 0}
code{background:#eef2f7;padding:0 3px}
pre.error{white-space:pre-wrap;margin:2px 0;font-size:12px;color:#c62828}
.headline{font-size:18px;margin:6px 0}
ul.decisions{font-size:13px}
header code{background:#3a5380;color:#fff}
"""


def hist(ax, values, bins, label=None, color=None, log=False):
    values = finite(values)
    if len(values):
        # One filled outline per histogram rather than a patch per bar, and no minor ticks on a
        # log axis: drawing them was most of the report's time.
        ax.hist(values, bins=bins, label=label, color=color, alpha=0.6 if label else 0.85, log=log,
                histtype="stepfilled")
    if log:
        ax.yaxis.set_minor_locator(matplotlib.ticker.NullLocator())
        # Plain numbers: the default labels are mathtext, which the page's text setting shows raw.
        ax.yaxis.set_major_formatter(matplotlib.ticker.LogFormatter())


def threshold_line(ax, x, label):
    ax.axvline(x, color="#c62828", linestyle="--", linewidth=1)
    ax.text(x, ax.get_ylim()[1], " " + label, color="#c62828", fontsize=8, va="top")


def card(value, label):
    return f'<div class="card"><b>{esc(str(value))}</b><span>{esc(label)}</span></div>'
