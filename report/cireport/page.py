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

from markupsafe import Markup  # noqa: E402

from . import templating  # noqa: E402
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
        self.parts.append(templating.render("figure.html", pid=pid, caption=caption, data=data))

    def table(self, tid, header, rows, total=None, note_file=None, where=None):
        """A table of the first MAX_ROWS rows; a longer one says where every row is (where, or
        "all in note_file")."""
        total = len(rows) if total is None else total
        if where is None and note_file:
            where = f"all in {note_file}"
        self.parts.append(templating.render("table.html", tid=tid, header=header, rows=rows[:MAX_ROWS],
                                            total=total, shown=MAX_ROWS, where=where))

    def html(self, subtitle):
        """The whole page; subtitle is HTML (the parts are)."""
        if self.sections:
            self.parts.append("</section>")
        return templating.render("page.html", title=self.title, subtitle=Markup(subtitle), sections=self.sections,
                                 parts=Markup("\n".join(self.parts)))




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
