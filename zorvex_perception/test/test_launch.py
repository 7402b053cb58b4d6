"""Parameters the launch file gives the node, without ROS.

Stand-ins of launch, launch_ros and ament_index_python record what the launch file builds; the
test runs its description for a table of command lines and compares the node's parameters
with what the command line asked for, typed as the node declares them.

    python3 test_launch.py [LAUNCH_FILE]    (default: ../launch/zorvex_perception.launch.py)
"""
import importlib.util
import os
import re
import sys
import types
import unittest

# The launch file is loaded from the source tree; leave no __pycache__ next to it.
sys.dont_write_bytecode = True

SHARE = "/fake_share"
DEFAULT_FILE = SHARE + "/zorvex_perception/config/zorvex_perception.yaml"


# --- stand-ins --------------------------------------------------------------------------------


class LaunchDescription:
    def __init__(self, initial_entities=None):
        self.entities = list(initial_entities or [])


class DeclareLaunchArgument:
    def __init__(self, name, *, default_value=None, description=None, **kwargs):
        self.name = name
        self.default_value = default_value


class OpaqueFunction:
    def __init__(self, *, function, args=None, kwargs=None):
        self.function = function
        self.args = args or []
        self.kwargs = kwargs or {}


class LaunchConfiguration:
    def __init__(self, variable_name, *, default=None):
        self.name = variable_name

    def perform(self, context):
        if self.name not in context.launch_configurations:
            raise LookupError(f"launch configuration {self.name!r} does not exist")
        return context.launch_configurations[self.name]


class Node:
    def __init__(self, **kwargs):
        self.kwargs = kwargs


class ParameterValue:
    def __init__(self, value, *, value_type=None):
        self.value = value
        self.value_type = value_type


class LaunchContext:
    def __init__(self, launch_configurations):
        self.launch_configurations = launch_configurations


def get_package_share_directory(package_name):
    return f"{SHARE}/{package_name}"


def install_stand_ins():
    modules = {
        "launch": {"LaunchDescription": LaunchDescription},
        "launch.actions": {
            "DeclareLaunchArgument": DeclareLaunchArgument,
            "OpaqueFunction": OpaqueFunction,
        },
        "launch.substitutions": {"LaunchConfiguration": LaunchConfiguration},
        "launch_ros": {},
        "launch_ros.actions": {"Node": Node},
        "launch_ros.parameter_descriptions": {"ParameterValue": ParameterValue},
        "ament_index_python": {},
        "ament_index_python.packages": {
            "get_package_share_directory": get_package_share_directory
        },
    }
    for name, attributes in modules.items():
        module = types.ModuleType(name)
        module.__dict__.update(attributes)
        sys.modules[name] = module
    for name in modules:
        parent, _, child = name.rpartition(".")
        if parent:
            setattr(sys.modules[parent], child, sys.modules[name])


# --- what launch_ros would hand the node ------------------------------------------------------


def yaml_scalar(text):
    """The type launch_ros gives an untyped string value (it reads the string as YAML)."""
    if text.lower() in ("true", "yes", "on"):
        return True
    if text.lower() in ("false", "no", "off"):
        return False
    for convert in (int, float):
        try:
            return convert(text)
        except ValueError:
            pass
    return text


def evaluate(value, context):
    if isinstance(value, LaunchConfiguration):
        return yaml_scalar(value.perform(context))
    if isinstance(value, ParameterValue):
        inner = value.value
        if isinstance(inner, LaunchConfiguration):
            inner = inner.perform(context)
        if value.value_type is None:
            return yaml_scalar(inner) if isinstance(inner, str) else inner
        if value.value_type is bool and isinstance(inner, str):
            return yaml_scalar(inner)
        return value.value_type(inner)
    if isinstance(value, str):
        return yaml_scalar(value)
    return value


def split_parameters(parameters, context):
    """(parameter files, overrides with the values launch_ros would pass)."""
    files, overrides = [], {}
    for entry in parameters:
        if isinstance(entry, dict):
            overrides.update({k: evaluate(v, context) for k, v in entry.items()})
        else:
            files.append(entry)
    return files, overrides


# --- the package ------------------------------------------------------------------------------


def node_declared_types(package_dir):
    """Parameter name -> Python type, from the node's declare_parameter calls."""
    source = os.path.join(package_dir, "src", "zorvex_perception_node.cpp")
    with open(source) as f:
        found = re.findall(r'declare_parameter<([\w:]+)>\("(\w+)"', f.read())
    types_by_cpp = {"std::string": str, "double": float, "bool": bool, "int": int}
    return {name: types_by_cpp[cpp_type] for cpp_type, name in found}


