#include "ipcamlink/Library.h"

#include "ipcamlink/DataProcessor.h"

#include <mutex>

namespace {
// Plain pointers: the pools go when the library says so, not in an unknown order at unload.
std::mutex gPoolLock;
CIoServicePool* gNetworkPool = nullptr;
CIoServicePool* gDecoderPool = nullptr;
std::shared_ptr<CLogFile> gPoolLog;

CIoServicePool& pool(CIoServicePool*& p, int threads, int priority) {
    std::lock_guard<std::mutex> lk(gPoolLock);
    if (!p || p->IsStopped()) {
        // A stopped pool stays allocated: objects made on its service may still hold it.
        p = new CIoServicePool(threads, priority, gPoolLog);
    }
    return *p;
}
} // namespace

void SetPoolLog(std::shared_ptr<CLogFile> log) {
    std::lock_guard<std::mutex> lk(gPoolLock);
    gPoolLog = std::move(log);
}

CIoServicePool& NetworkPool() {
    return pool(gNetworkPool, 1, 6);
}

CIoServicePool& DecoderPool(int priorityCode) {
    return pool(gDecoderPool, 0, priorityCode);
}

void StopPools() {
    std::lock_guard<std::mutex> lk(gPoolLock);
    if (gDecoderPool)
        gDecoderPool->Stop();
    if (gNetworkPool)
        gNetworkPool->Stop();
}

void DestroyPools() {
    StopPools();
    std::lock_guard<std::mutex> lk(gPoolLock);
    delete gDecoderPool;
    delete gNetworkPool;
    gDecoderPool = gNetworkPool = nullptr;
    gPoolLog.reset();
}

namespace {
// Constant-initialised at load, so it is there for every ring, also while the library unloads.
std::mutex gRingAllocLock;
} // namespace

std::mutex& OutputRingAllocLock() {
    return gRingAllocLock;
}
