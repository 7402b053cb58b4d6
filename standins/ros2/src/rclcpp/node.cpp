// rclcpp::Node with its base interface (names, namespaces, callback groups) and parameters.
#include "rclcpp/node.hpp"

#include <cctype>
#include <cmath>
#include <map>
#include <mutex>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/standin/topic_bus.hpp"
#include "ros_arguments.hpp"

namespace rclcpp {
namespace standin {

namespace {

// Implements a node: its names, callback groups, topic name resolution and parameters. The Node
// constructor merges passed names with global and local ROS arguments, checks the result, and
// builds a NodeBase for identity and groups and a ParameterStore for values. Subscriptions and
// timers are attached to a callback group, from which an executor collects them. Parameters are
// declared first, taking an override if one exists, and then read or set under the store's mutex.
bool is_name_char(char c) {
  // The cast is needed because std::isalnum has undefined behaviour for negative char values.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Throws with the index of the offending character. The leading digit is tested last, so "1a-b" is
// reported for the '-' at index 2, not for the digit.
void validate_node_name(const std::string& name) {
  if (name.empty())
    throw exceptions::InvalidNodeNameError(name.c_str(), "node name must not be empty", 0);
  for (size_t i = 0; i < name.size(); ++i) {
    if (!is_name_char(name[i])) {
      throw exceptions::InvalidNodeNameError(
          name.c_str(), "node name must not contain characters other than alphanumerics or '_'", i);
    }
  }
  if (std::isdigit(static_cast<unsigned char>(name[0])))
    throw exceptions::InvalidNodeNameError(name.c_str(), "node name must not start with a number",
                                           0);
}

/// "" -> "/", "a" -> "/a"; then checks the absolute form.
std::string normalize_namespace(const std::string& ns) {
  // Error positions below refer to this absolute form: "a-b" becomes "/a-b" and is reported at
  // index 2.
  std::string out = ns.empty() ? "/" : (ns.front() == '/' ? ns : "/" + ns);
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (!is_name_char(c) && c != '/') {
      throw exceptions::InvalidNamespaceError(
          out.c_str(),
          "namespace must not contain characters other than alphanumerics, '_', or '/'", i);
    }
    // Points at the second slash, so "/a//b" is reported at index 3.
    if (c == '/' && i + 1 < out.size() && out[i + 1] == '/')
      throw exceptions::InvalidNamespaceError(out.c_str(),
                                              "namespace must not contain repeated '/'", i + 1);
    if (c == '/' && i + 1 < out.size() && std::isdigit(static_cast<unsigned char>(out[i + 1])))
      throw exceptions::InvalidNamespaceError(
          out.c_str(), "namespace token must not start with a number", i + 1);
  }
  // The size test lets the root namespace "/" through.
  if (out.size() > 1 && out.back() == '/')
    throw exceptions::InvalidNamespaceError(out.c_str(), "namespace must not end with a '/'",
                                            out.size() - 1);
  return out;
}

// Accepts absolute, relative and '~' names without changing them; expand calls it before building
// the full name.
void validate_topic(const std::string& name) {
  // Throws on each call, so the code after a failed check is not reached.
  auto fail = [&](const char* what, size_t at) {
    throw exceptions::InvalidTopicNameError(name.c_str(), what, at);
  };
  if (name.empty()) fail("topic name must not be empty", 0);
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!is_name_char(c) && c != '/' && c != '~' && c != '{' && c != '}')
      fail(
          "topic name must not contain characters other than alphanumerics, '_', '~', '{', '}', or "
          "'/'",
          i);
    // Allows "~" alone and "~/x", but neither "~x" nor "a/~".
    if (c == '~' && !(i == 0 && (name.size() == 1 || name[1] == '/')))
      fail("'~' must be the first character and be followed by '/'", i);
    if (c == '/' && i + 1 < name.size() && name[i + 1] == '/')
      fail("topic name must not contain repeated '/'", i + 1);
    // Tests the first character of each token: "a/2b" fails at index 2, while "a2/b" passes.
    if ((i == 0 || name[i - 1] == '/') && std::isdigit(static_cast<unsigned char>(c)))
      fail("topic name token must not start with a number", i);
  }
  if (name.size() > 1 && name.back() == '/')
    fail("topic name must not end with a forward slash", name.size() - 1);
}

}  // namespace

