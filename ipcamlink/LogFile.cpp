/*
 * Writes log rows, raw bytes and numbered dumps under one mutex. The public writers return true at
 * once when the log is off; otherwise they take _Lock and call helpers that expect it held. A row
 * passes through folder creation, rotation, opening, the header decision and CR LF conversion, in
 * that order. _FirstOpen links these steps: while it is set, rotation is skipped and the next open
 * empties the file.
 */
#include "ipcamlink/LogFile.h"

#include "platform/os/root_folder.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

namespace pt = boost::posix_time;

namespace {

const char* const kTypeText[] = {"ERR", "INFO", "CALL", "OK"};

// An unknown type leaves the column blank instead of reading past the table.
const char* typeText(int type) {
    return type >= 0 && type < 4 ? kTypeText[type] : "";
}

// The files are written as text files of the original platform: every "\n" becomes CR LF.
std::string toCrLf(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 16);
    for (char c : s) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string dateText(const pt::ptime& t) {
    // A fixed table keeps month names English whatever the locale, as in "2024-Mar-05"; months
    // count from 1, hence the minus one.
    static const char* const kMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto d = t.date();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%s-%02d", static_cast<int>(d.year()), kMonth[d.month() - 1],
                  static_cast<int>(d.day()));
    return buf;
}

std::string timeOfDayText(const pt::ptime& t) {
    const auto td = t.time_of_day();
    char buf[40];
    // A time that falls on a whole second loses its fraction: "14:03:07" beside "14:03:07.000250".
    // The longer form is 15 characters, the width of the row's time column.
    const long long frac = td.fractional_seconds();
    if (frac != 0)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06lld", static_cast<int>(td.hours()),
                      static_cast<int>(td.minutes()), static_cast<int>(td.seconds()), frac);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(td.hours()),
                      static_cast<int>(td.minutes()), static_cast<int>(td.seconds()));
    return buf;
}

