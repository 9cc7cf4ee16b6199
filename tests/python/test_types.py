"""Type settings of the eight classes: module "builtins", final, no dict or weak references,
read-only attributes, no constructor for results, docstrings and text signatures."""

import weakref

import pytest

import tavrin_lumira as tl
from conftest import on_pypy

RESULT_ATTRIBUTES = {
    "FilterAggregatedResult": ["content", "reasoning", "tool_calls", "citations", "search_queries"],
    "AccumulatedToolCall": ["index", "id", "name", "arguments", "processed_params"],
    "SearchQueryDelta": ["index", "text"],
    "FilterCitation": ["start_index", "end_index", "text", "sources", "is_thinking"],
    "Source": ["tool_call_index", "tool_result_indices", "document_ids"],
    "FilterToolParameter": ["name", "value_delta"],
}


@pytest.fixture
def instances(rich_result):
    """One instance of every class, by class name."""
    call = rich_result.tool_calls[0]
    citation = rich_result.citations[0]
    query = tl.PyFilter(tl.PyFilterOptions().search_query()).process_full_text("Search: a").search_queries[0]
    return {
        "PyFilterOptions": tl.PyFilterOptions(),
        "PyFilter": tl.PyFilter.vsp4(),
        "FilterAggregatedResult": rich_result,
        "AccumulatedToolCall": call,
        "SearchQueryDelta": query,
        "FilterCitation": citation,
        "Source": citation.sources[0],
        "FilterToolParameter": call.processed_params[0],
    }


ALL = ["PyFilterOptions", "PyFilter"] + list(RESULT_ATTRIBUTES)


@pytest.mark.parametrize("name", ALL)
def test_class_lives_in_builtins_under_its_own_name(instances, name):
    cls = type(instances[name])
    assert cls.__module__ == "builtins"
    assert cls.__name__ == name
    assert cls.__bases__ == (object,)


@pytest.mark.parametrize("name", list(RESULT_ATTRIBUTES))
def test_result_classes_cannot_be_called(instances, name):
    with pytest.raises(TypeError):
        type(instances[name])()


@pytest.mark.parametrize("name", ALL)
def test_classes_are_final(instances, name):
    with pytest.raises(TypeError):
        type("Sub", (type(instances[name]),), {})


@pytest.mark.parametrize("name", ALL)
def test_new_attributes_are_refused(instances, name):
    with pytest.raises(AttributeError):
        instances[name].extra = 1
    with pytest.raises(AttributeError):
        del instances[name].extra


@on_pypy("every object supports weak references")
@pytest.mark.parametrize("name", ALL)
def test_no_weak_references(instances, name):
    with pytest.raises(TypeError):
        weakref.ref(instances[name])


@on_pypy("every object has an instance __dict__")
@pytest.mark.parametrize("name", ALL)
def test_no_instance_dict(instances, name):
    assert not hasattr(instances[name], "__dict__")


@on_pypy("extension types stay mutable (no Py_TPFLAGS_IMMUTABLETYPE)")
@pytest.mark.parametrize("name", ALL)
def test_classes_cannot_be_patched(instances, name):
    with pytest.raises(TypeError):
        type(instances[name]).extra = 1


@pytest.mark.parametrize("name", list(RESULT_ATTRIBUTES))
def test_attributes_are_read_only_getters(instances, name):
    obj = instances[name]
    for attribute in RESULT_ATTRIBUTES[name]:
        descriptor = type(obj).__dict__[attribute]
        assert type(descriptor).__name__ == "getset_descriptor"
        with pytest.raises(AttributeError):
            setattr(obj, attribute, getattr(obj, attribute))


def test_identity_comparison_and_hashing(instances):
    a, b = tl.PyFilterOptions(), tl.PyFilterOptions()
    assert a != b and a == a
    assert hash(a) != hash(b) or a is b
    r = instances["FilterAggregatedResult"]
    assert {r: 1}[r] == 1


CLASS_DOCS = {
    "FilterAggregatedResult": "Aggregated result from filter processing, separating content, reasoning,\n"
    "tool calls, citations, and search queries.",
    "AccumulatedToolCall": "A tool call accumulated from one or more deltas.",
    "SearchQueryDelta": "A search query delta extracted from the stream.",
}


@pytest.mark.parametrize("name", list(RESULT_ATTRIBUTES))
def test_result_docstrings_have_no_signature(instances, name):
    cls = type(instances[name])
    assert getattr(cls, "__text_signature__", None) is None
    if name in CLASS_DOCS:
        assert cls.__doc__ == CLASS_DOCS[name]
    first_lines = {
        "FilterCitation": "A citation parsed from the model output with source attribution.",
        "Source": "Source attribution for a citation.",
        "FilterToolParameter": "A parsed tool parameter update.",
    }
    if name in first_lines:
        assert cls.__doc__.splitlines()[0] == first_lines[name]
        assert "# Examples" in cls.__doc__


@on_pypy("attribute docstrings are dropped")
def test_attribute_docstrings():
    assert tl.FilterAggregatedResult.content.__doc__ == "Non-reasoning text content, if any."
    assert tl.AccumulatedToolCall.processed_params.__doc__ == (
        "Structured parameters (if `stream_processed_params` is enabled)."
    )
    assert tl.SearchQueryDelta.text.__doc__ == "Search query text."


def test_class_signatures_and_docstrings():
    assert tl.PyFilterOptions.__text_signature__ == "()"
    assert tl.PyFilterOptions.__doc__.startswith("Configuration builder for creating filters.\n\n")
    assert tl.PyFilter.__text_signature__ == "(options)"
    assert tl.PyFilter.__doc__.startswith("Streaming filter for parsing Tavrin model outputs.\n\n")
    assert "# Example with factory methods" in tl.PyFilter.__doc__


METHOD_SIGNATURES = [
    (tl.PyFilterOptions.vsp3, "($self)", "Configure for Vesper 3 format."),
    (tl.PyFilterOptions.with_chunk_size, "($self, size)", "Set the chunk size for output batching."),
    (tl.PyFilterOptions.ruvo_nested_xml, "($self, enabled)", None),
    (tl.PyFilterOptions.with_message_history, "($self, messages=None, documents=None)", None),
    (tl.PyFilter.vsp4, "(chunk_size=None)", None),
    (tl.PyFilter.write_decoded, "($self, decoded_token)", "Process a decoded token and return an aggregated result."),
    (tl.PyFilter.classify_content_chunks, "($self, token_strings)", None),
    (tl.parse_vision_generation, "(text)", None),
]


@on_pypy("method docstrings and text signatures are dropped")
@pytest.mark.parametrize("method, signature, doc", METHOD_SIGNATURES)
def test_method_signatures(method, signature, doc):
    assert method.__text_signature__ == signature
    if doc is not None:
        assert method.__doc__ == doc
