// Logging macros of rclcpp. Each expands to the real rcutils logging macros with the logger's
// name, so severity thresholds, output format and output handlers are rcutils' own.
#ifndef ZORVEX_STANDIN_RCLCPP_LOGGING_HPP
#define ZORVEX_STANDIN_RCLCPP_LOGGING_HPP

#include <sstream>
#include <type_traits>

#include <rcutils/logging_macros.h>

#include "rclcpp/clock.hpp"
#include "rclcpp/logger.hpp"

// The preprocessor compares these values with a greater-than test further down, so they must stay
// plain integers in rising order of severity. NONE is one above FATAL, so that selecting it makes
// the test true for each of the five families and removes them all.
#define RCLCPP_LOG_MIN_SEVERITY_DEBUG 0
#define RCLCPP_LOG_MIN_SEVERITY_INFO 1
#define RCLCPP_LOG_MIN_SEVERITY_WARN 2
#define RCLCPP_LOG_MIN_SEVERITY_ERROR 3
#define RCLCPP_LOG_MIN_SEVERITY_FATAL 4
#define RCLCPP_LOG_MIN_SEVERITY_NONE 5

#ifndef RCLCPP_LOG_MIN_SEVERITY
// Applies only when the build has not chosen a value; with 0 no family is removed. A build that
// sets WARN, which is 2, drops DEBUG (2 > 0) and INFO (2 > 1) but keeps WARN, since 2 > 2 is
// false. The value must be set before the first inclusion in a translation unit, because the
// include guard makes later changes ineffective.
#define RCLCPP_LOG_MIN_SEVERITY RCLCPP_LOG_MIN_SEVERITY_DEBUG
#endif

// Turns a wrong first argument, such as a pointer to a logger or a plain string, into a readable
// compile error. decltype does not evaluate the logger expression, so the check costs nothing at
// run time. Stripping reference and const lets a const Logger& or the result of a function call
// pass. The macro has no trailing semicolon; the place of use adds it.
#define RCLCPP_STANDIN_CHECK_LOGGER(logger)                                                \
  static_assert(                                                                           \
      ::std::is_same<typename std::remove_cv_t<std::remove_reference_t<decltype(logger)>>, \
                     ::rclcpp::Logger>::value,                                             \
      "First argument to logging macros must be an rclcpp::Logger")

// Reads an rclcpp::Clock for the rcutils throttle condition.
#define RCLCPP_STANDIN_THROTTLE_TIME(clock)                               \
  [&c = clock](rcutils_time_point_value_t* time_point) -> rcutils_ret_t { \
    try {                                                                 \
      *time_point = c.now().nanoseconds();                                \
    } catch (...) {                                                       \
      return RCUTILS_RET_ERROR;                                           \
    }                                                                     \
    return RCUTILS_RET_OK;                                                \
  }

#if (RCLCPP_LOG_MIN_SEVERITY > RCLCPP_LOG_MIN_SEVERITY_DEBUG)
// In this branch a log statement shrinks to its bare semicolon. The arguments are neither
// evaluated nor compiled, so side effects in them vanish and mistakes in them go unreported until
// the severity is enabled again. The list must match the one in the #else branch: a variant
// present in only one of them breaks callers under the other setting.
#define RCLCPP_DEBUG(...)
#define RCLCPP_DEBUG_ONCE(...)
// The condition disappears together with the message, so it must not do work that the program
// depends on.
#define RCLCPP_DEBUG_EXPRESSION(...)
#define RCLCPP_DEBUG_FUNCTION(...)
#define RCLCPP_DEBUG_SKIPFIRST(...)
// Neither the clock nor the duration is touched in this form, so no clock reading takes place.
#define RCLCPP_DEBUG_THROTTLE(...)
#define RCLCPP_DEBUG_SKIPFIRST_THROTTLE(...)
// The streamed expression is dropped as well, so here, unlike with a threshold set at run time, no
// text is built.
#define RCLCPP_DEBUG_STREAM(...)
#define RCLCPP_DEBUG_STREAM_ONCE(...)
#define RCLCPP_DEBUG_STREAM_EXPRESSION(...)
#define RCLCPP_DEBUG_STREAM_FUNCTION(...)
#define RCLCPP_DEBUG_STREAM_SKIPFIRST(...)
#define RCLCPP_DEBUG_STREAM_THROTTLE(...)
#define RCLCPP_DEBUG_STREAM_SKIPFIRST_THROTTLE(...)
#else
// The do/while wrapper makes the expansion a single statement, so it can stand between if and else
// without braces. The parentheses around logger let an argument such as *logger_ptr work, since
// the member call would otherwise bind first. The variable arguments must begin with a
// printf-style format; a std::string value has to be passed through c_str().
#define RCLCPP_DEBUG(logger, ...)                              \
  do {                                                         \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                       \
    RCUTILS_LOG_DEBUG_NAMED((logger).get_name(), __VA_ARGS__); \
  } while (0)
