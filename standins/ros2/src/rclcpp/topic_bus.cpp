// The in-process topic bus (see rclcpp/standin/topic_bus.hpp).
#include "rclcpp/standin/topic_bus.hpp"

#include <rcutils/logging_macros.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "rclcpp/subscription_base.hpp"
#include "recorder_hook.hpp"

namespace rclcpp {
namespace standin {

// Carries messages inside one process, from publisher endpoints to the subscriptions registered
// under the same topic name. Topics live in one process-wide map and are not removed, so endpoints
// can hold plain pointers to them. Joining, leaving and choosing receivers happen under the
// topic's own lock, while delivery runs on the publishing thread after that lock is released. A
// separate counter and condition variable let executors sleep until a delivery has happened. Where
// the bus lock and a topic lock are held together, the bus lock comes first.
class PublisherEndpoint {
 public:
  struct Topic* topic = nullptr;
  rmw_qos_profile_t qos{};
  std::deque<std::shared_ptr<const void>> history;  // transient-local replay, guarded by topic
};

struct Topic {
  std::string name;
  std::string type_name;
  // Stays typeid(void) until the first endpoint adopts the topic.
  std::type_index type{typeid(void)};
  std::mutex mutex;
  // Plain pointers, because each endpoint's deleter takes itself off this list before the memory
  // is freed.
  std::vector<PublisherEndpoint*> publishers;
  // Weak, so the bus does not keep a subscription alive; publish and adopt_type_if_unused drop the
  // expired entries.
  std::vector<std::weak_ptr<SubscriptionBase>> subscriptions;
  // Atomic because published_count reads it without taking the topic's lock.
  std::atomic<uint64_t> count{0};
  RecordHook* record = nullptr;
};

namespace {

struct Bus {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Topic>> topics;
  // Wake-up sequence for executors.
  std::mutex wake_mutex;
  std::condition_variable wake_cv;
  // Guarded by wake_mutex. Waiters look for a change from the number they last saw, not for a
  // particular value.
  uint64_t wake_sequence = 0;
};

Bus& bus() {
  static Bus* instance = new Bus();  // never destroyed: publishers may outlive static destruction
  return *instance;
}

// Creates the topic on first use. The reference stays valid after the bus lock is released, since
// map entries are never erased.
Topic& topic_for(const std::string& name) {
  Bus& b = bus();
  std::lock_guard<std::mutex> lock(b.mutex);
  auto& slot = b.topics[name];
  if (!slot) {
    slot = std::make_unique<Topic>();
    slot->name = name;
  }
  return *slot;
}

/// Gives a topic without live endpoints the type of its new endpoint (a topic's type lasts only
/// while someone uses it, as in DDS). Call with the topic's lock held.
void adopt_type_if_unused(Topic& t, const TopicType& type) {
  auto& subs = t.subscriptions;
  // Expired entries must go first, or a dead subscription would pin the topic to its old type.
  subs.erase(std::remove_if(subs.begin(), subs.end(), [](const auto& w) { return w.expired(); }),
             subs.end());
  if (t.publishers.empty() && subs.empty() && t.type != type.index) {
    t.type = type.index;
    t.type_name = type.name;
    t.record = record_hook_for(t.name, t.type_name);
  }
}

// Any value other than best effort counts as reliable, the system default included.
bool reliable(rmw_qos_reliability_policy_t r) {
  return r != RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
}
bool transient(rmw_qos_durability_policy_t d) {
  return d == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
}

/// DDS request/offer rules: a reliable request needs a reliable offer, a transient-local request
/// a transient-local offer.
const char* incompatible_policy(const rmw_qos_profile_t& offered,
                                const rmw_qos_profile_t& requested) {
  // Checked one way only: a best-effort request accepts a reliable offer. When both policies
  // clash, RELIABILITY is the one reported.
  if (reliable(requested.reliability) && !reliable(offered.reliability)) return "RELIABILITY";
  if (transient(requested.durability) && !transient(offered.durability)) return "DURABILITY";
  return nullptr;
}

}  // namespace

std::shared_ptr<PublisherEndpoint> advertise(const std::string& topic, const TopicType& type,
                                             const rmw_qos_profile_t& qos) {
  Topic& t = topic_for(topic);
  // The deleter takes the topic's lock, so the last reference must not be dropped by a thread
  // already holding it. Unregistering before the delete keeps subscribe from walking into a freed
  // endpoint.
  auto endpoint =
      std::shared_ptr<PublisherEndpoint>(new PublisherEndpoint(), [](PublisherEndpoint* e) {
        {
          std::lock_guard<std::mutex> lock(e->topic->mutex);
          auto& pubs = e->topic->publishers;
          pubs.erase(std::remove(pubs.begin(), pubs.end(), e), pubs.end());
        }
        delete e;
      });
  endpoint->topic = &t;
  endpoint->qos = qos;
  // Locked after endpoint is declared: if something below throws, the lock is released first and
  // the deleter can then take it.
  std::lock_guard<std::mutex> lock(t.mutex);
  adopt_type_if_unused(t, type);
  if (t.type != type.index) {
    RCUTILS_LOG_WARN_NAMED("rclcpp",
                           "publisher of type '%s' on topic '%s' which has type '%s': "
                           "its messages reach no subscription of the other type",
                           type.name, topic.c_str(), t.type_name.c_str());
  }
  for (auto& weak : t.subscriptions) {
    if (auto sub = weak.lock()) {
      if (const char* policy =
              incompatible_policy(qos, sub->get_actual_qos().get_rmw_qos_profile())) {
        RCUTILS_LOG_WARN_NAMED("rclcpp",
                               "New publisher discovered on topic '%s', offering incompatible QoS. "
                               "No messages will be sent to it. Last incompatible policy: %s",
                               topic.c_str(), policy);
      }
    }
  }
  t.publishers.push_back(endpoint.get());
  return endpoint;
}

void publish(PublisherEndpoint& endpoint, std::shared_ptr<const void> message) {
  Topic& t = *endpoint.topic;
  std::vector<std::shared_ptr<SubscriptionBase>> targets;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    if (transient(endpoint.qos.durability)) {
      // Stored under the same lock that picks the targets, so a subscription joining at that
      // moment gets the message by replay or by direct delivery, not both.
      endpoint.history.push_back(message);
      if (endpoint.qos.history != RMW_QOS_POLICY_HISTORY_KEEP_ALL) {
        // A depth of 0 still keeps one message. With depth 2, the third message pushes out the
        // first.
        const size_t depth = std::max<size_t>(1, endpoint.qos.depth);
        while (endpoint.history.size() > depth)
          endpoint.history.pop_front();
      }
    }
    targets.reserve(t.subscriptions.size());
    auto& subs = t.subscriptions;
    for (auto it = subs.begin(); it != subs.end();) {
      if (auto sub = it->lock()) {
        if (!incompatible_policy(endpoint.qos, sub->get_actual_qos().get_rmw_qos_profile())) {
          targets.push_back(std::move(sub));
        }
        ++it;
      } else {
        it = subs.erase(it);
      }
    }
    t.count.fetch_add(1, std::memory_order_relaxed);
  }
  // Runs without the topic's lock, so a receiver may use the bus itself. The shared pointers in
  // targets keep the subscriptions alive meanwhile.
  for (auto& sub : targets)
    sub->deliver(message);
  if (t.record) t.record->record(message.get());
  // Comes after delivery, so that a woken executor finds the messages already handed over.
  if (!targets.empty()) wake_all();
}

// Counts live, compatible subscriptions and skips expired ones without removing them.
size_t matched_subscription_count(const PublisherEndpoint& endpoint) {
  Topic& t = *endpoint.topic;
  std::lock_guard<std::mutex> lock(t.mutex);
  size_t n = 0;
  for (auto& weak : t.subscriptions) {
    if (auto sub = weak.lock()) {
      if (!incompatible_policy(endpoint.qos, sub->get_actual_qos().get_rmw_qos_profile())) ++n;
    }
  }
  return n;
}

void subscribe(const std::shared_ptr<SubscriptionBase>& subscription, const TopicType& type) {
  Topic& t = topic_for(subscription->get_topic_name());
  const rmw_qos_profile_t requested = subscription->get_actual_qos().get_rmw_qos_profile();
  std::vector<std::shared_ptr<const void>> replay;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    adopt_type_if_unused(t, type);
    if (t.type != type.index) {
      RCUTILS_LOG_WARN_NAMED("rclcpp",
                             "subscription of type '%s' on topic '%s' which has type '%s': it "
                             "receives nothing",
                             type.name, t.name.c_str(), t.type_name.c_str());
      // Leaves before registering, so this subscription is not on the topic's list.
      return;
    }
    for (PublisherEndpoint* pub : t.publishers) {
      if (const char* policy = incompatible_policy(pub->qos, requested)) {
        RCUTILS_LOG_WARN_NAMED("rclcpp",
                               "New subscription discovered on topic '%s', requesting incompatible "
                               "QoS. No messages will be sent to it. Last incompatible policy: %s",
                               t.name.c_str(), policy);
        // Skips this publisher's replay only. The subscription is still registered, as other
        // publishers may suit it, and publish tests each pair again.
        continue;
      }
      if (transient(requested.durability)) {
        replay.insert(replay.end(), pub->history.begin(), pub->history.end());
      }
    }
    t.subscriptions.push_back(subscription);
  }
  // Replay is grouped by publisher in the order they registered, oldest message first within each
  // group.
  for (auto& message : replay)
    subscription->deliver(message);
  if (!replay.empty()) wake_all();
}

