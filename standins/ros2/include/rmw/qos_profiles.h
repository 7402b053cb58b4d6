// The middleware's predefined QoS profiles (history, depth, reliability, durability).
#ifndef ZORVEX_STANDIN_RMW_QOS_PROFILES_H
#define ZORVEX_STANDIN_RMW_QOS_PROFILES_H

#include "rmw/types.h"

// Builds constant QoS profiles by positional aggregate initialisation: one macro takes the four
// settings that vary between profiles and fills in the rest with fixed defaults. The profiles are
// static const, so a translation unit that includes them gets its own copies and no definitions
// clash at link time. Code should compare profiles by value, since their addresses differ between
// units.
#define RMW_QOS_DEADLINE_DEFAULT \
  { 0, 0 }
#define RMW_QOS_LIFESPAN_DEFAULT \
  { 0, 0 }
#define RMW_QOS_LIVELINESS_LEASE_DURATION_DEFAULT \
  { 0, 0 }

// The order here must follow the field order of rmw_qos_profile_t, because values are matched by
// position and not by name. Deadline, lifespan and lease duration each expand to a braced pair of
// zeros for sec and nsec.
#define ZORVEX_STANDIN_RMW_PROFILE(history, depth, reliability, durability)                        \
  {                                                                                                \
    history, depth, reliability, durability, RMW_QOS_DEADLINE_DEFAULT, RMW_QOS_LIFESPAN_DEFAULT,   \
        RMW_QOS_POLICY_LIVELINESS_SYSTEM_DEFAULT, RMW_QOS_LIVELINESS_LEASE_DURATION_DEFAULT, false \
  }

static const rmw_qos_profile_t rmw_qos_profile_sensor_data = ZORVEX_STANDIN_RMW_PROFILE(
    RMW_QOS_POLICY_HISTORY_KEEP_LAST, 5, RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT,
    RMW_QOS_POLICY_DURABILITY_VOLATILE);
static const rmw_qos_profile_t rmw_qos_profile_parameters = ZORVEX_STANDIN_RMW_PROFILE(
    RMW_QOS_POLICY_HISTORY_KEEP_LAST, 1000, RMW_QOS_POLICY_RELIABILITY_RELIABLE,
    RMW_QOS_POLICY_DURABILITY_VOLATILE);
static const rmw_qos_profile_t rmw_qos_profile_default = ZORVEX_STANDIN_RMW_PROFILE(
    RMW_QOS_POLICY_HISTORY_KEEP_LAST, 10, RMW_QOS_POLICY_RELIABILITY_RELIABLE,
    RMW_QOS_POLICY_DURABILITY_VOLATILE);
static const rmw_qos_profile_t rmw_qos_profile_services_default = ZORVEX_STANDIN_RMW_PROFILE(
    RMW_QOS_POLICY_HISTORY_KEEP_LAST, 10, RMW_QOS_POLICY_RELIABILITY_RELIABLE,
    RMW_QOS_POLICY_DURABILITY_VOLATILE);
static const rmw_qos_profile_t rmw_qos_profile_parameter_events = ZORVEX_STANDIN_RMW_PROFILE(
    RMW_QOS_POLICY_HISTORY_KEEP_LAST, 1000, RMW_QOS_POLICY_RELIABILITY_RELIABLE,
    RMW_QOS_POLICY_DURABILITY_VOLATILE);
static const rmw_qos_profile_t rmw_qos_profile_system_default = ZORVEX_STANDIN_RMW_PROFILE(
    RMW_QOS_POLICY_HISTORY_SYSTEM_DEFAULT, RMW_QOS_POLICY_DEPTH_SYSTEM_DEFAULT,
    RMW_QOS_POLICY_RELIABILITY_SYSTEM_DEFAULT, RMW_QOS_POLICY_DURABILITY_SYSTEM_DEFAULT);
// History, reliability and durability are marked unknown, but depth is 0 and liveliness stays at
// the system default because the macro fixes it.
static const rmw_qos_profile_t rmw_qos_profile_unknown = ZORVEX_STANDIN_RMW_PROFILE(
    RMW_QOS_POLICY_HISTORY_UNKNOWN, RMW_QOS_POLICY_DEPTH_SYSTEM_DEFAULT,
    RMW_QOS_POLICY_RELIABILITY_UNKNOWN, RMW_QOS_POLICY_DURABILITY_UNKNOWN);

#endif  // ZORVEX_STANDIN_RMW_QOS_PROFILES_H
