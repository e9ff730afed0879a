/*
 * Decodes H264 and JPEG samples through a codec DLL loaded at run time and writes the pictures
 * into a ring for the host. Init takes a decoder object from the shared library binding; then a
 * sample goes through GetFrameInfo, which sizes the ring slots, and GetFrame, which fills the
 * current one before it is committed. A false result from ProcessData asks for a restart of the
 * stream, while a sample that fails to decode is counted and passed over. The derived classes
 * supply codec type, parameters and queue capacity in their constructors, so Init must come later.
 */
#include "ipcamlink/Decoders.h"

#include "ipcamlink/Guard.h"
#include "ipcamlink/LibraryLoader.h"

#include <atomic>
#include <mutex>

namespace {

const char kDecoderLibrary[] = "zelavcdec.dll";

// One binding serves all decoders of the process. Tried records that loading was attempted, so a
// DLL that failed to load is not looked for again with each new decoder. Found requires
// GetDecoderEx, while SetMessageSink may stay null.
struct TDecoderBinding {
    void* Module = nullptr;
    avcdec::GetDecoderExFn GetDecoderEx = nullptr;
    avcdec::SetDecoderMessageSinkFn SetMessageSink = nullptr; // optional
    bool Found = false;
    bool Tried = false;
};

std::mutex gBindLock;
TDecoderBinding gBinding;
std::atomic<uint32_t> gDumpCounter{0};

// The lock makes the first caller load the library while others wait, and later callers get the
// stored outcome, good or bad, until FreeDecoderLibrary resets it. The result is never null;
// callers test Module and Found.
TDecoderBinding* bindDecoderLibrary() {
    std::lock_guard<std::mutex> lk(gBindLock);
    if (!gBinding.Tried) {
        gBinding.Tried = true;
        // Resident: the codec libraries behind it keep allocations of their own for the life of
        // the process, which every unload of IpCamLink would otherwise leave behind.
        gBinding.Module = LoadLibraryBeside(kDecoderLibrary, true);
        if (gBinding.Module) {
            gBinding.GetDecoderEx =
                reinterpret_cast<avcdec::GetDecoderExFn>(LibrarySymbol(gBinding.Module, "GetDecoderEx"));
            gBinding.Found = gBinding.GetDecoderEx != nullptr;
            gBinding.SetMessageSink = reinterpret_cast<avcdec::SetDecoderMessageSinkFn>(
                LibrarySymbol(gBinding.Module, "SetDecoderMessageSink"));
        }
    }
    return &gBinding;
}

} // namespace

// Call it after the last decoder is gone, since CDecoderBase still calls into the library from its
// destructor. Resetting gBinding clears Tried too, so a later bind loads the library anew.
void FreeDecoderLibrary() {
    std::lock_guard<std::mutex> lk(gBindLock);
    if (gBinding.Module)
        FreeLibraryModule(gBinding.Module);
    gBinding = TDecoderBinding{};
}

CDecoderBase::CDecoderBase(std::shared_ptr<CRingSampleQueue> queue, std::shared_ptr<CLogFile> log,
                           std::shared_ptr<CAsioStatus> status)
    : CAsioDataProcessor<TImageProps>(std::move(queue), std::move(log), 4), _Status(std::move(status)) {
    _Props.CamNum = -1;
    _Props.SourceMode = -1;
    bindDecoderLibrary();
}

// The member is cleared before Destroy runs, and the guard catches what Destroy throws, because an
// exception leaving a destructor would end the process.
CDecoderBase::~CDecoderBase() {
    if (_Decoder) {
        auto* d = _Decoder;
        _Decoder = nullptr;
        GuardedCall(_Log, "CDecoderBase::~CDecoderBase", [d] { d->Destroy(1); });
    }
}

bool CDecoderBase::Init() {
    bool result = false;
    if (!GuardedCall(_Log, "CDecoderBase::Init", [&] { result = _InitGuarded(); }))
        return false;
    return result;
}

