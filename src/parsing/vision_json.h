// The record form of a parsed vision generation, as JSON values that the language bindings turn
// into their own dictionaries.
//
// Keys come in field order; an absent optional field of an element is left out (never null), a
// present empty string is written as "". Segments are tagged by "type": "text" or "element".
#pragma once

#include "json/value.h"
#include "parsing/vision.h"

namespace lumira::parsing {

// {"top_left_x": .., "top_left_y": .., "bottom_right_x": .., "bottom_right_y": ..}
json::Value to_json(const VisionBBox& bbox);
// {"type": .., then "bbox", "description", "title", "html" when present}
json::Value to_json(const VisionElement& element);
// {"type": "text", "text": ..} or {"type": "element", "element": {..}}
json::Value to_json(const VisionSegment& segment);
// {"segments": [..]}
json::Value to_json(const VisionGeneration& generation);

}  // namespace lumira::parsing
