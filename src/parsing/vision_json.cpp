// The record form of vision results: each record becomes one insertion-ordered JSON object.
#include "parsing/vision_json.h"

namespace lumira::parsing {

json::Value to_json(const VisionBBox& bbox) {
  json::Value out = json::Value::object();
  out["top_left_x"] = bbox.top_left_x;
  out["top_left_y"] = bbox.top_left_y;
  out["bottom_right_x"] = bbox.bottom_right_x;
  out["bottom_right_y"] = bbox.bottom_right_y;
  return out;
}

json::Value to_json(const VisionElement& element) {
  json::Value out = json::Value::object();
  // type is a plain string rather than an optional, so it is written on every element, as "" when
  // the block gave none.
  out["type"] = element.type;
  // The bbox nests as its own four-key object, built by the VisionBBox overload above.
  if (element.bbox) out["bbox"] = to_json(*element.bbox);
  if (element.description) out["description"] = *element.description;
  if (element.title) out["title"] = *element.title;
  if (element.html) out["html"] = *element.html;
  return out;
}

json::Value to_json(const VisionSegment& segment) {
  json::Value out = json::Value::object();
  // is_text tests for variant index 0, so every other segment is an element and element() is safe
  // to call here.
  if (segment.is_text()) {
    out["type"] = "text";
    out["text"] = segment.text();
  } else {
    out["type"] = "element";
    out["element"] = to_json(segment.element());
  }
  return out;
}

json::Value to_json(const VisionGeneration& generation) {
  json::Value segments = json::Value::array();
  // Reserving the underlying array first means pushing one record per segment never reallocates
  // it.
  segments.get_ref<json::Value::array_t&>().reserve(generation.segments.size());
  for (const VisionSegment& segment : generation.segments) segments.push_back(to_json(segment));
  json::Value out = json::Value::object();
  out["segments"] = std::move(segments);
  return out;
}

}  // namespace lumira::parsing
