// The record layer of the typed reader: a record is described once by a table of its fields, and
// one generic routine reads it from either of its two JSON forms.
//
// - Keyed form (an object): members are read in the object's order, each with its field's reader;
//   an unknown key fails or is skipped (per record); then the first absent Required field fails
//   with "missing field `<key>`". Absent Optional and Defaulted fields keep the record's initial
//   value.
// - Positional form (an array): element i is field i. When the array ends before a Defaulted
//   field, the field keeps its initial value; before any other field, reading fails with
//   "invalid length <i>, expected struct <Name> with <n> elements". Elements beyond the last
//   field fail with "invalid length <size>, expected fewer elements in array".
// - Any other value: "invalid type: <found>, expected struct <Name>".
//
// A record type hooks in by specializing FieldReader with a table:
//
//   constexpr json::FieldSpec<Image> kImageFields[] = {
//       json::field<&Image::template_placeholder>("template_placeholder", json::Presence::Required)};
//   constexpr json::RecordSpec<Image> kImageSpec{"Image", kImageFields, json::UnknownKeys::Fail};
//   ReadStatus FieldReader<Image>::read(const Value& v, Image& out) { return read_record(v, out, kImageSpec); }
//   ReadStatus FieldReader<Image>::take(Value& v, Image& out) { return read_record(v, out, kImageSpec); }
//
// read_record of a const Value reads each field with its reader's read; of a Value the caller
// gives up, with its take (strings and objects moved out); read_record_flat reads a flat value
// (json/flat.h) with the same outcomes.
//
// The record's initial value is whatever `out` holds when reading starts (read_as starts from a
// value-initialized record, so a record's member initializers are its defaults). On failure `out`
// may be half written; read_as and the container readers never hand such a record out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "json/reader.h"

namespace lumira::json {

// How a field behaves when its key or its position is absent.
enum class Presence : std::uint8_t {
  Required,   // absent key: "missing field"; absent position: "invalid length"
  Optional,   // absent key: keeps the initial value; absent position: "invalid length"
  Defaulted,  // absent key or position: keeps the initial value
};

// What an object member with a key that is not a field does.
enum class UnknownKeys : std::uint8_t { Fail, Skip };

template <class R>
struct FieldSpec {
  std::string_view key;
  Presence presence;
  ReadStatus (*read)(const Value& value, R& record);
  ReadStatus (*take)(Value& value, R& record);
  ReadStatus (*read_flat)(FlatReader& reader, R& record);
};

template <class R>
struct RecordSpec {
  std::string_view name;               // "Message": "struct Message", "struct Message with 5 elements"
  std::span<const FieldSpec<R>> fields;  // in declared order; at most 64
  UnknownKeys unknown_keys;
};

namespace detail {

template <class M>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
  using Record = R;
  using Type = T;
};

template <auto Member, class V>
ReadStatus read_member(V& value, typename MemberPointer<decltype(Member)>::Record& record) {
  return read_field(value, record.*Member);
}

template <auto Member>
ReadStatus read_member_flat(FlatReader& reader, typename MemberPointer<decltype(Member)>::Record& record) {
  return read_flat_field(reader, record.*Member);
}

// The messages of the record layer, shared by every record type.
ReadStatus unknown_field(std::string_view key, std::span<const std::string_view> keys);
ReadStatus missing_field(std::string_view key);
ReadStatus record_too_short(std::size_t index, std::string_view name, std::size_t field_count);
ReadStatus record_too_long(std::size_t length);
ReadStatus not_a_record(const Value& found, std::string_view name);

// The index of the field named `key`, or the number of fields.
template <class R>
std::size_t field_index(const RecordSpec<R>& spec, std::string_view key) {
  std::size_t i = 0;
  while (i < spec.fields.size() && spec.fields[i].key != key) ++i;
  return i;
}

// "missing field" for the first Required field not in `seen` (a bit per field).
template <class R>
ReadStatus check_required(const RecordSpec<R>& spec, std::uint64_t seen) {
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (spec.fields[i].presence == Presence::Required && !(seen & (std::uint64_t{1} << i))) {
      return missing_field(spec.fields[i].key);
    }
  }
  return {};
}

