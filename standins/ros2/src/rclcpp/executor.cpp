// Executor, SingleThreadedExecutor and rclcpp::spin.
#include "rclcpp/executor.hpp"

#include <algorithm>

#include "rclcpp/executors.hpp"
#include "rclcpp/executors/single_threaded_executor.hpp"
#include "rclcpp/standin/topic_bus.hpp"
#include "rclcpp/subscription_base.hpp"
#include "rclcpp/timer.hpp"

namespace rclcpp {

// Runs timers and subscriptions on whichever thread calls a spin method. Nodes and separately
// added callback groups are listed under mutex_ through weak pointers, and an atomic flag on each
// keeps it from being added twice. A spin claims spinning_, then loops over execute_one_ready,
// which takes a fresh snapshot from collect_groups and runs at most one callback. The blocking
// spins read the wake sequence first, look for work next and sleep in wait_for_work last. The free
// functions at the end wrap a temporary SingleThreadedExecutor around one node.
Executor::Executor(const ExecutorOptions& options)
    : context_(options.context ? options.context : contexts::get_global_default_context()) {}

// Clears the flags of nodes and groups that outlive the executor; left set, add_node and
// add_callback_group would refuse them on another executor.
Executor::~Executor() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& weak : nodes_) {
    if (auto node = weak.lock()) node->get_associated_with_executor_atomic().store(false);
  }
  for (auto& [weak_group, weak_node] : groups_) {
    if (auto group = weak_group.lock()) group->get_associated_with_executor_atomic().store(false);
  }
}

void Executor::add_node(node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify) {
  if (!node_ptr) throw std::invalid_argument("add_node: the node is null");
  // exchange tests and sets in one step, so of two threads adding the same node just one gets
  // through. The flag lives on the node, so the check also covers other executors.
  if (node_ptr->get_associated_with_executor_atomic().exchange(true)) {
    throw std::runtime_error(std::string("Node '") + node_ptr->get_fully_qualified_name() +
                             "' has already been added to an executor.");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.push_back(node_ptr);
  }
  // The wake makes a sleeping spin loop again and collect the new node's groups.
  if (notify) standin::wake_all();
}

void Executor::add_node(std::shared_ptr<Node> node_ptr, bool notify) {
  if (!node_ptr) throw std::invalid_argument("add_node: the node is null");
  add_node(node_ptr->get_node_base_interface(), notify);
}

void Executor::remove_node(node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify) {
  if (!node_ptr) throw std::invalid_argument("remove_node: the node is null");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Expired entries lock to null and cannot match, since node_ptr was checked above. A miss
    // throws before the flag is touched, so a node owned by another executor stays marked.
    auto it = std::find_if(nodes_.begin(), nodes_.end(),
                           [&](const auto& weak) { return weak.lock() == node_ptr; });
    if (it == nodes_.end()) {
      throw std::runtime_error(std::string("Node '") + node_ptr->get_fully_qualified_name() +
                               "' needs to be associated with this executor.");
    }
    nodes_.erase(it);
  }
  // Cleared after the erase, so another executor cannot claim the node while it is still listed
  // here.
  node_ptr->get_associated_with_executor_atomic().store(false);
  if (notify) standin::wake_all();
}

void Executor::remove_node(std::shared_ptr<Node> node_ptr, bool notify) {
  if (!node_ptr) throw std::invalid_argument("remove_node: the node is null");
  remove_node(node_ptr->get_node_base_interface(), notify);
}

void Executor::add_callback_group(CallbackGroup::SharedPtr group_ptr,
                                  node_interfaces::NodeBaseInterface::SharedPtr node_ptr,
                                  bool notify) {
  if (!group_ptr) throw std::invalid_argument("add_callback_group: the group is null");
  // The flag also makes collect_groups skip this group when it walks the owning node; otherwise
  // the group would be collected twice.
  if (group_ptr->get_associated_with_executor_atomic().exchange(true))
    throw std::runtime_error("Callback group has already been added to an executor.");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    groups_.emplace_back(group_ptr, node_ptr);
  }
  if (notify) standin::wake_all();
}

