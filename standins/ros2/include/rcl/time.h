// Clock types and time points of the ROS client library's C layer, as rclcpp uses them.
#ifndef ZORVEX_STANDIN_RCL_TIME_H
#define ZORVEX_STANDIN_RCL_TIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum rcl_clock_type_e {
  RCL_CLOCK_UNINITIALIZED = 0,
  RCL_ROS_TIME,     ///< Simulated time when active, otherwise the system clock.
  RCL_SYSTEM_TIME,  ///< Wall clock (CLOCK_REALTIME).
  RCL_STEADY_TIME   ///< Monotonic clock.
} rcl_clock_type_t;

/// Nanoseconds since the clock's epoch.
typedef int64_t rcl_time_point_value_t;
typedef int64_t rcl_duration_value_t;

typedef struct rcl_time_point_s {
  rcl_time_point_value_t nanoseconds;
  rcl_clock_type_t clock_type;
} rcl_time_point_t;

typedef struct rcl_duration_s {
  rcl_duration_value_t nanoseconds;
} rcl_duration_t;

#ifdef __cplusplus
}
#endif

#endif  // ZORVEX_STANDIN_RCL_TIME_H