// Holds a node's identity and callback groups. The constructor expects a name that is already
// validated and a normalized namespace, and the names do not change afterwards, so the returned C
// strings stay valid as long as this object lives.
class NodeBase : public node_interfaces::NodeBaseInterface {
 public:
  // The full name treats the root apart: "cam" in "/" gives "/cam", not "//cam", and in "/a" gives
  // "/a/cam".
  NodeBase(const std::string& name, const std::string& ns, Context::SharedPtr context,
           std::vector<std::pair<std::string, std::string>> remaps, bool use_intra_process)
      : name_(name),
        namespace_(ns),
        fqn_(ns == "/" ? "/" + name : ns + "/" + name),
        context_(std::move(context)),
        remaps_(std::move(remaps)),
        use_intra_process_(use_intra_process),
        default_group_(std::make_shared<CallbackGroup>(CallbackGroupType::MutuallyExclusive)) {
    // Listing the default group here makes it visible to callback_group_in_node and
    // for_each_callback_group like the others.
    groups_.push_back(default_group_);
  }

  const char* get_name() const override { return name_.c_str(); }
  const char* get_namespace() const override { return namespace_.c_str(); }
  const char* get_fully_qualified_name() const override { return fqn_.c_str(); }
  Context::SharedPtr get_context() override { return context_; }

  // The node keeps just a weak reference, so it does not keep the new group alive; the caller
  // should hold the returned pointer as long as the group is needed.
  CallbackGroup::SharedPtr create_callback_group(CallbackGroupType group_type,
                                                 bool automatically_add) override {
    auto group = std::make_shared<CallbackGroup>(group_type, automatically_add);
    std::lock_guard<std::mutex> lock(mutex_);
    groups_.push_back(group);
    return group;
  }
  CallbackGroup::SharedPtr get_default_callback_group() override { return default_group_; }
  // Compares by identity. Callers have to pass a non-null group, because an expired entry locks to
  // null and would match null.
  bool callback_group_in_node(CallbackGroup::SharedPtr group) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& weak : groups_) {
      if (weak.lock() == group) return true;
    }
    return false;
  }
  // Takes owning copies under the lock, dropping expired groups, and calls func after unlocking.
  // func may therefore create groups on this node without deadlocking on the non-recursive mutex_.
  void for_each_callback_group(const CallbackGroupFunction& func) override {
    std::vector<CallbackGroup::SharedPtr> groups;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = groups_.begin(); it != groups_.end();) {
        if (auto g = it->lock()) {
          groups.push_back(std::move(g));
          ++it;
        } else {
          it = groups_.erase(it);
        }
      }
    }
    for (auto& g : groups)
      func(g);
  }
  std::atomic_bool& get_associated_with_executor_atomic() override { return associated_; }
  bool get_use_intra_process_default() const override { return use_intra_process_; }
  bool get_enable_topic_statistics_default() const override { return false; }

  // Expands the name, then applies the first remap rule that matches, unless only_expand is set.
  // The outcome is not remapped again: with rules a to b and b to c in the root namespace, "a"
  // resolves to "/b".
  std::string resolve_topic_or_service_name(const std::string& name, bool is_service,
                                            bool only_expand) const override {
    if (is_service) {
      // Services share the topic rules here.
    }
    std::string resolved = expand(name);
    if (!only_expand) {
      for (const auto& [from, to] : remaps_) {
        // Both sides are expanded before comparing, so in namespace "/ns" a rule for "chatter"
        // also catches "/ns/chatter". A malformed name in a rule that is reached throws from here.
        if (expand(from) == resolved) {
          resolved = expand(to);
          break;
        }
      }
    }
    return resolved;
  }

 private:
  // For node "/ns/cam", "/x" stays "/x", "~/x" becomes "/ns/cam/x" and "x" becomes "/ns/x".
  // Validation rejects an empty name, which keeps front() valid.
  std::string expand(const std::string& name) const {
    validate_topic(name);
    if (name.front() == '/') return name;
    if (name.front() == '~') return fqn_ + name.substr(1);
    return namespace_ == "/" ? "/" + name : namespace_ + "/" + name;
  }

  std::string name_;
  std::string namespace_;
  std::string fqn_;
  Context::SharedPtr context_;
  // Order matters, since the first match wins.
  std::vector<std::pair<std::string, std::string>> remaps_;
  bool use_intra_process_;
  // Executors exchange this flag before taking their own lock, so it has to be atomic.
  std::atomic_bool associated_{false};
  std::mutex mutex_;
  // The one group the node owns; it lasts as long as the node base.
  CallbackGroup::SharedPtr default_group_;
  std::vector<CallbackGroup::WeakPtr> groups_;
};

