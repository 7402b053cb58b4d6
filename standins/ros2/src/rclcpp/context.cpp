// rclcpp::Context, process init/shutdown and the SIGINT/SIGTERM handling.
//
// The signal handler only posts a semaphore (async-signal-safe); a dedicated thread waits on it
// and shuts down every initialized context that asked for shutdown on signal, which wakes the
// executors so spin() returns on the main thread.
#include "rclcpp/context.hpp"

#include <rcutils/logging.h>
#include <rcutils/logging_macros.h>
#include <semaphore.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/init_options.hpp"
#include "rclcpp/standin/recorder.hpp"
#include "rclcpp/standin/topic_bus.hpp"
#include "rclcpp/utilities.hpp"
#include "ros_arguments.hpp"

namespace rclcpp {

// Manages the life of a context and the process's signal handling. Context::init parses the
// arguments, marks the context valid and registers it; Context::shutdown clears the flag, runs
// callbacks and wakes sleepers and executors. A signal passes from on_signal through a semaphore
// to a thread, which shuts down registered contexts that opted in. The free init always uses the
// default context, and shutting that one down also removes the handlers. Each context has its own
// mutex, while the registry and handler installation have separate ones.
InitOptions::InitOptions(rcl_allocator_t allocator) : allocator_(allocator) {}

namespace {

// A function-local static is built on first use, so contexts created during static initialisation
// can rely on it.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
// Weak pointers keep the registry from extending a context's life; the signal thread skips entries
// that have expired.
std::vector<std::weak_ptr<Context>>& registry() {
  static std::vector<std::weak_ptr<Context>> contexts;
  return contexts;
}

std::vector<std::string> split_env_list(const char* value) {
  std::vector<std::string> out;
  if (!value) return out;
  std::stringstream ss(value);
  std::string item;
  // Empty items are dropped, so "a,,b" gives "a" and "b"; a null value gives an empty list.
  while (std::getline(ss, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

}  // namespace

Context::Context() : init_options_() {}

Context::~Context() {
  // Destroying a context that is still valid goes through the full shutdown, including its
  // callbacks.
  if (is_valid()) shutdown("context destructor was called while still not shutdown");
}

void Context::init(int argc, char const* const* argv, const InitOptions& init_options) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    if (argv && argv[i]) args.emplace_back(argv[i]);
  }
  if (init_options.auto_initialize_logging() && !g_rcutils_logging_initialized &&
      rcutils_logging_initialize() != RCUTILS_RET_OK) {
    throw exceptions::RCLError(1, "failed to initialize logging", "failed to initialize rcl");
  }
  // Parsing happens before any member is changed, so an exception here would leave the context as
  // it was.
  auto parsed = std::make_shared<standin::RosArguments>(
      standin::parse_ros_arguments(args, /*first_is_program=*/true));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a currently valid context is refused; one that has been shut down may be initialised
    // again.
    if (valid_) throw ContextAlreadyInitialized();
    init_options_ = init_options;
    raw_arguments_ = args;
    global_arguments_ = parsed;
    shutdown_reason_.clear();
    valid_ = true;
  }
  std::lock_guard<std::mutex> lock(registry_mutex());
  // shared_from_this needs the context to be owned by a shared_ptr already; one on the stack would
  // throw here. The context's own mutex has been released by now, so the two locks are not nested.
  registry().push_back(shared_from_this());
}

bool Context::is_valid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return valid_;
}

const InitOptions& Context::get_init_options() const {
  return init_options_;
}

size_t Context::get_domain_id() const {
  return init_options_.get_domain_id();
}

std::string Context::shutdown_reason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shutdown_reason_;
}

bool Context::shutdown(const std::string& reason) {
  std::vector<OnShutdownCallback> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Testing and clearing the flag under one lock lets a single caller run the shutdown;
    // concurrent or repeated calls get false.
    if (!valid_) return false;
    valid_ = false;
    shutdown_reason_ = reason;
    // Callbacks run from a copy with the mutex released, so a callback may call is_valid or
    // shutdown_reason without deadlocking.
    callbacks = on_shutdown_callbacks_;
  }
  for (auto& cb : callbacks) {
    if (cb) cb();
  }
  interrupt_all_sleep_for();
  standin::wake_all();
  return true;
}