def yaml_node_name(package_dir):
    with open(os.path.join(package_dir, "config", "zorvex_perception.yaml")) as f:
        for line in f:
            match = re.match(r"(\w+):\s*$", line)
            if match:
                return match.group(1)
    return None


LAUNCH_FILE = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "launch", "zorvex_perception.launch.py"
)


class LaunchFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        install_stand_ins()
        found = importlib.util.spec_from_file_location("zorvex_launch", LAUNCH_FILE)
        cls.launch = importlib.util.module_from_spec(found)
        found.loader.exec_module(cls.launch)
        package_dir = os.path.dirname(os.path.dirname(os.path.abspath(LAUNCH_FILE)))
        cls.node_types = node_declared_types(package_dir)
        cls.yaml_node = yaml_node_name(package_dir)

    def run_launch(self, command_line):
        """The nodes started for the command line, and the context they were started with."""
        description = self.launch.generate_launch_description()
        declared = {
            e.name: e.default_value
            for e in description.entities
            if isinstance(e, DeclareLaunchArgument)
        }
        unknown = set(command_line) - set(declared)
        self.assertFalse(unknown, "arguments not declared by the launch file")
        context = LaunchContext(dict(declared, **command_line))
        nodes = []
        for entity in description.entities:
            if isinstance(entity, OpaqueFunction):
                nodes += entity.function(context, *entity.args, **entity.kwargs) or []
            elif isinstance(entity, Node):
                nodes.append(entity)
        return nodes, context

    def test_arguments_are_node_parameters(self):
        self.assertEqual(len(self.node_types), 11)
        description = self.launch.generate_launch_description()
        declared = {
            e.name for e in description.entities if isinstance(e, DeclareLaunchArgument)
        }
        self.assertEqual(declared, set(self.node_types) | {"params_file"})

    def test_node_parameters(self):
        cases = [
            ({}, DEFAULT_FILE, {}),
            ({"ir_intensity": "0.5"}, DEFAULT_FILE, {"ir_intensity": 0.5}),
            ({"ir_intensity": "1"}, DEFAULT_FILE, {"ir_intensity": 1.0}),
            ({"publish_tf": "false"}, DEFAULT_FILE, {"publish_tf": False}),
            ({"publish_tf": "True"}, DEFAULT_FILE, {"publish_tf": True}),
            ({"publish_tf": "0"}, DEFAULT_FILE, {"publish_tf": False}),
            ({"imu_thread_priority": "0"}, DEFAULT_FILE, {"imu_thread_priority": 0}),
            (
                {"estimate_camera_extrinsics": "on", "estimate_time_offset": "true"},
                DEFAULT_FILE,
                {"estimate_camera_extrinsics": True, "estimate_time_offset": True},
            ),
            (
                {"mxid_or_name": "1844301011B546F500"},
                DEFAULT_FILE,
                {"mxid_or_name": "1844301011B546F500"},
            ),
            ({"mxid_or_name": "123"}, DEFAULT_FILE, {"mxid_or_name": "123"}),
            ({"oak_tf_prefix": "front"}, DEFAULT_FILE, {"oak_tf_prefix": "front"}),
            ({"blob_path": ""}, DEFAULT_FILE, {}),
            ({"params_file": "/x.yaml"}, "/x.yaml", {}),
            (
                {"params_file": "/x.yaml", "base_frame_id": "true", "odom_frame_id": "map"},
                "/x.yaml",
                {"base_frame_id": "true", "odom_frame_id": "map"},
            ),
        ]
        for command_line, expected_file, expected in cases:
            with self.subTest(command_line=command_line):
                nodes, context = self.run_launch(command_line)
                self.assertEqual(len(nodes), 1)
                node = nodes[0].kwargs
                self.assertEqual(node["executable"], "zorvex_perception_node")
                # The file's parameters apply only under the node's own name.
                self.assertEqual(node["name"], self.yaml_node)
                files, overrides = split_parameters(node["parameters"], context)
                self.assertEqual(files, [expected_file])
                self.assertEqual(overrides, expected)
                for name, value in overrides.items():
                    self.assertIs(type(value), self.node_types[name], name)

    def test_bad_values_name_the_argument(self):
        cases = [
            {"ir_intensity": "abc"},
            {"ir_intensity": "nan"},
            {"publish_tf": "maybe"},
            {"estimate_time_offset": "2"},
            {"imu_thread_priority": "2.5"},
            {"params_file": ""},
        ]
        for command_line in cases:
            with self.subTest(command_line=command_line):
                with self.assertRaises(Exception) as raised:
                    self.run_launch(command_line)
                self.assertIn(next(iter(command_line)), str(raised.exception))


if __name__ == "__main__":
    if len(sys.argv) > 1:
        LAUNCH_FILE = sys.argv.pop(1)
    unittest.main()
