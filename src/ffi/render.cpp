// The rendering family of the C interface: a C request record read into the generation's options
// record (ffi/render_request.h), rendered by render_vsp3, render_vsp4 or render_vsp5, and the
// prompt or the error text handed out in a new CRenderResult envelope.
//
// The prompt is written into the thread's spare text (memory/spare_text.h) and copied out once at
// its size into the C result.
// These functions have no fault net: they are noexcept, and a broken invariant ends the process.
#include <cstdlib>
#include <string>
#include <string_view>

#include "ffi/lumira.h"
#include "ffi/render_request.h"
#include "ffi/strings.h"
#include "memory/spare_text.h"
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

// Reads the request with `read` and renders the record with `render` (a render_vsp*_into).
template <class COptions, class Read, class Render>
CRenderResult* render_request(const COptions* options, Read read, Render render) {
  if (options == nullptr) return error_result("null options pointer");
  auto record = read(*options);
  if (!record.ok()) return error_result(record.error());
  lumira::memory::SpareText buffer;
  std::string& prompt = buffer.text();
  auto rendered = render(record.value(), prompt);
  lumira::templating::clear_free_form(record.value());
  if (!rendered.ok()) return error_result(rendered.error().fmt());
  // A JSON text of the request may carry an escaped NUL character that a template writes out raw.
  if (has_nul(prompt)) return error_result("result contained null bytes");
  auto* out = new_record<CRenderResult>();
  out->result = new_c_string(prompt);
  return out;
}

}  // namespace

extern "C" {

CRenderResult* lumira_render_vsp3(const CRenderVsp3Options* options) LUMIRA_NOEXCEPT {
  return render_request(options, lumira::ffi::read_render_vsp3_options,
                        [](const auto& record, std::string& prompt) {
                          return lumira::templating::render_vsp3_into(record, prompt);
                        });
}

CRenderResult* lumira_render_vsp4(const CRenderVsp4Options* options) LUMIRA_NOEXCEPT {
  return render_request(options, lumira::ffi::read_render_vsp4_options,
                        [](const auto& record, std::string& prompt) {
                          return lumira::templating::render_vsp4_into(record, prompt);
                        });
}

CRenderResult* lumira_render_vsp5(const CRenderVsp4Options* options) LUMIRA_NOEXCEPT {
  return render_request(options, lumira::ffi::read_render_vsp4_options,
                        [](const auto& record, std::string& prompt) {
                          return lumira::templating::render_vsp5_into(record, prompt);
                        });
}

void lumira_render_result_free(CRenderResult* result) LUMIRA_NOEXCEPT {
  if (result == nullptr) return;
  std::free(result->result);
  std::free(result->error);
  std::free(result);
}

}  // extern "C"