Context::OnShutdownCallback Context::on_shutdown(OnShutdownCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Registering does not check validity: a callback added after shutdown waits until the context
  // is initialised and shut down again.
  on_shutdown_callbacks_.push_back(callback);
  return callback;
}

std::vector<Context::OnShutdownCallback> Context::get_on_shutdown_callbacks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return on_shutdown_callbacks_;
}

bool Context::sleep_for(const std::chrono::nanoseconds& nanoseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!valid_) return false;
  // The predicate ignores spurious wakeups and ends the wait early on shutdown. The result is true
  // only if the context is still valid afterwards.
  sleep_cv_.wait_for(lock, nanoseconds, [this] { return !valid_; });
  return valid_;
}

void Context::interrupt_all_sleep_for() {
  sleep_cv_.notify_all();
}

std::shared_ptr<const standin::RosArguments> Context::global_ros_arguments() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return global_arguments_;
}

namespace contexts {
Context::SharedPtr get_global_default_context() {
  static Context::SharedPtr context = std::make_shared<Context>();
  return context;
}
}  // namespace contexts

// ---- signals

namespace {

struct SignalState {
  std::mutex mutex;
  bool installed = false;
  SignalHandlerOptions options = SignalHandlerOptions::None;
  // The previous handlers are kept both for chaining from on_signal and for restoring on
  // uninstall.
  struct sigaction old_int {};
  struct sigaction old_term {};
  sem_t semaphore;
  bool semaphore_ready = false;
  std::atomic<int> last_signal{0};
  std::atomic<bool> stop{false};
  std::thread thread;
};

SignalState& signal_state() {
  static SignalState* state = new SignalState();  // outlives static destruction on purpose
  return *state;
}

void chain_old_handler(const struct sigaction& old, int signum, siginfo_t* info, void* ctx) {
  // The flag tells which of the two handler fields is in use. SIG_DFL and SIG_IGN are markers, not
  // functions, so they must not be called.
  if (old.sa_flags & SA_SIGINFO) {
    if (old.sa_sigaction) old.sa_sigaction(signum, info, ctx);
  } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN && old.sa_handler) {
    old.sa_handler(signum);
  }
}

void on_signal(int signum, siginfo_t* info, void* ctx) {
  SignalState& s = signal_state();
  chain_old_handler(signum == SIGINT ? s.old_int : s.old_term, signum, info, ctx);
  // The number is stored before the post so that the woken thread sees it. If two signals arrive
  // before the thread runs, both posts count but only the later number remains.
  s.last_signal.store(signum);
  sem_post(&s.semaphore);
}

void signal_thread_main() {
  SignalState& s = signal_state();
  while (true) {
    // sem_wait can return early when a signal interrupts it, so it is retried until a post is
    // really taken.
    while (sem_wait(&s.semaphore) != 0) {
    }
    // Uninstalling sets stop and then posts, so this check after each wakeup is what ends the
    // thread.
    if (s.stop.load()) return;
    const int signum = s.last_signal.load();
    RCUTILS_LOG_INFO_NAMED("rclcpp", "signal_handler(signum=%d)", signum);
    std::vector<std::shared_ptr<Context>> contexts;
    {
      std::lock_guard<std::mutex> lock(registry_mutex());
      for (auto& weak : registry()) {
        // Strong references are gathered first so that contexts stay alive and the registry lock
        // is free while shutdown callbacks run.
        if (auto c = weak.lock()) contexts.push_back(c);
      }
    }
    for (auto& c : contexts) {
      if (c->get_init_options().shutdown_on_signal) c->shutdown("signal handler");
    }
  }
}

}  // namespace

