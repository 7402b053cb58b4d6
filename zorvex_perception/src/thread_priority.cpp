/*
 * Moves the calling thread to SCHED_FIFO at the given priority, returning an empty string on
 * success and otherwise a readable reason, with the scheduling left unchanged.
 */
#include "zorvex_perception/thread_priority.hpp"

#include <pthread.h>
#include <sched.h>

#include <cstring>

namespace zorvex_perception {

std::string request_realtime_priority(int priority) {
  const int lowest = sched_get_priority_min(SCHED_FIFO);
  const int highest = sched_get_priority_max(SCHED_FIFO);
  if (priority < lowest || priority > highest) {
    return "priority " + std::to_string(priority) + " is outside " + std::to_string(lowest) + "-" +
           std::to_string(highest);
  }
  sched_param param{};
  param.sched_priority = priority;
  // pthread functions return the error number instead of setting errno.
  const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  if (error == 0) return "";
  return std::strerror(error);
}

}  // namespace zorvex_perception
