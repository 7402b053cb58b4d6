// tf2_ros::TransformListener.
#include "tf2_ros/transform_listener.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace tf2_ros {

// Feeds a tf2 buffer from the /tf and /tf_static topics. Construction hands over to init, which
// takes the caller's node or makes a private one, subscribes to both topics and may start a thread
// that spins the private node. Both subscriptions end in subscription_callback and differ there
// only in the static flag. The destructor first makes the spin return and then joins the thread.
TransformListener::TransformListener(tf2::BufferCore& buffer, bool spin_thread) : buffer_(buffer) {
  init(rclcpp::contexts::get_global_default_context(), nullptr, spin_thread, DynamicListenerQoS(),
       StaticListenerQoS());
}

void TransformListener::init(rclcpp::Context::SharedPtr context, rclcpp::Node* node,
                             bool spin_thread, const rclcpp::QoS& qos,
                             const rclcpp::QoS& static_qos) {
  rclcpp::Node* target = node;
  if (!target) {
    char name[64];
    // The object's address keeps the names of two live listeners apart. The text needs at most 24
    // characters, 16 hex digits and the terminator, so 64 bytes are enough.
    std::snprintf(name, sizeof(name), "transform_listener_impl_%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
    rclcpp::NodeOptions options;
    options.context(context).start_parameter_services(false).start_parameter_event_publisher(false);
    optional_default_node_ = std::make_shared<rclcpp::Node>(name, options);
    target = optional_default_node_.get();
  }
  message_subscription_tf_ = target->create_subscription<tf2_msgs::msg::TFMessage>(
      "/tf", qos,
      [this](tf2_msgs::msg::TFMessage::ConstSharedPtr msg) { subscription_callback(*msg, false); });
  message_subscription_tf_static_ = target->create_subscription<tf2_msgs::msg::TFMessage>(
      "/tf_static", static_qos,
      [this](tf2_msgs::msg::TFMessage::ConstSharedPtr msg) { subscription_callback(*msg, true); });
  // With a caller's node, spin_thread has no effect: its callbacks run only when the caller spins
  // that node.
  if (spin_thread && optional_default_node_) {
    rclcpp::ExecutorOptions exec_options;
    exec_options.context = context;
    executor_ = std::make_shared<rclcpp::executors::SingleThreadedExecutor>(exec_options);
    executor_->add_node(optional_default_node_);
    buffer_.setUsingDedicatedThread(true);
    // The thread captures shared copies instead of this, so the executor and the flag stay alive
    // until the lambda is done with them.
    auto executor = executor_;
    spin_finished_ = std::make_shared<std::atomic<bool>>(false);
    auto finished = spin_finished_;
    dedicated_listener_thread_ = std::make_unique<std::thread>([executor, finished] {
      executor->spin();
      finished->store(true);
    });
  }
}

TransformListener::~TransformListener() {
  // A cancel that comes before the thread has begun to spin is lost (spin starts afresh), so
  // cancel until the spin has returned.
  if (executor_ && spin_finished_) {
    while (!spin_finished_->load()) {
      executor_->cancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Destroying a std::thread that is still joinable would terminate the process.
  if (dedicated_listener_thread_ && dedicated_listener_thread_->joinable()) {
    dedicated_listener_thread_->join();
  }
}

void TransformListener::subscription_callback(const tf2_msgs::msg::TFMessage& msg, bool is_static) {
  const std::string authority = "Authority undetectable";
  for (const auto& transform : msg.transforms) {
    buffer_.setTransform(transform, authority, is_static);
  }
}

}  // namespace tf2_ros
