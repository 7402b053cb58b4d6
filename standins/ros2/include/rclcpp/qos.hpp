// rclcpp::QoS: history depth, reliability and durability of a publisher or subscription.
// The in-process bus honours them: keep-last depth bounds queues, transient-local publishers
// replay their last `depth` messages to late transient-local subscriptions, and incompatible
// pairs (best-effort offer to a reliable request, volatile offer to a transient-local request)
// are not connected, as in DDS.
#ifndef ZORVEX_STANDIN_RCLCPP_QOS_HPP
#define ZORVEX_STANDIN_RCLCPP_QOS_HPP

#include <cstddef>

#include "rclcpp/duration.hpp"
#include "rmw/qos_profiles.h"
#include "rmw/types.h"

namespace rclcpp {

// Builds QoS profiles in layers: a base rmw profile is copied, its history and depth are replaced
// by a QoSInitialization, and chained setters then change single fields. The scoped enums take
// their values from the rmw constants, so a plain cast converts either way. QoS holds one rmw
// profile as its state, which setters write in place and getters translate back. The named classes
// derived from it choose a profile and a default history and add no fields, so copying one into a
// plain QoS loses nothing.
enum class HistoryPolicy {
  KeepLast = RMW_QOS_POLICY_HISTORY_KEEP_LAST,
  KeepAll = RMW_QOS_POLICY_HISTORY_KEEP_ALL,
  SystemDefault = RMW_QOS_POLICY_HISTORY_SYSTEM_DEFAULT,
  Unknown = RMW_QOS_POLICY_HISTORY_UNKNOWN,
};
enum class ReliabilityPolicy {
  BestEffort = RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT,
  Reliable = RMW_QOS_POLICY_RELIABILITY_RELIABLE,
  SystemDefault = RMW_QOS_POLICY_RELIABILITY_SYSTEM_DEFAULT,
  Unknown = RMW_QOS_POLICY_RELIABILITY_UNKNOWN,
};
enum class DurabilityPolicy {
  Volatile = RMW_QOS_POLICY_DURABILITY_VOLATILE,
  TransientLocal = RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL,
  SystemDefault = RMW_QOS_POLICY_DURABILITY_SYSTEM_DEFAULT,
  Unknown = RMW_QOS_POLICY_DURABILITY_UNKNOWN,
};
enum class LivelinessPolicy {
  Automatic = RMW_QOS_POLICY_LIVELINESS_AUTOMATIC,
  ManualByTopic = RMW_QOS_POLICY_LIVELINESS_MANUAL_BY_TOPIC,
  SystemDefault = RMW_QOS_POLICY_LIVELINESS_SYSTEM_DEFAULT,
  Unknown = RMW_QOS_POLICY_LIVELINESS_UNKNOWN,
};

struct QoSInitialization {
  rmw_qos_history_policy_t history_policy;
  size_t depth;
  QoSInitialization(rmw_qos_history_policy_t history_policy_arg, size_t depth_arg)
      : history_policy(history_policy_arg), depth(depth_arg) {}
  // A depth has no meaning for keep-all, so it is forced to 0; other policies pass through with
  // their depth. A keep-all profile with depth 5 gives (keep all, 0), a keep-last one gives (keep
  // last, 5).
  static QoSInitialization from_rmw(const rmw_qos_profile_t& rmw_qos) {
    return rmw_qos.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL
               ? QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_ALL, 0)
               : QoSInitialization(rmw_qos.history, rmw_qos.depth);
  }
};

struct KeepAll : public rclcpp::QoSInitialization {
  KeepAll() : QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_ALL, 0) {}
};

struct KeepLast : public rclcpp::QoSInitialization {
  explicit KeepLast(size_t depth) : QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_LAST, depth) {}
};

