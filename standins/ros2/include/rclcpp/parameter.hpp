// rclcpp::Parameter: a named ParameterValue.
#ifndef ZORVEX_STANDIN_RCLCPP_PARAMETER_HPP
#define ZORVEX_STANDIN_RCLCPP_PARAMETER_HPP

#include <string>
#include <vector>

#include "rclcpp/parameter_value.hpp"

namespace rclcpp {

// Pairs a name with a ParameterValue and forwards typed access to that value. Construction turns a
// C++ value into one of the stored types, and the readers go through ParameterValue::get, which
// throws ParameterTypeException when the requested type is not the stored one. No reader converts
// between types: as_double() on a parameter built from 3 throws, because 3 was stored as an
// integer.
class Parameter {
 public:
  Parameter() = default;
  // Leaves the value at PARAMETER_NOT_SET, so the typed as_ readers throw.
  explicit Parameter(const std::string& name) : name_(name) {}
  Parameter(const std::string& name, const ParameterValue& value) : name_(name), value_(value) {}
  // Takes the value by copy so that a string literal decays to const char* and is stored as a
  // string. An argument that already is a ParameterValue goes to the non-template constructor
  // above.
  template <typename ValueTypeT>
  Parameter(const std::string& name, ValueTypeT value) : Parameter(name, ParameterValue(value)) {}

  // The stored type counts too: "x" holding integer 1 differs from "x" holding double 1.0.
  bool operator==(const Parameter& rhs) const { return name_ == rhs.name_ && value_ == rhs.value_; }
  bool operator!=(const Parameter& rhs) const { return !(*this == rhs); }

  ParameterType get_type() const { return value_.get_type(); }
  std::string get_type_name() const { return rclcpp::to_string(get_type()); }
  const std::string& get_name() const { return name_; }
  const ParameterValue& get_parameter_value() const { return value_; }

  template <ParameterType ParamT>
  decltype(auto) get_value() const {
    // decltype(auto) keeps the const reference that get returns, so the result points into this
    // Parameter and must not outlive it.
    return value_.get<ParamT>();
  }
  template <typename T>
  decltype(auto) get_value() const {
    return value_.get<T>();
  }

  bool as_bool() const { return get_value<PARAMETER_BOOL>(); }
  int64_t as_int() const { return get_value<PARAMETER_INTEGER>(); }
  double as_double() const { return get_value<PARAMETER_DOUBLE>(); }
  // This and the array readers return references into this object, whereas the scalar readers
  // above return copies.
  const std::string& as_string() const { return get_value<PARAMETER_STRING>(); }
  const std::vector<uint8_t>& as_byte_array() const { return get_value<PARAMETER_BYTE_ARRAY>(); }
  const std::vector<bool>& as_bool_array() const { return get_value<PARAMETER_BOOL_ARRAY>(); }
  const std::vector<int64_t>& as_integer_array() const {
    return get_value<PARAMETER_INTEGER_ARRAY>();
  }
  const std::vector<double>& as_double_array() const { return get_value<PARAMETER_DOUBLE_ARRAY>(); }
  const std::vector<std::string>& as_string_array() const {
    return get_value<PARAMETER_STRING_ARRAY>();
  }

  std::string value_to_string() const { return rclcpp::to_string(value_); }

 private:
  std::string name_;
  ParameterValue value_;
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_PARAMETER_HPP