// Keeps declared parameters apart from the overrides waiting to be used by a declaration. Node
// methods lock mutex around their access; it is not recursive, so a method holding it must not
// call another that locks it.
class ParameterStore {
 public:
  struct Info {
    ParameterValue value;
    rcl_interfaces::msg::ParameterDescriptor descriptor;
  };

  mutable std::mutex mutex;
  // Map entries do not move on insertion, which lets declare_parameter return a reference into
  // this map. It stays valid until that parameter is erased.
  std::map<std::string, Info> parameters;
  // Entries are not removed when used, so undeclaring a parameter and declaring it again applies
  // the same override again.
  std::map<std::string, ParameterValue> overrides;
  bool allow_undeclared = false;
};

}  // namespace standin

namespace {

std::string type_error(const std::string& name, ParameterType declared, ParameterType given) {
  return "Wrong parameter type, parameter {" + name + "} is of type {" + to_string(declared) +
         "}, setting it to {" + to_string(given) + "} is not allowed.";
}

/// Empty when the value lies in the descriptor's range, else the reason.
std::string range_violation(const std::string& name, const ParameterValue& value,
                            const rcl_interfaces::msg::ParameterDescriptor& d) {
  // Only the first range of the descriptor is used, and only when its kind matches the value's
  // type. No range means no limit.
  if (value.get_type() == PARAMETER_INTEGER && !d.integer_range.empty()) {
    const auto& r = d.integer_range.front();
    const int64_t v = value.get<int64_t>();
    // The upper bound counts as on step even if the steps miss it. From 0 to 10 with step 3, both
    // 9 and 10 pass and 8 fails with remainder 2. Testing for step 0 first avoids a modulo by
    // zero.
    const bool on_step =
        r.step == 0 || v == r.to_value || ((v - r.from_value) % static_cast<int64_t>(r.step)) == 0;
    if (v < r.from_value || v > r.to_value || !on_step)
      return "Parameter {" + name + "} doesn't comply with integer range.";
  }
  if (value.get_type() == PARAMETER_DOUBLE && !d.floating_point_range.empty()) {
    const auto& r = d.floating_point_range.front();
    const double v = value.get<double>();
    // The tolerance grows with the value: 0.000001 up to a magnitude of 1, and 0.002 at 2000.
    const double tol = 1e-6 * std::max(1.0, std::fabs(v));
    bool on_step = r.step == 0.0 || std::fabs(v - r.to_value) <= tol;
    if (!on_step) {
      // k is the number of steps from the lower bound. From 0 with step 0.1, the value 0.3 gives k
      // close to 3 and passes, while 0.25 gives about 2.5, which is 0.05 off a step and fails.
      const double k = (v - r.from_value) / r.step;
      on_step = std::fabs(k - std::round(k)) * r.step <= tol;
    }
    // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
    // rejected.
    if (!(v >= r.from_value - tol && v <= r.to_value + tol) || !on_step)
      return "Parameter {" + name + "} doesn't comply with floating point range.";
  }
  return {};
}

// Maps "/a/b" and "cam" to "a.b.cam", and the root namespace to plain "cam". The namespace must be
// normalized, since its first character is dropped as the slash.
std::string logger_name_of(const std::string& name, const std::string& ns) {
  if (ns == "/") return name;
  std::string prefix = ns.substr(1);
  for (char& c : prefix) {
    if (c == '/') c = '.';
  }
  return prefix + "." + name;
}

}  // namespace

