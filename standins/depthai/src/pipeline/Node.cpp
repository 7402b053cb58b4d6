/*
 * Implements the ports of pipeline nodes and the rules for joining them. Inputs and outputs
 * register with their parent node when built, and the port maps create further ports the first
 * time a key is used. A link request passes from an output to the pipeline, which keeps the list
 * of links and calls back to canConnect() for the port and datatype rules. Nodes hold only a weak
 * pointer to their pipeline, so each use has to allow for its being gone.
 */
#include "depthai/pipeline/Node.hpp"

#include <stdexcept>

#include "pipeline/PipelineImpl.hpp"

namespace dai {

bool Node::Connection::operator==(const Connection& rhs) const {
  // Groups are compared as well, since ports in different maps of one node can share a name.
  return outputId == rhs.outputId && outputName == rhs.outputName &&
         outputGroup == rhs.outputGroup && inputId == rhs.inputId && inputName == rhs.inputName &&
         inputGroup == rhs.inputGroup;
}

namespace {
std::string port_string(const Node& node, const std::string& group, const std::string& name) {
  // A node named Sync with group inputs and name left gives Sync.inputs["left"]; without a group
  // it gives Sync.left.
  if (group.empty()) return std::string(node.getName()) + "." + name;
  return std::string(node.getName()) + "." + group + "[\"" + name + "\"]";
}

// An output kind is accepted when the input takes it, or any of its ancestors with descendants.
bool datatypes_match(const std::vector<DatatypeHierarchy>& out,
                     const std::vector<DatatypeHierarchy>& in) {
  // One matching pair is enough, so an output that may send several kinds can link to an input
  // that takes just one of them. An empty list on either side matches nothing.
  for (const auto& o : out)
    for (const auto& i : in) {
      if (o.datatype == i.datatype) return true;
      if (i.descendants && isDatatypeSubclassOf(i.datatype, o.datatype)) return true;
      if (o.descendants && isDatatypeSubclassOf(o.datatype, i.datatype)) return true;
    }
  return false;
}
}  // namespace

// ---- Output

Node::Output::Output(Node& par, std::string n, Type t, std::vector<DatatypeHierarchy> types)
    : Output(par, "", std::move(n), t, std::move(types)) {}
Node::Output::Output(Node& par, std::string g, std::string n, Type t,
                     std::vector<DatatypeHierarchy> types)
    : parent(par),
      group(std::move(g)),
      name(std::move(n)),
      type(t),
      possibleDatatypes(std::move(types)) {
  // The node stores this raw address, so the port must not move while the node is in use.
  par.outputRefs.push_back(this);
}

std::string Node::Output::toString() const {
  return port_string(parent, group, name);
}

bool Node::Output::isSamePipeline(const Input& in) {
  const auto mine = parent.parent.lock();
  const auto theirs = in.getParent().parent.lock();
  // Two expired pipelines both lock to null, so the null test keeps them from counting as the same
  // one.
  return mine && mine == theirs;
}

bool Node::Output::canConnect(const Input& in) {
  // MSender pairs with SReceiver and SSender with MReceiver; another combination is refused
  // whatever the datatypes are.
  const bool kinds = (type == Type::MSender && in.type == Input::Type::SReceiver) ||
                     (type == Type::SSender && in.type == Input::Type::MReceiver);
  return kinds && datatypes_match(possibleDatatypes, in.possibleDatatypes);
}

std::vector<Node::Connection> Node::Output::getConnections() {
  std::vector<Connection> out;
  const auto p = parent.parent.lock();
  // With the pipeline gone this reports no connections, whereas link() and unlink() throw.
  if (!p) return out;
  for (const auto& l : p->links)
    if (l.out == this)
      out.push_back({parent.id, name, group, l.in->getParent().id, l.in->name, l.in->group});
  return out;
}

void Node::Output::link(const Input& in) {
  const auto p = parent.parent.lock();
  if (!p) throw std::logic_error("Cannot link '" + toString() + "': its pipeline no longer exists");
  p->link(*this, in);
}

void Node::Output::unlink(const Input& in) {
  const auto p = parent.parent.lock();
  if (!p)
    throw std::logic_error("Cannot unlink '" + toString() + "': its pipeline no longer exists");
  p->unlink(*this, in);
}

// ---- Input

Node::Input::Input(Node& par, std::string n, Type t, std::vector<DatatypeHierarchy> types)
    : Input(par, "", std::move(n), t, true, 8, false, std::move(types)) {}
Node::Input::Input(Node& par, std::string n, Type t, bool blocking, int queueSize,
                   std::vector<DatatypeHierarchy> types)
    : Input(par, "", std::move(n), t, blocking, queueSize, false, std::move(types)) {}
Node::Input::Input(Node& par, std::string n, Type t, bool blocking, int queueSize,
                   bool waitForMessage, std::vector<DatatypeHierarchy> types)
    : Input(par, "", std::move(n), t, blocking, queueSize, waitForMessage, std::move(types)) {}
// The shorter constructors forward here; the shortest fills in blocking, a queue size of 8 and no
// waiting. These values are stored as defaults, apart from what the setters store.
Node::Input::Input(Node& par, std::string g, std::string n, Type t, bool blocking, int queueSize,
                   bool waitForMessage, std::vector<DatatypeHierarchy> types)
    : parent(par),
      group(std::move(g)),
      name(std::move(n)),
      type(t),
      defaultBlocking(blocking),
      defaultQueueSize(queueSize),
      defaultWaitForMessage(waitForMessage),
      possibleDatatypes(std::move(types)) {
  par.inputRefs.push_back(this);
}

std::string Node::Input::toString() const {
  return port_string(parent, group, name);
}
void Node::Input::setBlocking(bool b) {
  blocking = b;
}
bool Node::Input::getBlocking() const {
  // A value from the setter wins whenever one is present, so an explicit false overrides a default
  // of true.
  return blocking.value_or(defaultBlocking);
}
void Node::Input::setQueueSize(int size) {
  queueSize = size;
}
int Node::Input::getQueueSize() const {
  return queueSize.value_or(defaultQueueSize);
}
void Node::Input::setWaitForMessage(bool w) {
  waitForMessage = w;
}
bool Node::Input::getWaitForMessage() const {
  return waitForMessage.value_or(defaultWaitForMessage);
}
void Node::Input::setReusePreviousMessage(bool r) {
  reusePreviousMessage = r;
}
bool Node::Input::getReusePreviousMessage() const {
  // Unless set, this is the opposite of waiting: an input that waits for a message does not reuse
  // the previous one. It is worked out on each call, so a later setWaitForMessage() changes the
  // answer too.
  return reusePreviousMessage.value_or(!getWaitForMessage());
}

// ---- Maps

Node::InputMap::InputMap(Node& par, std::string n, Input::Type t, bool b, int q, bool w,
                         std::vector<DatatypeHierarchy> dt)
    : parent(par),
      type(t),
      blocking(b),
      queueSize(q),
      waitForMessage(w),
      types(std::move(dt)),
      name(std::move(n)) {}

Node::Input& Node::InputMap::operator[](const std::string& key) {
  auto it = find(key);
  if (it != end()) return it->second;
  // Built in place because the constructor records the port's address in the parent node, so a
  // temporary would leave a dangling pointer. The map's name becomes the port's group and the key
  // its name.
  return emplace(std::piecewise_construct, std::forward_as_tuple(key),
                 std::forward_as_tuple(parent, name, key, type, blocking, queueSize, waitForMessage,
                                       types))
      .first->second;
}

Node::OutputMap::OutputMap(Node& par, std::string n, Output::Type t,
                           std::vector<DatatypeHierarchy> dt)
    : parent(par), type(t), types(std::move(dt)), name(std::move(n)) {}

Node::Output& Node::OutputMap::operator[](const std::string& key) {
  auto it = find(key);
  // Just as in InputMap, indexing with an unknown key adds a port; only a known key is a pure
  // lookup.
  if (it != end()) return it->second;
  return emplace(std::piecewise_construct, std::forward_as_tuple(key),
                 std::forward_as_tuple(parent, name, key, type, types))
      .first->second;
}

// ---- Node

Node::Node(const std::shared_ptr<PipelineImpl>& p, Id nodeId, std::unique_ptr<Properties> props)
    : parent(p), id(nodeId), propertiesHolder(std::move(props)), properties(*propertiesHolder) {}

std::vector<Node::Output*> Node::getOutputRefs() {
  return outputRefs;
}
std::vector<const Node::Output*> Node::getOutputRefs() const {
  // Built from iterators because a vector of plain pointers does not convert to a vector of
  // pointers to const.
  return {outputRefs.begin(), outputRefs.end()};
}
std::vector<Node::Input*> Node::getInputRefs() {
  return inputRefs;
}
std::vector<const Node::Input*> Node::getInputRefs() const {
  return {inputRefs.begin(), inputRefs.end()};
}
std::shared_ptr<PipelineImpl> Node::getParentPipeline() {
  // Null once the pipeline has been destroyed.
  return parent.lock();
}

}  // namespace dai
