#pragma once
// The SDK's property structs use tl::optional in their public fields. With C++17 available the
// standard optional has every operation the node needs, so the stand-in maps the name onto it.
#include <optional>

namespace tl {
template <class T>
using optional = std::optional<T>;
using std::nullopt;
using std::nullopt_t;
}  // namespace tl
