#pragma once
// Driver trace output (KTrace-shaped).
//
// A driver keeps one channel named after itself ("Bt878cap") and writes one record per handler
// entry. Records go to the machine root's log ("logs/driver-trace.log", one line per record,
// prefixed with the channel name) and to an in-memory list that tests read (host.h: traceRecords).
// Any thread, any context (interrupt routines included) may trace; records keep their order.
#include <string>

namespace zel::kernel {

class Irp;

class TraceChannel {
  public:
    explicit TraceChannel(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    // One record with `text` as it stands (texts bring their own "\n" where they end a line).
    void trace(const std::string& text) const;
    // One record: `text`, then the request's dump, then a line feed.
    void trace(const std::string& text, const Irp& irp) const;

  private:
    std::string name_;
};

} // namespace zel::kernel