class QoS {
 public:
  // The whole profile is copied first and history and depth are then overwritten, so the profile's
  // own values for these two never survive. Callers that want them must pass
  // QoSInitialization::from_rmw of the same profile.
  explicit QoS(const QoSInitialization& qos_initialization,
               const rmw_qos_profile_t& initial_profile = rmw_qos_profile_default)
      : rmw_qos_profile_(initial_profile) {
    rmw_qos_profile_.history = qos_initialization.history_policy;
    rmw_qos_profile_.depth = qos_initialization.depth;
  }
  // QoS(10) becomes KeepLast(10) on top of the default profile. No range check is made here, so 0
  // is stored as keep last with depth 0.
  QoS(size_t history_depth)  // NOLINT: implicit like rclcpp, so create_publisher<T>("t", 10) works
      : QoS(KeepLast(history_depth)) {}

  // Hands out the live profile: writes through this reference take effect at once and skip the
  // pairing of history and depth that keep_last() and keep_all() maintain.
  rmw_qos_profile_t& get_rmw_qos_profile() { return rmw_qos_profile_; }
  const rmw_qos_profile_t& get_rmw_qos_profile() const { return rmw_qos_profile_; }

  // Leaves depth alone, unlike keep_all(): after QoS(10), history(RMW_QOS_POLICY_HISTORY_KEEP_ALL)
  // still leaves depth 10, while keep_all() sets it to 0.
  QoS& history(rmw_qos_history_policy_t history) {
    rmw_qos_profile_.history = history;
    return *this;
  }
  QoS& history(HistoryPolicy history) {
    // The parameter hides the method name, hence this->. The cast selects the rmw overload;
    // without it the call would resolve to this same method and recurse. The other setters that
    // take an enum class follow the same pattern.
    return this->history(static_cast<rmw_qos_history_policy_t>(history));
  }
  QoS& keep_last(size_t depth) {
    rmw_qos_profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
    rmw_qos_profile_.depth = depth;
    return *this;
  }
  QoS& keep_all() {
    rmw_qos_profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_ALL;
    rmw_qos_profile_.depth = 0;
    return *this;
  }
  QoS& reliability(rmw_qos_reliability_policy_t reliability) {
    rmw_qos_profile_.reliability = reliability;
    return *this;
  }
  QoS& reliability(ReliabilityPolicy reliability) {
    return this->reliability(static_cast<rmw_qos_reliability_policy_t>(reliability));
  }
  QoS& reliable() { return reliability(RMW_QOS_POLICY_RELIABILITY_RELIABLE); }
  QoS& best_effort() { return reliability(RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT); }
  QoS& durability(rmw_qos_durability_policy_t durability) {
    rmw_qos_profile_.durability = durability;
    return *this;
  }
  QoS& durability(DurabilityPolicy durability) {
    return this->durability(static_cast<rmw_qos_durability_policy_t>(durability));
  }
  QoS& durability_volatile() { return durability(RMW_QOS_POLICY_DURABILITY_VOLATILE); }
  QoS& transient_local() { return durability(RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL); }
  QoS& deadline(rmw_time_t deadline) {
    rmw_qos_profile_.deadline = deadline;
    return *this;
  }
  QoS& deadline(const rclcpp::Duration& deadline) { return this->deadline(deadline.to_rmw_time()); }
  QoS& lifespan(rmw_time_t lifespan) {
    rmw_qos_profile_.lifespan = lifespan;
    return *this;
  }
  QoS& lifespan(const rclcpp::Duration& lifespan) { return this->lifespan(lifespan.to_rmw_time()); }
  QoS& liveliness(rmw_qos_liveliness_policy_t liveliness) {
    rmw_qos_profile_.liveliness = liveliness;
    return *this;
  }
  QoS& liveliness(LivelinessPolicy liveliness) {
    return this->liveliness(static_cast<rmw_qos_liveliness_policy_t>(liveliness));
  }
  QoS& liveliness_lease_duration(rmw_time_t duration) {
    rmw_qos_profile_.liveliness_lease_duration = duration;
    return *this;
  }
  QoS& liveliness_lease_duration(const rclcpp::Duration& duration) {
    return liveliness_lease_duration(duration.to_rmw_time());
  }
  QoS& avoid_ros_namespace_conventions(bool avoid) {
    rmw_qos_profile_.avoid_ros_namespace_conventions = avoid;
    return *this;
  }

