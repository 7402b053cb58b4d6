// rclcpp::PublisherBase: the type-independent part of a publisher.
#ifndef ZORVEX_STANDIN_RCLCPP_PUBLISHER_BASE_HPP
#define ZORVEX_STANDIN_RCLCPP_PUBLISHER_BASE_HPP

#include <memory>
#include <string>

#include "rclcpp/macros.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/standin/topic_bus.hpp"

namespace rclcpp {

// Holds what a publisher needs regardless of message type: the topic name, the QoS and a shared
// endpoint. A derived class supplies the topic type at construction and then sends messages
// through publish_erased.
class PublisherBase : public std::enable_shared_from_this<PublisherBase> {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(PublisherBase)

  PublisherBase(const PublisherBase&) = delete;
  PublisherBase& operator=(const PublisherBase&) = delete;
  // Virtual so that a derived publisher can be deleted through a UniquePtr to this base.
  virtual ~PublisherBase() = default;

  /// Fully resolved topic name.
  const char* get_topic_name() const { return topic_.c_str(); }
  // The configured depth, not the number of messages waiting.
  size_t get_queue_size() const { return qos_.depth(); }
  size_t get_subscription_count() const;
  // Makes no distinction by process, so both counts are equal.
  size_t get_intra_process_subscription_count() const { return get_subscription_count(); }
  rclcpp::QoS get_actual_qos() const { return qos_; }

 protected:
  PublisherBase(const std::string& resolved_topic, const standin::TopicType& type,
                const rclcpp::QoS& qos);
  // The pointer no longer carries the message type, so the object must be of the type passed to
  // the constructor.
  void publish_erased(std::shared_ptr<const void> message);

 private:
  std::string topic_;
  rclcpp::QoS qos_;
  std::shared_ptr<standin::PublisherEndpoint> endpoint_;
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_PUBLISHER_BASE_HPP
