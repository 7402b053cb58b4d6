// rclcpp::Node: a named participant with publishers, subscriptions, timers, parameters, a ROS
// clock and a logger. Topic names are resolved against the node's namespace ("odom" in "/" is
// "/odom"); "~/x" is private to the node.
#ifndef ZORVEX_STANDIN_RCLCPP_NODE_HPP
#define ZORVEX_STANDIN_RCLCPP_NODE_HPP

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rcl_interfaces/msg/set_parameters_result.hpp"
#include "rclcpp/callback_group.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_options.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/parameter_value.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/standin/topic_bus.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/subscription_options.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/timer.hpp"

namespace rclcpp {

namespace standin {
class NodeBase;
class ParameterStore;
}  // namespace standin

class Node : public std::enable_shared_from_this<Node> {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(Node)

  /// Throws exceptions::InvalidNodeNameError / InvalidNamespaceError for malformed names,
  /// exceptions::RCLError when the context is not initialized (rclcpp::init not called or
  /// already shut down), exceptions::UnknownROSArgsError for unknown ROS arguments in the options.
  explicit Node(const std::string& node_name, const NodeOptions& options = NodeOptions());
  explicit Node(const std::string& node_name, const std::string& namespace_,
                const NodeOptions& options = NodeOptions());
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node();

  const char* get_name() const;
  const char* get_namespace() const;
  const char* get_fully_qualified_name() const;
  rclcpp::Logger get_logger() const;

  rclcpp::CallbackGroup::SharedPtr create_callback_group(
      rclcpp::CallbackGroupType group_type, bool automatically_add_to_executor_with_node = true);

  template <typename MessageT, typename AllocatorT = std::allocator<void>,
            typename PublisherT = rclcpp::Publisher<MessageT, AllocatorT>>
  std::shared_ptr<PublisherT> create_publisher(
      const std::string& topic_name, const rclcpp::QoS& qos,
      const PublisherOptionsWithAllocator<AllocatorT>& options =
          PublisherOptionsWithAllocator<AllocatorT>()) {
    return std::make_shared<PublisherT>(resolve_topic(topic_name), qos, options);
  }

  template <typename MessageT, typename CallbackT, typename AllocatorT = std::allocator<void>,
            typename SubscriptionT = rclcpp::Subscription<MessageT, AllocatorT>,
            typename MessageMemoryStrategyT = typename SubscriptionT::MessageMemoryStrategyType>
  std::shared_ptr<SubscriptionT> create_subscription(
      const std::string& topic_name, const rclcpp::QoS& qos, CallbackT&& callback,
      const SubscriptionOptionsWithAllocator<AllocatorT>& options =
          SubscriptionOptionsWithAllocator<AllocatorT>(),
      typename MessageMemoryStrategyT::SharedPtr msg_mem_strat =
          (MessageMemoryStrategyT::create_default())) {
    (void)msg_mem_strat;
    auto subscription = std::make_shared<SubscriptionT>(
        resolve_topic(topic_name), qos, SubscriptionT::adapt(std::forward<CallbackT>(callback)));
    attach_subscription(subscription, options.callback_group,
                        standin::TopicType{rosidl_generator_traits::name<MessageT>(),
                                           std::type_index(typeid(MessageT))});
    return subscription;
  }

  template <typename DurationRepT = int64_t, typename DurationT = std::milli, typename CallbackT>
  typename rclcpp::WallTimer<CallbackT>::SharedPtr create_wall_timer(
      std::chrono::duration<DurationRepT, DurationT> period, CallbackT callback,
      rclcpp::CallbackGroup::SharedPtr group = nullptr) {
    auto timer = std::make_shared<rclcpp::WallTimer<CallbackT>>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(period), std::move(callback));
    attach_timer(timer, group);
    return timer;
  }

  // Parameters. Statically typed unless the descriptor allows dynamic typing; the value is the
  // override (NodeOptions::parameter_overrides, then "-p" arguments of the node, then global
  // "-p" arguments) when one exists, otherwise the default.

  /// Throws ParameterAlreadyDeclaredException, InvalidParametersException (bad name),
  /// InvalidParameterTypeException (override of another type), InvalidParameterValueException
  /// (outside the descriptor's range).
  const rclcpp::ParameterValue& declare_parameter(
      const std::string& name, const rclcpp::ParameterValue& default_value,
      const rcl_interfaces::msg::ParameterDescriptor& parameter_descriptor =
          rcl_interfaces::msg::ParameterDescriptor(),
      bool ignore_override = false);

  /// Without a default: UninitializedStaticallyTypedParameterException when no override exists.
  const rclcpp::ParameterValue& declare_parameter(
      const std::string& name, rclcpp::ParameterType type,
      const rcl_interfaces::msg::ParameterDescriptor& parameter_descriptor =
          rcl_interfaces::msg::ParameterDescriptor{},
      bool ignore_override = false);