bool CDecoderBase::_InitGuarded() {
    auto err = [this](const std::string& text) {
        if (_Log)
            _Log->Write(LOG_ERR, "in CDecoderBase::Init - " + text);
        return false;
    };
    if (_Decoder)
        return true;
    if (_CodecType == 0)
        return err("_CodecType == 0");
    if (!_DecoderParams)
        return err("_DecoderParams == 0");
    const TDecoderBinding* b = bindDecoderLibrary();
    if (!b->Module)
        return err(std::string("cannot open \"") + kDecoderLibrary + "\"");
    if (!b->Found)
        return err(std::string("cannot init \"") + kDecoderLibrary + "\" functions");
    _Decoder = b->GetDecoderEx(_CodecType);
    if (!_Decoder)
        return err("cannot get decoder instance from AVCDecoder DLL");
    // Set before Init so that messages given during it reach the log too. The decoder gets a raw
    // this, which holds because the destructor destroys the decoder while the object's members
    // still exist.
    if (b->SetMessageSink)
        b->SetMessageSink(_Decoder, &CDecoderBase::_DecoderMessage, this);
    int32_t r = _Decoder->Init(2);
    if (r != 0)
        return err("_Decoder->Init(..) returned error " + std::to_string(r));
    _Props = TImageProps{};
    // Parameters go to the H264 decoder alone; for JPEG they serve just to pass the null check
    // above.
    if (_CodecType != avcdec::kCodecH264)
        return true;
    r = _Decoder->SetParams(_DecoderParams);
    if (r != 0)
        return err("_Decoder->SetParams(_DecoderParams) returned error " + std::to_string(r));
    return true;
}

bool CDecoderBase::ProcessData(const uint8_t* data, int32_t size) {
    bool result = false;
    if (!GuardedCall(_Log, "CDecoderBase::ProcessData", [&] { result = _ProcessGuarded(data, size); }))
        return _FailureEnd(data, size);
    return result;
}

bool CDecoderBase::_ProcessGuarded(const uint8_t* data, int32_t size) {
    auto err = [this](const std::string& text) {
        if (_Log)
            _Log->Write(LOG_ERR, "in CDecoderBase::ProcessData - " + text);
    };
    if (!_Decoder) {
        // Init failed: nothing can be decoded, so the stream is restarted.
        err("_Decoder == 0");
        return false;
    }
    _In.Data = const_cast<uint8_t*>(data);
    _In.Size = size;
    _In.Size2 = size;
    int32_t r = _Decoder->GetFrameInfo(&_In, &_Out);
    if (r == 0) {
        // The product is formed in 64 bits and checked against kMaxPictureBytes before it is
        // narrowed: 640x480 with PixFormat 2 gives 2*480*640 = 614400 bytes.
        const int64_t bpp = _Out.PixFormat > 1 ? 2 : 1;
        const int64_t s64 = _Out.Width > 0 && _Out.Height > 0 ? bpp * _Out.Height * _Out.Width : 0;
        if (s64 > kMaxPictureBytes) {
            err("picture " + std::to_string(_Out.Width) + "x" + std::to_string(_Out.Height) +
                " is larger than the caller's picture buffer");
            return _FailureEnd(data, size);
        }
        const int32_t s = static_cast<int32_t>(s64);
        _Props.ByteCount = s;
        if (s != 0) {
            // Slots are reallocated when the byte count changes, not the shape: going from 640x480
            // to 480x640 at the same depth keeps the ring.
            if (s != _LastPictureSize) {
                if (_OutQueueCapacity == 0) {
                    err("_OutQueueCapacity == 0");
                    return _FailureEnd(data, size);
                }
                Allocate(s, _OutQueueCapacity);
                _LastPictureSize = s;
                // A negative SourceMode tells GetVideoOut to take the lines from Height. Init
                // replaced the whole of _Props, so the constructor's -1 has to be set again.
                _Props.SourceMode = -1;
                _FrameCounter = 0;
                _RateTimer.Restart();
                if (_Log) {
                    const char* name = _CodecType == avcdec::kCodecH264 ? "H264"
                                       : (_CodecType >= 200 && _CodecType <= 202) ? "JPEG"
                                                                                   : "";
                    _Log->Write(LOG_OK, std::string("Decoding ") + name + " stream [" + std::to_string(_Out.Width) +
                                            "x" + std::to_string(_Out.Height) + "] successfully started.");
                }
            }
            // The decoder writes straight into the ring's current slot, which is handed over by
            // Commit once the picture has been checked.
            _Out.Data = WriteSlotPixels();
            _Out.Size = s;
            _Out.Size2 = s;
        }
    } else if (r != avcdec::kNoPicture) {
        return _DropPicture(r, "GetFrameInfo", data, size);
    }
    r = _Decoder->GetFrame(&_In, &_Out);
    if (r == 0) {
        _Props.TwoBytesPerPixel = _Out.PixFormat > 1 ? 1 : 0;
        _Props.Width = _Out.Width;
        _Props.Height = _Out.Height;
        const int64_t bytes =
            _Out.Width > 0 && _Out.Height > 0 ? static_cast<int64_t>(_Out.Width) * (_Out.PixSize + 1) * _Out.Height : 0;
        if (bytes > _LastPictureSize) {
            // The picture does not match the slot it was decoded into.
            err("_Decoder->GetFrame(..) delivered " + std::to_string(bytes) + " bytes for a slot of " +
                std::to_string(_LastPictureSize));
            return _FailureEnd(data, size);
        }
        _Props.ByteCount = static_cast<int32_t>(bytes);
        if (bytes == 0)
            return true;
        _Props.Stop = 0;
        Commit(_Props);
        if (_Status)
            _Status->PictureDelivered();
        ++_FrameCounter;
        // Integer rates over a window of about ten seconds: 250 pictures give 25 fps and 10000/250
        // = 40 ms each. The window closes with a delivered picture, so a silent stream writes no
        // row.
        if (_RateTimer.Elapsed() > 10.0) {
            if (_Log && _FrameCounter)
                _Log->Write(LOG_OK, std::to_string(_FrameCounter / 10) + " fps (~" +
                                        std::to_string(10000 / _FrameCounter) + " ms)");
            _RateTimer.Restart();
            _FrameCounter = 0;
        }
        return true;
    }
    if (r == avcdec::kNoPicture)
        return true;
    return _DropPicture(r, "GetFrame", data, size);
}

