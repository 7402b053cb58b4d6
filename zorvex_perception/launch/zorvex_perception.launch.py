"""Starts zorvex_perception_node with a parameter file.

The package's config/zorvex_perception.yaml is the base; params_file names another file
instead. A node parameter given on the command line overrides the file, for example
    ros2 launch zorvex_perception zorvex_perception.launch.py params_file:=/path/my.yaml ir_intensity:=0.5
Parameters not given keep the file's value, so edits to the file take effect.

An empty argument counts as not given: mxid_or_name:="" or blob_path:="" keep the file's value
(empty in the package's file); an empty string over a non-empty value has to go in a file.
ir_intensity and odom_max_blind_seconds take a number and imu_thread_priority a whole
number; publish_tf,
estimate_camera_extrinsics and estimate_time_offset one of true/false/1/0/yes/no/on/off (any
case); the
string parameters are passed as strings even when they look like numbers (mxid_or_name:=123).
"""
import math
import os

from ament_index_python.packages import get_package_share_directory
from launch import LaunchDescription
from launch.actions import DeclareLaunchArgument, OpaqueFunction
from launch.substitutions import LaunchConfiguration
from launch_ros.actions import Node
from launch_ros.parameter_descriptions import ParameterValue

# name, type, description
PARAMETERS = [
    ("mxid_or_name", str, "device id or name; empty: first available device"),
    ("oak_tf_prefix", str, "prefix of the camera frames"),
    ("base_frame_id", str, "robot body frame of the odometry"),
    ("odom_frame_id", str, "odometry world frame"),
    ("ir_intensity", float, "IR flood-light intensity in [0, 1]"),
    ("blob_path", str, "scrambled keypoint network; empty: on-camera tracker"),
    ("publish_tf", bool, "broadcast the odometry transform on /tf"),
    ("estimate_camera_extrinsics", bool, "refine the camera poses on the IMU online"),
    ("estimate_time_offset", bool, "refine the camera-IMU time offset online"),
    ("imu_thread_priority", int, "real-time priority 1-99 of the IMU callback; 0: normal"),
    ("odom_max_blind_seconds", float, "odometry stops after this long without a frame (s)"),
]

_TRUE = ("true", "1", "yes", "on")
_FALSE = ("false", "0", "no", "off")


def default_params_file():
    return os.path.join(
        get_package_share_directory("zorvex_perception"), "config", "zorvex_perception.yaml"
    )


def _typed(name, value_type, text):
    if value_type is bool:
        if text.lower() in _TRUE:
            return True
        if text.lower() in _FALSE:
            return False
        raise ValueError(f"launch argument {name}:={text!r} is not a bool (true or false)")
    if value_type is int:
        try:
            return int(text)
        except ValueError:
            raise ValueError(f"launch argument {name}:={text!r} is not a whole number") from None
    if value_type is float:
        try:
            number = float(text)
        except ValueError:
            number = math.nan
        if not math.isfinite(number):
            raise ValueError(f"launch argument {name}:={text!r} is not a finite number")
        return number
    # launch_ros reads a plain string value as YAML ("123" would arrive as an integer, "true"
    # as a bool); the explicit type keeps it a string.
    return ParameterValue(text, value_type=str)


def node_parameters(params_file, given):
    """The node's parameters: the file, then the typed overrides of the non-empty arguments.

    given maps parameter names to the command-line text ("" or missing: not given).
    """
    if not params_file:
        raise ValueError("launch argument params_file is empty")
    overrides = {
        name: _typed(name, value_type, given[name])
        for name, value_type, _ in PARAMETERS
        if given.get(name)
    }
    return [params_file, overrides] if overrides else [params_file]


def _launch_node(context, *args, **kwargs):
    given = {name: LaunchConfiguration(name).perform(context) for name, _, _ in PARAMETERS}
    params_file = LaunchConfiguration("params_file").perform(context)
    return [
        Node(
            package="zorvex_perception",
            executable="zorvex_perception_node",
            name="zorvex_perception_node",
            output="screen",
            emulate_tty=True,
            parameters=node_parameters(params_file, given),
        )
    ]


def generate_launch_description():
    arguments = [
        DeclareLaunchArgument(
            "params_file",
            default_value=default_params_file(),
            description="parameter file of the node; the package's file by default",
        )
    ]
    # Empty default: not given, the parameter file decides.
    arguments += [
        DeclareLaunchArgument(
            name, default_value="", description=f"{description}; empty: from params_file"
        )
        for name, _, description in PARAMETERS
    ]
    return LaunchDescription(arguments + [OpaqueFunction(function=_launch_node)])
