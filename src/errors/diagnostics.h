// The logging facade: diagnostic records with a target (the module path) and a level.
//
// The library installs no sink and keeps the level off, so records are tracing points only. The
// message argument is an expression that is never evaluated while the level is off: a disabled
// record costs nothing, not even formatting.
#pragma once

namespace lumira::diag {

enum class Level { Off = 0, Error = 1, Warning = 2 };

// The compiled-in maximum level. Off: no record is ever built or emitted.
inline constexpr Level kMaxLevel = Level::Off;

}  // namespace lumira::diag

// LUMIRA_DIAG(Warning, "tavrin_lumira::parsing::filter", std::string("...") + ...)
#define LUMIRA_DIAG(level, target, message)                                                     \
  do {                                                                                          \
    if constexpr (static_cast<int>(::lumira::diag::Level::level) <=                             \
                  static_cast<int>(::lumira::diag::kMaxLevel)) {                                \
      (void)(target);                                                                           \
      (void)(message);                                                                          \
    }                                                                                           \
  } while (0)
