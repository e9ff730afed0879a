/*
 * Implements manual-reset and auto-reset events on a mutex and condition variable that sit in one
 * state block. A named event keeps that block in shared memory, where several processes can use
 * it; an unnamed one owns it privately. Both creating and opening go through make(), which sets
 * the state pointer the other methods rely on. Setters change the block under the mutex and
 * broadcast, and each woken waiter decides under the same mutex whether it may leave.
 */
#include "platform/os/named_event.h"

#include "platform/os/shared_memory.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <pthread.h>

namespace zel::os {

// Lives in the shared block (or in the object for an unnamed event).
struct NamedEvent::State {
    static constexpr uint32_t kMagic = 0x5A455654; // "ZEVT"
    uint32_t magic;
    uint32_t manual;
    uint32_t signaled;
    uint32_t waiters;
    uint32_t wakeTokens; // pulses of an auto-reset event not yet taken by a waiter
    uint32_t pad;
    uint64_t generation; // bumped by each pulse of a manual-reset event
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

namespace {

class Locked {
  public:
    explicit Locked(pthread_mutex_t* m) : m_(m) {
        // EOWNERDEAD still means the lock was acquired; unlocking without marking the mutex
        // consistent would make it unusable for everyone.
        if (pthread_mutex_lock(m_) == EOWNERDEAD)
            pthread_mutex_consistent(m_); // a holder died; the few words it guards are always whole
    }
    ~Locked() { pthread_mutex_unlock(m_); }

  private:
    pthread_mutex_t* m_;
};

// The clock must be the one initState gives the condition variable. For 1500 ms from 10 s +
// 600,000,000 ns, the sum is 11 s + 1,100,000,000 ns, carried to 12 s + 100,000,000 ns, because
// timedwait rejects nanoseconds of a full second or more.
timespec deadlineAfter(uint32_t ms) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

template <typename S> void initState(S* s, bool manual, bool set, bool shared) {
    s->magic = S::kMagic;
    s->manual = manual;
    s->signaled = set;
    s->waiters = 0;
    s->wakeTokens = 0;
    s->generation = 0;
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    // Robustness is what makes a lock report a dead holder instead of blocking forever.
    if (shared) {
        pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    }
    pthread_mutex_init(&s->mutex, &ma);
    pthread_mutexattr_destroy(&ma);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    if (shared)
        pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    pthread_cond_init(&s->cond, &ca);
    pthread_condattr_destroy(&ca);
}
} // namespace

std::unique_ptr<NamedEvent> NamedEvent::create(const std::string& name, Reset reset, bool initiallySet,
                                               std::string* error) {
    return make(name, true, reset, initiallySet, error);
}

std::unique_ptr<NamedEvent> NamedEvent::open(const std::string& name, std::string* error) {
    if (name.empty()) {
        if (error)
            *error = "an unnamed event cannot be opened";
        return nullptr;
    }
    return make(name, false, Reset::Manual, false, error);
}

std::unique_ptr<NamedEvent> NamedEvent::make(const std::string& name, bool mayCreate, Reset reset,
                                             bool initiallySet, std::string* error) {
    std::unique_ptr<NamedEvent> e(new NamedEvent);
    e->name_ = name;
    const bool manual = reset == Reset::Manual;
    if (name.empty()) {
        e->own_ = std::make_unique<State>();
        initState(e->own_.get(), manual, initiallySet, false);
        e->state_ = e->own_.get();
        return e;
    }
    const std::string shmKey = "event:" + name; // events and mappings keep apart
    if (mayCreate)
        e->shared_ = SharedMemory::create(shmKey, sizeof(State), error, [&](void* p) {
            initState(new (p) State, manual, initiallySet, true);
        });
    else
        e->shared_ = SharedMemory::open(shmKey, sizeof(State), error);
    if (!e->shared_)
        return nullptr;
    auto* s = static_cast<State*>(e->shared_->data());
    // Checked before the mutex is touched, since locking a block of another kind would work on
    // arbitrary bytes.
    if (s->magic != State::kMagic) {
        if (error)
            *error = "event \"" + name + "\": the shared block is not an event";
        return nullptr;
    }
    e->state_ = s;
    e->existed_ = e->shared_->alreadyExisted();
    return e;
}

NamedEvent::~NamedEvent() {
    // Only a private block is torn down here; other processes may still be using the mutex and
    // condition of a shared one.
    if (own_) {
        pthread_cond_destroy(&own_->cond);
        pthread_mutex_destroy(&own_->mutex);
    }
}

void NamedEvent::set() {
    Locked lock(&state_->mutex);
    state_->signaled = 1;
    // Wakes all waiters even for an auto-reset event: the first to get the mutex clears the
    // signal, and the rest go back to sleep.
    pthread_cond_broadcast(&state_->cond);
}

void NamedEvent::reset() {
    Locked lock(&state_->mutex);
    state_->signaled = 0;
}

void NamedEvent::pulse() {
    Locked lock(&state_->mutex);
    // Tokens are added only while waiters outnumber them: with two waiters, three quick pulses
    // leave two tokens, and with none a pulse leaves nothing behind.
    if (state_->manual)
        ++state_->generation;
    else if (state_->waiters > state_->wakeTokens)
        ++state_->wakeTokens;
    state_->signaled = 0;
    pthread_cond_broadcast(&state_->cond);
}

bool NamedEvent::isSet() const {
    Locked lock(&state_->mutex);
    return state_->signaled != 0;
}

bool NamedEvent::wait(uint32_t timeoutMs) {
    Locked lock(&state_->mutex);
    State& s = *state_;
    // Decides whether this waiter may leave, consuming the signal or one token if the event is
    // auto-reset. A manual-reset waiter also leaves when the generation differs from the one it
    // saw on arrival, so a pulse releases it although the signal is already cleared.
    auto take = [&](uint64_t gen) {
        if (s.signaled) {
            if (!s.manual)
                s.signaled = 0;
            return true;
        }
        if (s.manual)
            return s.generation != gen;
        if (s.wakeTokens > 0) {
            --s.wakeTokens;
            return true;
        }
        return false;
    };
    const uint64_t gen = s.generation;
    if (s.signaled)
        return take(gen);
    if (timeoutMs == 0)
        return false;
    const timespec deadline = deadlineAfter(timeoutMs == kInfinite ? 0 : timeoutMs);
    ++s.waiters;
    bool got = false;
    for (;;) {
        int r = timeoutMs == kInfinite ? pthread_cond_wait(&s.cond, &s.mutex)
                                       : pthread_cond_timedwait(&s.cond, &s.mutex, &deadline);
        // Waiting reacquires the mutex, so a dead holder can show up here just as in Locked.
        if (r == EOWNERDEAD)
            pthread_mutex_consistent(&s.mutex);
        // Tested before the timeout, so a signal that arrives together with the deadline still
        // counts, and a spurious wakeup just loops.
        if (take(gen)) {
            got = true;
            break;
        }
        if (r == ETIMEDOUT)
            break;
    }
    --s.waiters;
    if (!got && !s.manual && s.wakeTokens > s.waiters)
        s.wakeTokens = s.waiters; // a pulse meant for waiters that have all gone
    return got;
}

} // namespace zel::os