template <class R>
ReadStatus unknown_field(std::string_view key, const RecordSpec<R>& spec) {
  std::string_view keys[64];
  for (std::size_t i = 0; i < spec.fields.size(); ++i) keys[i] = spec.fields[i].key;
  return unknown_field(key, std::span<const std::string_view>(keys, spec.fields.size()));
}

}  // namespace detail

// The field entry of `Member` (a pointer to a data member) under `key`.
template <auto Member>
constexpr FieldSpec<typename detail::MemberPointer<decltype(Member)>::Record> field(std::string_view key,
                                                                                    Presence presence) {
  return {key, presence, &detail::read_member<Member, const Value>, &detail::read_member<Member, Value>,
          &detail::read_member_flat<Member>};
}

namespace detail {
template <class R>
ReadStatus read_one(const FieldSpec<R>& field, const Value& value, R& out) {
  return field.read(value, out);
}
template <class R>
ReadStatus read_one(const FieldSpec<R>& field, Value& value, R& out) {
  return field.take(value, out);
}
}  // namespace detail

// V: const Value, or Value for a value the caller gives up.
template <class V, class R>
ReadStatus read_record(V& value, R& out, const RecordSpec<R>& spec) {
  using Object = std::conditional_t<std::is_const_v<V>, const Value::object_t, Value::object_t>;
  using Array = std::conditional_t<std::is_const_v<V>, const Value::array_t, Value::array_t>;
  const auto& fields = spec.fields;
  if (value.is_object()) {
    std::uint64_t seen = 0;
    for (auto& [key, member] : value.template get_ref<Object&>()) {
      const std::size_t i = detail::field_index(spec, key);
      if (i == fields.size()) {
        if (spec.unknown_keys == UnknownKeys::Skip) continue;
        return detail::unknown_field(key, spec).at_key(key);
      }
      ReadStatus status = detail::read_one(fields[i], member, out);
      if (!status.ok()) return std::move(status).at_key(key);
      seen |= std::uint64_t{1} << i;
    }
    return detail::check_required(spec, seen);
  }
  if (value.is_array()) {
    auto& elements = value.template get_ref<Array&>();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= elements.size()) {
        if (fields[i].presence == Presence::Defaulted) continue;
        return detail::record_too_short(i, spec.name, fields.size());
      }
      ReadStatus status = detail::read_one(fields[i], elements[i], out);
      if (!status.ok()) return std::move(status).at_index(i);
    }
    if (elements.size() > fields.size()) return detail::record_too_long(elements.size());
    return {};
  }
  return detail::not_a_record(value, spec.name);
}

// The same from a flat value; a Mapping (keys that may repeat) never reaches it (read_flat_field).
template <class R>
ReadStatus read_record_flat(FlatReader& reader, R& out, const RecordSpec<R>& spec) {
  const auto& fields = spec.fields;
  const FlatToken& token = reader.next();
  const std::size_t size = token.size;
  if (token.kind == FlatKind::Object) {
    std::uint64_t seen = 0;
    for (std::size_t member = 0; member < size; ++member) {
      const FlatToken& key_token = reader.next();
      const std::string_view key(key_token.data, key_token.size);
      const std::size_t i = detail::field_index(spec, key);
      if (i == fields.size()) {
        if (spec.unknown_keys == UnknownKeys::Skip) {
          reader.skip();
          continue;
        }
        return detail::unknown_field(key, spec).at_key(key);
      }
      ReadStatus status = fields[i].read_flat(reader, out);
      if (!status.ok()) return std::move(status).at_key(key);
      seen |= std::uint64_t{1} << i;
    }
    return detail::check_required(spec, seen);
  }
  if (token.kind == FlatKind::Array) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= size) {
        if (fields[i].presence == Presence::Defaulted) continue;
        return detail::record_too_short(i, spec.name, fields.size());
      }
      ReadStatus status = fields[i].read_flat(reader, out);
      if (!status.ok()) return std::move(status).at_index(i);
    }
    if (size > fields.size()) return detail::record_too_long(size);
    return {};
  }
  return detail::not_a_record(found_value(token), spec.name);
}

}  // namespace lumira::json
