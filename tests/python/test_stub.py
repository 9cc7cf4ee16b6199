"""The type stub's request shapes against what the module reads: the keys of each record and the
texts of each choice are those that the readers list in their errors, and every template id that
the stub names renders. (mypy itself runs in the README check, over the README's programs and a
table of mistakes.)"""

import ast
import os
import re

import pytest

import tavrin_lumira as tl

STUB = os.path.join(os.path.dirname(__file__), "..", "..", "src", "python_ffi", "tavrin_lumira.pyi")


def parse_stub():
    """TypedDict name -> its keys in order, and alias name -> its Literal texts (nested aliases
    and unions of TypedDicts resolved)."""
    with open(STUB, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    records, aliases = {}, {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and any(getattr(b, "id", None) == "TypedDict" for b in node.bases):
            records[node.name] = [n.target.id for n in node.body if isinstance(n, ast.AnnAssign)]
        elif isinstance(node, ast.Assign) and isinstance(node.value, ast.Subscript):
            aliases[node.targets[0].id] = node.value
    return tree, records, aliases


TREE, RECORDS, ALIASES = parse_stub()


def literal_texts(annotation):
    """The texts of a Literal[...] annotation, through Optional[...] and aliases."""
    if isinstance(annotation, ast.Name) and annotation.id in ALIASES:
        return literal_texts(ALIASES[annotation.id])
    if isinstance(annotation, ast.Subscript):
        head = annotation.value.id
        inner = annotation.slice
        items = inner.elts if isinstance(inner, ast.Tuple) else [inner]
        if head == "Literal":
            return [item.value for item in items]
        if head in ("Optional", "Required"):
            return literal_texts(items[0])
    raise AssertionError(f"not a Literal: {ast.dump(annotation)}")


def field(record, name):
    for node in TREE.body:
        if isinstance(node, ast.ClassDef) and node.name == record:
            for item in node.body:
                if isinstance(item, ast.AnnAssign) and item.target.id == name:
                    return item.annotation
    raise AssertionError(f"{record}.{name} not in the stub")


def content_items():
    union = ALIASES["ContentItem"]
    return [n.id for n in union.slice.elts]


def read_error(call):
    with pytest.raises(ValueError) as error:
        call()
    return str(error.value)


def listed(message):
    """The names of an unknown-field message (`a`, `b`) or of an enumeration message (a, b)."""
    if "unknown field" in message:
        return re.findall(r"`([^`]+)`", message.split("expected", 1)[1])
    return message.split("expected one of: ", 1)[1].split(", ")


def message_history(messages):
    return lambda: tl.PyFilterOptions().with_message_history(messages=messages)


def user(*items):
    return {"role": "user", "content": list(items)}


# The record, and a call whose reader refuses the unknown key "zz" with its list of keys.
RECORD_READERS = [
    ("RenderVsp3Config", lambda: tl.render_vsp3({"zz": 1})),
    ("RenderVsp4Config", lambda: tl.render_vsp4({"zz": 1})),
    ("Message", message_history([{"role": "user", "zz": 1}])),
    ("Tool", lambda: tl.render_vsp4({"available_tools": [{"zz": 1}]})),
    ("ToolCall", message_history([{"role": "chatbot", "tool_calls": [{"zz": 1}]}])),
    ("Image", message_history([user({"type": "image", "image": {"zz": 1}})])),
]


@pytest.mark.parametrize("record, call", RECORD_READERS, ids=[r for r, _ in RECORD_READERS])
def test_record_keys_are_the_readers(record, call):
    assert RECORDS[record] == listed(read_error(call))


def test_content_items_cover_the_reader_and_its_types():
    keys = listed(read_error(message_history([user({"type": "text", "zz": 1})])))
    items = content_items()
    assert sorted({k for item in items for k in RECORDS[item]}) == sorted(keys)
    # Each kind is "type" and the key of its own text or value; "unknown" items carry nothing.
    kinds = [literal_texts(field(item, "type"))[0] for item in items]
    assert [RECORDS[item] for item in items] == [["type", kind] for kind in kinds]
    types = listed(read_error(message_history([user({"type": "zz"})])))
    assert sorted(kinds + ["unknown"]) == sorted(types)


# (record, key) of each choice, and a call that refuses the text "zz" with the list of texts.
CHOICES = [
    ("Message", "role", message_history([{"role": "zz"}])),
    ("RenderVsp3Config", "safety_mode", lambda: tl.render_vsp3({"safety_mode": "zz"})),
    ("RenderVsp3Config", "citation_quality", lambda: tl.render_vsp3({"citation_quality": "zz"})),
    ("RenderVsp3Config", "reasoning_type", lambda: tl.render_vsp3({"reasoning_type": "zz"})),
    ("RenderVsp4Config", "grounding", lambda: tl.render_vsp4({"grounding": "zz"})),
    ("RenderVsp4Config", "reasoning_type", lambda: tl.render_vsp4({"reasoning_type": "zz"})),
]


@pytest.mark.parametrize("record, key, call", CHOICES, ids=[f"{r}.{k}" for r, k, _ in CHOICES])
def test_choices_are_the_readers(record, key, call):
    texts = literal_texts(field(record, key))
    assert sorted(texts) == sorted(listed(read_error(call)))
    assert all(t == t.lower() for t in texts)


def test_every_template_id_renders():
    request = {"messages": [user({"type": "text", "text": "Hi"})], "use_jinja": True}
    for template_id in literal_texts(field("RenderVsp3Config", "template_id")):
        tl.render_vsp3(dict(request, template_id=template_id))
    vsp4 = literal_texts(field("RenderVsp4Config", "template_id"))
    for template_id in vsp4:
        render = tl.render_vsp5 if template_id.startswith("vsp5") else tl.render_vsp4
        render(dict(request, template_id=template_id))
    assert {"vsp4-v1", "vsp5"} <= set(vsp4)


def test_stub_names_no_module_attribute_it_lacks():
    # Names the stub gives at module level beyond the nine attributes exist for the checker only.
    declared = [n.name for n in TREE.body if isinstance(n, ast.ClassDef)] + list(ALIASES)
    all_node = next(n for n in TREE.body if isinstance(n, ast.Assign) and n.targets[0].id == "__all__")
    assert [e.value for e in all_node.value.elts] == tl.__all__
    for name in declared:
        assert (name in tl.__all__) == hasattr(tl, name), name