std::string nameOf(const std::string& path) {
    const auto pos = path.find_last_of('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// The folder of a log file, made owner-only when missing; below the machine root it is reached
// without links, so a log never lands outside the machine.
std::optional<zel::os::RootFolder> logFolder(const std::string& folder) {
    return zel::os::RootFolder::openPath(folder.empty() ? "." : folder, true, 0700);
}

// Logs and dumps hold camera replies and addresses: owner-only, whoever made the file before.
FILE* openOwnerOnly(const std::string& path, bool truncate) {
    const auto pos = path.find_last_of('/');
    const auto folder = logFolder(pos == std::string::npos ? std::string() : path.substr(0, pos));
    const int fd = folder ? folder->openShared(nameOf(path), 0600, !truncate, true) : -1;
    if (fd < 0)
        return nullptr;
    // Emptying goes through the descriptor already opened, so it acts on that very file and not on
    // whatever the name may refer to by then.
    if (truncate && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, truncate ? "wb" : "ab");
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; only on failure
    // must it be closed here.
    if (!f)
        ::close(fd);
    return f;
}

std::string folderOf(const std::string& path) {
    const auto pos = path.find_last_of('/');
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

} // namespace

CLogFile::CLogFile(std::string path, bool firstOpen, bool on)
    : _On(on), _FirstOpen(firstOpen), _Path(std::move(path)) {}

void CLogFile::ApplyLogSetting(bool on) {
    std::lock_guard<std::mutex> lk(_Lock);
    if (on) {
        _On = true;
        // WriteAtMostEvery counts its interval from this moment, so its first row after switching
        // on waits too.
        _LastRowTime = pt::microsec_clock::local_time();
        _FirstOpen = true;
    } else {
        _On = false;
    }
}

void CLogFile::SetPath(const std::string& path) {
    std::lock_guard<std::mutex> lk(_Lock);
    _Path = path;
    // The new path may lie in another folder, so the next write must make it. _FirstOpen is left
    // alone: unless it is already set, an existing file at the new path is appended to.
    _FolderMade = false;
}

std::string CLogFile::Folder() const {
    return folderOf(_Path);
}

bool CLogFile::_MakeFolder(const std::string& folder) {
    if (_FolderMade)
        return true;
    // Only success is remembered; after a failure the next write tries again.
    _FolderMade = logFolder(folder).has_value();
    return _FolderMade;
}

bool CLogFile::Write(int type, const std::string& text) {
    if (!_On)
        return true;
    std::lock_guard<std::mutex> lk(_Lock);
    return _WriteRowLocked(type, text);
}

// The caller must hold _Lock. The mutex is not recursive, so calling Write from here would
// deadlock.
bool CLogFile::_WriteRowLocked(int type, const std::string& text) {
    if (_Path.empty() || !_MakeFolder(folderOf(_Path)))
        return false;
    // Rotation comes before the open, so this row and a fresh header land in the new file.
    const bool rotated = _RotateIfFullLocked();
    FILE* f = openOwnerOnly(_Path, _FirstOpen);
    if (!f)
        return false;
    const pt::ptime now = pt::microsec_clock::local_time();
    bool header = false;
    if (_FirstOpen || rotated) {
        header = true;
    } else if (!_LastRowTime) {
        _LastRowTime = now;
    } else if (_LastRowTime->date().day() != now.date().day()) {
        // A row on the 6th after one on the 5th starts a new dated section.
        header = true;
    } else {
        _LastRowTime = now;
    }
    std::string out;
    if (header) {
        out += "\nDate: " + dateText(now) + "\n\n";
        out += "TIME            |TYPE |DESCRIPTION\n";
        out += "----------------+-----+--------------------------------------------------------\n";
        // Cleared only once the file is open, so a failed open leaves the restart pending for the
        // next row.
        _FirstOpen = false;
        // With no time stored, the next WriteAtMostEvery row goes out without waiting; the next
        // plain row stores its own time.
        _LastRowTime.reset();
    }
    const pt::ptime rowTime = pt::microsec_clock::local_time();
    char head[64];
    std::snprintf(head, sizeof head, "%-15s |%4s |", timeOfDayText(rowTime).c_str(), typeText(type));
    out += head;
    out += text;
    out += '\n';
    // The stream is opened in binary mode, so this is the only line-end conversion, and raw bytes
    // and dumps bypass it.
    const std::string bytes = toCrLf(out);
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return written > 0;
}

bool CLogFile::WriteAtMostEvery(const std::string& text, int seconds, bool* written) {
    if (written)
        *written = false;
    if (!_On)
        return true;
    std::lock_guard<std::mutex> lk(_Lock);
    const pt::ptime now = pt::microsec_clock::local_time();
    // The interval runs from the last stored row time, which Write also sets. With 10 seconds, a
    // call exactly 10000 ms later is still skipped. Widening before the multiplication prevents
    // overflow for large values.
    if (_LastRowTime && (now - *_LastRowTime).total_milliseconds() <= static_cast<long long>(seconds) * 1000)
        return true;
    if (written)
        *written = true;
    return _WriteRowLocked(LOG_OK, text);
}

// The caller holds _Lock. Bytes go out without header or conversion, and zero length still opens
// the file but returns false.
bool CLogFile::_WriteRawLocked(const void* data, size_t length, const std::string& path) {
    if (path.empty() || !_MakeFolder(folderOf(path)))
        return false;
    // Only the log itself is rotated; a file named by the caller grows without this limit.
    if (path == _Path)
        _RotateIfFullLocked();
    FILE* f = openOwnerOnly(path, _FirstOpen);
    if (!f)
        return false;
    _FirstOpen = false;
    const size_t written = length ? std::fwrite(data, 1, length, f) : 0;
    std::fclose(f);
    return written != 0;
}

bool CLogFile::WriteBytes(const void* data, size_t length) {
    if (!_On)
        return true;
    std::lock_guard<std::mutex> lk(_Lock);
    return _WriteRawLocked(data, length, _Path);
}

bool CLogFile::WriteBytesTo(const void* data, size_t length, const std::string& path) {
    if (!_On)
        return true;
    std::lock_guard<std::mutex> lk(_Lock);
    return _WriteRawLocked(data, length, path);
}

bool CLogFile::_RotateIfFullLocked() {
    // The coming open empties the file anyway, so there is nothing to keep.
    if (_FirstOpen)
        return false;
    const auto folder = logFolder(folderOf(_Path));
    const std::string name = nameOf(_Path), old = name + ".1";
    struct stat st {};
    // A missing file fails here and counts as not full. At the default limit, 8388608 bytes rotate
    // and 8388607 do not.
    if (!folder || ::fstatat(folder->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        uintmax_t(st.st_size) < _MaxBytes)
        return false;
    // The rename replaces an earlier ".1", so one full log is kept at most.
    return ::renameat(folder->fd(), name.c_str(), folder->fd(), old.c_str()) == 0;
}

bool CLogFile::WriteDump(const void* data, size_t length, uint32_t number) {
    if (!_On)
        return true;
    std::lock_guard<std::mutex> lk(_Lock);
    const std::string folder = folderOf(_Path);
    // Dump 9 removes Dump1.bin, leaving 2 to 9. The test also stops the unsigned subtraction from
    // wrapping for small numbers. Just one file is removed per call, so the limit relies on
    // numbers rising by one.
    if (number > kKeptDumps)
        if (const auto dumps = logFolder(folder))
            dumps->removeFile(DumpName(number - kKeptDumps));
    const std::string path = folder + "/" + DumpName(number);
    if (!_MakeFolder(folder))
        return false;
    // A dump replaces an older file of the same number and leaves _FirstOpen untouched, so the
    // log's own restart is not used up.
    FILE* f = openOwnerOnly(path, true);
    if (!f)
        return false;
    const size_t written = length ? std::fwrite(data, 1, length, f) : 0;
    std::fclose(f);
    return written != 0;
}