size_t publisher_count(const std::string& topic) {
  Bus& b = bus();
  Topic* t = nullptr;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    // Uses find instead of topic_for, so that asking about an unknown topic does not create it.
    auto it = b.topics.find(topic);
    if (it == b.topics.end()) return 0;
    t = it->second.get();
  }
  std::lock_guard<std::mutex> lock(t->mutex);
  return t->publishers.size();
}

uint64_t published_count(const std::string& topic) {
  Bus& b = bus();
  std::lock_guard<std::mutex> lock(b.mutex);
  auto it = b.topics.find(topic);
  return it == b.topics.end() ? 0 : it->second->count.load();
}

std::vector<TopicCount> topic_counts() {
  Bus& b = bus();
  std::lock_guard<std::mutex> lock(b.mutex);
  std::vector<TopicCount> out;
  for (auto& [name, t] : b.topics) {
    // Nested inside the bus lock. Code holding a topic's lock must therefore not ask for the bus
    // lock, or the two could deadlock.
    std::lock_guard<std::mutex> topic_lock(t->mutex);
    out.push_back({name, t->type_name, t->count.load()});
  }
  return out;
}

// Read this before looking for work, then pass the number to wait_for_wake; a wake arriving in
// between makes that wait return at once.
uint64_t wake_sequence() {
  Bus& b = bus();
  std::lock_guard<std::mutex> lock(b.wake_mutex);
  return b.wake_sequence;
}

void wake_all() {
  Bus& b = bus();
  {
    std::lock_guard<std::mutex> lock(b.wake_mutex);
    // Raised under wake_mutex so that a waiter cannot miss it between testing the number and going
    // to sleep.
    ++b.wake_sequence;
  }
  b.wake_cv.notify_all();
}

// Returns on a wake or at the deadline without saying which. Because of the one-hour cap it can
// also return before the caller's own deadline, so callers need to loop.
void wait_for_wake(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
  // Bounded so a "forever" deadline never overflows the condition variable's clock conversion.
  deadline = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::hours(1));
  Bus& b = bus();
  std::unique_lock<std::mutex> lock(b.wake_mutex);
  b.wake_cv.wait_until(lock, deadline, [&] { return b.wake_sequence != seen; });
}

}  // namespace standin
}  // namespace rclcpp
