#pragma once
// Library-wide worker pools: made on first use, stopped by Close.
#include "ipcamlink/Workers.h"

// Where the pools made from now on write a handler that threw (the library's main log).
void SetPoolLog(std::shared_ptr<CLogFile> log);
CIoServicePool& NetworkPool();
CIoServicePool& DecoderPool(int priorityCode);
// Stops the decoder pool, then the network pool, each when it exists. A later first use after
// Close makes a new pool (the loader may keep the library mapped between a close and the next open).
void StopPools();
// Stops and frees both pools; the library calls it before it unloads, so no worker thread
// outlives the library's code.
void DestroyPools();
