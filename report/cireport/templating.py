"""The Jinja2 environment of the report's templates (templates/): every value autoescaped, with the
bytes that are not UTF-8 shown as \\xNN first."""

import html
import os

import jinja2
from markupsafe import Markup

from .files import shown

_env = jinja2.Environment(
    loader=jinja2.FileSystemLoader(os.path.join(os.path.dirname(os.path.abspath(__file__)), "templates")),
    autoescape=True, trim_blocks=True, lstrip_blocks=True,
    finalize=lambda v: _escaped(v))


def _escaped(value):
    """Text escaped as the page's own code escapes it (html.escape); Markup (HTML the page's code
    made) and numbers as they are."""
    if isinstance(value, str) and not isinstance(value, Markup):
        return Markup(html.escape(shown(value)))
    return value


def render(name, **values):
    return _env.get_template(name).render(**values)