// A sample that does not decode costs its picture, not the stream: it never reaches the host, and
// decoding goes on with the next sample (the picture clock restarts a stream from which nothing
// decodes any more). Reported with the first and every hundredth, with a dump of the sample when
// the decoder found it unreadable rather than damaged.
bool CDecoderBase::_DropPicture(int32_t r, const char* operation, const uint8_t* data, int32_t size) {
    ++_DamagedPictures;
    if (_DamagedPictures != 1 && _DamagedPictures % 100 != 0)
        return true;
    if (_Log)
        _Log->Write(LOG_ERR,
                    "in CDecoderBase::ProcessData - damaged picture dropped (" +
                        (r == avcdec::kDamaged ? std::string()
                                               : std::string("_Decoder->") + operation +
                                                     "(..) returned error=" + std::to_string(r) + "; ") +
                        std::to_string(_DamagedPictures) + " so far)");
    // Called for its dump; the false it returns is ignored so that the stream goes on.
    if (r != avcdec::kDamaged)
        _FailureEnd(data, size);
    return true;
}

// Static because the library takes a plain function pointer; context is the this given to
// SetMessageSink in _InitGuarded.
void CDecoderBase::_DecoderMessage(void* context, int32_t error, const char* line) {
    auto* self = static_cast<CDecoderBase*>(context);
    if (self && self->_Log && line)
        self->_Log->Write(error ? LOG_ERR : LOG_INFO, std::string("Decoder: ") + line);
}

// Always returns false, so that a caller can end with its result. A negative size is dumped as
// zero bytes, since the cast to size_t would make it huge.
bool CDecoderBase::_FailureEnd(const uint8_t* data, int32_t size) {
    const uint32_t n = ++gDumpCounter;
    if (_Log) {
        _Log->WriteDump(data, size > 0 ? static_cast<size_t>(size) : 0, n);
        _Log->Write(LOG_INFO, "DataBuf dump written to file \"" + _Log->DumpName(n) + "\"");
    }
    return false;
}

// Room for a burst of pictures that the host has not taken yet.
constexpr int32_t kOutQueueCapacity = 8;

CDecoderH264::CDecoderH264(std::shared_ptr<CRingSampleQueue> queue, std::shared_ptr<CLogFile> log,
                           std::shared_ptr<CAsioStatus> status)
    : CDecoderBase(std::move(queue), std::move(log), std::move(status)) {
    // Set after the base constructor has run, so the base checks them in Init and at the first
    // picture rather than on construction.
    _CodecType = avcdec::kCodecH264;
    _DecoderParams = &_Params;
    _OutQueueCapacity = kOutQueueCapacity;
}

CDecoderH264::~CDecoderH264() = default;

CDecoderJPEG::CDecoderJPEG(std::shared_ptr<CRingSampleQueue> queue, std::shared_ptr<CLogFile> log,
                           std::shared_ptr<CAsioStatus> status)
    : CDecoderBase(std::move(queue), std::move(log), std::move(status)) {
    _CodecType = avcdec::kCodecJpeg;
    _DecoderParams = &_Params;
    _OutQueueCapacity = kOutQueueCapacity;
}

CDecoderJPEG::~CDecoderJPEG() = default;
