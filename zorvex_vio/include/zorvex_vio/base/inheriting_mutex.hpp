#ifndef ZORVEX_VIO_BASE_INHERITING_MUTEX_HPP
#define ZORVEX_VIO_BASE_INHERITING_MUTEX_HPP

#include <pthread.h>

namespace zorvex_vio {

/// A mutex with priority inheritance: while a higher-priority thread waits for it, the thread
/// that holds it runs at the waiter's priority. Locks shared by a real-time thread (the IMU
/// path of a caller) and normal ones (the filter) need it: with a plain mutex, a holder
/// preempted by unrelated work would keep the real-time thread waiting for as long as that
/// work runs. Meets the standard Lockable requirements (std::lock_guard, std::unique_lock).
class InheritingMutex {
 public:
  InheritingMutex();
  ~InheritingMutex();

  InheritingMutex(const InheritingMutex&) = delete;
  InheritingMutex& operator=(const InheritingMutex&) = delete;

  /// Throws std::system_error when the lock cannot be taken (as std::mutex does).
  void lock();
  bool try_lock();
  void unlock();

 private:
  pthread_mutex_t mutex_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_BASE_INHERITING_MUTEX_HPP
