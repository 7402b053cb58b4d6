/*
 * Wraps a pthread mutex that requests priority inheritance, so that a low-priority holder is
 * raised to the priority of a more urgent waiter instead of stalling it.
 */
#include "zorvex_vio/base/inheriting_mutex.hpp"

#include <system_error>

namespace zorvex_vio {

InheritingMutex::InheritingMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Where the protocol is not supported the mutex still excludes, only without the boost.
  pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
  const int error = pthread_mutex_init(&mutex_, &attributes);
  // The mutex no longer needs the attributes, and destroying them before the check releases them
  // on the throwing path too.
  pthread_mutexattr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "InheritingMutex");
}

InheritingMutex::~InheritingMutex() {
  pthread_mutex_destroy(&mutex_);
}

void InheritingMutex::lock() {
  const int error = pthread_mutex_lock(&mutex_);
  if (error != 0) throw std::system_error(error, std::generic_category(), "InheritingMutex::lock");
}

bool InheritingMutex::try_lock() {
  // Errors also read as not acquired.
  return pthread_mutex_trylock(&mutex_) == 0;
}

void InheritingMutex::unlock() {
  pthread_mutex_unlock(&mutex_);
}

}  // namespace zorvex_vio