Node::Node(const std::string& node_name, const NodeOptions& options)
    : Node(node_name, "", options) {}

// Order matters here: the context is settled first, then names, then remap rules, then the node
// base, and parameter overrides last.
Node::Node(const std::string& node_name, const std::string& namespace_, const NodeOptions& options)
    : options_(options), parameters_(std::make_unique<standin::ParameterStore>()) {
  auto context = options.context() ? options.context() : contexts::get_global_default_context();
  // Stored back so get_node_options reports the context in use, even when the caller left it
  // empty.
  options_.context(context);
  if (!context->is_valid()) {
    throw exceptions::RCLError(1,
                               "the given context is not valid, either rclcpp::init() was not "
                               "called or rclcpp::shutdown() was called.",
                               "failed to initialize rcl node");
  }
  // The passed name and namespace are checked even if an argument replaces them below, so a bad
  // one throws in either case.
  standin::validate_node_name(node_name);
  std::string name = node_name;
  std::string ns = standin::normalize_namespace(namespace_);

  const auto local = standin::parse_ros_arguments(options.arguments(), false);
  const auto global = options.use_global_arguments() ? context->global_ros_arguments() : nullptr;
  // Later assignments win: a passed name "cam", a global "g" and a local "l" give "l". Empty
  // argument values leave the earlier choice in place.
  if (global && !global->node_name.empty()) name = global->node_name;
  if (global && !global->node_namespace.empty()) ns = global->node_namespace;
  if (!local.node_name.empty()) name = local.node_name;
  if (!local.node_namespace.empty()) ns = local.node_namespace;
  // Checked again because names taken from the arguments have not passed through validation here;
  // the namespace may also gain its leading slash.
  standin::validate_node_name(name);
  ns = standin::normalize_namespace(ns);

  auto remaps = local.topic_remaps;
  // Global rules go after local ones, so a local rule wins when both match a topic.
  if (global) remaps.insert(remaps.end(), global->topic_remaps.begin(), global->topic_remaps.end());
  node_base_ = std::make_shared<standin::NodeBase>(name, ns, context, std::move(remaps),
                                                   options.use_intra_process_comms());
  clock_ = std::make_shared<Clock>(RCL_ROS_TIME);

  auto& store = *parameters_;
  store.allow_undeclared = options.allow_undeclared_parameters();
  // The three loops overwrite by name, so explicit option overrides beat local arguments, and
  // those beat global ones. Reordering the loops would change the precedence.
  if (global) {
    for (const auto& p : global->parameters)
      store.overrides[p.get_name()] = p.get_parameter_value();
  }
  for (const auto& p : local.parameters)
    store.overrides[p.get_name()] = p.get_parameter_value();
  for (const auto& p : options.parameter_overrides())
    store.overrides[p.get_name()] = p.get_parameter_value();
  if (options.automatically_declare_parameters_from_overrides()) {
    // Looping over a copy means the store's mutex need not be held here, as has_parameter and
    // declare_parameter each lock it.
    const auto overrides = store.overrides;
    for (const auto& [pname, value] : overrides) {
      if (!has_parameter(pname)) declare_parameter(pname, value);
    }
  }
}

Node::~Node() = default;

const char* Node::get_name() const {
  return node_base_->get_name();
}
const char* Node::get_namespace() const {
  return node_base_->get_namespace();
}
const char* Node::get_fully_qualified_name() const {
  return node_base_->get_fully_qualified_name();
}

rclcpp::Logger Node::get_logger() const {
  return rclcpp::get_logger(logger_name_of(get_name(), get_namespace()));
}

