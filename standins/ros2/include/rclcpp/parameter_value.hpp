// rclcpp::ParameterValue: one typed parameter value (bool, integer, double, string, or an array of
// them). Integers are stored as int64_t and floating-point values as double.
#ifndef ZORVEX_STANDIN_RCLCPP_PARAMETER_VALUE_HPP
#define ZORVEX_STANDIN_RCLCPP_PARAMETER_VALUE_HPP

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace rclcpp {

// Stores one parameter value in a variant and reports its type through an enum. The enum numbers
// double as the variant's indices, so get_type() is a cast of the index and get() turns the enum
// back into an index; the two lists must change together. Constructors widen narrower C++ types on
// the way in, and type_of() maps a requested C++ type to the enum on the way out. Reading with the
// wrong type throws ParameterTypeException instead of converting.
enum ParameterType : uint8_t {
  PARAMETER_NOT_SET = 0,
  PARAMETER_BOOL = 1,
  PARAMETER_INTEGER = 2,
  PARAMETER_DOUBLE = 3,
  PARAMETER_STRING = 4,
  PARAMETER_BYTE_ARRAY = 5,
  PARAMETER_BOOL_ARRAY = 6,
  PARAMETER_INTEGER_ARRAY = 7,
  PARAMETER_DOUBLE_ARRAY = 8,
  PARAMETER_STRING_ARRAY = 9,
};

/// "not set", "bool", "integer", "double", "string", "byte_array", ...
std::string to_string(ParameterType type);
// An exact match for the enum, so streaming one does not fall back on its implicit conversion to
// an integral type.
std::ostream& operator<<(std::ostream& os, ParameterType type);

class ParameterTypeException : public std::runtime_error {
 public:
  // Asking an integer for a double gives "expected [double] got [integer]".
  ParameterTypeException(ParameterType expected, ParameterType actual)
      : std::runtime_error("expected [" + rclcpp::to_string(expected) + "] got [" +
                           rclcpp::to_string(actual) + "]") {}
};

class ParameterValue {
 public:
  // Holds std::monostate at index 0, which is PARAMETER_NOT_SET.
  ParameterValue() = default;
  explicit ParameterValue(const bool bool_value) : value_(bool_value) {}
  // Without this overload a literal such as 3 would be ambiguous, since int converts equally well
  // to bool, int64_t, float and double.
  explicit ParameterValue(const int int_value) : value_(static_cast<int64_t>(int_value)) {}
  explicit ParameterValue(const int64_t int_value) : value_(int_value) {}
  // Widening keeps the float's rounding: 0.1f is stored as about 0.1000000015 and does not equal a
  // value built from the double 0.1.
  explicit ParameterValue(const float double_value) : value_(static_cast<double>(double_value)) {}
  explicit ParameterValue(const double double_value) : value_(double_value) {}
  explicit ParameterValue(const std::string& string_value) : value_(string_value) {}
  // Keeps string literals away from the bool constructor, which would win because pointer to bool
  // is a built-in conversion and std::string a user-defined one. The pointer must not be null.
  explicit ParameterValue(const char* string_value) : value_(std::string(string_value)) {}
  explicit ParameterValue(const std::vector<uint8_t>& byte_array_value)
      : value_(byte_array_value) {}
  explicit ParameterValue(const std::vector<bool>& bool_array_value) : value_(bool_array_value) {}
  // Widens element by element, since a vector<int> does not convert to a vector<int64_t> as a
  // whole.
  explicit ParameterValue(const std::vector<int>& int_array_value)
      : value_(std::vector<int64_t>(int_array_value.begin(), int_array_value.end())) {}
  explicit ParameterValue(const std::vector<int64_t>& int_array_value) : value_(int_array_value) {}
  explicit ParameterValue(const std::vector<float>& double_array_value)
      : value_(std::vector<double>(double_array_value.begin(), double_array_value.end())) {}
  explicit ParameterValue(const std::vector<double>& double_array_value)
      : value_(double_array_value) {}
  explicit ParameterValue(const std::vector<std::string>& string_array_value)
      : value_(string_array_value) {}

  // Index 2 is int64_t and PARAMETER_INTEGER is 2, for example.
  ParameterType get_type() const { return static_cast<ParameterType>(value_.index()); }

  // Values of different types are unequal, and a double NaN is unequal even to itself.
  bool operator==(const ParameterValue& rhs) const { return value_ == rhs.value_; }
  bool operator!=(const ParameterValue& rhs) const { return value_ != rhs.value_; }

  /// By parameter type; throws ParameterTypeException when the stored type differs.
  template <ParameterType type>
  const auto& get() const {
    // Checked first so that callers see both type names instead of a std::bad_variant_access.
    if (get_type() != type) throw ParameterTypeException(type, get_type());
    return std::get<static_cast<size_t>(type)>(value_);
  }

  /// By C++ type: any integral type but bool reads the int64_t, float and double read the double,
  /// vectors of those the corresponding arrays.
  template <typename T>
  const auto& get() const {
    // Decay strips references and const and turns arrays into pointers before the lookup. The
    // result has the stored type, not T: get<int>() yields a const int64_t&, and
    // get<std::vector<int>>() a vector of int64_t that the caller must convert itself.
    return get<type_of<std::decay_t<T>>()>();
  }

 private:
  template <typename T>
  static constexpr ParameterType type_of() {
    if constexpr (std::is_same_v<T, ParameterType>) {
      // The condition depends on T, so it fails just when this branch is instantiated.
      static_assert(!std::is_same_v<T, T>, "use get<ParameterType::...>()");
    } else if constexpr (std::is_same_v<T, bool>) {
      // Has to come before the integral test, because std::is_integral_v<bool> is true.
      return PARAMETER_BOOL;
    } else if constexpr (std::is_integral_v<T>) {
      return PARAMETER_INTEGER;
    } else if constexpr (std::is_floating_point_v<T>) {
      return PARAMETER_DOUBLE;
    } else if constexpr (std::is_convertible_v<T, std::string>) {
      // Covers const char* as well as std::string.
      return PARAMETER_STRING;
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      return PARAMETER_BYTE_ARRAY;
    } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
      return PARAMETER_BOOL_ARRAY;
    } else if constexpr (std::is_same_v<T, std::vector<int>> ||
                         std::is_same_v<T, std::vector<int64_t>>) {
      return PARAMETER_INTEGER_ARRAY;
    } else if constexpr (std::is_same_v<T, std::vector<float>> ||
                         std::is_same_v<T, std::vector<double>>) {
      return PARAMETER_DOUBLE_ARRAY;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      return PARAMETER_STRING_ARRAY;
    } else {
      static_assert(!std::is_same_v<T, T>, "type not convertible to a parameter value");
    }
    return PARAMETER_NOT_SET;
  }

  // The order must match ParameterType, with monostate first so that a default-constructed value
  // is "not set".
  std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>,
               std::vector<bool>, std::vector<int64_t>, std::vector<double>,
               std::vector<std::string>>
      value_;
};

/// Human-readable value, e.g. "true", "3", "0.5", "[1, 2]".
std::string to_string(const ParameterValue& value);

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_PARAMETER_VALUE_HPP
