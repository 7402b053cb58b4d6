// zorvex_perception_node: runs the perception component as a process of its own. It holds no
// perception code: it starts ROS 2, opens libzorvex_perception.so at run time through
// class_loader, creates the node through the registered component factory and spins it on a
// single-threaded executor until ROS 2 shuts down (SIGINT, SIGTERM).
//
// Exit status: 0 after a normal shutdown; 1 when the factory or the node cannot be created.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "class_loader/class_loader.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_components/node_factory.hpp"
#include "rclcpp_components/node_instance_wrapper.hpp"

namespace {

constexpr const char* kLibrary = "libzorvex_perception.so";
constexpr const char* kFactory =
    "rclcpp_components::NodeFactoryTemplate<zorvex_perception::ZorvexPerceptionNode>";

/// Loaders stay alive (and their libraries open) for the whole process: the node's code and
/// the factory's deleter live in the library. Held through a global pointer so the loaders are
/// still reachable, not leaked, when the process ends.
std::vector<class_loader::ClassLoader*>* const g_loaders =
    new std::vector<class_loader::ClassLoader*>();

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments = rclcpp::init_and_remove_ros_arguments(argc, argv);
  const rclcpp::Logger logger = rclcpp::get_logger("zorvex_perception_node");
  auto executor = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
  auto options = std::make_unique<rclcpp::NodeOptions>();
  options->arguments(arguments);
  std::vector<rclcpp_components::NodeInstanceWrapper> node_wrappers;

  RCLCPP_DEBUG(logger, "Load library %s", kLibrary);
  auto* loader = new class_loader::ClassLoader(kLibrary, false);
  g_loaders->push_back(loader);
  for (const std::string& name : loader->getAvailableClasses<rclcpp_components::NodeFactory>()) {
    if (name != kFactory) continue;
    RCLCPP_DEBUG(logger, "Instantiate class %s", name.c_str());
    // Creating the factory and creating the node fail alike: an error line and status 1
    // instead of an uncaught exception.
    try {
      auto factory = loader->createInstance<rclcpp_components::NodeFactory>(name);
      node_wrappers.push_back(factory->create_node_instance(*options));
    } catch (const std::exception& e) {
      RCLCPP_ERROR(logger, "Failed to load library %s", e.what());
      node_wrappers.clear();
      executor.reset();
      options.reset();
      return 1;
    } catch (...) {
      RCLCPP_ERROR(logger, "Failed to load library");
      node_wrappers.clear();
      executor.reset();
      options.reset();
      return 1;
    }
    executor->add_node(node_wrappers.back().get_node_base_interface(), true);
  }

  executor->spin();

  for (auto& wrapper : node_wrappers) {
    executor->remove_node(wrapper.get_node_base_interface(), true);
  }
  node_wrappers.clear();  // destroys the node: the device closes before the estimator goes
  rclcpp::shutdown(nullptr, "user called rclcpp::shutdown()");
  return 0;
}