CallbackGroup::SharedPtr Node::create_callback_group(CallbackGroupType group_type,
                                                     bool automatically_add_to_executor_with_node) {
  return node_base_->create_callback_group(group_type, automatically_add_to_executor_with_node);
}

// Passes only_expand as false, so remap rules apply to the topic name.
std::string Node::resolve_topic(const std::string& topic_name) const {
  return node_base_->resolve_topic_or_service_name(topic_name, false, false);
}

// A null group selects the default one. A group from another node throws before anything is
// attached, so a failed call leaves no partial attachment.
void Node::attach_subscription(const std::shared_ptr<SubscriptionBase>& subscription,
                               CallbackGroup::SharedPtr group, const standin::TopicType& type) {
  if (group && !node_base_->callback_group_in_node(group))
    throw exceptions::MissingGroupNodeException("subscription");
  (group ? group : node_base_->get_default_callback_group())->add_subscription(subscription);
  // Comes after the subscription joined its group, so an executor can already find it there once
  // the topic is subscribed.
  standin::subscribe(subscription, type);
}

void Node::attach_timer(const std::shared_ptr<TimerBase>& timer, CallbackGroup::SharedPtr group) {
  if (group && !node_base_->callback_group_in_node(group))
    throw exceptions::MissingGroupNodeException("timer");
  (group ? group : node_base_->get_default_callback_group())->add_timer(timer);
  // A sleeping executor worked out its deadline without this timer; the wake makes it compute a
  // new one, or the first call could come late.
  standin::wake_all();
}

// Declares a parameter whose type comes from the default value. The checks all precede the
// insertion, so a throw leaves the store unchanged. The returned reference follows later changes
// to the parameter and dangles once the parameter is erased.
const ParameterValue& Node::declare_parameter(
    const std::string& name, const ParameterValue& default_value,
    const rcl_interfaces::msg::ParameterDescriptor& parameter_descriptor, bool ignore_override) {
  if (name.empty())
    throw exceptions::InvalidParametersException("parameter name must not be empty");
  auto& store = *parameters_;
  std::lock_guard<std::mutex> lock(store.mutex);
  if (store.parameters.count(name))
    throw exceptions::ParameterAlreadyDeclaredException("parameter '" + name +
                                                        "' has already been declared");
  rcl_interfaces::msg::ParameterDescriptor descriptor = parameter_descriptor;
  descriptor.name = name;
  // A default without a value gives no type to hold on to, so the parameter may change type
  // freely.
  if (default_value.get_type() == PARAMETER_NOT_SET) descriptor.dynamic_typing = true;
  // Replaces whatever type the caller put in the descriptor.
  if (!descriptor.dynamic_typing) descriptor.type = default_value.get_type();
  ParameterValue value = default_value;
  auto it = store.overrides.find(name);
  // An override beats the default but must keep its type: with default 5, an integer override 7 is
  // stored, while a string override throws below unless typing is dynamic.
  if (it != store.overrides.end() && !ignore_override) value = it->second;
  if (!descriptor.dynamic_typing && value.get_type() != descriptor.type) {
    throw exceptions::InvalidParameterTypeException(
        name, type_error(name, static_cast<ParameterType>(descriptor.type), value.get_type()));
  }
  // Applies to whichever value was chosen, so a default outside its own range throws as well.
  const std::string violation = range_violation(name, value, descriptor);
  if (!violation.empty()) throw exceptions::InvalidParameterValueException(violation);
  auto& info = store.parameters[name];
  info.value = value;
  info.descriptor = descriptor;
  return info.value;
}

