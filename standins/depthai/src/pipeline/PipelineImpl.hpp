#pragma once
#include <memory>
#include <vector>

#include "depthai/device/CalibrationHandler.hpp"
#include "depthai/openvino/OpenVINO.hpp"
#include "depthai/pipeline/Node.hpp"

namespace dai {

/// The graph shared by every copy of a Pipeline: nodes in creation order and the links between
/// their ports (ports live as long as their nodes, which the graph owns).
class PipelineImpl {
 public:
  struct Link {
    const Node::Output* out;
    const Node::Input* in;
  };

  Node::Id nextId = 0;
  std::vector<std::shared_ptr<Node>> nodes;
  std::vector<Link> links;
  CalibrationHandler calibration;
  bool hasCalibration = false;
  OpenVINO::Version openvinoVersion = OpenVINO::VERSION_UNIVERSAL;
  bool openvinoVersionSet = false;

  void link(const Node::Output& out, const Node::Input& in);
  void unlink(const Node::Output& out, const Node::Input& in);
  void remove(const std::shared_ptr<Node>& node);
  bool owns(const Node& node) const;
  /// The outputs linked into `in`.
  std::vector<const Node::Output*> sourcesOf(const Node::Input& in) const;
};

}  // namespace dai
