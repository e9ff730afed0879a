#include "zeltele/axis_slots.h"

#include <atomic>

namespace zeltele {

void writeAxisCommand(int32_t* slotWords, std::initializer_list<std::pair<AxisWord, int32_t>> words) {
    for (const auto& [word, value] : words)
        std::atomic_ref<int32_t>(slotWords[word]).store(value, std::memory_order_relaxed);
    // Release: the reader that acquires the stamp sees every word written before it.
    std::atomic_ref<int32_t>(slotWords[awStamp]).store(kAxisStampWaiting, std::memory_order_release);
}

int32_t readAxisWord(const int32_t* slotWords, AxisWord word) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(slotWords[word])).load(std::memory_order_acquire);
}

} // namespace zeltele