// Declares by type alone. With no default to fall back on, the value has to come from an override
// of exactly that type.
const ParameterValue& Node::declare_parameter(
    const std::string& name, ParameterType type,
    const rcl_interfaces::msg::ParameterDescriptor& parameter_descriptor, bool ignore_override) {
  if (type == PARAMETER_NOT_SET) {
    throw std::invalid_argument(
        "declare_parameter(): the provided parameter type cannot be rclcpp::PARAMETER_NOT_SET");
  }
  // A fixed type and dynamic typing contradict each other, so the call is refused before the store
  // is locked.
  if (parameter_descriptor.dynamic_typing) {
    throw std::invalid_argument(
        "declare_parameter(): cannot declare parameter of specific type and pass descriptor with "
        "`dynamic_typing=true`");
  }
  if (name.empty())
    throw exceptions::InvalidParametersException("parameter name must not be empty");
  auto& store = *parameters_;
  std::lock_guard<std::mutex> lock(store.mutex);
  if (store.parameters.count(name))
    throw exceptions::ParameterAlreadyDeclaredException("parameter '" + name +
                                                        "' has already been declared");
  rcl_interfaces::msg::ParameterDescriptor descriptor = parameter_descriptor;
  descriptor.name = name;
  descriptor.type = type;
  auto it = store.overrides.find(name);
  // Ignoring the override leaves no value at all, so it ends the same way as having none.
  if (it == store.overrides.end() || ignore_override)
    throw exceptions::UninitializedStaticallyTypedParameterException(name);
  const ParameterValue& value = it->second;
  if (value.get_type() != type)
    throw exceptions::InvalidParameterTypeException(name, type_error(name, type, value.get_type()));
  const std::string violation = range_violation(name, value, descriptor);
  if (!violation.empty()) throw exceptions::InvalidParameterValueException(violation);
  auto& info = store.parameters[name];
  info.value = value;
  info.descriptor = descriptor;
  return info.value;
}

// Only a dynamically typed parameter that is not read-only can be removed; the other cases throw
// and leave it in place. Its override stays in the store.
void Node::undeclare_parameter(const std::string& name) {
  auto& store = *parameters_;
  std::lock_guard<std::mutex> lock(store.mutex);
  auto it = store.parameters.find(name);
  if (it == store.parameters.end())
    throw exceptions::ParameterNotDeclaredException("cannot undeclare parameter '" + name +
                                                    "' which has not yet been declared");
  if (it->second.descriptor.read_only)
    throw exceptions::ParameterImmutableException("cannot undeclare parameter '" + name +
                                                  "' because it is read-only");
  if (!it->second.descriptor.dynamic_typing)
    throw exceptions::InvalidParameterTypeException(
        name, "cannot undeclare a statically typed parameter");
  store.parameters.erase(it);
}

// The lock ends with the call, so another thread may declare or remove the parameter before the
// caller acts on the answer.
bool Node::has_parameter(const std::string& name) const {
  auto& store = *parameters_;
  std::lock_guard<std::mutex> lock(store.mutex);
  return store.parameters.count(name) > 0;
}

// Failures take two forms: an empty name, an undeclared parameter or a wrong type throws, while a
// read-only parameter or a range violation returns an unsuccessful result with a reason. Neither
// changes the stored value.
rcl_interfaces::msg::SetParametersResult Node::set_parameter(const Parameter& parameter) {
  rcl_interfaces::msg::SetParametersResult result;
  const std::string& name = parameter.get_name();
  if (name.empty())
    throw exceptions::InvalidParametersException("parameter name must not be empty");
  auto& store = *parameters_;
  std::lock_guard<std::mutex> lock(store.mutex);
  auto it = store.parameters.find(name);
  if (it == store.parameters.end()) {
    if (!store.allow_undeclared)
      throw exceptions::ParameterNotDeclaredException(
          "parameter '" + name + "' cannot be set because it was not declared");
    // Setting an unknown name declares it on the spot, with dynamic typing and no range. Overrides
    // are not consulted on this path.
    auto& info = store.parameters[name];
    info.value = parameter.get_parameter_value();
    info.descriptor.name = name;
    info.descriptor.dynamic_typing = true;
    result.successful = true;
    return result;
  }
  auto& info = it->second;
  // Comes before the type check, so a wrongly typed value for a read-only parameter gives a result
  // rather than an exception.
  if (info.descriptor.read_only) {
    result.successful = false;
    result.reason = "parameter '" + name + "' cannot be set because it is read-only";
    return result;
  }
  const ParameterValue& value = parameter.get_parameter_value();
  if (!info.descriptor.dynamic_typing && value.get_type() != info.descriptor.type) {
    throw exceptions::InvalidParameterTypeException(
        name, type_error(name, static_cast<ParameterType>(info.descriptor.type), value.get_type()));
  }
  const std::string violation = range_violation(name, value, info.descriptor);
  if (!violation.empty()) {
    result.successful = false;
    result.reason = violation;
    return result;
  }
  // Setting a parameter to "not set" removes it. Only dynamically typed ones get this far, since
  // the type check above stops the rest. After the erase, info and it are no longer valid.
  if (value.get_type() == PARAMETER_NOT_SET) {
    store.parameters.erase(it);
  } else {
    info.value = value;
  }
  result.successful = true;
  return result;
}