// rcutils keeps a static flag inside the expansion, so "once" is counted for each place in the
// source where the macro is written, for the life of the process. Two such lines with the same
// text can therefore each print once.
#define RCLCPP_DEBUG_ONCE(logger, ...)                              \
  do {                                                              \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                            \
    RCUTILS_LOG_DEBUG_ONCE_NAMED((logger).get_name(), __VA_ARGS__); \
  } while (0)
// The caller gives the logger first, but the rcutils macro takes the condition first, so the two
// are swapped here. The format arguments are evaluated only when the condition holds, so they may
// rely on it, for instance by reading through a pointer the condition has tested.
#define RCLCPP_DEBUG_EXPRESSION(logger, expression, ...)                              \
  do {                                                                                \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                              \
    RCUTILS_LOG_DEBUG_EXPRESSION_NAMED(expression, (logger).get_name(), __VA_ARGS__); \
  } while (0)
// The argument is a function, not its result: rcutils calls it without arguments and logs when it
// returns true. Pass ready rather than ready(); for a call that needs arguments, the EXPRESSION
// variant fits.
#define RCLCPP_DEBUG_FUNCTION(logger, function, ...)                              \
  do {                                                                            \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                          \
    RCUTILS_LOG_DEBUG_FUNCTION_NAMED(function, (logger).get_name(), __VA_ARGS__); \
  } while (0)
// The first message that reaches this place is swallowed and later ones are printed. As with ONCE,
// the state is a static belonging to the place of use.
#define RCLCPP_DEBUG_SKIPFIRST(logger, ...)                              \
  do {                                                                   \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                 \
    RCUTILS_LOG_DEBUG_SKIPFIRST_NAMED((logger).get_name(), __VA_ARGS__); \
  } while (0)
// rcutils asks for the time through a callable that fills in a pointer and returns a status code,
// so the clock is wrapped in a lambda and given a name first. The lambda binds the clock by
// reference and calls the non-const now(), so the argument must be a modifiable Clock object, such
// as *clock_ptr, not a pointer or a temporary. The duration is in milliseconds: with 1000 and a
// call every 100 ms, roughly one message in ten is printed.
#define RCLCPP_DEBUG_THROTTLE(logger, clock, duration, ...)                                       \
  do {                                                                                            \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                                          \
    auto get_time_point = RCLCPP_STANDIN_THROTTLE_TIME(clock);                                    \
    RCUTILS_LOG_DEBUG_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), __VA_ARGS__); \
  } while (0)
// Combines both filters: the first message is dropped and the remaining ones are limited in rate.
// It suits a condition that is expected briefly at start-up but matters if it persists.
#define RCLCPP_DEBUG_SKIPFIRST_THROTTLE(logger, clock, duration, ...)                         \
  do {                                                                                        \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                                      \
    auto get_time_point = RCLCPP_STANDIN_THROTTLE_TIME(clock);                                \
    RCUTILS_LOG_DEBUG_SKIPFIRST_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), \
                                               __VA_ARGS__);                                  \
  } while (0)
