// PublisherBase, SubscriptionBase, CallbackGroup and TimerBase.
#include <algorithm>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/publisher_base.hpp"
#include "rclcpp/standin/topic_bus.hpp"
#include "rclcpp/subscription_base.hpp"
#include "rclcpp/timer.hpp"

namespace rclcpp {

// Connects publishers and subscriptions to the topic bus and keeps the queues and timer schedules
// that an executing thread polls. A publisher gets its endpoint from the bus at construction and
// sends through it. On the receiving side, deliver fills a queue bounded by the QoS and
// execute_one takes one message out and handles it. Callback groups hold weak references, so
// listing a group's members also drops the dead ones. Queues, member lists and timer state each
// have their own mutex, which is released before user callbacks run.
PublisherBase::PublisherBase(const std::string& resolved_topic, const standin::TopicType& type,
                             const rclcpp::QoS& qos)
    : topic_(resolved_topic),
      qos_(qos),
      endpoint_(standin::advertise(resolved_topic, type, qos.get_rmw_qos_profile())) {}

size_t PublisherBase::get_subscription_count() const {
  return standin::matched_subscription_count(*endpoint_);
}

// The void pointer drops the static type, so the message must be of the type advertised in the
// constructor.
void PublisherBase::publish_erased(std::shared_ptr<const void> message) {
  standin::publish(*endpoint_, std::move(message));
}

size_t SubscriptionBase::get_publisher_count() const {
  return standin::publisher_count(topic_);
}

void SubscriptionBase::deliver(std::shared_ptr<const void> message) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(message));
  // Unless the history is KeepAll, the oldest messages give way. With depth 2 and a, b queued,
  // delivering c leaves b, c. A depth of 0 counts as 1, or the new message itself would be
  // dropped.
  if (qos_.history() != HistoryPolicy::KeepAll) {
    const size_t depth = std::max<size_t>(1, qos_.depth());
    while (queue_.size() > depth)
      queue_.pop_front();
  }
}

bool SubscriptionBase::has_message() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !queue_.empty();
}

// Handles at most one message and returns false on an empty queue, which can happen even after
// has_message returned true if another thread took the message first.
bool SubscriptionBase::execute_one() {
  std::shared_ptr<const void> message;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return false;
    message = std::move(queue_.front());
    queue_.pop_front();
  }
  // Runs without the lock, so deliver can queue more messages during a slow callback.
  handle_message(message);
  return true;
}

void CallbackGroup::add_subscription(const std::shared_ptr<SubscriptionBase>& subscription) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscriptions_.push_back(subscription);
}

void CallbackGroup::add_timer(const std::shared_ptr<TimerBase>& timer) {
  std::lock_guard<std::mutex> lock(mutex_);
  timers_.push_back(timer);
}

// Requires the caller to hold the mutex that guards items, because expired entries are erased in
// place. The strong pointers returned keep the members alive while the caller uses them.
template <typename T>
static std::vector<std::shared_ptr<T>> lock_all(std::vector<std::weak_ptr<T>>& items) {
  std::vector<std::shared_ptr<T>> out;
  for (auto it = items.begin(); it != items.end();) {
    if (auto p = it->lock()) {
      out.push_back(std::move(p));
      ++it;
    } else {
      it = items.erase(it);
    }
  }
  return out;
}

std::vector<std::shared_ptr<SubscriptionBase>> CallbackGroup::subscriptions() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lock_all(subscriptions_);
}

std::vector<std::shared_ptr<TimerBase>> CallbackGroup::timers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lock_all(timers_);
}

TimerBase::TimerBase(std::chrono::nanoseconds period)
    : period_(period), next_call_(std::chrono::steady_clock::now() + period) {
  if (period_ < std::chrono::nanoseconds(0))
    throw std::invalid_argument("timer period must be >= 0");
}

// A callback that has already passed the check in execute_if_ready still runs.
void TimerBase::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  canceled_ = true;
}

bool TimerBase::is_canceled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return canceled_;
}

void TimerBase::reset() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    canceled_ = false;
    next_call_ = std::chrono::steady_clock::now() + period_;
  }
  // Called after the lock is released, so a thread it wakes can read the new call time at once.
  standin::wake_all();
}

// Negative when the timer is overdue; the maximum for a canceled timer, which keeps is_ready
// false.
std::chrono::nanoseconds TimerBase::time_until_trigger() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (canceled_) return std::chrono::nanoseconds::max();
  return next_call_ - std::chrono::steady_clock::now();
}

bool TimerBase::is_ready() {
  return time_until_trigger() <= std::chrono::nanoseconds(0);
}

std::chrono::steady_clock::time_point TimerBase::next_call_time() {
  std::lock_guard<std::mutex> lock(mutex_);
  return canceled_ ? std::chrono::steady_clock::time_point::max() : next_call_;
}

bool TimerBase::execute_if_ready() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (canceled_ || now < next_call_) return false;
    // A zero period is due at every check, and it must not reach the division below.
    if (period_.count() == 0) {
      next_call_ = now;
    } else {
      // Skips missed ticks but keeps the phase. With a 10 ms period, a call due at 100 ms and now
      // at 135 ms, missed is 3 and the next call is at 140 ms.
      const auto missed = (now - next_call_) / period_;
      next_call_ += period_ * (missed + 1);
    }
  }
  // The schedule is already advanced, so a second thread cannot run the same tick, and the
  // callback may call cancel or reset without deadlock.
  execute_callback();
  return true;
}

}  // namespace rclcpp