  HistoryPolicy history() const { return static_cast<HistoryPolicy>(rmw_qos_profile_.history); }
  size_t depth() const { return rmw_qos_profile_.depth; }
  ReliabilityPolicy reliability() const {
    return static_cast<ReliabilityPolicy>(rmw_qos_profile_.reliability);
  }
  DurabilityPolicy durability() const {
    return static_cast<DurabilityPolicy>(rmw_qos_profile_.durability);
  }
  Duration deadline() const { return Duration::from_rmw_time(rmw_qos_profile_.deadline); }
  Duration lifespan() const { return Duration::from_rmw_time(rmw_qos_profile_.lifespan); }
  LivelinessPolicy liveliness() const {
    return static_cast<LivelinessPolicy>(rmw_qos_profile_.liveliness);
  }
  bool avoid_ros_namespace_conventions() const {
    return rmw_qos_profile_.avoid_ros_namespace_conventions;
  }

 private:
  rmw_qos_profile_t rmw_qos_profile_;
};

bool operator==(const QoS& left, const QoS& right);
bool operator!=(const QoS& left, const QoS& right);

class ClockQoS : public QoS {
 public:
  // KeepLast(1) replaces the depth of the sensor data profile, so one message is kept by default;
  // reliability, durability and the rest come from the profile.
  explicit ClockQoS(const QoSInitialization& qos_initialization = KeepLast(1))
      : QoS(qos_initialization, rmw_qos_profile_sensor_data) {}
};

class SensorDataQoS : public QoS {
 public:
  // The default argument reads history and depth from the profile because the QoS constructor
  // overwrites both. Passing KeepLast(20) instead changes these two and keeps the rest of the
  // profile. The parameter, service and parameter event classes below work alike.
  explicit SensorDataQoS(const QoSInitialization& qos_initialization =
                             QoSInitialization::from_rmw(rmw_qos_profile_sensor_data))
      : QoS(qos_initialization, rmw_qos_profile_sensor_data) {}
};

class ParametersQoS : public QoS {
 public:
  explicit ParametersQoS(const QoSInitialization& qos_initialization =
                             QoSInitialization::from_rmw(rmw_qos_profile_parameters))
      : QoS(qos_initialization, rmw_qos_profile_parameters) {}
};

class ServicesQoS : public QoS {
 public:
  explicit ServicesQoS(const QoSInitialization& qos_initialization =
                           QoSInitialization::from_rmw(rmw_qos_profile_services_default))
      : QoS(qos_initialization, rmw_qos_profile_services_default) {}
};

class ParameterEventsQoS : public QoS {
 public:
  explicit ParameterEventsQoS(const QoSInitialization& qos_initialization =
                                  QoSInitialization::from_rmw(rmw_qos_profile_parameter_events))
      : QoS(qos_initialization, rmw_qos_profile_parameter_events) {}
};

class RosoutQoS : public QoS {
 public:
  explicit RosoutQoS(const QoSInitialization& rosout_qos_initialization = KeepLast(1000))
      : QoS(rosout_qos_initialization, rmw_qos_profile_default) {
    // Must follow the base constructor, which copies the durability of the default profile. It
    // runs for caller-supplied histories too, so a RosoutQoS starts out transient-local whatever
    // history it is given.
    transient_local();
  }
};

class SystemDefaultsQoS : public QoS {
 public:
  // from_rmw passes a history policy other than keep-all through unchanged, so a system default
  // policy stays as it is and is not turned into a concrete one.
  explicit SystemDefaultsQoS(const QoSInitialization& qos_initialization =
                                 QoSInitialization::from_rmw(rmw_qos_profile_system_default))
      : QoS(qos_initialization, rmw_qos_profile_system_default) {}
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_QOS_HPP
