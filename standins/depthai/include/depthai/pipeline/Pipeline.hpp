#pragma once
#include <memory>
#include <type_traits>
#include <vector>

#include "depthai/device/CalibrationHandler.hpp"
#include "depthai/openvino/OpenVINO.hpp"
#include "depthai/pipeline/Node.hpp"

namespace dai {

class DeviceBase;

/// The processing graph a device runs. Copies share the same graph.
class Pipeline {
 public:
  Pipeline();

  /// Adds a node of type N.
  template <class N>
  std::shared_ptr<N> create() {
    static_assert(std::is_base_of<Node, N>::value, "Specified class is not a Node");
    auto node = std::make_shared<N>(pimpl, getNextUniqueId());
    addNode(node);
    return node;
  }
  /// See Node::Output::link.
  void link(const Node::Output& out, const Node::Input& in);
  void unlink(const Node::Output& out, const Node::Input& in);
  /// Removes the node and its links.
  void remove(std::shared_ptr<Node> node);

  std::vector<std::shared_ptr<Node>> getAllNodes();
  std::vector<std::shared_ptr<const Node>> getAllNodes() const;
  std::shared_ptr<Node> getNode(Node::Id id);
  std::vector<Node::Connection> getConnections() const;

  void setCalibrationData(CalibrationHandler calibrationDataHandler);
  CalibrationHandler getCalibrationData() const;
  void setOpenVINOVersion(OpenVINO::Version version);
  OpenVINO::Version getOpenVINOVersion() const;

 private:
  friend class DeviceBase;
  Node::Id getNextUniqueId();
  void addNode(std::shared_ptr<Node> node);
  std::shared_ptr<PipelineImpl> pimpl;
};

}  // namespace dai
