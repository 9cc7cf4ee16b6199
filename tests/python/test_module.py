"""The module: its attributes in order, the classes it keeps out, its one-time creation."""

import importlib
import sys

import tavrin_lumira as tl


def test_all_lists_the_attributes_in_order():
    assert tl.__all__ == [
        "PyFilterOptions",
        "PyFilter",
        "AccumulatedToolCall",
        "FilterAggregatedResult",
        "SearchQueryDelta",
        "render_vsp3",
        "render_vsp4",
        "render_vsp5",
        "parse_vision_generation",
    ]
    for name in tl.__all__:
        assert hasattr(tl, name)


def test_lazy_result_classes_are_not_attributes(rich_result):
    for name in ("FilterCitation", "Source", "FilterToolParameter"):
        assert name not in dir(tl)
        assert not hasattr(tl, name)
    citation = rich_result.citations[0]
    assert type(citation).__name__ == "FilterCitation"
    assert type(citation.sources[0]).__name__ == "Source"
    assert type(rich_result.tool_calls[0].processed_params[0]).__name__ == "FilterToolParameter"
    # Made once: later objects share the class.
    assert type(rich_result.citations[0]) is type(citation)


def test_module_docstring_is_empty_and_functions_belong_to_it():
    assert tl.__doc__ == ""
    for name in ("render_vsp3", "render_vsp4", "render_vsp5", "parse_vision_generation"):
        assert getattr(tl, name).__module__ == "tavrin_lumira"


def test_module_is_made_once_per_process():
    saved = sys.modules.pop("tavrin_lumira")
    try:
        again = importlib.import_module("tavrin_lumira")
        assert again.PyFilter is tl.PyFilter
        assert again.FilterAggregatedResult is tl.FilterAggregatedResult
    finally:
        sys.modules["tavrin_lumira"] = saved
