/*
 * Declares the decoders that take a camera's samples from a queue and offer decoded pictures to
 * the host through an inherited ring. CDecoderBase does the work; CDecoderH264 and CDecoderJPEG
 * differ in the codec type and parameters they put in its protected fields. Init must succeed
 * before ProcessData can decode.
 */
#pragma once
// Decoders over the outside decoder library zelavcdec.
#include "ipcamlink/AsioStatus.h"
#include "ipcamlink/CamTypes.h"
#include "ipcamlink/DataProcessor.h"
#include "outside/zelavcdec/avcdec.h"

#include <memory>

class CDecoderBase : public CAsioDataProcessor<TImageProps> {
public:
    CDecoderBase(std::shared_ptr<CRingSampleQueue> queue, std::shared_ptr<CLogFile> log,
                 std::shared_ptr<CAsioStatus> status);
    ~CDecoderBase() override;

    bool Init() override;
    bool ProcessData(const uint8_t* data, int32_t size) override;

protected:
    // Not owned: points to the derived class's _Params member. Init fails while it is null.
    avcdec::DecoderParams* _DecoderParams = nullptr;
    int32_t _CodecType = 0;
    int32_t _OutQueueCapacity = 0;

private:
    bool _InitGuarded();
    bool _ProcessGuarded(const uint8_t* data, int32_t size);
    bool _FailureEnd(const uint8_t* data, int32_t size);
    bool _DropPicture(int32_t r, const char* operation, const uint8_t* data, int32_t size);
    // The decoder object's own messages, into the camera's log.
    static void _DecoderMessage(void* context, int32_t error, const char* line);

    // Owned, and released through its own Destroy. While it is null, ProcessData returns false.
    avcdec::IDecoder* _Decoder = nullptr;
    avcdec::DMediaData _In;
    avcdec::DImageData _Out;
    TImageProps _Props{};
    // Byte size of the slots last allocated; zero at first, so the first picture with a size
    // triggers Allocate.
    int32_t _LastPictureSize = 0;
    uint32_t _DamagedPictures = 0; // dropped, not delivered
    uint32_t _FrameCounter = 0;
    CHiResTimer _RateTimer;
    std::shared_ptr<CAsioStatus> _Status;
};

class CDecoderH264 : public CDecoderBase {
public:
    CDecoderH264(std::shared_ptr<CRingSampleQueue> queue, std::shared_ptr<CLogFile> log,
                 std::shared_ptr<CAsioStatus> status);
    ~CDecoderH264() override;
    int32_t H264Quality = 7;

private:
    avcdec::H264DecoderParams _Params;
};

class CDecoderJPEG : public CDecoderBase {
public:
    CDecoderJPEG(std::shared_ptr<CRingSampleQueue> queue, std::shared_ptr<CLogFile> log,
                 std::shared_ptr<CAsioStatus> status);
    ~CDecoderJPEG() override;

private:
    avcdec::JPEGDecoderParams _Params;
};

// Frees the decoder library; called when IpCamLink is unloaded.
void FreeDecoderLibrary();
