# Type stub of the extension module tavrin_lumira: prompt rendering for the Vesper generations,
# streaming parsing of their output and vision-generation parsing.
#
# Besides the module's nine attributes, the stub names the shapes of a request (RenderVsp3Config,
# RenderVsp4Config, Message, ContentItem, Tool, ToolCall, Citation and their parts) and the result
# classes that are reached only as attribute values (FilterCitation, Source, FilterToolParameter).
# None of these names exists at run time: import them under `if TYPE_CHECKING:` and write them in
# annotations, which `from __future__ import annotations` leaves unevaluated. A request is a plain
# dict at run time.
#
# The readers take any sequence where a list is expected, so the shapes say Sequence. The texts of
# the choices match in any letter case at run time; the checker takes their lower-case spelling.
from typing import Any, Literal, Mapping, Optional, Sequence, TypedDict, Union, final

from typing_extensions import Required

__all__ = [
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

# The choices, each with its accepted texts.
Role = Literal["system", "user", "chatbot", "tool", "unknown"]
SafetyMode = Literal["none", "strict", "contextual", "unknown"]
CitationQuality = Literal["on", "off", "unknown"]
Grounding = Literal["enabled", "disabled", "unknown"]
ReasoningType = Literal["enabled", "disabled", "unknown"]
# The built-in Jinja templates, matched exactly (render_vsp5 takes the Vesper 5 ones,
# render_vsp4 the Vesper 4 ones).
Vsp3TemplateId = Literal["vsp3-v1", "vsp3-v2", "vsp3-v3"]
Vsp4TemplateId = Literal["vsp4-v1", "vsp4-v2", "vsp4-hf", "vsp4_hf", "vsp5", "vsp5-strict", "vsp5-no-escape"]

# A request. Each content item is one of the five kinds below; the content of a message is always
# a sequence of items, never a str.
class Image(TypedDict):
    template_placeholder: str  # the text that stands for the image in the prompt

class TextItem(TypedDict):
    type: Literal["text"]
    text: str

class ThinkingItem(TypedDict):
    type: Literal["thinking"]
    thinking: str

class ImageItem(TypedDict):
    type: Literal["image"]
    image: Image

class DocumentItem(TypedDict):
    """A tool result given as a document (tool messages)."""

    type: Literal["document"]
    document: Mapping[str, Any]

class MultipartItem(TypedDict):
    """Several results given as one (tool messages; Vesper 4 and 5)."""

    type: Literal["multipart"]
    multipart: Sequence[ContentItem]

ContentItem = Union[TextItem, ThinkingItem, ImageItem, DocumentItem, MultipartItem]

class ToolCall(TypedDict):
    id: str
    name: str
    parameters: str  # the arguments as JSON text

class CitationSource(TypedDict, total=False):
    tool_call_index: Required[int]  # the number the prompt shows for the tool call
    tool_result_indices: Required[Sequence[int]]
    document_ids: Sequence[str]

class Citation(TypedDict):
    """A span of an earlier answer with its sources, as the filter reported it."""

    start_index: int  # in characters of the item's text
    end_index: int  # exclusive
    text: str
    sources: Sequence[CitationSource]
    is_thinking: bool

class Message(TypedDict, total=False):
    role: Required[Role]  # the assistant is "chatbot"
    content: Sequence[ContentItem]
    tool_calls: Sequence[ToolCall]  # "chatbot" messages
    tool_call_id: Optional[str]  # "tool" messages: the id of the call answered
    citations: Sequence[Citation]  # "chatbot" messages

class Tool(TypedDict):
    name: str
    description: str
    parameters: Mapping[str, Any]  # a JSON Schema object

# The config dicts of the render functions. No key is required; an unknown key is refused.
class RenderVsp3Config(TypedDict, total=False):
    messages: Sequence[Message]
    template_id: Optional[Vsp3TemplateId]
    template: str
    template_jinja: str
    use_jinja: bool
    dev_instruction: Optional[str]
    documents: Sequence[Mapping[str, Any]]
    available_tools: Sequence[Tool]
    safety_mode: Optional[SafetyMode]
    citation_quality: Optional[CitationQuality]
    reasoning_type: Optional[ReasoningType]
    skip_preamble: bool
    response_prefix: Optional[str]
    json_schema: Optional[str]  # JSON text
    json_mode: bool
    additional_template_fields: Mapping[str, Any]
    escaped_special_tokens: Mapping[str, str]

class RenderVsp4Config(TypedDict, total=False):
    messages: Sequence[Message]
    template_id: Optional[Vsp4TemplateId]
    template: str
    template_jinja: str
    use_jinja: bool
    dev_instruction: Optional[str]
    platform_instruction: Optional[str]
    documents: Sequence[Mapping[str, Any]]
    available_tools: Sequence[Tool]
    grounding: Optional[Grounding]
    reasoning_type: Optional[ReasoningType]
    response_prefix: Optional[str]
    json_schema: Optional[str]  # JSON text
    json_mode: bool
    additional_template_fields: Mapping[str, Any]
    escaped_special_tokens: Mapping[str, str]

@final
class PyFilterOptions:
    """Configuration builder for creating filters. Every method returns a new object and leaves
    this one as it was."""

    def __init__(self) -> None: ...
    def vsp3(self) -> PyFilterOptions: ...
    def vsp4(self) -> PyFilterOptions: ...
    def vsp5(self) -> PyFilterOptions: ...
    def rag(self) -> PyFilterOptions: ...
    def multi_hop(self) -> PyFilterOptions: ...
    def search_query(self) -> PyFilterOptions: ...
    def with_chunk_size(self, size: int) -> PyFilterOptions: ...
    def with_left_trimmed(self) -> PyFilterOptions: ...
    def with_right_trimmed(self) -> PyFilterOptions: ...
    def with_inclusive_stops(self, stops: Sequence[str]) -> PyFilterOptions: ...
    def with_exclusive_stops(self, stops: Sequence[str]) -> PyFilterOptions: ...
    def stream_tool_actions(self) -> PyFilterOptions: ...
    def stream_processed_params(self) -> PyFilterOptions: ...
    def stream_non_grounded_answer(self) -> PyFilterOptions: ...
    def no_tools(self) -> PyFilterOptions: ...
    def ruvo_decode_xml_text(self, enabled: bool) -> PyFilterOptions: ...
    def ruvo_nested_xml(self, enabled: bool) -> PyFilterOptions: ...
    def start_in_answer(self) -> PyFilterOptions: ...
    def remove_token(self, token: str) -> PyFilterOptions: ...
    def with_message_history(
        self,
        messages: Optional[Sequence[Message]] = None,
        documents: Optional[Sequence[Mapping[str, Any]]] = None,
    ) -> PyFilterOptions: ...

@final
class PyFilter:
    """Streaming filter for parsing model outputs: one per generation."""

    def __init__(self, options: PyFilterOptions) -> None: ...
    @staticmethod
    def vsp3(chunk_size: Optional[int] = None) -> PyFilter: ...
    @staticmethod
    def vsp4(chunk_size: Optional[int] = None) -> PyFilter: ...
    @staticmethod
    def vsp5(chunk_size: Optional[int] = None) -> PyFilter: ...
    def write_decoded(self, decoded_token: str) -> FilterAggregatedResult: ...
    def flush_partials(self) -> FilterAggregatedResult: ...
    def process_full(self, token_strings: Sequence[str]) -> FilterAggregatedResult: ...
    def process_full_text(self, text: str) -> FilterAggregatedResult: ...
    def classify_content_chunks(self, token_strings: Sequence[str]) -> list[bool]: ...

@final
class FilterAggregatedResult:
    @property
    def content(self) -> Optional[str]: ...
    @property
    def reasoning(self) -> Optional[str]: ...
    @property
    def tool_calls(self) -> list[AccumulatedToolCall]: ...
    @property
    def citations(self) -> list[FilterCitation]: ...
    @property
    def search_queries(self) -> list[SearchQueryDelta]: ...

@final
class AccumulatedToolCall:
    @property
    def index(self) -> int: ...
    @property
    def id(self) -> str: ...
    @property
    def name(self) -> str: ...
    @property
    def arguments(self) -> str: ...
    @property
    def processed_params(self) -> list[FilterToolParameter]: ...

@final
class SearchQueryDelta:
    @property
    def index(self) -> int: ...
    @property
    def text(self) -> str: ...

# Not module attributes at run time: reached only as attribute values of results.
@final
class FilterCitation:
    @property
    def start_index(self) -> int: ...
    @property
    def end_index(self) -> int: ...
    @property
    def text(self) -> str: ...
    @property
    def sources(self) -> list[Source]: ...
    @property
    def is_thinking(self) -> bool: ...

@final
class Source:
    @property
    def tool_call_index(self) -> int: ...
    @property
    def tool_result_indices(self) -> list[int]: ...
    @property
    def document_ids(self) -> list[str]: ...

@final
class FilterToolParameter:
    @property
    def name(self) -> str: ...
    @property
    def value_delta(self) -> str: ...

# Raise TypeError when config is not a dict, ValueError "Invalid config: ..." when it cannot be
# read and ValueError "Render error: ..." when rendering fails.
def render_vsp3(config: RenderVsp3Config) -> str: ...
def render_vsp4(config: RenderVsp4Config) -> str: ...
def render_vsp5(config: RenderVsp4Config) -> str: ...
def parse_vision_generation(text: str) -> dict[str, Any]: ...