// Sets the parameters one by one, each under its own lock, so other threads can see a partly
// applied list. An unsuccessful result does not stop the loop; an exception does, and earlier
// changes remain.
std::vector<rcl_interfaces::msg::SetParametersResult> Node::set_parameters(
    const std::vector<Parameter>& parameters) {
  std::vector<rcl_interfaces::msg::SetParametersResult> results;
  results.reserve(parameters.size());
  for (const auto& p : parameters)
    results.push_back(set_parameter(p));
  return results;
}

// An unknown name yields a parameter without a value when undeclared ones are allowed, and throws
// otherwise.
Parameter Node::get_parameter(const std::string& name) const {
  auto& store = *parameters_;
  std::lock_guard<std::mutex> lock(store.mutex);
  auto it = store.parameters.find(name);
  if (it != store.parameters.end()) return Parameter(name, it->second.value);
  if (store.allow_undeclared) return Parameter(name);
  throw exceptions::ParameterNotDeclaredException(name);
}

// Returns false instead of throwing and then leaves the output untouched. A declared parameter
// that has no value also counts as missing here, unlike in the overload above.
bool Node::get_parameter(const std::string& name, Parameter& parameter) const {
  auto& store = *parameters_;
  std::lock_guard<std::mutex> lock(store.mutex);
  auto it = store.parameters.find(name);
  if (it == store.parameters.end() || it->second.value.get_type() == PARAMETER_NOT_SET)
    return false;
  parameter = Parameter(name, it->second.value);
  return true;
}

// Results follow the order of names, duplicates included. If undeclared parameters are not
// allowed, one unknown name throws and no list is returned.
std::vector<Parameter> Node::get_parameters(const std::vector<std::string>& names) const {
  std::vector<Parameter> out;
  for (const auto& n : names)
    out.push_back(get_parameter(n));
  return out;
}

rcl_interfaces::msg::ParameterDescriptor Node::describe_parameter(const std::string& name) const {
  auto& store = *parameters_;
  std::lock_guard<std::mutex> lock(store.mutex);
  auto it = store.parameters.find(name);
  // Throws even when undeclared parameters are allowed, since there is no descriptor to return.
  if (it == store.parameters.end()) throw exceptions::ParameterNotDeclaredException(name);
  return it->second.descriptor;
}

// Counts on the name after expansion and remapping, so a remapped topic reports the publishers of
// its target.
size_t Node::count_publishers(const std::string& topic_name) const {
  return standin::publisher_count(resolve_topic(topic_name));
}

Clock::SharedPtr Node::get_clock() {
  return clock_;
}
Clock::ConstSharedPtr Node::get_clock() const {
  return clock_;
}
Time Node::now() const {
  return clock_->now();
}

// Executors work with this interface; their overloads taking a Node call this and pass the result
// on.
node_interfaces::NodeBaseInterface::SharedPtr Node::get_node_base_interface() {
  return node_base_;
}

const NodeOptions& Node::get_node_options() const {
  return options_;
}

}  // namespace rclcpp
