// {% include %}, {% render %} and {% layout %}: tags that read other template files. The library
// opens no files, so they are refused when the template is parsed.
#include <memory>

#include "liquid/error.h"
#include "liquid/tags.h"

namespace lumira::liquid {

std::unique_ptr<Node> parse_file_tag(Parser&, const TagMarkup& tag) {
  detail::fail(ErrorKind::UnsupportedTag,
       "'" + std::string(tag.name) + "' reads other template files, which this engine does not open", tag.line);
}

}  // namespace lumira::liquid
