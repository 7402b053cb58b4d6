/*
 * Keeps a pipeline's nodes and the links between their ports. The public Pipeline methods and the
 * ports' own link calls both end in PipelineImpl, so the same checks apply either way. Links refer
 * to ports by plain pointer, which is why removing a node must also remove its links.
 */
#include "depthai/pipeline/Pipeline.hpp"

#include <algorithm>
#include <stdexcept>

#include "pipeline/PipelineImpl.hpp"

namespace dai {

// ---- PipelineImpl

bool PipelineImpl::owns(const Node& node) const {
  // Compares addresses, not ids, because each pipeline counts its own ids and two pipelines can
  // hand out the same one.
  for (const auto& n : nodes)
    if (n.get() == &node) return true;
  return false;
}

void PipelineImpl::link(const Node::Output& out, const Node::Input& in) {
  // All checks come before the list is changed, so a refused link leaves the pipeline as it was.
  if (!owns(out.getParent()) || !owns(in.getParent()))
    throw std::logic_error("Cannot link '" + out.toString() + "' to '" + in.toString() +
                           "': the nodes belong to different pipelines");
  // canConnect() is not a const method although it changes nothing, hence the cast.
  auto& o = const_cast<Node::Output&>(out);
  if (!o.canConnect(in))
    throw std::runtime_error("Cannot link '" + out.toString() + "' to '" + in.toString() + "'");
  // Only the exact pair is refused. One output may feed several inputs and one input may have
  // several outputs, so sourcesOf() returns a list.
  for (const auto& l : links)
    if (l.out == &out && l.in == &in)
      throw std::logic_error("'" + out.toString() + "' already linked to '" + in.toString() + "'");
  links.push_back({&out, &in});
}

void PipelineImpl::unlink(const Node::Output& out, const Node::Input& in) {
  auto it = std::find_if(links.begin(), links.end(),
                         [&](const Link& l) { return l.out == &out && l.in == &in; });
  if (it == links.end())
    throw std::logic_error("'" + out.toString() + "' not linked to '" + in.toString() + "'");
  links.erase(it);
}

void PipelineImpl::remove(const std::shared_ptr<Node>& node) {
  if (!node) return;
  // Links go first: they point at ports of this node, and the test reads both ends of each link.
  links.erase(std::remove_if(links.begin(), links.end(),
                             [&](const Link& l) {
                               return &l.out->getParent() == node.get() ||
                                      &l.in->getParent() == node.get();
                             }),
              links.end());
  nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
}

std::vector<const Node::Output*> PipelineImpl::sourcesOf(const Node::Input& in) const {
  std::vector<const Node::Output*> out;
  for (const auto& l : links)
    if (l.in == &in) out.push_back(l.out);
  return out;
}

// ---- Pipeline

Pipeline::Pipeline() : pimpl(std::make_shared<PipelineImpl>()) {}

Node::Id Pipeline::getNextUniqueId() {
  // The id is used up even if no node is added, and ids of removed nodes are not handed out again.
  return pimpl->nextId++;
}
void Pipeline::addNode(std::shared_ptr<Node> node) {
  pimpl->nodes.push_back(std::move(node));
}

void Pipeline::link(const Node::Output& out, const Node::Input& in) {
  pimpl->link(out, in);
}
void Pipeline::unlink(const Node::Output& out, const Node::Input& in) {
  pimpl->unlink(out, in);
}
void Pipeline::remove(std::shared_ptr<Node> node) {
  pimpl->remove(node);
}

std::vector<std::shared_ptr<Node>> Pipeline::getAllNodes() {
  return pimpl->nodes;
}
std::vector<std::shared_ptr<const Node>> Pipeline::getAllNodes() const {
  return {pimpl->nodes.begin(), pimpl->nodes.end()};
}
std::shared_ptr<Node> Pipeline::getNode(Node::Id id) {
  for (const auto& n : pimpl->nodes)
    if (n->id == id) return n;
  return nullptr;
}

std::vector<Node::Connection> Pipeline::getConnections() const {
  // Pointers are turned into ids and names, so the result stays usable after nodes are removed.
  std::vector<Node::Connection> out;
  for (const auto& l : pimpl->links)
    out.push_back({l.out->getParent().id, l.out->name, l.out->group, l.in->getParent().id,
                   l.in->name, l.in->group});
  return out;
}

void Pipeline::setCalibrationData(CalibrationHandler calibrationDataHandler) {
  pimpl->calibration = std::move(calibrationDataHandler);
  // Records that a value was set, since getCalibrationData() returns the stored handler either
  // way.
  pimpl->hasCalibration = true;
}
CalibrationHandler Pipeline::getCalibrationData() const {
  return pimpl->calibration;
}
void Pipeline::setOpenVINOVersion(OpenVINO::Version version) {
  pimpl->openvinoVersion = version;
  pimpl->openvinoVersionSet = true;
}
OpenVINO::Version Pipeline::getOpenVINOVersion() const {
  return pimpl->openvinoVersion;
}

}  // namespace dai
