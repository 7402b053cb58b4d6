// rclcpp::NodeOptions: how a node is created (context, ROS arguments, parameter overrides, ...).
#ifndef ZORVEX_STANDIN_RCLCPP_NODE_OPTIONS_HPP
#define ZORVEX_STANDIN_RCLCPP_NODE_OPTIONS_HPP

#include <string>
#include <vector>

#include "rcl/allocator.h"
#include "rclcpp/context.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp {

// Collects the settings for creating a node in one copyable value object. Each setting has a
// getter and a setter of the same name, told apart by their arguments, and each setter returns the
// object itself so that calls can be chained. The setters only store what they are given: nothing
// is parsed or checked here, so a bad argument shows up when a node is built from the options.
// Setting a value again replaces the earlier one, except for append_parameter_override, which adds
// to the list.
class NodeOptions {
 public:
  explicit NodeOptions(rcl_allocator_t allocator = rcl_get_default_allocator());
  // A copy gets its own argument and override lists but shares the Context, because context_ is a
  // shared pointer.
  NodeOptions(const NodeOptions& other) = default;
  NodeOptions& operator=(const NodeOptions& other) = default;
  virtual ~NodeOptions() = default;

  rclcpp::Context::SharedPtr context() const { return context_; }
  NodeOptions& context(rclcpp::Context::SharedPtr context) {
    context_ = context;
    return *this;
  }
  /// ROS command-line arguments, e.g. {"--ros-args", "-p", "x:=1"}; parsed when the node is
  /// created (unknown ROS arguments then throw exceptions::UnknownROSArgsError).
  const std::vector<std::string>& arguments() const { return arguments_; }
  // Replaces the whole list. The getter is read-only, so adding one argument means copying the
  // list, extending it and setting it again.
  NodeOptions& arguments(const std::vector<std::string>& arguments) {
    arguments_ = arguments;
    return *this;
  }
  /// Win over "-p" arguments.
  std::vector<rclcpp::Parameter>& parameter_overrides() { return parameter_overrides_; }
  // Read-only counterpart for const options; the non-const overload above hands out the list
  // itself, so edits through it change these options directly.
  const std::vector<rclcpp::Parameter>& parameter_overrides() const { return parameter_overrides_; }
  // Discards overrides added earlier, so call it before append_parameter_override, not after.
  NodeOptions& parameter_overrides(const std::vector<rclcpp::Parameter>& parameter_overrides) {
    parameter_overrides_ = parameter_overrides;
    return *this;
  }
  template <typename ParameterT>
  NodeOptions& append_parameter_override(const std::string& name, const ParameterT& value) {
    // The ParameterValue constructor picks the stored type: 3 becomes an integer, 0.5f a double
    // and "abc" a string. A type with no single best constructor, such as unsigned int, does not
    // compile. An earlier entry of the same name is not replaced; both stay in the list.
    parameter_overrides_.emplace_back(name, rclcpp::ParameterValue(value));
    return *this;
  }
  bool use_global_arguments() const { return use_global_arguments_; }
  NodeOptions& use_global_arguments(bool v) {
    use_global_arguments_ = v;
    return *this;
  }
  bool enable_rosout() const { return enable_rosout_; }
  NodeOptions& enable_rosout(bool v) {
    enable_rosout_ = v;
    return *this;
  }
  bool use_intra_process_comms() const { return use_intra_process_comms_; }
  NodeOptions& use_intra_process_comms(bool v) {
    use_intra_process_comms_ = v;
    return *this;
  }
  bool enable_topic_statistics() const { return enable_topic_statistics_; }
  NodeOptions& enable_topic_statistics(bool v) {
    enable_topic_statistics_ = v;
    return *this;
  }
  bool start_parameter_services() const { return start_parameter_services_; }
  NodeOptions& start_parameter_services(bool v) {
    start_parameter_services_ = v;
    return *this;
  }
  bool start_parameter_event_publisher() const { return start_parameter_event_publisher_; }
  NodeOptions& start_parameter_event_publisher(bool v) {
    start_parameter_event_publisher_ = v;
    return *this;
  }
  // The reference points into this object, so it must not outlive the options; the same holds for
  // the other getters that return references.
  const rclcpp::QoS& clock_qos() const { return clock_qos_; }
  NodeOptions& clock_qos(const rclcpp::QoS& qos) {
    clock_qos_ = qos;
    return *this;
  }
  bool use_clock_thread() const { return use_clock_thread_; }
  NodeOptions& use_clock_thread(bool v) {
    use_clock_thread_ = v;
    return *this;
  }
  const rclcpp::QoS& parameter_event_qos() const { return parameter_event_qos_; }
  NodeOptions& parameter_event_qos(const rclcpp::QoS& qos) {
    parameter_event_qos_ = qos;
    return *this;
  }
  const rclcpp::QoS& rosout_qos() const { return rosout_qos_; }
  NodeOptions& rosout_qos(const rclcpp::QoS& qos) {
    rosout_qos_ = qos;
    return *this;
  }
  const rclcpp::PublisherOptionsBase& parameter_event_publisher_options() const {
    return parameter_event_publisher_options_;
  }
  NodeOptions& parameter_event_publisher_options(const rclcpp::PublisherOptionsBase& o) {
    // Stores by value as the base type, so anything a derived options class adds is dropped.
    parameter_event_publisher_options_ = o;
    return *this;
  }
  // When false, Node::set_parameter and the throwing get_parameter reject names that were never
  // declared.
  bool allow_undeclared_parameters() const { return allow_undeclared_parameters_; }
  NodeOptions& allow_undeclared_parameters(bool v) {
    allow_undeclared_parameters_ = v;
    return *this;
  }
  bool automatically_declare_parameters_from_overrides() const {
    return automatically_declare_parameters_from_overrides_;
  }
  NodeOptions& automatically_declare_parameters_from_overrides(bool v) {
    automatically_declare_parameters_from_overrides_ = v;
    return *this;
  }
  const rcl_allocator_t& allocator() const { return allocator_; }
  NodeOptions& allocator(rcl_allocator_t allocator) {
    allocator_ = allocator;
    return *this;
  }

 private:
  // Shared ownership: the options keep the context alive for as long as they hold it.
  rclcpp::Context::SharedPtr context_;
  std::vector<std::string> arguments_;
  std::vector<rclcpp::Parameter> parameter_overrides_;
  // The initializers below are the defaults that apply unless a constructor sets the member itself
  // or a setter is called.
  bool use_global_arguments_ = true;
  bool enable_rosout_ = true;
  bool use_intra_process_comms_ = false;
  bool enable_topic_statistics_ = false;
  bool start_parameter_services_ = true;
  bool start_parameter_event_publisher_ = true;
  // The member is a plain QoS, so just the QoS part of the preset is kept and clock_qos() can
  // later replace it with an arbitrary profile.
  rclcpp::QoS clock_qos_ = rclcpp::ClockQoS();
  bool use_clock_thread_ = true;
  rclcpp::QoS parameter_event_qos_ = rclcpp::ParameterEventsQoS();
  rclcpp::QoS rosout_qos_ = rclcpp::RosoutQoS();
  rclcpp::PublisherOptionsBase parameter_event_publisher_options_;
  bool allow_undeclared_parameters_ = false;
  bool automatically_declare_parameters_from_overrides_ = false;
  // Has no initializer here, so the constructor has to supply it.
  rcl_allocator_t allocator_;
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_NODE_OPTIONS_HPP