void Executor::remove_callback_group(CallbackGroup::SharedPtr group_ptr, bool notify) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(groups_.begin(), groups_.end(),
                           [&](const auto& entry) { return entry.first.lock() == group_ptr; });
    if (it == groups_.end())
      throw std::runtime_error("Callback group needs to be associated with executor.");
    groups_.erase(it);
  }
  // With the flag down, a group that is added automatically is picked up again through its node,
  // if that node is in an executor.
  group_ptr->get_associated_with_executor_atomic().store(false);
  if (notify) standin::wake_all();
}

// Returns owning pointers, so the groups stay alive while callbacks run without mutex_ held.
// Directly added groups come first, then those found through nodes. Expired entries are dropped on
// the way.
std::vector<CallbackGroup::SharedPtr> Executor::collect_groups() {
  std::vector<CallbackGroup::SharedPtr> groups;
  std::vector<node_interfaces::NodeBaseInterface::SharedPtr> nodes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      if (auto n = it->lock()) {
        nodes.push_back(std::move(n));
        ++it;
      } else {
        it = nodes_.erase(it);
      }
    }
    for (auto it = groups_.begin(); it != groups_.end();) {
      if (auto g = it->first.lock()) {
        groups.push_back(std::move(g));
        ++it;
      } else {
        it = groups_.erase(it);
      }
    }
  }
  // Runs after mutex_ is released, so the node's own lock is never taken inside the executor's.
  for (auto& node : nodes) {
    node->for_each_callback_group([&](const CallbackGroup::SharedPtr& g) {
      if (g->automatically_add_to_executor_with_node() &&
          !g->get_associated_with_executor_atomic().load()) {
        groups.push_back(g);
      }
    });
  }
  return groups;
}

// Returns true after one callback has run and false when nothing was ready, which the spin loops
// use to decide whether to stop or sleep.
bool Executor::execute_one_ready() {
  // Timers first, then subscriptions in turn so no topic starves the others.
  const auto groups = collect_groups();
  for (auto& g : groups) {
    for (auto& timer : g->timers()) {
      if (timer->execute_if_ready()) return true;
    }
  }
  std::vector<std::shared_ptr<SubscriptionBase>> subs;
  for (auto& g : groups) {
    auto s = g->subscriptions();
    subs.insert(subs.end(), s.begin(), s.end());
  }
  // Also protects the modulo below from a zero divisor.
  if (subs.empty()) return false;
  // The start moves on by one per pass. With 3 subscriptions and a counter of 4, start is 1 and
  // the order tried is 1, 2, 0.
  const size_t start = round_robin_++ % subs.size();
  for (size_t k = 0; k < subs.size(); ++k) {
    if (subs[(start + k) % subs.size()]->execute_one()) return true;
  }
  return false;
}

// Sleeps until a wake or the earliest timer. With a deadline 500 ms away and a timer due in 20 ms,
// the wait is cut to 20 ms. seen_sequence must have been read before the caller looked for work.
void Executor::wait_for_work(uint64_t seen_sequence,
                             std::chrono::steady_clock::time_point deadline) {
  for (auto& g : collect_groups()) {
    for (auto& timer : g->timers())
      deadline = std::min(deadline, timer->next_call_time());
  }
  standin::wait_for_wake(seen_sequence, deadline);
}

// Drains ready work without sleeping. A max_duration of zero or less means no time limit; the
// limit is tested between callbacks, so a long callback can overrun it.
void Executor::spin_some(std::chrono::nanoseconds max_duration) {
  // Claims the executor; a second spin from another thread or from inside a callback throws here.
  if (spinning_.exchange(true))
    throw std::runtime_error("spin_some() called while already spinning");
  const auto start = std::chrono::steady_clock::now();
  try {
    while (rclcpp::ok(context_) && spinning_.load()) {
      if (max_duration.count() > 0 && std::chrono::steady_clock::now() - start >= max_duration)
        break;
      if (!execute_one_ready()) break;
    }
  } catch (...) {
    // Without this reset, a throwing callback would leave the executor refusing all later spins.
    spinning_.store(false);
    throw;
  }
  spinning_.store(false);
}

