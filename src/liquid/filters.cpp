// The registry of all filter groups, built once on first use.
#include "liquid/filters.h"

#include <unordered_map>

namespace lumira::liquid {

const FilterSpec* find_filter(std::string_view name) {
  static const auto* const registry = [] {
    auto* map = new std::unordered_map<std::string_view, const FilterSpec*>();
    for (auto group : {string_filters(), array_filters(), math_filters(), encoding_filters()}) {
      for (const FilterSpec& spec : group) map->emplace(spec.name, &spec);
    }
    return map;
  }();
  auto it = registry->find(name);
  return it == registry->end() ? nullptr : it->second;
}

}  // namespace lumira::liquid
