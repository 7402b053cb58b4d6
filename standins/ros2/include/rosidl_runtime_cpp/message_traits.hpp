// Pieces every generated ROS 2 message shares: the smart-pointer aliases declared inside each
// message struct, and the type-name traits of namespace rosidl_generator_traits (used here by the
// in-process bus to name topic types, e.g. "nav_msgs/msg/Odometry").
#ifndef ZORVEX_STANDIN_ROSIDL_RUNTIME_CPP_MESSAGE_TRAITS_HPP
#define ZORVEX_STANDIN_ROSIDL_RUNTIME_CPP_MESSAGE_TRAITS_HPP

#include <memory>
#include <type_traits>

namespace rosidl_generator_traits {

/// "pkg/msg/Name" of a message type.
template <typename T>
inline const char* name();

/// "pkg::msg::Name" of a message type.
template <typename T>
inline const char* data_type();

template <typename T>
struct is_message : std::false_type {};

}  // namespace rosidl_generator_traits

#define ROSIDL_STANDIN_MESSAGE_ALIASES(T)          \
  using SharedPtr = std::shared_ptr<T>;            \
  using ConstSharedPtr = std::shared_ptr<const T>; \
  using UniquePtr = std::unique_ptr<T>;            \
  using ConstUniquePtr = std::unique_ptr<const T>; \
  using WeakPtr = std::weak_ptr<T>;                \
  using ConstWeakPtr = std::weak_ptr<const T>;

#define ROSIDL_STANDIN_MESSAGE_TRAITS(PKG, NAME)         \
  namespace rosidl_generator_traits {                    \
  template <>                                            \
  inline const char* name<PKG::msg::NAME>() {            \
    return #PKG "/msg/" #NAME;                           \
  }                                                      \
  template <>                                            \
  inline const char* data_type<PKG::msg::NAME>() {       \
    return #PKG "::msg::" #NAME;                         \
  }                                                      \
  template <>                                            \
  struct is_message<PKG::msg::NAME> : std::true_type {}; \
  }

#endif  // ZORVEX_STANDIN_ROSIDL_RUNTIME_CPP_MESSAGE_TRAITS_HPP
