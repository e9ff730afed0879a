#pragma once
// Driver trace output (KTrace-shaped).
//
// A driver keeps one channel named after itself ("Bt878cap") and writes one record per handler
// entry. Records go to the machine root's log ("logs/driver-trace.log", one line per record,
// prefixed with the channel name) and to an in-memory list that tests read (host.h: traceRecords).
// Any thread, any context (interrupt routines included) may trace; records keep their order.
// A record costs its caller a copy of its words: the text is formatted when it is read or
// written to the log, on the trace's own writer thread.
#include <string>
#include <string_view>

namespace zel::kernel {

class Irp;

class TraceChannel {
  public:
    explicit TraceChannel(std::string name);
    const std::string& name() const { return name_; }

    // One record with `text` as it stands (texts bring their own "\n" where they end a line).
    void trace(std::string_view text) const;
    // One record: `text`, then the request's dump, then a line feed.
    void trace(std::string_view text, const Irp& irp) const;

  private:
    std::string name_;
    const std::string* interned_; // the name as records keep it: lives as long as the process
};

} // namespace zel::kernel
