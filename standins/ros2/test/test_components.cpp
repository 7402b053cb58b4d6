// The component factory path of the node executable: class_loader opens a library, the factory
// registered under "rclcpp_components::NodeFactoryTemplate<ns::Class>" creates the node with the
// executable's NodeOptions, and the wrapper's base interface goes to an executor.
#include <class_loader/class_loader.hpp>

#include <algorithm>

#include "rclcpp_components/node_factory.hpp"
#include "ros_fixture.hpp"
#include "sensor_msgs/msg/imu.hpp"

namespace {

using ComponentTest = RosTest;

// Loads a component library at run time and creates nodes from it by class name, as a node
// executable would. The main test follows one node through its whole life: factory lookup,
// creation with a parameter override, adding to an executor, observation over a topic and release.
// The other two check that failures, in a node's constructor or in the loader, reach the caller as
// exceptions.
TEST_F(ComponentTest, FactoryFromLibraryCreatesNodeWithCommandLineParameters) {
  // Declared first and so destroyed last: the factory and the wrapper run code from the library
  // this loader holds open.
  class_loader::ClassLoader loader(ZORVEX_TEST_COMPONENT_LIBRARY);
  const auto classes = loader.getAvailableClasses<rclcpp_components::NodeFactory>();
  const std::string name = "rclcpp_components::NodeFactoryTemplate<zorvex_test::AnnouncerNode>";
  ASSERT_NE(std::find(classes.begin(), classes.end(), name), classes.end());

  auto factory = loader.createInstance<rclcpp_components::NodeFactory>(name);
  rclcpp::NodeOptions options;
  // The override replaces the component's default of 1.5, so the value received later proves that
  // the options reached the node.
  options.arguments({"--ros-args", "-p", "value:=4.25"});
  auto wrapper = factory->create_node_instance(options);
  auto base = wrapper.get_node_base_interface();
  ASSERT_TRUE(base);
  EXPECT_STREQ(base->get_fully_qualified_name(), "/announcer");

  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(base);
  EXPECT_THROW(executor.add_node(base), std::runtime_error);  // one executor per node

  // Observe the component's latched message from another node.
  auto observer = std::make_shared<rclcpp::Node>("observer");
  double received = 0.0;
  auto sub = observer->create_subscription<sensor_msgs::msg::Imu>(
      "/announce", rclcpp::QoS(1).transient_local(),
      [&](const sensor_msgs::msg::Imu& m) { received = m.linear_acceleration.x; });
  // The component published in its constructor, before this subscription existed, so only the
  // transient-local replay can deliver the message. Zero serves as "nothing yet", which works
  // because the expected value is 4.25.
  ASSERT_TRUE(spin_until(observer, [&] { return received != 0.0; }));
  EXPECT_DOUBLE_EQ(received, 4.25);

  executor.remove_node(base);
  EXPECT_THROW(executor.remove_node(base), std::runtime_error);
  wrapper = rclcpp_components::NodeInstanceWrapper();
  EXPECT_FALSE(wrapper.get_node_base_interface());
}

TEST_F(ComponentTest, ConstructorFailureReachesTheCaller) {
  class_loader::ClassLoader loader(ZORVEX_TEST_COMPONENT_LIBRARY);
  auto factory = loader.createInstance<rclcpp_components::NodeFactory>(
      "rclcpp_components::NodeFactoryTemplate<zorvex_test::FailingNode>");
  // The constructor's own std::runtime_error must come through the factory call.
  EXPECT_THROW(factory->create_node_instance(rclcpp::NodeOptions()), std::runtime_error);
}

TEST_F(ComponentTest, LoaderRefusesUnknownLibraryAndClass) {
  EXPECT_THROW(class_loader::ClassLoader("libzorvex_no_such_component.so"),
               class_loader::LibraryLoadException);
  class_loader::ClassLoader loader(ZORVEX_TEST_COMPONENT_LIBRARY);
  EXPECT_THROW(loader.createInstance<rclcpp_components::NodeFactory>(
                   "rclcpp_components::NodeFactoryTemplate<zorvex_test::Missing>"),
               class_loader::CreateClassException);
}

}  // namespace
