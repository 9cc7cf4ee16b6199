"""Python's Jinja2 set up as the engine is: the reference side of the differential tests.

Same options (trim_blocks, lstrip_blocks, no trailing newline kept, no autoescape, break and
continue), a `finalize` that prints values in the engine's text form (none, true/false, floats in
the JSON writer's number form, lists and maps as spaced JSON), `lower`/`upper`/`replace` over that
text form, and an `items` filter that refuses everything but a mapping, as the engine does.
"""
import decimal
import math
from collections.abc import Mapping

import jinja2


def format_float(x):
    """The JSON writer's number form: plain for magnitudes in [1e-5, 1e16), exponent otherwise."""
    if math.isnan(x) or math.isinf(x):
        return "null"
    if x == 0:
        return "-0.0" if math.copysign(1.0, x) < 0 else "0.0"
    sign = "-" if x < 0 else ""
    t = decimal.Decimal(repr(abs(x))).normalize().as_tuple()
    digits = "".join(map(str, t.digits))
    n = len(digits)
    e = t.exponent + n  # value = 0.d1d2...dn * 10**e
    if 0 < e <= 16:
        if n <= e:
            return sign + digits + "0" * (e - n) + ".0"
        return sign + digits[:e] + "." + digits[e:]
    if -5 < e <= 0:
        return sign + "0." + "0" * (-e) + digits
    return sign + digits[0] + ("." + digits[1:] if n > 1 else "") + "e" + str(e - 1)


def json_string(s):
    out = ['"']
    for ch in s:
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch in "\b\t\n\f\r":
            out.append({"\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}[ch])
        elif ord(ch) < 0x20:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def json_text(v):
    if v is None or isinstance(v, jinja2.Undefined):
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return format_float(v)
    if isinstance(v, str):
        return json_string(v)
    if isinstance(v, (list, tuple, range)):
        return "[" + ", ".join(json_text(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ", ".join(json_key(k) + ": " + json_text(x) for k, x in v.items()) + "}"
    raise TypeError("no text form for %s" % type(v).__name__)


def json_key(k):
    if isinstance(k, str):
        return json_string(k)
    if k is None or isinstance(k, jinja2.Undefined):
        return '"null"'
    return json_string(json_text(k))


def text(v):
    if isinstance(v, jinja2.Undefined):
        return ""
    if v is None:
        return "none"
    if isinstance(v, str):
        return str(v)
    return json_text(v)


def do_items(value):
    if not isinstance(value, Mapping):
        raise TypeError("items expects a mapping")
    return list(value.items())


def do_replace(value, old, new, count=None):
    return text(value).replace(text(old), text(new), -1 if count is None else count)


def make_environment():
    env = jinja2.Environment(
        trim_blocks=True,
        lstrip_blocks=True,
        keep_trailing_newline=False,
        autoescape=False,
        extensions=["jinja2.ext.loopcontrols"],
        finalize=text,
    )
    env.filters["lower"] = lambda v: text(v).lower()
    env.filters["upper"] = lambda v: text(v).upper()
    env.filters["replace"] = do_replace
    env.filters["items"] = do_items
    return env


def render(env, template, variables):
    """Returns ("output", text) or ("error", message)."""
    try:
        return "output", env.from_string(template).render(**variables)
    except Exception as e:  # every failure of the reference counts as an error
        return "error", "%s: %s" % (type(e).__name__, e)
