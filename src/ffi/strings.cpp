// Lenient reading of callers' strings, and the heap allocations handed out.
//
// Valid text is found by one walk of the shared UTF-8 check and returned in place; only the part
// after the first fault is rebuilt by the shared lossy repair.
#include "ffi/strings.h"

#include <cstdlib>
#include <cstring>

#include "text/utf8.h"

namespace lumira::ffi {
namespace {

[[noreturn]] void out_of_memory() { std::abort(); }

}  // namespace

std::string_view read_lenient(const char* text, std::string& repaired) {
  const std::string_view bytes(text);
  const std::size_t valid = text::utf8::valid_prefix(bytes);
  if (valid == bytes.size()) return bytes;
  repaired.assign(bytes.substr(0, valid));
  text::utf8::append_lossy(bytes.substr(valid), repaired);
  return repaired;
}

std::string lenient_string(const char* text) {
  std::string repaired;
  const std::string_view view = read_lenient(text, repaired);
  if (view.data() == repaired.data()) return repaired;
  return std::string(view);
}

char* new_c_string(std::string_view text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) out_of_memory();
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

void* new_zeroed_array(std::size_t count, std::size_t size) {
  if (count == 0) return nullptr;
  void* out = std::calloc(count, size);
  if (out == nullptr) out_of_memory();
  return out;
}

}  // namespace lumira::ffi
