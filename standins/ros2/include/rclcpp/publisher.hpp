// rclcpp::Publisher<MessageT>: publishes ROS messages on one topic. Safe to call from any thread.
#ifndef ZORVEX_STANDIN_RCLCPP_PUBLISHER_HPP
#define ZORVEX_STANDIN_RCLCPP_PUBLISHER_HPP

#include <memory>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "rclcpp/publisher_base.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rosidl_runtime_cpp/message_traits.hpp"

namespace rclcpp {

// Gives typed publishing on top of the type-erased PublisherBase. The constructor passes the
// message's ROS name and C++ type to the base, and both publish overloads turn their argument into
// a shared pointer to a const message for publish_erased. They differ in ownership: one takes over
// a unique_ptr, the other copies, so the caller's object stays its own.
template <typename MessageT, typename AllocatorT = std::allocator<void>>
class Publisher : public PublisherBase {
 public:
  using PublishedType = MessageT;
  using ROSMessageType = MessageT;
  using PublishedTypeAllocator = std::allocator<PublishedType>;
  using ROSMessageTypeAllocator = std::allocator<ROSMessageType>;
  using ROSMessageTypeDeleter = std::default_delete<ROSMessageType>;
  using MessageAllocatorTraits = std::allocator_traits<PublishedTypeAllocator>;
  using MessageAllocator = PublishedTypeAllocator;
  using MessageDeleter = std::default_delete<PublishedType>;
  using MessageUniquePtr = std::unique_ptr<MessageT, MessageDeleter>;
  using MessageSharedPtr = std::shared_ptr<const MessageT>;

  // Redefines the aliases and factories for this class, hiding those inherited from PublisherBase,
  // which refer to the base type.
  RCLCPP_SMART_PTR_DEFINITIONS(Publisher<MessageT, AllocatorT>)

  static_assert(rosidl_generator_traits::is_message<MessageT>::value,
                "Publisher needs a ROS message type");

  // The topic is used as given, so it must be resolved beforehand, as Node::create_publisher does.
  Publisher(const std::string& resolved_topic, const rclcpp::QoS& qos,
            const rclcpp::PublisherOptionsWithAllocator<AllocatorT>& options =
                rclcpp::PublisherOptionsWithAllocator<AllocatorT>())
      : PublisherBase(resolved_topic,
                      standin::TopicType{rosidl_generator_traits::name<MessageT>(),
                                         std::type_index(typeid(MessageT))},
                      qos) {
    (void)options;
  }

  /// Hands the message over without a copy.
  template <typename T>
  std::enable_if_t<rosidl_generator_traits::is_message<T>::value &&
                   std::is_same<T, ROSMessageType>::value>
  publish(std::unique_ptr<T, ROSMessageTypeDeleter> msg) {
    // Rejects an empty pointer before anything reaches the base class.
    if (!msg) throw std::runtime_error("cannot publish msg which is a null pointer");
    // The shared pointer takes over the deleter, so the message is still destroyed as a T after
    // its static type has been erased to void.
    publish_erased(std::shared_ptr<const T>(std::move(msg)));
  }

  /// Copies the message.
  template <typename T>
  std::enable_if_t<rosidl_generator_traits::is_message<T>::value &&
                   std::is_same<T, ROSMessageType>::value>
  publish(const T& msg) {
    // The copy lets the caller change or destroy msg once this returns. The is_same condition in
    // the signature keeps this overload from accepting a unique_ptr as if it were the message.
    publish_erased(std::make_shared<const T>(msg));
  }
};

}  // namespace rclcpp

#endif  // ZORVEX_STANDIN_RCLCPP_PUBLISHER_HPP
