// The two steps of a prompt's str (see prompt_str.h). The measuring pass validates the UTF-8 with
// json/utf8.h's decoder, which refuses what CPython's refuses (overlong forms, surrogates, values
// above U+10FFFF), so make() decodes without checking again; runs of ASCII go sixteen bytes at a time and, where the str
// has one byte per character, by memcpy.
#include "python_ffi/prompt_str.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "json/utf8.h"

namespace lumira::python {
#ifndef PYPY_VERSION
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The index of the first byte whose high bit `mask` marks, in a word read from memory.
std::size_t first_high(std::uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little) return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
  return static_cast<std::size_t>(std::countl_zero(mask)) / 8;
}

// The end of the run of ASCII bytes that starts at `i`: sixteen bytes a step, the first byte past
// the run found by a bit scan (prompts have a character beyond ASCII every hundred bytes or so, and
// ending each run byte by byte took as long as the steps).
std::size_t ascii_run_end(std::string_view text, std::size_t i) {
  while (text.size() - i >= 16) {
    std::uint64_t words[2];
    std::memcpy(words, text.data() + i, 16);
    if (const std::uint64_t high = words[0] & kHighBits) return i + first_high(high);
    if (const std::uint64_t high = words[1] & kHighBits) return i + 8 + first_high(high);
    i += 16;
  }
  if (text.size() - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (const std::uint64_t high = word & kHighBits) return i + first_high(high);
    i += 8;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

// Decodes the sequence that starts at text[i] (a byte >= 0x80) with the one UTF-8 decoder,
// advancing `i` past it; false when it is not valid UTF-8.
bool decode(std::string_view text, std::size_t& i, Py_UCS4& code) {
  const json::utf8::Sequence sequence = json::utf8::decode(text, i);
  if (!sequence.valid) return false;
  code = static_cast<Py_UCS4>(sequence.code_point);
  i += sequence.length;
  return true;
}

// Writes the code points of valid UTF-8 `text` to `out`.
template <class Unit>
void widen(std::string_view text, Unit* out) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = ascii_run_end(text, i);
    if constexpr (sizeof(Unit) == 1) {
      std::memcpy(out, text.data() + i, end - i);
      out += end - i;
    } else {
      for (; i < end; ++i) *out++ = static_cast<unsigned char>(text[i]);
    }
    i = end;
    if (i == text.size()) break;
    Py_UCS4 code = 0;
    decode(text, i, code);
    *out++ = static_cast<Unit>(code);
  }
}

}  // namespace
#endif

StrShape measure(std::string_view text) noexcept {
#ifdef PYPY_VERSION
  (void)text;
  return {};
#else
  StrShape shape;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = ascii_run_end(text, i);
    if (end > i) shape.max_char = std::max<Py_UCS4>(shape.max_char, 0x7F);
    shape.length += static_cast<Py_ssize_t>(end - i);
    i = end;
    if (i == text.size()) break;
    Py_UCS4 code = 0;
    if (!decode(text, i, code)) return {};
    shape.max_char = std::max(shape.max_char, code);
    ++shape.length;
  }
  shape.measured = true;
  return shape;
#endif
}

PyObject* make(std::string_view text, const StrShape& shape) {
#ifndef PYPY_VERSION
  if (shape.measured) {
    PyObject* str = PyUnicode_New(shape.length, shape.max_char);
    if (str == nullptr || shape.length == 0) return str;
    void* data = PyUnicode_DATA(str);
    switch (PyUnicode_KIND(str)) {
      case PyUnicode_1BYTE_KIND:
        widen(text, static_cast<Py_UCS1*>(data));
        break;
      case PyUnicode_2BYTE_KIND:
        widen(text, static_cast<Py_UCS2*>(data));
        break;
      default:
        widen(text, static_cast<Py_UCS4*>(data));
        break;
    }
    return str;
  }
#else
  (void)shape;
#endif
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

}  // namespace lumira::python
