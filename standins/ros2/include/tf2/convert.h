// tf2::convert between types that have toMsg/fromMsg conversions.
#ifndef ZORVEX_STANDIN_TF2_CONVERT_H
#define ZORVEX_STANDIN_TF2_CONVERT_H

#include <type_traits>

#include "rosidl_runtime_cpp/message_traits.hpp"

namespace tf2 {

/// Message -> tf2 type uses fromMsg; tf2 type -> message uses toMsg; tf2 -> tf2 goes through the
/// message of the source.
template <class A, class B>
void convert(const A& a, B& b) {
  if constexpr (std::is_same_v<A, B>) {
    b = a;
  } else if constexpr (rosidl_generator_traits::is_message<A>::value) {
    fromMsg(a, b);
  } else if constexpr (rosidl_generator_traits::is_message<B>::value) {
    b = toMsg(a);
  } else {
    fromMsg(toMsg(a), b);
  }
}

}  // namespace tf2

#endif  // ZORVEX_STANDIN_TF2_CONVERT_H
