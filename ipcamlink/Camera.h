#pragma once
// ZelIP::CCamera: one IP camera: its settings, model and request table, its network clients,
// status queue and log; it turns start parameters into camera requests and starts the stream.
#include "ipcamlink/AsioStatus.h"
#include "ipcamlink/CamApi.h"
#include "ipcamlink/CamModelDB.h"
#include "ipcamlink/CamTypes.h"
#include "ipcamlink/ClientBase.h"
#include "ipcamlink/HiResTimer.h"
#include "ipcamlink/LogFile.h"
#include "ipcamlink/PTZCmdTranslator.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ZelIP {

class CCamList;

class CCamera : public std::enable_shared_from_this<CCamera> {
public:
    CCamera(int32_t number, std::shared_ptr<CCamList> list, std::shared_ptr<CCamModelDB> modelDB);
    ~CCamera();

    void SetParams(const TCamRegParams& settings);
    void SetStartParams(const TStartParams& params);
    void Stop();
    // Turns a PTZ command into the model's PTZ requests and sends them over the command client.
    void PTZCommand(const TPTZCommand& command);
    // Releases the clients (the list's delete); the camera does nothing more afterwards.
    void Destroy();

    int32_t Number() const { return _Number; }
    void SetResolutionSteps(int32_t steps) { _ResolSteps = steps; }
    void SetVideoDecode(bool decode) { _VideoDecode = decode; }
    std::shared_ptr<CAsioClientBase> VideoIO();
    std::shared_ptr<CAsioStatus> Status() const { return _Status; }
    std::shared_ptr<CLogFile> Log() const { return _Log; }
    bool IsRunning() const { return _Running; }
    // The stream settings: colour flag and index into the resolution list.
    TStartParams StreamSettings();

private:
    void _ReleaseClients();
    bool _Apply(bool store);
    void _SendStartParams(uint64_t generation);
    void _AfterGetResolList(uint64_t generation);
    void _AfterSendStartParams(uint64_t generation);
    static TStartParams _InitialStreamSettings();
    using TPtzValues = std::vector<std::pair<int, int32_t>>;
    // Whether the request table has a (mode, kind) template, looked up once per preparation.
    bool _HasPtzRequest(int mode, int kind, int flag);
    // Queues the prepared (mode, kind) text with the values put in, or writes the ERR row.
    void _AddPtzRequest(int mode, int kind, const TPtzValues& values, std::vector<std::string>& out);

    std::weak_ptr<CCamList> _List;
    std::shared_ptr<CCamModelDB> _ModelDB;
    std::shared_ptr<CCamModel> _Model;
    CCamApi _API;
    std::shared_ptr<CAsioClientBase> _RequestIO;
    std::shared_ptr<CAsioClientBase> _VideoIO;
    std::shared_ptr<CAsioClientBase> _FourthIO;
    std::shared_ptr<CAsioClientBase> _CommandIO;
    std::shared_ptr<CAsioStatus> _Status;
    int32_t _Number;
    std::atomic<int32_t> _ResolSteps{255};
    TCamRegParams _Settings;
    TStartParams _StreamSettings;
    TStartParams _StartParams{};
    std::atomic<bool> _Running{false};
    std::atomic<bool> _ListPending{false};
    // Counts stops: completions of requests sent before a stop find a newer count and do nothing.
    std::atomic<uint64_t> _StopCount{0};
    std::string _ReplyText;
    bool _VideoDecode = true;
    bool _FourthDecode = true;
    bool _SetParamsFirstCall = true;
    bool _Destroyed = false;
    CHiResTimer _SetParamsTimer;
    std::shared_ptr<CLogFile> _Log;
    // Guards the request table and the client handles between the caller's thread and the
    // network thread; never held across a call that waits for a client.
    std::mutex _Lock;
};

} // namespace ZelIP
