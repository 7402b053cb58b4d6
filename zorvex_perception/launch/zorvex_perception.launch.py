"""Starts zorvex_perception_node with the package's parameter file.

Every parameter can be overridden on the command line, for example
    ros2 launch zorvex_perception zorvex_perception.launch.py oak_tf_prefix:=front ir_intensity:=0.5
"""
import os

from ament_index_python.packages import get_package_share_directory
from launch import LaunchDescription
from launch.actions import DeclareLaunchArgument
from launch.substitutions import LaunchConfiguration
from launch_ros.actions import Node
from launch_ros.parameter_descriptions import ParameterValue

# name, default, type, description
PARAMETERS = [
    ("mxid_or_name", "", str, "device id or name; empty: first available device"),
    ("oak_tf_prefix", "oak", str, "prefix of the camera frames"),
    ("base_frame_id", "base_link", str, "robot body frame of the odometry"),
    ("odom_frame_id", "odom", str, "odometry world frame"),
    ("ir_intensity", "0.0", float, "IR flood-light intensity in [0, 1]"),
    ("blob_path", "", str, "scrambled keypoint network; empty: on-camera tracker"),
    ("publish_tf", "true", bool, "broadcast the odometry transform on /tf"),
]


def generate_launch_description():
    config = os.path.join(
        get_package_share_directory("zorvex_perception"), "config", "zorvex_perception.yaml"
    )
    arguments = [
        DeclareLaunchArgument(name, default_value=default, description=description)
        for name, default, _, description in PARAMETERS
    ]
    # Typed values: "0.5" stays a double and "true" a bool, whatever the shell passes.
    overrides = {
        name: ParameterValue(LaunchConfiguration(name), value_type=value_type)
        for name, _, value_type, _ in PARAMETERS
    }
    node = Node(
        package="zorvex_perception",
        executable="zorvex_perception_node",
        name="zorvex_perception_node",
        output="screen",
        emulate_tty=True,
        parameters=[config, overrides],
    )
    return LaunchDescription(arguments + [node])
