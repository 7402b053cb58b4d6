// In-process topic bus behind rclcpp's publishers and subscriptions (stand-in internals: nodes
// and tools use only the rclcpp API on top of it).
//
// Topics are keyed by their fully resolved name. A publication is delivered synchronously into
// the queue of every matching subscription (bounded by the subscription's keep-last depth, the
// oldest message dropped first) and the executors are woken to run the callbacks. Publishers with
// transient-local durability keep their last `depth` messages and replay them to subscriptions
// that request transient-local durability and join later. Publishing is safe from any thread.
#ifndef ZORVEX_STANDIN_RCLCPP_STANDIN_TOPIC_BUS_HPP
#define ZORVEX_STANDIN_RCLCPP_STANDIN_TOPIC_BUS_HPP

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <typeindex>

#include "rmw/types.h"

namespace rclcpp {

class SubscriptionBase;

namespace standin {

/// Message type of a topic: its ROS name ("pkg/msg/Name") and its C++ type.
struct TopicType {
  const char* name;
  std::type_index index;
};

/// Registration of one publisher; unregisters on destruction.
class PublisherEndpoint;

std::shared_ptr<PublisherEndpoint> advertise(const std::string& topic, const TopicType& type,
                                             const rmw_qos_profile_t& qos);
/// Delivers `message` (which must be of the advertised type) to all matching subscriptions.
void publish(PublisherEndpoint& endpoint, std::shared_ptr<const void> message);
size_t matched_subscription_count(const PublisherEndpoint& endpoint);

/// Connects a subscription to its topic and replays transient-local history into it.
void subscribe(const std::shared_ptr<SubscriptionBase>& subscription, const TopicType& type);
size_t publisher_count(const std::string& topic);

/// Executors sleep on one process-wide wake-up sequence: every delivery, shutdown or cancel
/// increments it.
uint64_t wake_sequence();
void wake_all();
/// Waits until the sequence differs from `seen` or the deadline passes.
void wait_for_wake(uint64_t seen, std::chrono::steady_clock::time_point deadline);

/// Messages published on `topic` so far in this process (0 for an unknown topic).
uint64_t published_count(const std::string& topic);

}  // namespace standin
}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_STANDIN_TOPIC_BUS_HPP
