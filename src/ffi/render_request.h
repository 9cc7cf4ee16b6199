// Reading a C render request: the CRenderVsp3Options and CRenderVsp4Options records (with their
// messages, content items, tools and tool calls) into the library's options records.
//
// Each reader starts from the generation's defaults and overwrites them field by field, in the
// records' declaration order, nested records depth first. The first field that cannot be read ends
// reading with a one-line text that starts with the field's path ("messages[1].content[0].type:
// invalid ContentType value 9, expected 0 to 5"). The paths are built only on failure.
#pragma once

#include <cstddef>
#include <string>

#include "errors/result.h"
#include "ffi/lumira.h"
#include "templating/options.h"

namespace lumira::ffi {

// How deep multipart items may nest below a message's content items. The JSON readers reach
// about half of this through their own depth limit; C records get the same generous bound, which
// also stops a multipart list that contains itself.
inline constexpr std::size_t kMaxMultipartDepth = 127;

// Builds the options of render_vsp3 from `options`. Fails, naming the field, on a NULL required
// string, a template text that is not valid UTF-8, an enumeration value out of its range, or
// multipart items nested deeper than kMaxMultipartDepth, or an escaped_special_tokens text that is
// not a JSON object of strings ("escaped_special_tokens.<key>: invalid type: null, expected a
// string", as the JSON readers say it). Other malformed JSON texts are no failure.
Result<templating::RenderVsp3Options, std::string> read_render_vsp3_options(const CRenderVsp3Options& options);

// The same for render_vsp4 and render_vsp5, which differ only in how the template texts are taken.
Result<templating::RenderVsp4Options, std::string> read_render_vsp4_options(const CRenderVsp4Options& options);

}  // namespace lumira::ffi
