/*
 * Represents an error as a chain of nodes, each holding its text and perhaps a cause, an identity
 * and a payload. Is walks that chain comparing identity addresses, not text, so equal messages do
 * not match. Wrapping puts a new node in front; marked does the same but borrows a sentinel's
 * identity, so the result answers to that sentinel as well as to those further down the chain.
 */
#include "core/base/error.h"

namespace vornak {

struct Error::Node {
  std::string text;
  std::shared_ptr<const Error> cause;
  const void* identity = nullptr;  // set on sentinels: the node's own address
  std::shared_ptr<const ErrorDetail> detail;
};

Error::Error(std::string text)
    : node_(std::make_shared<Node>(Node{std::move(text), nullptr, nullptr, nullptr})) {}

Error::Error(std::string text, const Error& cause)
    : node_(std::make_shared<Node>(Node{std::move(text), std::make_shared<Error>(cause), nullptr, nullptr})) {
}

const std::string& Error::Message() const {
  static const std::string empty;
  return node_ ? node_->text : empty;
}

Error::Error(std::string text, std::shared_ptr<const ErrorDetail> detail)
    : node_(std::make_shared<Node>(Node{std::move(text), nullptr, nullptr, std::move(detail)})) {}

const Error* Error::Cause() const { return node_ ? node_->cause.get() : nullptr; }

const ErrorDetail* Error::Detail() const { return node_ ? node_->detail.get() : nullptr; }

Error NewSentinel(std::string text) {
  auto node = std::make_shared<Error::Node>();
  node->text = std::move(text);
  // No other live node has this address, and copies of the sentinel share the node, so they match
  // too.
  node->identity = node.get();
  Error e;
  e.node_ = std::move(node);
  return e;
}

bool Is(const Error& err, const Error& target) {
  // Without this test, a plain target's null identity would equal that of any plain node in the
  // chain.
  if (!target.node_ || !target.node_->identity) return false;
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->node_ && e->node_->identity == target.node_->identity) return true;
  }
  return false;
}

Error Wrap(const Error& cause, std::string_view context) {
  return Error(std::string(context) + ": " + cause.Message(), cause);
}

Error Error::marked(const Error& cause, const Error& sentinel, std::string text) {
  auto node = std::make_shared<Error::Node>();
  node->text = std::move(text);
  node->cause = std::make_shared<Error>(cause);
  node->identity = sentinel.node_ ? sentinel.node_->identity : nullptr;
  Error e;
  e.node_ = std::move(node);
  return e;
}

Error WrapAs(const Error& cause, const Error& sentinel) {
  return Error::marked(cause, sentinel, sentinel.Message() + ": " + cause.Message());
}

Error MarkAs(const Error& cause, const Error& sentinel) {
  return Error::marked(cause, sentinel, cause.Message());
}

}  // namespace vornak
