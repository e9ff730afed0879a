#pragma once
// CLogFile: IpCamLink's English text log. The file is opened, appended to and closed for
// every row, so it can be read or deleted while the library runs.
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

enum TLogType { LOG_ERR = 0, LOG_INFO = 1, LOG_CALL = 2, LOG_OK = 3 };

class CLogFile {
public:
    CLogFile(std::string path, bool firstOpen, bool on);

    bool Write(int type, const std::string& text);
    // written: whether the row went out (it is skipped within the interval).
    bool WriteAtMostEvery(const std::string& text, int seconds, bool* written = nullptr);
    bool WriteBytes(const void* data, size_t length);
    bool WriteBytesTo(const void* data, size_t length, const std::string& path);
    // A rejected sample as "Dump<number>.bin" beside the log; only the last kKeptDumps stay.
    bool WriteDump(const void* data, size_t length, uint32_t number);
    std::string DumpName(uint32_t number) const { return "Dump" + std::to_string(number) + ".bin"; }
    // A log that reaches this size goes on in a new file; the full one is kept as "<name>.1".
    void SetMaxBytes(uintmax_t bytes) { _MaxBytes = bytes; }

    static constexpr uint32_t kKeptDumps = 8;
    std::string Folder() const;

    // The "Log" setting: on keeps the log on and restarts it in first-open state.
    void ApplyLogSetting(bool on);
    void SetPath(const std::string& path);
    bool IsOn() const { return _On; }

private:
    bool _MakeFolder(const std::string& folder);
    bool _WriteRowLocked(int type, const std::string& text);
    bool _WriteRawLocked(const void* data, size_t length, const std::string& path);
    bool _RotateIfFullLocked();

    bool _On;
    bool _FirstOpen;
    std::string _Path;
    std::optional<boost::posix_time::ptime> _LastRowTime;
    std::mutex _Lock;
    bool _FolderMade = false;
    uintmax_t _MaxBytes = 8u << 20;
};
