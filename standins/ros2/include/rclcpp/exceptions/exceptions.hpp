// Exceptions of rclcpp (namespace rclcpp::exceptions).
#ifndef ZORVEX_STANDIN_RCLCPP_EXCEPTIONS_EXCEPTIONS_HPP
#define ZORVEX_STANDIN_RCLCPP_EXCEPTIONS_EXCEPTIONS_HPP

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace rclcpp {
namespace exceptions {

// Keeps the parts of the failure next to the formatted what() text, so a handler need not parse
// the message. The const members rule out assignment, but copying still works, as throwing by
// value needs.
class NameValidationError : public std::invalid_argument {
 public:
  // The base is initialised before the members, so the text is built from the raw arguments by a
  // static function. The three pointers must not be null, because each is turned into a
  // std::string.
  NameValidationError(const char* name_type_, const char* name_, const char* error_msg_,
                      size_t invalid_index_)
      : std::invalid_argument(format_error(name_type_, name_, error_msg_, invalid_index_)),
        name_type(name_type_),
        name(name_),
        error_msg(error_msg_),
        invalid_index(invalid_index_) {}

  // Puts a caret under the offending character. The name line starts with two spaces and a quote,
  // which the three fixed spaces of the caret line match. For the name a-b and index 1, one more
  // space puts the caret under the dash. The index is not checked against the name's length.
  static std::string format_error(const char* name_type, const char* name, const char* error_msg,
                                  size_t invalid_index) {
    std::string msg = std::string("Invalid ") + name_type + ": " + error_msg + ":\n  '" + name +
                      "'\n   " + std::string(invalid_index, ' ') + "^\n";
    return msg;
  }

  const std::string name_type;
  const std::string name;
  const std::string error_msg;
  const size_t invalid_index;
};

class InvalidNodeNameError : public NameValidationError {
 public:
  InvalidNodeNameError(const char* node_name, const char* error_msg, size_t invalid_index)
      : NameValidationError("node name", node_name, error_msg, invalid_index) {}
};

class InvalidNamespaceError : public NameValidationError {
 public:
  InvalidNamespaceError(const char* namespace_, const char* error_msg, size_t invalid_index)
      : NameValidationError("namespace", namespace_, error_msg, invalid_index) {}
};

class InvalidTopicNameError : public NameValidationError {
 public:
  InvalidTopicNameError(const char* namespace_, const char* error_msg, size_t invalid_index)
      : NameValidationError("topic name", namespace_, error_msg, invalid_index) {}
};

class InvalidServiceNameError : public NameValidationError {
 public:
  InvalidServiceNameError(const char* namespace_, const char* error_msg, size_t invalid_index)
      : NameValidationError("service name", namespace_, error_msg, invalid_index) {}
};

// Does not derive from std::exception, so the classes below can add a standard exception base and
// still have a single std::exception inside. Catching RCLErrorBase by reference handles both of
// them.
class RCLErrorBase {
 public:
  // Inside the parentheses the names mean the parameters, not the members of the same name.
  // formatted_message receives the plain message, without file or line.
  RCLErrorBase(int ret, const std::string& msg, const std::string& file, size_t line)
      : ret(ret), message(msg), file(file), line(line), formatted_message(msg) {}
  virtual ~RCLErrorBase() = default;
  int ret;
  std::string message;
  std::string file;
  size_t line;
  std::string formatted_message;
};

class RCLError : public RCLErrorBase, public std::runtime_error {
 public:
  // The prefix goes into what() only: prefix "init" with message "bad name" gives what() "init:
  // bad name", while message stays "bad name". File and line are left as empty and 0.
  RCLError(int ret, const std::string& msg, const std::string& prefix)
      : RCLErrorBase(ret, msg, "", 0),
        std::runtime_error(prefix.empty() ? msg : prefix + ": " + msg) {}
};

// Carries the same data as RCLError but is a std::invalid_argument, so a handler for
// std::runtime_error does not catch it.
class RCLInvalidArgument : public RCLErrorBase, public std::invalid_argument {
 public:
  RCLInvalidArgument(int ret, const std::string& msg, const std::string& prefix)
      : RCLErrorBase(ret, msg, "", 0),
        std::invalid_argument(prefix.empty() ? msg : prefix + ": " + msg) {}
};

class UnknownROSArgsError : public std::runtime_error {
 public:
  // The base is built first and reads the list through join; the member then takes its own copy.
  // The constructor supplies the outermost quotes.
  explicit UnknownROSArgsError(std::vector<std::string>&& unknown_ros_args_in)
      : std::runtime_error("found unknown ROS arguments: '" + join(unknown_ros_args_in) + "'"),
        unknown_ros_args(unknown_ros_args_in) {}
  const std::vector<std::string> unknown_ros_args;

 private:
  // Puts the closing quote, comma and opening quote between elements only, so a and b become 'a',
  // 'b' once the constructor adds the outer quotes. An empty list gives ''.
  static std::string join(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i)
      out += (i ? "', '" : "") + args[i];
    return out;
  }
};

class InvalidEventError : public std::runtime_error {
 public:
  InvalidEventError() : std::runtime_error("event is invalid") {}
};

class MissingGroupNodeException : public std::runtime_error {
 public:
  explicit MissingGroupNodeException(const std::string& obj_type)
      : std::runtime_error("cannot create: " + obj_type + " , callback group not in node") {}
};

// Adds no state to std::runtime_error; the distinct type lets a handler pick out this case, and
// the text comes entirely from the throw site.
class InvalidParametersException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InvalidParameterValueException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InvalidParameterTypeException : public std::runtime_error {
 public:
  InvalidParameterTypeException(const std::string& name, const std::string message)
      : std::runtime_error("parameter '" + name + "' has invalid type: " + message) {}
};

class UninitializedStaticallyTypedParameterException : public std::runtime_error {
 public:
  explicit UninitializedStaticallyTypedParameterException(const std::string& name)
      : std::runtime_error("Statically typed parameter '" + name + "' must be initialized.") {}
};

class ParameterAlreadyDeclaredException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ParameterNotDeclaredException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ParameterImmutableException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ParameterModifiedInCallbackException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ParameterUninitializedException : public std::runtime_error {
 public:
  explicit ParameterUninitializedException(const std::string& name)
      : std::runtime_error("parameter '" + name + "' is not initialized") {}
};

class InvalidQosOverridesException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace exceptions
}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_EXCEPTIONS_EXCEPTIONS_HPP
