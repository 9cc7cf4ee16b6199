"""The golden corpus: requests/<name>.json rendered through every built-in template of the
generations each request names, one expected prompt per request and template in
expected/<name>/<template>.txt.

A request file holds "about" (one line), "options" (render option keys shared by the generations)
and, for each generation that renders it, "vsp3" or "vsp4" with the keys only that generation has
("vsp4" also serves generation 5). The config of one template is the shared options, then the
generation's own keys, then the keys that choose the template. tests/cpp/templating/golden_test.cpp
builds the same configs in C++.
"""
import json
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
REQUESTS = HERE / "requests"
EXPECTED = HERE / "expected"

# (template name, generation, options group, keys that choose the template)
TEMPLATES = [
    ("vsp3-liquid", "vsp3", "vsp3", {}),
    ("vsp3-v1", "vsp3", "vsp3", {"use_jinja": True, "template_id": "vsp3-v1"}),
    ("vsp3-v2", "vsp3", "vsp3", {"use_jinja": True, "template_id": "vsp3-v2"}),
    ("vsp3-v3", "vsp3", "vsp3", {"use_jinja": True, "template_id": "vsp3-v3"}),
    ("vsp4-liquid", "vsp4", "vsp4", {}),
    ("vsp4-v1", "vsp4", "vsp4", {"use_jinja": True, "template_id": "vsp4-v1"}),
    ("vsp4-v2", "vsp4", "vsp4", {"use_jinja": True, "template_id": "vsp4-v2"}),
    ("vsp4-hf", "vsp4", "vsp4", {"use_jinja": True, "template_id": "vsp4-hf"}),
    ("vsp5", "vsp5", "vsp4", {"template_id": "vsp5"}),
    ("vsp5-strict", "vsp5", "vsp4", {"template_id": "vsp5-strict"}),
    ("vsp5-no-escape", "vsp5", "vsp4", {"template_id": "vsp5-no-escape"}),
]


def requests():
    """(name, request) for every request file, sorted by name."""
    for path in sorted(REQUESTS.glob("*.json")):
        yield path.stem, json.loads(path.read_text(encoding="utf-8"))


def cases():
    """(request name, template name, generation, config) for every rendering of the corpus."""
    for name, request in requests():
        for template, generation, group, choice in TEMPLATES:
            if group not in request:
                continue
            config = dict(request.get("options", {}))
            config.update(request[group])
            config.update(choice)
            yield name, template, generation, config


def expected_path(name, template):
    return EXPECTED / name / (template + ".txt")
