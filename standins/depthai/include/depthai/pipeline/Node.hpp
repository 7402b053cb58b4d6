#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "depthai-shared/datatype/DatatypeEnum.hpp"
#include "depthai-shared/properties/Properties.hpp"
#include "tl/optional.hpp"

namespace dai {

class PipelineImpl;

/// A message kind a port carries; `descendants` also admits every kind derived from it.
struct DatatypeHierarchy {
  DatatypeHierarchy(DatatypeEnum d, bool c) : datatype(d), descendants(c) {}
  DatatypeEnum datatype;
  bool descendants;
};

/// A processing node of a pipeline with named inputs and outputs. Ports belong to their node and
/// are neither copied nor moved.
class Node {
 public:
  using Id = std::int64_t;

  /// One link, by node ids and port names.
  struct Connection {
    Id outputId;
    std::string outputName;
    std::string outputGroup;
    Id inputId;
    std::string inputName;
    std::string inputGroup;
    bool operator==(const Connection& rhs) const;
  };

  class Input;

  class Output {
    Node& parent;

   public:
    enum class Type { MSender, SSender };
    std::string group = "";
    std::string name;
    Type type;
    std::vector<DatatypeHierarchy> possibleDatatypes;

    Output(Node& par, std::string n, Type t, std::vector<DatatypeHierarchy> types);
    Output(Node& par, std::string g, std::string n, Type t, std::vector<DatatypeHierarchy> types);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    Node& getParent() { return parent; }
    const Node& getParent() const { return parent; }
    /// "<node name>.<port name>" (with the group as "<group>[<name>]").
    std::string toString() const;
    bool isSamePipeline(const Input& in);
    /// True when the port kinds pair up (MSender to SReceiver, SSender to MReceiver) and some
    /// message kind of this output is accepted by the input.
    bool canConnect(const Input& in);
    std::vector<Connection> getConnections();
    /// Throws std::logic_error for ports of different pipelines or a pair linked already,
    /// std::runtime_error("Cannot link '<out>' to '<in>'") for incompatible ports.
    void link(const Input& in);
    /// Throws std::logic_error when the pair is not linked.
    void unlink(const Input& in);
  };

  class Input {
    Node& parent;

   public:
    enum class Type { SReceiver, MReceiver };
    std::string group = "";
    std::string name;
    Type type;
    bool defaultBlocking{true};
    int defaultQueueSize{8};
    tl::optional<bool> blocking;
    tl::optional<int> queueSize;
    tl::optional<bool> waitForMessage;
    bool defaultWaitForMessage{false};
    tl::optional<bool> reusePreviousMessage;
    std::vector<DatatypeHierarchy> possibleDatatypes;

    Input(Node& par, std::string n, Type t, std::vector<DatatypeHierarchy> types);
    Input(Node& par, std::string n, Type t, bool blocking, int queueSize,
          std::vector<DatatypeHierarchy> types);
    Input(Node& par, std::string n, Type t, bool blocking, int queueSize, bool waitForMessage,
          std::vector<DatatypeHierarchy> types);
    Input(Node& par, std::string g, std::string n, Type t, bool blocking, int queueSize,
          bool waitForMessage, std::vector<DatatypeHierarchy> types);
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    Node& getParent() { return parent; }
    const Node& getParent() const { return parent; }
    std::string toString() const;
    void setBlocking(bool blocking);
    bool getBlocking() const;
    void setQueueSize(int size);
    int getQueueSize() const;
    void setWaitForMessage(bool waitForMessage);
    bool getWaitForMessage() const;
    void setReusePreviousMessage(bool reusePreviousMessage);
    bool getReusePreviousMessage() const;
  };

  /// Inputs created on first use of a name; each takes the map's name as its group.
  class InputMap : public std::unordered_map<std::string, Input> {
    Node& parent;
    Input::Type type;
    bool blocking;
    int queueSize;
    bool waitForMessage;
    std::vector<DatatypeHierarchy> types;

   public:
    std::string name;
    InputMap(Node& par, std::string name, Input::Type type, bool blocking, int queueSize,
             bool waitForMessage, std::vector<DatatypeHierarchy> types);
    Input& operator[](const std::string& key);
  };

  /// Outputs created on first use of a name.
  class OutputMap : public std::unordered_map<std::string, Output> {
    Node& parent;
    Output::Type type;
    std::vector<DatatypeHierarchy> types;

   public:
    std::string name;
    OutputMap(Node& par, std::string name, Output::Type type, std::vector<DatatypeHierarchy> types);
    Output& operator[](const std::string& key);
  };

 protected:
  std::weak_ptr<PipelineImpl> parent;

 public:
  const Id id;

 protected:
  std::unique_ptr<Properties> propertiesHolder;

 private:
  std::vector<Output*> outputRefs;
  std::vector<Input*> inputRefs;

 public:
  Properties& properties;

  Node(const std::shared_ptr<PipelineImpl>& p, Id nodeId, std::unique_ptr<Properties> props);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node() = default;

  virtual const char* getName() const = 0;
  /// Every port of the node, including those created through its maps.
  std::vector<Output*> getOutputRefs();
  std::vector<const Output*> getOutputRefs() const;
  std::vector<Input*> getInputRefs();
  std::vector<const Input*> getInputRefs() const;
  std::shared_ptr<PipelineImpl> getParentPipeline();
};

/// Gives a node type its typed `properties` and its name.
template <typename Base, typename Derived, typename Props>
class NodeCRTP : public Base {
 public:
  using Properties = Props;
  Properties& properties;

  const char* getName() const override { return Derived::NAME; }

 protected:
  NodeCRTP(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
           std::unique_ptr<Properties> props)
      : Base(par, nodeId, std::move(props)),
        properties(static_cast<Properties&>(Node::properties)) {}
  NodeCRTP(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId)
      : NodeCRTP(par, nodeId, std::make_unique<Props>()) {}
};

}  // namespace dai
