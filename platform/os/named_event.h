#pragma once
// Events in the Windows shape: manual or auto reset, set / reset / pulse / wait with a time-out.
//
// A named event is shared by every process of the machine root that opens the name (a small shared
// block with a process-shared mutex and condition). An empty name makes an event private to the
// object (for a handle passed to a driver in the same process).
#include <cstdint>
#include <memory>
#include <string>

namespace zel::os {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class NamedEvent {
  public:
    enum class Reset { Manual, Auto };

    // Creates the event, or opens it when it exists (then its own mode and state hold, and
    // alreadyExisted() is true). Returns nullptr on failure with the reason in *error.
    static std::unique_ptr<NamedEvent> create(const std::string& name, Reset reset, bool initiallySet,
                                              std::string* error = nullptr);
    // Opens an existing event only.
    static std::unique_ptr<NamedEvent> open(const std::string& name, std::string* error = nullptr);
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    void set();
    void reset();
    // Releases the threads waiting now (all of them, or one for an auto-reset event) and leaves
    // the event not set.
    void pulse();
    // True when the event was set within timeoutMs (kInfinite waits for ever); an auto-reset event
    // is reset by the wait that takes it.
    bool wait(uint32_t timeoutMs);
    bool isSet() const;

    bool alreadyExisted() const { return existed_; }
    const std::string& name() const { return name_; }

  private:
    struct State;
    NamedEvent() = default;
    static std::unique_ptr<NamedEvent> make(const std::string& name, bool mayCreate, Reset reset,
                                            bool initiallySet, std::string* error);
    std::string name_;
    std::unique_ptr<class SharedMemory> shared_;
    std::unique_ptr<State> own_;
    State* state_ = nullptr;
    bool existed_ = false;
};

} // namespace zel::os
