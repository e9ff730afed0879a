#pragma once
// CAsioStatus: one camera's connection status codes, at most four pending for the status export.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

enum TIpCamStatus {
    ST_UNSET = 0,
    ST_NORMAL = 1,
    ST_CONNECTING = 10,
    ST_CONNECTED = 20,
    ST_VIDEO_STARTED = 21,
    ST_CANNOT_CONNECT = 30,
    ST_ACCESS_DENIED = 31,
    ST_BROKEN = 32,
    ST_TIMEOUT = 33,
    ST_REQUEST_ERROR = 34,
    ST_RESPONSE_ERROR = 35,
    ST_DECODING_ERROR = 36,
    ST_NOT_SUPPORTED = 37,
    ST_UNEXPECTED = 38,
};

class CAsioStatus {
public:
    CAsioStatus();
    void SetStatus(int32_t code);
    int32_t GetStatus();
    void SetCurrent(int32_t code);
    int32_t Current();
    // The picture clock of the camera's stream, the one notion of "pictures come": a session starts
    // it; a picture that reaches the caller's queue (decoded, or the sample itself when nothing
    // decodes) sets it, and only that makes the current code 1 (without queueing it).
    void StartPictureClock();
    void PictureDelivered();
    std::chrono::steady_clock::duration SinceLastPicture();
    // Whether a picture has reached the caller since the clock was started.
    bool PictureSinceStart();
    const std::map<int32_t, std::string>& Texts() const { return _Texts; }

private:
    std::deque<int32_t> _Pending;
    int32_t _Current = 0;
    std::chrono::steady_clock::time_point _LastPicture = std::chrono::steady_clock::now();
    bool _PictureSinceStart = false;
    std::map<int32_t, std::string> _Texts;
    std::mutex _Lock;
};