// stream_arg is left without parentheses so that "x=" << x continues the insertion into the
// stringstream; a conditional expression must therefore be parenthesised by the caller. The text
// is built before RCLCPP_DEBUG checks the threshold, so formatting cost and side effects occur
// even when debug output is off at run time. Passing the result through "%s" keeps percent signs
// in the text from being read as format directives.
#define RCLCPP_DEBUG_STREAM(logger, stream_arg)                  \
  do {                                                           \
    ::std::stringstream rclcpp_stream_ss_;                       \
    rclcpp_stream_ss_ << stream_arg;                             \
    RCLCPP_DEBUG(logger, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
// Only the printing happens once. The text is still built on each pass, so in a hot loop the
// printf-style variant is cheaper.
#define RCLCPP_DEBUG_STREAM_ONCE(logger, stream_arg)                  \
  do {                                                                \
    ::std::stringstream rclcpp_stream_ss_;                            \
    rclcpp_stream_ss_ << stream_arg;                                  \
    RCLCPP_DEBUG_ONCE(logger, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
// The text is built before the condition is tested, so stream_arg must be valid even when the
// condition is false. With the condition p != nullptr and the argument p->name, a null p would be
// dereferenced; the printf-style variant evaluates its arguments only after the test.
#define RCLCPP_DEBUG_STREAM_EXPRESSION(logger, expression, stream_arg)                  \
  do {                                                                                  \
    ::std::stringstream rclcpp_stream_ss_;                                              \
    rclcpp_stream_ss_ << stream_arg;                                                    \
    RCLCPP_DEBUG_EXPRESSION(logger, expression, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
// The function is called after the text has been built, so it cannot prevent the cost of
// formatting, and the text does not reflect anything the function changes.
#define RCLCPP_DEBUG_STREAM_FUNCTION(logger, function, stream_arg)                  \
  do {                                                                              \
    ::std::stringstream rclcpp_stream_ss_;                                          \
    rclcpp_stream_ss_ << stream_arg;                                                \
    RCLCPP_DEBUG_FUNCTION(logger, function, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
// The skipped first message is formatted too; only its output is suppressed.
#define RCLCPP_DEBUG_STREAM_SKIPFIRST(logger, stream_arg)                  \
  do {                                                                     \
    ::std::stringstream rclcpp_stream_ss_;                                 \
    rclcpp_stream_ss_ << stream_arg;                                       \
    RCLCPP_DEBUG_SKIPFIRST(logger, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
// The rate limit covers output, not formatting: at 100 calls per second and a duration of 1000,
// the string is built 100 times for about one printed line. The time check takes place in
// RCLCPP_DEBUG_THROTTLE, after the string is ready.
#define RCLCPP_DEBUG_STREAM_THROTTLE(logger, clock, duration, stream_arg)                  \
  do {                                                                                     \
    ::std::stringstream rclcpp_stream_ss_;                                                 \
    rclcpp_stream_ss_ << stream_arg;                                                       \
    RCLCPP_DEBUG_THROTTLE(logger, clock, duration, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_DEBUG_STREAM_SKIPFIRST_THROTTLE(logger, clock, duration, stream_arg) \
  do {                                                                              \
    ::std::stringstream rclcpp_stream_ss_;                                          \
    rclcpp_stream_ss_ << stream_arg;                                                \
    RCLCPP_DEBUG_SKIPFIRST_THROTTLE(logger, clock, duration, "%s",                  \
                                    rclcpp_stream_ss_.str().c_str());               \
  } while (0)
#endif

#if (RCLCPP_LOG_MIN_SEVERITY > RCLCPP_LOG_MIN_SEVERITY_INFO)
// The INFO family is tested on its own, so it is removed when the minimum is WARN or higher: 2 > 1
// holds, while with INFO as the minimum 1 > 1 does not. Each family repeats the same set of
// variants, so a change to one has to be carried to the other four.
#define RCLCPP_INFO(...)
#define RCLCPP_INFO_ONCE(...)
#define RCLCPP_INFO_EXPRESSION(...)
#define RCLCPP_INFO_FUNCTION(...)
#define RCLCPP_INFO_SKIPFIRST(...)
#define RCLCPP_INFO_THROTTLE(...)
#define RCLCPP_INFO_SKIPFIRST_THROTTLE(...)
#define RCLCPP_INFO_STREAM(...)
#define RCLCPP_INFO_STREAM_ONCE(...)
#define RCLCPP_INFO_STREAM_EXPRESSION(...)
#define RCLCPP_INFO_STREAM_FUNCTION(...)
#define RCLCPP_INFO_STREAM_SKIPFIRST(...)
#define RCLCPP_INFO_STREAM_THROTTLE(...)
#define RCLCPP_INFO_STREAM_SKIPFIRST_THROTTLE(...)
#else
// Has the same shape as the DEBUG form, with only the rcutils macro differing. The default
// threshold of rcutils is INFO, so these messages appear without configuration while debug ones do
// not.
#define RCLCPP_INFO(logger, ...)                              \
  do {                                                        \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                      \
    RCUTILS_LOG_INFO_NAMED((logger).get_name(), __VA_ARGS__); \
  } while (0)
// The flag belongs to the source line, not to the logger or the object. When two nodes of one
// class run in the same process and both reach this statement, only the first prints.
#define RCLCPP_INFO_ONCE(logger, ...)                              \
  do {                                                             \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                           \
    RCUTILS_LOG_INFO_ONCE_NAMED((logger).get_name(), __VA_ARGS__); \
  } while (0)
// The condition is a single macro parameter, and the preprocessor does not treat angle brackets as
// grouping. A condition with a comma between template arguments needs its own parentheses.
#define RCLCPP_INFO_EXPRESSION(logger, expression, ...)                              \
  do {                                                                               \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                             \
    RCUTILS_LOG_INFO_EXPRESSION_NAMED(expression, (logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_INFO_FUNCTION(logger, function, ...)                              \
  do {                                                                           \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                         \
    RCUTILS_LOG_INFO_FUNCTION_NAMED(function, (logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_INFO_SKIPFIRST(logger, ...)                              \
  do {                                                                  \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                \
    RCUTILS_LOG_INFO_SKIPFIRST_NAMED((logger).get_name(), __VA_ARGS__); \
  } while (0)
// The limit applies to each place of use. Two separate statements with a duration of 1000 can
// together print two lines per second, while one statement inside a shared helper function limits
// all callers of that helper together.
#define RCLCPP_INFO_THROTTLE(logger, clock, duration, ...)                                       \
  do {                                                                                           \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                                         \
    auto get_time_point = RCLCPP_STANDIN_THROTTLE_TIME(clock);                                   \
    RCUTILS_LOG_INFO_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_INFO_SKIPFIRST_THROTTLE(logger, clock, duration, ...)                         \
  do {                                                                                       \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                                     \
    auto get_time_point = RCLCPP_STANDIN_THROTTLE_TIME(clock);                               \
    RCUTILS_LOG_INFO_SKIPFIRST_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), \
                                              __VA_ARGS__);                                  \
  } while (0)
// Takes exactly one argument after the logger, so a comma outside parentheses, as in a template
// argument list, splits it and the expansion fails. Types with an operator<< for std::ostream can
// be inserted directly.
#define RCLCPP_INFO_STREAM(logger, stream_arg)                  \
  do {                                                          \
    ::std::stringstream rclcpp_stream_ss_;                      \
    rclcpp_stream_ss_ << stream_arg;                            \
    RCLCPP_INFO(logger, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_INFO_STREAM_ONCE(logger, stream_arg)                  \
  do {                                                               \
    ::std::stringstream rclcpp_stream_ss_;                           \
    rclcpp_stream_ss_ << stream_arg;                                 \
    RCLCPP_INFO_ONCE(logger, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_INFO_STREAM_EXPRESSION(logger, expression, stream_arg)                  \
  do {                                                                                 \
    ::std::stringstream rclcpp_stream_ss_;                                             \
    rclcpp_stream_ss_ << stream_arg;                                                   \
    RCLCPP_INFO_EXPRESSION(logger, expression, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_INFO_STREAM_FUNCTION(logger, function, stream_arg)                  \
  do {                                                                             \
    ::std::stringstream rclcpp_stream_ss_;                                         \
    rclcpp_stream_ss_ << stream_arg;                                               \
    RCLCPP_INFO_FUNCTION(logger, function, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_INFO_STREAM_SKIPFIRST(logger, stream_arg)                  \
  do {                                                                    \
    ::std::stringstream rclcpp_stream_ss_;                                \
    rclcpp_stream_ss_ << stream_arg;                                      \
    RCLCPP_INFO_SKIPFIRST(logger, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
// The clock and duration pass through unchanged to the printf-style variant, where the clock is
// bound and read, so the same rules for the clock argument hold here.
#define RCLCPP_INFO_STREAM_THROTTLE(logger, clock, duration, stream_arg)                  \
  do {                                                                                    \
    ::std::stringstream rclcpp_stream_ss_;                                                \
    rclcpp_stream_ss_ << stream_arg;                                                      \
    RCLCPP_INFO_THROTTLE(logger, clock, duration, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_INFO_STREAM_SKIPFIRST_THROTTLE(logger, clock, duration, stream_arg) \
  do {                                                                             \
    ::std::stringstream rclcpp_stream_ss_;                                         \
    rclcpp_stream_ss_ << stream_arg;                                               \
    RCLCPP_INFO_SKIPFIRST_THROTTLE(logger, clock, duration, "%s",                  \
                                   rclcpp_stream_ss_.str().c_str());               \
  } while (0)
#endif

#if (RCLCPP_LOG_MIN_SEVERITY > RCLCPP_LOG_MIN_SEVERITY_WARN)
// Removed when the minimum is ERROR, FATAL or NONE, for example 3 > 2. Warnings then cannot be
// brought back by lowering the logger's level at run time, because no call is left in the program.
#define RCLCPP_WARN(...)
#define RCLCPP_WARN_ONCE(...)
#define RCLCPP_WARN_EXPRESSION(...)
#define RCLCPP_WARN_FUNCTION(...)
#define RCLCPP_WARN_SKIPFIRST(...)
#define RCLCPP_WARN_THROTTLE(...)
#define RCLCPP_WARN_SKIPFIRST_THROTTLE(...)
#define RCLCPP_WARN_STREAM(...)
#define RCLCPP_WARN_STREAM_ONCE(...)
#define RCLCPP_WARN_STREAM_EXPRESSION(...)
#define RCLCPP_WARN_STREAM_FUNCTION(...)
#define RCLCPP_WARN_STREAM_SKIPFIRST(...)
#define RCLCPP_WARN_STREAM_THROTTLE(...)
#define RCLCPP_WARN_STREAM_SKIPFIRST_THROTTLE(...)
#else
// The threshold is looked up by the logger's name at run time. A name without a level of its own
// takes the level of its nearest dotted ancestor, so setting "a" to Error also silences warnings
// from "a.b".
#define RCLCPP_WARN(logger, ...)                              \
  do {                                                        \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                      \
    RCUTILS_LOG_WARN_NAMED((logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_WARN_ONCE(logger, ...)                              \
  do {                                                             \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                           \
    RCUTILS_LOG_WARN_ONCE_NAMED((logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_WARN_EXPRESSION(logger, expression, ...)                              \
  do {                                                                               \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                             \
    RCUTILS_LOG_WARN_EXPRESSION_NAMED(expression, (logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_WARN_FUNCTION(logger, function, ...)                              \
  do {                                                                           \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                         \
    RCUTILS_LOG_WARN_FUNCTION_NAMED(function, (logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_WARN_SKIPFIRST(logger, ...)                              \
  do {                                                                  \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                \
    RCUTILS_LOG_WARN_SKIPFIRST_NAMED((logger).get_name(), __VA_ARGS__); \
  } while (0)
// The interval is measured with the clock passed in. If a system or ROS time clock is set back,
// messages can stay suppressed for longer than the duration; a steady clock avoids this.
#define RCLCPP_WARN_THROTTLE(logger, clock, duration, ...)                                       \
  do {                                                                                           \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                                         \
    auto get_time_point = RCLCPP_STANDIN_THROTTLE_TIME(clock);                                   \
    RCUTILS_LOG_WARN_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_WARN_SKIPFIRST_THROTTLE(logger, clock, duration, ...)                         \
  do {                                                                                       \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                                     \
    auto get_time_point = RCLCPP_STANDIN_THROTTLE_TIME(clock);                               \
    RCUTILS_LOG_WARN_SKIPFIRST_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), \
                                              __VA_ARGS__);                                  \
  } while (0)
// str() returns a temporary, and c_str() points into it. The pointer remains valid because the
// whole expression is an argument of the logging call and the temporary lives until that call
// ends; moving c_str() into a variable of its own would leave it dangling.
#define RCLCPP_WARN_STREAM(logger, stream_arg)                  \
  do {                                                          \
    ::std::stringstream rclcpp_stream_ss_;                      \
    rclcpp_stream_ss_ << stream_arg;                            \
    RCLCPP_WARN(logger, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_WARN_STREAM_ONCE(logger, stream_arg)                  \
  do {                                                               \
    ::std::stringstream rclcpp_stream_ss_;                           \
    rclcpp_stream_ss_ << stream_arg;                                 \
    RCLCPP_WARN_ONCE(logger, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_WARN_STREAM_EXPRESSION(logger, expression, stream_arg)                  \
  do {                                                                                 \
    ::std::stringstream rclcpp_stream_ss_;                                             \
    rclcpp_stream_ss_ << stream_arg;                                                   \
    RCLCPP_WARN_EXPRESSION(logger, expression, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_WARN_STREAM_FUNCTION(logger, function, stream_arg)                  \
  do {                                                                             \
    ::std::stringstream rclcpp_stream_ss_;                                         \
    rclcpp_stream_ss_ << stream_arg;                                               \
    RCLCPP_WARN_FUNCTION(logger, function, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_WARN_STREAM_SKIPFIRST(logger, stream_arg)                  \
  do {                                                                    \
    ::std::stringstream rclcpp_stream_ss_;                                \
    rclcpp_stream_ss_ << stream_arg;                                      \
    RCLCPP_WARN_SKIPFIRST(logger, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_WARN_STREAM_THROTTLE(logger, clock, duration, stream_arg)                  \
  do {                                                                                    \
    ::std::stringstream rclcpp_stream_ss_;                                                \
    rclcpp_stream_ss_ << stream_arg;                                                      \
    RCLCPP_WARN_THROTTLE(logger, clock, duration, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_WARN_STREAM_SKIPFIRST_THROTTLE(logger, clock, duration, stream_arg) \
  do {                                                                             \
    ::std::stringstream rclcpp_stream_ss_;                                         \
    rclcpp_stream_ss_ << stream_arg;                                               \
    RCLCPP_WARN_SKIPFIRST_THROTTLE(logger, clock, duration, "%s",                  \
                                   rclcpp_stream_ss_.str().c_str());               \
  } while (0)
#endif

#if (RCLCPP_LOG_MIN_SEVERITY > RCLCPP_LOG_MIN_SEVERITY_ERROR)
// Removed only when the minimum is FATAL or NONE: 4 > 3 holds, 3 > 3 does not.
#define RCLCPP_ERROR(...)
#define RCLCPP_ERROR_ONCE(...)
#define RCLCPP_ERROR_EXPRESSION(...)
#define RCLCPP_ERROR_FUNCTION(...)
#define RCLCPP_ERROR_SKIPFIRST(...)
#define RCLCPP_ERROR_THROTTLE(...)
#define RCLCPP_ERROR_SKIPFIRST_THROTTLE(...)
#define RCLCPP_ERROR_STREAM(...)
#define RCLCPP_ERROR_STREAM_ONCE(...)
#define RCLCPP_ERROR_STREAM_EXPRESSION(...)
#define RCLCPP_ERROR_STREAM_FUNCTION(...)
#define RCLCPP_ERROR_STREAM_SKIPFIRST(...)
#define RCLCPP_ERROR_STREAM_THROTTLE(...)
#define RCLCPP_ERROR_STREAM_SKIPFIRST_THROTTLE(...)
#else
// The format arguments are evaluated only when the logger is enabled for errors. A counter
// incremented inside them would stop counting once the threshold is raised to Fatal, so such work
// belongs in a statement of its own.
#define RCLCPP_ERROR(logger, ...)                              \
  do {                                                         \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                       \
    RCUTILS_LOG_ERROR_NAMED((logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_ERROR_ONCE(logger, ...)                              \
  do {                                                              \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                            \
    RCUTILS_LOG_ERROR_ONCE_NAMED((logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_ERROR_EXPRESSION(logger, expression, ...)                              \
  do {                                                                                \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                              \
    RCUTILS_LOG_ERROR_EXPRESSION_NAMED(expression, (logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_ERROR_FUNCTION(logger, function, ...)                              \
  do {                                                                            \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                          \
    RCUTILS_LOG_ERROR_FUNCTION_NAMED(function, (logger).get_name(), __VA_ARGS__); \
  } while (0)
// An error that occurs a single time is not reported at all by this variant, so it fits only
// conditions whose first occurrence is expected.
#define RCLCPP_ERROR_SKIPFIRST(logger, ...)                              \
  do {                                                                   \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                 \
    RCUTILS_LOG_ERROR_SKIPFIRST_NAMED((logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_ERROR_THROTTLE(logger, clock, duration, ...)                                       \
  do {                                                                                            \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                                          \
    auto get_time_point = RCLCPP_STANDIN_THROTTLE_TIME(clock);                                    \
    RCUTILS_LOG_ERROR_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_ERROR_SKIPFIRST_THROTTLE(logger, clock, duration, ...)                         \
  do {                                                                                        \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                                      \
    auto get_time_point = RCLCPP_STANDIN_THROTTLE_TIME(clock);                                \
    RCUTILS_LOG_ERROR_SKIPFIRST_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), \
                                               __VA_ARGS__);                                  \
  } while (0)
// Each use creates a fresh stringstream, so manipulators such as std::hex or std::setprecision
// affect this message only and do not carry over to the next.
#define RCLCPP_ERROR_STREAM(logger, stream_arg)                  \
  do {                                                           \
    ::std::stringstream rclcpp_stream_ss_;                       \
    rclcpp_stream_ss_ << stream_arg;                             \
    RCLCPP_ERROR(logger, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_ERROR_STREAM_ONCE(logger, stream_arg)                  \
  do {                                                                \
    ::std::stringstream rclcpp_stream_ss_;                            \
    rclcpp_stream_ss_ << stream_arg;                                  \
    RCLCPP_ERROR_ONCE(logger, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_ERROR_STREAM_EXPRESSION(logger, expression, stream_arg)                  \
  do {                                                                                  \
    ::std::stringstream rclcpp_stream_ss_;                                              \
    rclcpp_stream_ss_ << stream_arg;                                                    \
    RCLCPP_ERROR_EXPRESSION(logger, expression, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_ERROR_STREAM_FUNCTION(logger, function, stream_arg)                  \
  do {                                                                              \
    ::std::stringstream rclcpp_stream_ss_;                                          \
    rclcpp_stream_ss_ << stream_arg;                                                \
    RCLCPP_ERROR_FUNCTION(logger, function, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_ERROR_STREAM_SKIPFIRST(logger, stream_arg)                  \
  do {                                                                     \
    ::std::stringstream rclcpp_stream_ss_;                                 \
    rclcpp_stream_ss_ << stream_arg;                                       \
    RCLCPP_ERROR_SKIPFIRST(logger, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
// stream_arg is expanded inside the block that declares rclcpp_stream_ss_, so a caller's variable
// of that name would be hidden by the local one. The trailing underscore and long name make such a
// clash unlikely.
#define RCLCPP_ERROR_STREAM_THROTTLE(logger, clock, duration, stream_arg)                  \
  do {                                                                                     \
    ::std::stringstream rclcpp_stream_ss_;                                                 \
    rclcpp_stream_ss_ << stream_arg;                                                       \
    RCLCPP_ERROR_THROTTLE(logger, clock, duration, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_ERROR_STREAM_SKIPFIRST_THROTTLE(logger, clock, duration, stream_arg) \
  do {                                                                              \
    ::std::stringstream rclcpp_stream_ss_;                                          \
    rclcpp_stream_ss_ << stream_arg;                                                \
    RCLCPP_ERROR_SKIPFIRST_THROTTLE(logger, clock, duration, "%s",                  \
                                    rclcpp_stream_ss_.str().c_str());               \
  } while (0)
#endif

#if (RCLCPP_LOG_MIN_SEVERITY > RCLCPP_LOG_MIN_SEVERITY_FATAL)
// Since FATAL is 4, only a minimum of NONE (5 > 4) reaches this branch, and then no logging macro
// of this header produces output.
#define RCLCPP_FATAL(...)
#define RCLCPP_FATAL_ONCE(...)
#define RCLCPP_FATAL_EXPRESSION(...)
#define RCLCPP_FATAL_FUNCTION(...)
#define RCLCPP_FATAL_SKIPFIRST(...)
#define RCLCPP_FATAL_THROTTLE(...)
#define RCLCPP_FATAL_SKIPFIRST_THROTTLE(...)
#define RCLCPP_FATAL_STREAM(...)
#define RCLCPP_FATAL_STREAM_ONCE(...)
#define RCLCPP_FATAL_STREAM_EXPRESSION(...)
#define RCLCPP_FATAL_STREAM_FUNCTION(...)
#define RCLCPP_FATAL_STREAM_SKIPFIRST(...)
#define RCLCPP_FATAL_STREAM_THROTTLE(...)
#define RCLCPP_FATAL_STREAM_SKIPFIRST_THROTTLE(...)
#else
// Only logs: it does not throw or end the process, so execution continues with the next statement
// and the caller must stop or recover by itself.
#define RCLCPP_FATAL(logger, ...)                              \
  do {                                                         \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                       \
    RCUTILS_LOG_FATAL_NAMED((logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_FATAL_ONCE(logger, ...)                              \
  do {                                                              \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                            \
    RCUTILS_LOG_FATAL_ONCE_NAMED((logger).get_name(), __VA_ARGS__); \
  } while (0)
// The condition governs the message alone; it does not guard the code that follows.
#define RCLCPP_FATAL_EXPRESSION(logger, expression, ...)                              \
  do {                                                                                \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                              \
    RCUTILS_LOG_FATAL_EXPRESSION_NAMED(expression, (logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_FATAL_FUNCTION(logger, function, ...)                              \
  do {                                                                            \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                          \
    RCUTILS_LOG_FATAL_FUNCTION_NAMED(function, (logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_FATAL_SKIPFIRST(logger, ...)                              \
  do {                                                                   \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                 \
    RCUTILS_LOG_FATAL_SKIPFIRST_NAMED((logger).get_name(), __VA_ARGS__); \
  } while (0)
// The lambda and its reference to the clock exist only within this block, so the clock has to
// outlive just the statement itself. An exception from now() is caught in the lambda and turned
// into an error code, so it does not reach the caller.
#define RCLCPP_FATAL_THROTTLE(logger, clock, duration, ...)                                       \
  do {                                                                                            \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                                          \
    auto get_time_point = RCLCPP_STANDIN_THROTTLE_TIME(clock);                                    \
    RCUTILS_LOG_FATAL_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), __VA_ARGS__); \
  } while (0)
#define RCLCPP_FATAL_SKIPFIRST_THROTTLE(logger, clock, duration, ...)                         \
  do {                                                                                        \
    RCLCPP_STANDIN_CHECK_LOGGER(logger);                                                      \
    auto get_time_point = RCLCPP_STANDIN_THROTTLE_TIME(clock);                                \
    RCUTILS_LOG_FATAL_SKIPFIRST_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), \
                                               __VA_ARGS__);                                  \
  } while (0)
// An exception thrown while stream_arg is evaluated does leave the statement, since only the clock
// reading of the throttled variants is wrapped in a try block.
#define RCLCPP_FATAL_STREAM(logger, stream_arg)                  \
  do {                                                           \
    ::std::stringstream rclcpp_stream_ss_;                       \
    rclcpp_stream_ss_ << stream_arg;                             \
    RCLCPP_FATAL(logger, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_FATAL_STREAM_ONCE(logger, stream_arg)                  \
  do {                                                                \
    ::std::stringstream rclcpp_stream_ss_;                            \
    rclcpp_stream_ss_ << stream_arg;                                  \
    RCLCPP_FATAL_ONCE(logger, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_FATAL_STREAM_EXPRESSION(logger, expression, stream_arg)                  \
  do {                                                                                  \
    ::std::stringstream rclcpp_stream_ss_;                                              \
    rclcpp_stream_ss_ << stream_arg;                                                    \
    RCLCPP_FATAL_EXPRESSION(logger, expression, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_FATAL_STREAM_FUNCTION(logger, function, stream_arg)                  \
  do {                                                                              \
    ::std::stringstream rclcpp_stream_ss_;                                          \
    rclcpp_stream_ss_ << stream_arg;                                                \
    RCLCPP_FATAL_FUNCTION(logger, function, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_FATAL_STREAM_SKIPFIRST(logger, stream_arg)                  \
  do {                                                                     \
    ::std::stringstream rclcpp_stream_ss_;                                 \
    rclcpp_stream_ss_ << stream_arg;                                       \
    RCLCPP_FATAL_SKIPFIRST(logger, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
#define RCLCPP_FATAL_STREAM_THROTTLE(logger, clock, duration, stream_arg)                  \
  do {                                                                                     \
    ::std::stringstream rclcpp_stream_ss_;                                                 \
    rclcpp_stream_ss_ << stream_arg;                                                       \
    RCLCPP_FATAL_THROTTLE(logger, clock, duration, "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)
// The longest path through these macros: the text is built first, then handed as one "%s" value to
// RCLCPP_FATAL_SKIPFIRST_THROTTLE, which checks the logger type and wraps the clock, and rcutils
// finally applies the threshold, the skip and the rate limit. A message dropped at the last stage
// has still paid for the first.
#define RCLCPP_FATAL_STREAM_SKIPFIRST_THROTTLE(logger, clock, duration, stream_arg) \
  do {                                                                              \
    ::std::stringstream rclcpp_stream_ss_;                                          \
    rclcpp_stream_ss_ << stream_arg;                                                \
    RCLCPP_FATAL_SKIPFIRST_THROTTLE(logger, clock, duration, "%s",                  \
                                    rclcpp_stream_ss_.str().c_str());               \
  } while (0)
#endif

#endif  // ZORVEX_STANDIN_RCLCPP_LOGGING_HPP
