// Nested ruvo tool calls: the parser of ruvo:tool_call elements whose parameters are ruvo:value
// elements that may nest (type "dict" and "list" values hold further values).
//
// The parser keeps a stack of the open containers of the current call (the call's arguments
// object at the bottom) and writes the call's arguments as JSON text while the elements stream:
// keys, separators and brackets when a value opens or a container closes, body text as it
// arrives. FilterImpl::parse_ruvo_nested_actions drives it: each step looks for the tags its state
// expects with a resumable search, passes a found tag and loops on the rest, or holds a possible
// tag. Nothing recurses, however deep the values nest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/markup_scan.h"
#include "parsing/ruvo_filter.h"
#include "parsing/types.h"

namespace lumira::parsing {

namespace detail {
struct FilterState;
}

enum class RuvoContainerKind : std::uint8_t {
  Root = 0,  // the call's arguments object, opened with the call
  Dict = 1,  // a ruvo:value of type "dict"
  List = 2,  // a ruvo:value of type "list"
};

// One open container. For Dict and List, `first` is true until the first element begins; for the
// Root it is the reverse: false until the first parameter begins.
struct RuvoNestedContainer {
  RuvoContainerKind kind = RuvoContainerKind::Root;
  bool first = false;

  bool operator==(const RuvoNestedContainer&) const = default;
};

// Where the nested parser is. The two bools belong to InLeaf.
struct RuvoNestedState {
  enum Kind : std::uint8_t {
    BetweenCalls,    // outside a call
    CallLevel,       // inside a call, between its top-level parameters
    ContainerLevel,  // inside a dict or list value, between its elements
    InLeaf,          // inside the body of a value that is not a container
  };
  Kind kind = BetweenCalls;
  bool leaf_is_string = false;    // the body is a string value, otherwise raw JSON
  bool leaf_has_content = false;  // a non-empty piece of this raw-JSON body has been released

  bool operator==(const RuvoNestedState&) const = default;
};

// The nested parser's state, owned by the filter for its whole life (never reset at mode switches).
struct FilterRuvoNestedAction {
  std::vector<RuvoNestedContainer> containers;  // innermost last
  // Name of the current top-level parameter (labels the pieces with stream_processed_params).
  std::string param_name;
  std::size_t tool_index = 0;
  RuvoNestedState state;
  // How far the current state's search for its tags has read the held text.
  MarkupSearch search;

  bool operator==(const FilterRuvoNestedAction&) const = default;
};

// Handles a value opening (state CallLevel or ContainerLevel): opens a container or a leaf,
// releasing the key and bracket or opening quotation mark. Consumes through the match.
RuvoStep handle_nested_open_value(detail::FilterState& filter, const MarkupMatch& match, std::vector<FilterOutput>& out);

// Starts a new entry of the innermost container and returns the key text that introduces it
// (separator, quoted name, ": "); appends the outputs of a new top-level parameter when
// parameters are processed. An absent name is written as the empty name.
std::string begin_nested_entry(detail::FilterState& filter, std::optional<std::string_view> name,
                               std::vector<FilterOutput>& out);

// Releases the opening of a string leaf: its key and the opening quotation mark.
void emit_nested_leaf_open(detail::FilterState& filter, std::optional<std::string_view> name, std::vector<FilterOutput>& out);

// Releases the opening of a container: its key and `bracket`.
void emit_nested_container_open(detail::FilterState& filter, std::optional<std::string_view> name, char bracket,
                                std::vector<FilterOutput>& out);

// Releases `piece` as the next arguments text, or as the next value piece of the current
// top-level parameter. Nothing when the piece is empty or tool actions are not streamed.
void emit_nested_stream_delta(detail::FilterState& filter, std::string piece, std::vector<FilterOutput>& out);

// Where a leaf body ends: a close tag found at [start, end), or a possible close tag starting at
// `start` and running to the end of the text, or neither.
struct LeafValueClose {
  enum class Kind { Nothing, Found, Partial };
  Kind kind = Kind::Nothing;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Finds the close tag of a leaf value ("</ruvo:value>", with white space allowed after "</" and
// before ">"), or the start of an unfinished one at the end of `text`.
LeafValueClose find_leaf_value_close(std::string_view text);

}  // namespace lumira::parsing
