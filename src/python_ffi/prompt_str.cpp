// The two steps of a prompt's str (see prompt_str.h). The measuring pass validates the UTF-8 with
// text/utf8.h's decoder, which refuses what CPython's refuses (overlong forms, surrogates, values
// above U+10FFFF) and notes where the characters beyond ASCII are, so make() copies the runs between
// them, by memcpy where the str has one byte per character (an ASCII text at once). Per render of
// bench/python_render.py's requests, the part under the lock, make(), went from 20.5 k to 8.6 k
// instructions at 41 messages (20 KB, measure() 13.1 k -> 16.6 k without the lock), and from 7.2 k
// to 2.5 k for the caller's template (7.4 KB, 40 such characters; measure() 5.4 k -> 7.6 k).
#include "python_ffi/prompt_str.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "text/byte_scan.h"
#include "text/utf8.h"

namespace lumira::python {
namespace {

using text::scan::ascii_end;

// Decodes the sequence that starts at text[i] (a byte >= 0x80) with the one UTF-8 decoder,
// advancing `i` past it; false when it is not valid UTF-8.
bool decode(std::string_view text, std::size_t& i, Py_UCS4& code) {
  const text::utf8::Sequence sequence = text::utf8::decode(text, i);
  if (!sequence.valid) return false;
  code = static_cast<Py_UCS4>(sequence.code_point);
  i += sequence.length;
  return true;
}

// Copies the ASCII bytes text[from, to) to `out` as code points, advancing `out`.
template <class Unit>
void copy_ascii(std::string_view text, std::size_t from, std::size_t to, Unit*& out) {
  if constexpr (sizeof(Unit) == 1) {
    std::memcpy(out, text.data() + from, to - from);
    out += to - from;
  } else {
    for (; from < to; ++from) *out++ = static_cast<unsigned char>(text[from]);
  }
}

// Writes the code points of valid UTF-8 `text` to `out`.
template <class Unit>
void widen(std::string_view text, const StrShape& shape, Unit* out) {
  if (shape.noted) {
    std::size_t from = 0;
    for (const StrShape::Wide& wide : *shape.wide) {
      copy_ascii(text, from, wide.at, out);
      *out++ = static_cast<Unit>(wide.code);
      from = wide.at + wide.length;
    }
    copy_ascii(text, from, text.size(), out);
    return;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = ascii_end(text, i);
    copy_ascii(text, i, end, out);
    i = end;
    if (i == text.size()) break;
    Py_UCS4 code = 0;
    decode(text, i, code);
    *out++ = static_cast<Unit>(code);
  }
}

}  // namespace

StrShape measure(std::string_view text, memory::Arena* notes) noexcept {
  StrShape shape;
  shape.noted = notes != nullptr;
  if (shape.noted) shape.wide.emplace(memory::ArenaAllocator<StrShape::Wide>(*notes));
  const std::size_t max_noted = text.size() / (2 * sizeof(StrShape::Wide));
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = ascii_end(text, i);
    if (end > i) shape.max_char = std::max<Py_UCS4>(shape.max_char, 0x7F);
    shape.length += static_cast<Py_ssize_t>(end - i);
    i = end;
    if (i == text.size()) break;
    const std::size_t at = i;
    Py_UCS4 code = 0;
    if (!decode(text, i, code)) return {};
    shape.max_char = std::max(shape.max_char, code);
    ++shape.length;
    if (shape.noted) {
      if (shape.wide->size() < max_noted) {
        try {
          shape.wide->push_back({at, code, static_cast<std::uint32_t>(i - at)});
        } catch (const std::bad_alloc&) {
          shape.noted = false;
        }
      } else {
        shape.noted = false;
      }
      if (!shape.noted) shape.wide.reset();
    }
  }
  shape.measured = true;
  return shape;
}

PyObject* make(std::string_view text, const StrShape& shape) {
  if (shape.measured) {
    PyObject* str = PyUnicode_New(shape.length, shape.max_char);
    if (str == nullptr || shape.length == 0) return str;
    void* data = PyUnicode_DATA(str);
    if (static_cast<std::size_t>(shape.length) == text.size()) {  // ASCII
      std::memcpy(data, text.data(), text.size());
      return str;
    }
    switch (PyUnicode_KIND(str)) {
      case PyUnicode_1BYTE_KIND:
        widen(text, shape, static_cast<Py_UCS1*>(data));
        break;
      case PyUnicode_2BYTE_KIND:
        widen(text, shape, static_cast<Py_UCS2*>(data));
        break;
      default:
        widen(text, shape, static_cast<Py_UCS4*>(data));
        break;
    }
    return str;
  }
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* str_of(std::string_view text) {
#ifdef PYPY_VERSION
  return make(text, measure(text, nullptr));
#else
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
#endif
}

}  // namespace lumira::python
