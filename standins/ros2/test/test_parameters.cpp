// Parameter declaration as the node does it: overrides from "--ros-args -p name:=value" (node
// arguments and the process's global arguments) and from NodeOptions, their types, and the
// errors a wrong type or a repeated declaration raises.
#include <type_traits>

#include "ros_fixture.hpp"

namespace {

using ParameterTest = RosTest;

// Checks how nodes declare, read and set parameters when values come from command-line text, node
// options or code defaults. The tests build a node with chosen arguments, declare parameters on it
// and compare the resulting value or the exception raised. This helper puts --ros-args in front,
// so that the tests pass only the flags that follow it. Arguments given to a node stay with that
// node, while those given to init are shared by the nodes that accept global arguments.
rclcpp::NodeOptions with_args(std::vector<std::string> args) {
  args.insert(args.begin(), {"--ros-args"});
  return rclcpp::NodeOptions().arguments(args);
}

TEST_F(ParameterTest, OverridesTakeTheirYamlType) {
  struct Case {
    const char* argument;
    rclcpp::ParameterValue expected;
  };
  // The text alone decides the type: 42 is an integer, but '42' in quotes stays a string; 1e3 is a
  // double, 1000.0; and False with a capital is still a boolean. A list takes the type of its
  // elements.
  const std::vector<Case> cases = {
      {"a:=oak_d", rclcpp::ParameterValue(std::string("oak_d"))},
      {"a:=''", rclcpp::ParameterValue(std::string(""))},
      {"a:='42'", rclcpp::ParameterValue(std::string("42"))},
      {"a:=42", rclcpp::ParameterValue(int64_t(42))},
      {"a:=-7", rclcpp::ParameterValue(int64_t(-7))},
      {"a:=0.5", rclcpp::ParameterValue(0.5)},
      {"a:=1e3", rclcpp::ParameterValue(1000.0)},
      {"a:=true", rclcpp::ParameterValue(true)},
      {"a:=False", rclcpp::ParameterValue(false)},
      {"a:=[1, 2, 3]", rclcpp::ParameterValue(std::vector<int64_t>{1, 2, 3})},
      {"a:=[0.5, 1.5]", rclcpp::ParameterValue(std::vector<double>{0.5, 1.5})},
      {"a:=[x, 'y z']", rclcpp::ParameterValue(std::vector<std::string>{"x", "y z"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // A new node in each round lets the same name be declared again.
    rclcpp::Node node("params", with_args({"-p", c.argument}));
    rcl_interfaces::msg::ParameterDescriptor dynamic;
    // The default passed below carries no type, so dynamic typing is what lets the declaration
    // accept whatever type the override has.
    dynamic.dynamic_typing = true;
    EXPECT_EQ(node.declare_parameter("a", rclcpp::ParameterValue(), dynamic), c.expected);
  }
}

TEST_F(ParameterTest, NodeParametersWithDefaultsAndOverrides) {
  // Values are ranked: an override set in the options beats -p, and -p beats the default in the
  // declaration. For oak_tf_prefix that means front over cam over oak, while count has no override
  // and keeps 7.
  rclcpp::NodeOptions options = with_args({"-p", "oak_tf_prefix:=cam", "-p", "ir_intensity:=0.8",
                                           "-p", "publish_tf:=false", "-p", "unused:=3"});
  options.append_parameter_override("oak_tf_prefix", std::string("front"));  // beats -p
  rclcpp::Node node("zorvex_perception_node", options);

  const std::string prefix = node.declare_parameter<std::string>("oak_tf_prefix", "oak");
  const double ir = node.declare_parameter<double>("ir_intensity", 0.0);
  const bool publish_tf = node.declare_parameter<bool>("publish_tf", true);
  const std::string device = node.declare_parameter<std::string>("mxid_or_name", "");
  const auto count = node.declare_parameter<int>("count", 7);
  static_assert(std::is_same_v<decltype(count), const int64_t>, "integers are read as int64_t");

  EXPECT_EQ(prefix, "front");
  EXPECT_DOUBLE_EQ(ir, 0.8);
  EXPECT_FALSE(publish_tf);
  EXPECT_EQ(device, "");
  EXPECT_EQ(count, 7);
  EXPECT_FALSE(node.has_parameter("unused"));  // overrides are not declared by themselves
  EXPECT_EQ(node.get_parameter("ir_intensity").as_double(), 0.8);
  double read = 0.0;
  EXPECT_TRUE(node.get_parameter("ir_intensity", read));
  // An undeclared name gives false here instead of an exception.
  EXPECT_FALSE(node.get_parameter("unused", read));
  // The fallback 5 is returned and not the 3 from the command line, because that override was
  // never declared.
  EXPECT_EQ(node.get_parameter_or<int64_t>("unused", 5), 5);
}

TEST_F(ParameterTest, OverrideOfAnotherTypeFailsDeclaration) {
  struct Case {
    const char* argument;
    std::function<void(rclcpp::Node&)> declare;
  };
  // Types are not converted, not even between numbers: 1 is refused for a double and 2.0 for an
  // integer. The word yes is not taken as a boolean. The last case declares a type without a
  // default, and the override is checked against it all the same.
  const std::vector<Case> cases = {
      {"ir_intensity:=1",
       [](rclcpp::Node& n) { n.declare_parameter<double>("ir_intensity", 0.0); }},
      {"publish_tf:=yes", [](rclcpp::Node& n) { n.declare_parameter<bool>("publish_tf", true); }},
      {"blob_path:=5", [](rclcpp::Node& n) { n.declare_parameter<std::string>("blob_path", ""); }},
      {"count:=2.0", [](rclcpp::Node& n) { n.declare_parameter<int>("count", 1); }},
      {"count:=3", [](rclcpp::Node& n) { n.declare_parameter("count", rclcpp::PARAMETER_STRING); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    rclcpp::Node node("typed", with_args({"-p", c.argument}));
    try {
      c.declare(node);
      // Reached only when no exception was thrown, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << "declaration accepted a value of the wrong type";
    } catch (const rclcpp::exceptions::InvalidParameterTypeException& e) {
      // The name is the text before the colon, so "count:=2.0" gives count, which the message must
      // mention.
      const std::string name = std::string(c.argument).substr(0, std::string(c.argument).find(':'));
      EXPECT_NE(std::string(e.what()).find("parameter '" + name + "' has invalid type"),
                std::string::npos)
          << e.what();
    }
  }
}

// Two kinds of refusal are told apart. Misuse, such as an undeclared name or a wrong type, raises
// an exception, while a well-typed value that the descriptor forbids comes back as an unsuccessful
// result.
TEST_F(ParameterTest, DeclarationAndSettingErrors) {
  rclcpp::Node node("errors");
  node.declare_parameter<double>("gain", 1.0);
  EXPECT_THROW(node.declare_parameter<double>("gain", 2.0),
               rclcpp::exceptions::ParameterAlreadyDeclaredException);
  EXPECT_THROW(node.declare_parameter<double>("", 2.0),
               rclcpp::exceptions::InvalidParametersException);
  EXPECT_THROW(node.declare_parameter("needs_value", rclcpp::PARAMETER_DOUBLE),
               rclcpp::exceptions::UninitializedStaticallyTypedParameterException);
  EXPECT_THROW(node.get_parameter("missing"), rclcpp::exceptions::ParameterNotDeclaredException);
  EXPECT_THROW(node.set_parameter(rclcpp::Parameter("missing", 1.0)),
               rclcpp::exceptions::ParameterNotDeclaredException);
  // The integer 3 is refused for a double parameter, whereas 3.0 on the next call is accepted.
  EXPECT_THROW(node.set_parameter(rclcpp::Parameter("gain", 3)),
               rclcpp::exceptions::InvalidParameterTypeException);
  EXPECT_TRUE(node.set_parameter(rclcpp::Parameter("gain", 3.0)).successful);
  EXPECT_EQ(node.get_parameter("gain").as_double(), 3.0);

  rcl_interfaces::msg::ParameterDescriptor fixed;
  fixed.read_only = true;
  node.declare_parameter<std::string>("board", "OAK-D", fixed);
  // Read-only blocks later changes but not the declaration itself, so the declared value must
  // still be there afterwards.
  EXPECT_FALSE(node.set_parameter(rclcpp::Parameter("board", std::string("X"))).successful);
  EXPECT_EQ(node.get_parameter("board").as_string(), "OAK-D");

  rcl_interfaces::msg::ParameterDescriptor ranged;
  // The range is 0.0 to 1.0: the default 0.5 lies inside, and the 1.5 tried below lies outside.
  ranged.floating_point_range.resize(1);
  ranged.floating_point_range[0].from_value = 0.0;
  ranged.floating_point_range[0].to_value = 1.0;
  node.declare_parameter<double>("ratio", 0.5, ranged);
  EXPECT_FALSE(node.set_parameter(rclcpp::Parameter("ratio", 1.5)).successful);
  // Reading does not convert either: ratio holds a double, so as_int throws.
  EXPECT_THROW(node.get_parameter("ratio").as_int(), rclcpp::ParameterTypeException);
}

TEST_F(ParameterTest, GlobalArgumentsReachNodesUnlessDisabled) {
  // A device id made only of digits would be read as an integer (YAML); real ids have letters.
  init({"node_main", "--ros-args", "-p", "mxid_or_name:=14442C10D13EABCE00", "--", "extra"});
  // The "--" closes the ROS section, so the argument after it is kept along with the program name.
  const char* argv[] = {"node_main", "--ros-args", "-p", "x:=1", "--", "extra"};
  EXPECT_EQ(rclcpp::remove_ros_arguments(6, argv),
            (std::vector<std::string>{"node_main", "extra"}));

  rclcpp::Node with_global("a");
  EXPECT_EQ(with_global.declare_parameter<std::string>("mxid_or_name", ""), "14442C10D13EABCE00");
  // Without global arguments the value passed to init is not seen, and the declaration falls back
  // to its default.
  rclcpp::Node without_global("b", rclcpp::NodeOptions().use_global_arguments(false));
  EXPECT_EQ(without_global.declare_parameter<std::string>("mxid_or_name", ""), "");
  // Node arguments win over global ones.
  rclcpp::Node local("c", with_args({"-p", "mxid_or_name:=OAK-D-PRO"}));
  EXPECT_EQ(local.declare_parameter<std::string>("mxid_or_name", ""), "OAK-D-PRO");
}

// Each bad form must fail while the node is being built: an unknown flag, -p with nothing after
// it, an assignment without ":=", a list mixing a number with a string, and a parameter file.
TEST_F(ParameterTest, MalformedRosArgumentsAreRefused) {
  EXPECT_THROW(rclcpp::Node("n", with_args({"--no-such-flag"})),
               rclcpp::exceptions::UnknownROSArgsError);
  EXPECT_THROW(rclcpp::Node("n", with_args({"-p"})), rclcpp::exceptions::RCLError);
  EXPECT_THROW(rclcpp::Node("n", with_args({"-p", "novalue"})), rclcpp::exceptions::RCLError);
  EXPECT_THROW(rclcpp::Node("n", with_args({"-p", "a:=[1, x]"})), rclcpp::exceptions::RCLError);
  EXPECT_THROW(rclcpp::Node("n", with_args({"--params-file", "p.yaml"})),
               rclcpp::exceptions::RCLError);
  // The fixture's context is still running and has to end before init can be tried again.
  rclcpp::shutdown();
  const char* argv[] = {"prog", "--ros-args", "--bogus"};
  EXPECT_THROW(rclcpp::init(3, argv), rclcpp::exceptions::UnknownROSArgsError);
  const char* good[] = {"prog"};
  // This succeeds because the refused call above left the context uninitialized. The second call
  // then fails, since a running context cannot be initialized twice.
  rclcpp::init(1, good);
  EXPECT_THROW(rclcpp::init(1, good), rclcpp::ContextAlreadyInitialized);
}

}  // namespace
