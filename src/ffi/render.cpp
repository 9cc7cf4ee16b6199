// The rendering family of the C interface: a C request record read into the generation's options
// record (ffi/render_request.h), rendered by render_vsp3, render_vsp4 or render_vsp5, and the
// prompt or the error text handed out in a new CRenderResult envelope.
//
// Rendering keeps nothing between calls, so these functions hold no state either. They have no
// fault net: they are noexcept, and a broken invariant ends the process.
#include <cstdlib>
#include <string>
#include <string_view>

#include "ffi/lumira.h"
#include "ffi/render_request.h"
#include "ffi/strings.h"
#include "templating/render.h"

namespace {

using lumira::ffi::new_c_string;
using lumira::ffi::new_record;

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

CRenderResult* error_result(std::string_view message) {
  auto* out = new_record<CRenderResult>();
  out->error = new_c_string(has_nul(message) ? "error message contained null bytes" : message);
  return out;
}

CRenderResult* rendered_result(const lumira::Result<std::string, lumira::LumiraError>& rendered) {
  if (!rendered.ok()) return error_result(rendered.error().fmt());
  // A JSON text of the request may carry an escaped NUL character that a template writes out raw.
  if (has_nul(rendered.value())) return error_result("result contained null bytes");
  auto* out = new_record<CRenderResult>();
  out->result = new_c_string(rendered.value());
  return out;
}

// Reads the request with `read` and renders the record with `render`.
template <class COptions, class Read, class Render>
CRenderResult* render_request(const COptions* options, Read read, Render render) {
  if (options == nullptr) return error_result("null options pointer");
  auto record = read(*options);
  if (!record.ok()) return error_result(record.error());
  return rendered_result(render(record.value()));
}

}  // namespace

extern "C" {

CRenderResult* lumira_render_vsp3(const CRenderVsp3Options* options) LUMIRA_NOEXCEPT {
  return render_request(options, lumira::ffi::read_render_vsp3_options,
                        [](const auto& record) { return lumira::templating::render_vsp3(record); });
}

CRenderResult* lumira_render_vsp4(const CRenderVsp4Options* options) LUMIRA_NOEXCEPT {
  return render_request(options, lumira::ffi::read_render_vsp4_options,
                        [](const auto& record) { return lumira::templating::render_vsp4(record); });
}

CRenderResult* lumira_render_vsp5(const CRenderVsp4Options* options) LUMIRA_NOEXCEPT {
  return render_request(options, lumira::ffi::read_render_vsp4_options,
                        [](const auto& record) { return lumira::templating::render_vsp5(record); });
}

void lumira_render_result_free(CRenderResult* result) LUMIRA_NOEXCEPT {
  if (result == nullptr) return;
  std::free(result->result);
  std::free(result->error);
  std::free(result);
}

}  // extern "C"