bool install_signal_handlers(SignalHandlerOptions signal_handler_options) {
  SignalState& s = signal_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A second install changes nothing, even with different options; the handlers must be
  // uninstalled first.
  if (s.installed || signal_handler_options == SignalHandlerOptions::None) return false;
  // The semaphore must be ready before sigaction, since a signal may arrive at once. A post made
  // before the thread starts is kept in its count.
  if (!s.semaphore_ready) {
    sem_init(&s.semaphore, 0, 0);
    s.semaphore_ready = true;
  }
  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (signal_handler_options == SignalHandlerOptions::All ||
      signal_handler_options == SignalHandlerOptions::SigInt) {
    sigaction(SIGINT, &action, &s.old_int);
  }
  if (signal_handler_options == SignalHandlerOptions::All ||
      signal_handler_options == SignalHandlerOptions::SigTerm) {
    sigaction(SIGTERM, &action, &s.old_term);
  }
  // Cleared before the thread starts; a value left from an earlier uninstall would make the new
  // thread exit on its first wakeup.
  s.stop = false;
  s.thread = std::thread(signal_thread_main);
  s.options = signal_handler_options;
  s.installed = true;
  return true;
}

bool signal_handlers_installed() {
  SignalState& s = signal_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.installed;
}

SignalHandlerOptions get_current_signal_handler_options() {
  SignalState& s = signal_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.installed ? s.options : SignalHandlerOptions::None;
}

bool uninstall_signal_handlers() {
  SignalState& s = signal_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.installed) return false;
  // Only the signals that were taken over are restored, and this comes before stopping the thread
  // so that new signals no longer depend on it.
  if (s.options == SignalHandlerOptions::All || s.options == SignalHandlerOptions::SigInt) {
    sigaction(SIGINT, &s.old_int, nullptr);
  }
  if (s.options == SignalHandlerOptions::All || s.options == SignalHandlerOptions::SigTerm) {
    sigaction(SIGTERM, &s.old_term, nullptr);
  }
  s.stop = true;
  sem_post(&s.semaphore);
  // The signal thread may be the caller (shutdown from the handler path): detach then.
  if (s.thread.get_id() == std::this_thread::get_id()) {
    s.thread.detach();
  } else if (s.thread.joinable()) {
    s.thread.join();
  }
  s.installed = false;
  return true;
}

// ---- process-level functions

void init(int argc, char const* const* argv, const InitOptions& init_options,
          SignalHandlerOptions signal_handler_options) {
  // The context comes first: if it is already initialised, the exception leaves handlers and
  // recording untouched.
  auto context = contexts::get_global_default_context();
  context->init(argc, argv, init_options);
  install_signal_handlers(signal_handler_options);
  if (const char* dir = std::getenv("ZORVEX_RECORD_DIR")) {
    // Recording needs a non-empty directory; with no topics listed, only "odom" is recorded.
    if (*dir) {
      auto topics = split_env_list(std::getenv("ZORVEX_RECORD_TOPICS"));
      if (topics.empty()) topics.push_back("odom");
      standin::start_recording(dir, topics);
    }
  }
}

std::vector<std::string> init_and_remove_ros_arguments(int argc, char const* const* argv,
                                                       const InitOptions& init_options) {
  init(argc, argv, init_options);
  return remove_ros_arguments(argc, argv);
}

std::vector<std::string> remove_ros_arguments(int argc, char const* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    if (argv && argv[i]) args.emplace_back(argv[i]);
  }
  return standin::parse_ros_arguments(args, /*first_is_program=*/true).non_ros_arguments;
}

bool ok(Context::SharedPtr context) {
  if (!context) context = contexts::get_global_default_context();
  return context->is_valid();
}

bool shutdown(Context::SharedPtr context, const std::string& reason) {
  auto default_context = contexts::get_global_default_context();
  if (!context) context = default_context;
  const bool result = context->shutdown(reason);
  // Handler removal and topic counts do not depend on result: after a signal has shut the context
  // down, a later call returns false but still cleans up.
  if (context == default_context) {
    uninstall_signal_handlers();
    standin::write_topic_counts();
  }
  return result;
}

void on_shutdown(std::function<void()> callback, Context::SharedPtr context) {
  if (!context) context = contexts::get_global_default_context();
  context->on_shutdown(std::move(callback));
}

bool sleep_for(const std::chrono::nanoseconds& nanoseconds, Context::SharedPtr context) {
  // As in the functions above, a null context means the default one; the result is false if it is
  // shut down before or during the sleep.
  if (!context) context = contexts::get_global_default_context();
  return context->sleep_for(nanoseconds);
}

}  // namespace rclcpp
