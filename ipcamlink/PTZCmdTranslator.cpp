#include "ipcamlink/PTZCmdTranslator.h"

#include "common/TAxisPtzSlot.h"
#include "ipcamlink/CamList.h"
#include "ipcamlink/Camera.h"
#include "ipcamlink/LogFile.h"
#include "platform/os/shared_memory.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

namespace {

constexpr int32_t kWholeRange = 10000;
constexpr int kSlotWords = 32;
constexpr int kBlockWords = static_cast<int>(kAxisZelMemBytes / sizeof(int32_t));

// The block is written by another thread or process without a lock: every access is atomic, and
// the stamp is read with acquire order so that the words ZelTele wrote before it are seen.
int32_t loadWord(const int32_t* p, int order = __ATOMIC_RELAXED) {
    return __atomic_load_n(p, order);
}
void storeWord(int32_t* p, int32_t v) {
    __atomic_store_n(p, v, __ATOMIC_RELAXED);
}

bool isSet(int32_t w) {
    return w != kAxisNoValue;
}

// A speed word (ZelTele writes -100..100) times 100, kept within the whole range.
int32_t speedOf(int32_t w) {
    return std::clamp(w, -100, 100) * 100;
}

// One of the three-way lens actions: 1, 2 or 3 (stop); anything else is no value.
int32_t actionOf(int32_t w, int32_t step) {
    switch (w) {
    case 1: return step;
    case 2: return -step;
    case 3: return 0;
    default: return kPtzNoValue;
    }
}

// word / divisor x scale, computed from the word in single precision, cut toward zero.
int32_t positionOf(int32_t w, double divisor, double scale, int32_t max) {
    const double x = std::trunc(static_cast<double>(static_cast<float>(w)) / divisor * scale);
    return static_cast<int32_t>(std::clamp(x, static_cast<double>(-kWholeRange), static_cast<double>(max)));
}

} // namespace

TPTZCommand TranslatePtzWords(const int32_t (&w)[11]) {
    TPTZCommand c;
    int32_t* v = &c.PanSpeed;
    std::fill(v, v + sizeof c / sizeof *v, kPtzNoValue);
    if (isSet(w[1]) && isSet(w[2])) {
        c.PanSpeed = speedOf(w[1]);
        c.TiltSpeed = speedOf(w[2]);
    }
    c.ZoomSpeed = actionOf(w[3], 9000);
    c.IrisSpeed = actionOf(w[4], 1000);
    c.FocusSpeed = actionOf(w[5], 100);
    if (isSet(w[6]))
        c.PanPos = positionOf(w[6], 18000.0, 10000.0, kWholeRange);
    if (isSet(w[7]))
        c.TiltPos = positionOf(w[7], 18000.0, 10000.0, kWholeRange);
    if (isSet(w[8]))
        c.ZoomPos = positionOf(w[8], 5100.0, 30000.0, kWholeRange);
    // A negative preset has no number to put in a request.
    if (isSet(w[9]) && w[9] >= 0)
        c.PresetStore = w[9];
    if (isSet(w[10]) && w[10] >= 0)
        c.PresetGo = w[10];
    return c;
}

namespace ZelIP {

CPTZCmdTranslator::CPTZCmdTranslator(std::shared_ptr<CCamList> list, std::shared_ptr<CLogFile> log)
    : _List(std::move(list)), _Log(std::move(log)) {
    _LoopLog = _Log;
    ClearSlots();
}

CPTZCmdTranslator::~CPTZCmdTranslator() {
    // The loop calls into this object: it ends before the members go.
    Stop();
}

void CPTZCmdTranslator::SetSlot(int32_t camera, int32_t slot) {
    if (camera < 0 || camera >= kPtzSlotCameras)
        return;
    _Slots[static_cast<size_t>(camera)] = slot >= 0 && slot < kAxisSlotCount ? slot : -1;
}

void CPTZCmdTranslator::ClearSlots() {
    for (auto& s : _Slots)
        s = -1;
}

int CPTZCmdTranslator::Start() {
    _Running = true;
    return CLoopThread::Start();
}

int CPTZCmdTranslator::Stop() {
    _Running = false;
    return CLoopThread::Stop();
}

bool CPTZCmdTranslator::OnInit() {
    if (!_Mapping) {
        std::string error;
        _Mapping = zel::os::SharedMemory::create(kAxisZelMemName, kAxisZelMemBytes, &error);
        if (!_Mapping) {
            if (_Log)
                _Log->Write(LOG_ERR, "in ZelIP::CPTZCmdTranslator::OnInit - cannot map \"" +
                                         std::string(kAxisZelMemName) + "\": " + error);
            return false;
        }
        _View = static_cast<int32_t*>(_Mapping->data());
    }
    // Commands written before the thread started are dropped.
    for (int i = 0; i < kBlockWords; ++i)
        storeWord(_View + i, kAxisNoValue);
    _Cursor = 0;
    return true;
}

void CPTZCmdTranslator::OnLoop() {
    const int32_t n = std::min(_List->Count(), kPtzSlotCameras);
    if (n <= 0)
        return;
    if (_Cursor >= n)
        _Cursor = 0;
    const int32_t camera = _Cursor;
    _Cursor = (_Cursor + 1) % n;
    const int32_t slot = _Slots[static_cast<size_t>(camera)];
    if (slot < 0 || slot >= kAxisSlotCount)
        return;
    int32_t* s = _View + slot * kSlotWords;
    if (loadWord(s, __ATOMIC_ACQUIRE) != kAxisStampWaiting)
        return;
    int32_t words[11];
    for (int i = 0; i < 11; ++i)
        words[i] = loadWord(s + i);
    const TPTZCommand command = TranslatePtzWords(words);
    for (int i = 0; i < kSlotWords; ++i)
        storeWord(s + i, kAxisNoValue);
    auto cam = _List->At(camera);
    if (!cam)
        return;
    try {
        cam->PTZCommand(command);
    } catch (const std::exception& e) {
        cam->Log()->Write(LOG_ERR, std::string("in ZelIP::CPTZCmdTranslator::OnLoop - Exception occured: ") + e.what());
    }
}

} // namespace ZelIP