void Executor::spin_all(std::chrono::nanoseconds max_duration) {
  // Zero is accepted and means no time limit in spin_some.
  if (max_duration < std::chrono::nanoseconds(0))
    throw std::invalid_argument("max_duration must be greater than or equal to 0");
  spin_some(max_duration);
}

void Executor::spin_once(std::chrono::nanoseconds timeout) {
  if (spinning_.exchange(true))
    throw std::runtime_error("spin_once() called while already spinning");
  // A negative timeout means wait without limit; added to now it would give a deadline already
  // past.
  const auto deadline = timeout < std::chrono::nanoseconds(0)
                            ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() + timeout;
  try {
    while (rclcpp::ok(context_) && spinning_.load()) {
      // Read before looking for work, so a wake that lands between the failed look and the sleep
      // shows up as a changed sequence instead of being missed.
      const uint64_t seen = standin::wake_sequence();
      if (execute_one_ready()) break;
      // Tested after the attempt, so a zero timeout still runs one callback that is ready.
      if (std::chrono::steady_clock::now() >= deadline) break;
      wait_for_work(seen, deadline);
    }
  } catch (...) {
    spinning_.store(false);
    throw;
  }
  spinning_.store(false);
}

void Executor::spin_node_some(node_interfaces::NodeBaseInterface::SharedPtr node) {
  // Sits outside the try: if the node already belongs to an executor this throws, and remove_node
  // must not run. No notify is needed, as this same thread looks for work next.
  add_node(node, false);
  try {
    spin_some();
  } catch (...) {
    remove_node(node, false);
    throw;
  }
  remove_node(node, false);
}

void Executor::spin_node_some(std::shared_ptr<Node> node) {
  spin_node_some(node->get_node_base_interface());
}

void Executor::spin_node_once(node_interfaces::NodeBaseInterface::SharedPtr node,
                              std::chrono::nanoseconds timeout) {
  add_node(node, false);
  try {
    spin_once(timeout);
  } catch (...) {
    // Detaches the node on the error path too, so it can be added again later.
    remove_node(node, false);
    throw;
  }
  remove_node(node, false);
}

// The flag drops before the wake, so a woken loop sees it and ends. A callback in progress
// finishes first. Cancelling before a spin starts has no effect on it, because the spin sets the
// flag again.
void Executor::cancel() {
  spinning_.store(false);
  standin::wake_all();
}

namespace executors {

SingleThreadedExecutor::SingleThreadedExecutor(const ExecutorOptions& options)
    : Executor(options) {}

SingleThreadedExecutor::~SingleThreadedExecutor() = default;

void SingleThreadedExecutor::spin() {
  if (spinning_.exchange(true)) throw std::runtime_error("spin() called while already spinning");
  try {
    while (rclcpp::ok(context_) && spinning_.load()) {
      const uint64_t seen = standin::wake_sequence();
      // Sleeps only when nothing was ready, so a backlog is worked off without waiting.
      // wait_for_work shortens the unlimited deadline to the next timer.
      if (!execute_one_ready()) wait_for_work(seen, std::chrono::steady_clock::time_point::max());
    }
  } catch (...) {
    spinning_.store(false);
    throw;
  }
  spinning_.store(false);
}

}  // namespace executors

void spin_some(node_interfaces::NodeBaseInterface::SharedPtr node_ptr) {
  executors::SingleThreadedExecutor exec;
  exec.spin_node_some(node_ptr);
}

void spin_some(Node::SharedPtr node_ptr) {
  spin_some(node_ptr->get_node_base_interface());
}

void spin(node_interfaces::NodeBaseInterface::SharedPtr node_ptr) {
  executors::SingleThreadedExecutor exec;
  // Throws if the node already belongs to an executor, before anything is spun.
  exec.add_node(node_ptr);
  try {
    exec.spin();
  } catch (...) {
    exec.remove_node(node_ptr);
    throw;
  }
  exec.remove_node(node_ptr);
}

void spin(Node::SharedPtr node_ptr) {
  spin(node_ptr->get_node_base_interface());
}

}  // namespace rclcpp
