#pragma once
// ZelIP::CCamList: the list that owns the camera objects; a camera's index is its place here.
#include "ipcamlink/CamModelDB.h"
#include "ipcamlink/LogFile.h"

#include <memory>
#include <mutex>
#include <vector>

namespace ZelIP {

class CCamera;

class CCamList : public std::enable_shared_from_this<CCamList> {
public:
    explicit CCamList(std::shared_ptr<CCamModelDB> modelDB) : _ModelDB(std::move(modelDB)) {}

    void SetLog(std::shared_ptr<CLogFile> log) { _Log = std::move(log); }
    std::shared_ptr<CLogFile> Log() const { return _Log; }
    std::shared_ptr<CCamModelDB> ModelDB() const { return _ModelDB; }
    void SetModelDB(std::shared_ptr<CCamModelDB> modelDB) { _ModelDB = std::move(modelDB); }

    void Add();
    void Delete(int32_t index);
    void DeleteAll();
    int32_t Count();
    // The camera at index, or null when the index is out of range. The handle keeps the camera
    // alive while its user works with it, even when another thread deletes it meanwhile.
    std::shared_ptr<CCamera> At(int32_t index);

private:
    void _DeleteLocked(size_t index, int32_t shownIndex);

    std::shared_ptr<CCamModelDB> _ModelDB;
    std::vector<std::shared_ptr<CCamera>> _Cameras;
    std::shared_ptr<CLogFile> _Log;
    std::mutex _Lock;
};

} // namespace ZelIP