  /// Returns the value as the decayed type of ParameterValue::get<ParameterT>() (int64_t for
  /// integers, double for floating point).
  template <typename ParameterT>
  auto declare_parameter(const std::string& name, const ParameterT& default_value,
                         const rcl_interfaces::msg::ParameterDescriptor& parameter_descriptor =
                             rcl_interfaces::msg::ParameterDescriptor(),
                         bool ignore_override = false) {
    try {
      return this
          ->declare_parameter(name, rclcpp::ParameterValue(default_value), parameter_descriptor,
                              ignore_override)
          .template get<ParameterT>();
    } catch (const ParameterTypeException& ex) {
      throw exceptions::InvalidParameterTypeException(name, ex.what());
    }
  }

  template <typename ParameterT>
  auto declare_parameter(const std::string& name,
                         const rcl_interfaces::msg::ParameterDescriptor& parameter_descriptor =
                             rcl_interfaces::msg::ParameterDescriptor(),
                         bool ignore_override = false) {
    const ParameterType type = rclcpp::ParameterValue(ParameterT{}).get_type();
    try {
      return this->declare_parameter(name, type, parameter_descriptor, ignore_override)
          .template get<ParameterT>();
    } catch (const ParameterTypeException& ex) {
      throw exceptions::InvalidParameterTypeException(name, ex.what());
    }
  }

  template <typename ParameterT>
  std::vector<ParameterT> declare_parameters(const std::string& namespace_,
                                             const std::map<std::string, ParameterT>& parameters,
                                             bool ignore_overrides = false) {
    std::vector<ParameterT> result;
    for (const auto& [name, value] : parameters) {
      const std::string full = namespace_.empty() ? name : namespace_ + "." + name;
      result.push_back(static_cast<ParameterT>(declare_parameter(
          full, value, rcl_interfaces::msg::ParameterDescriptor(), ignore_overrides)));
    }
    return result;
  }

  /// Throws ParameterNotDeclaredException, ParameterImmutableException (read-only).
  void undeclare_parameter(const std::string& name);
  bool has_parameter(const std::string& name) const;
  /// Throws ParameterNotDeclaredException (unless undeclared parameters are allowed) and
  /// InvalidParameterTypeException for a statically typed parameter; a read-only parameter or a
  /// value outside the range gives an unsuccessful result.
  rcl_interfaces::msg::SetParametersResult set_parameter(const rclcpp::Parameter& parameter);
  std::vector<rcl_interfaces::msg::SetParametersResult> set_parameters(
      const std::vector<rclcpp::Parameter>& parameters);
  /// Throws ParameterNotDeclaredException unless undeclared parameters are allowed.
  rclcpp::Parameter get_parameter(const std::string& name) const;
  /// False when the parameter is not declared or not set.
  bool get_parameter(const std::string& name, rclcpp::Parameter& parameter) const;
  template <typename ParameterT>
  bool get_parameter(const std::string& name, ParameterT& parameter) const {
    rclcpp::Parameter p;
    const bool found = get_parameter(name, p);
    if (found) parameter = static_cast<ParameterT>(p.get_value<ParameterT>());
    return found;
  }
  template <typename ParameterT>
  bool get_parameter_or(const std::string& name, ParameterT& parameter,
                        const ParameterT& alternative_value) const {
    const bool found = get_parameter(name, parameter);
    if (!found) parameter = alternative_value;
    return found;
  }
  template <typename ParameterT>
  ParameterT get_parameter_or(const std::string& name, const ParameterT& alternative_value) const {
    ParameterT value;
    get_parameter_or(name, value, alternative_value);
    return value;
  }
  std::vector<rclcpp::Parameter> get_parameters(const std::vector<std::string>& names) const;
  rcl_interfaces::msg::ParameterDescriptor describe_parameter(const std::string& name) const;

  size_t count_publishers(const std::string& topic_name) const;

  rclcpp::Clock::SharedPtr get_clock();
  rclcpp::Clock::ConstSharedPtr get_clock() const;
  /// get_clock()->now(): clock type RCL_ROS_TIME.
  Time now() const;

  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr get_node_base_interface();
  const rclcpp::NodeOptions& get_node_options() const;

 private:
  std::string resolve_topic(const std::string& topic_name) const;
  void attach_subscription(const std::shared_ptr<SubscriptionBase>& subscription,
                           rclcpp::CallbackGroup::SharedPtr group, const standin::TopicType& type);
  void attach_timer(const std::shared_ptr<TimerBase>& timer,
                    rclcpp::CallbackGroup::SharedPtr group);

  rclcpp::NodeOptions options_;
  std::shared_ptr<standin::NodeBase> node_base_;
  rclcpp::Clock::SharedPtr clock_;
  std::unique_ptr<standin::ParameterStore> parameters_;
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_NODE_HPP
