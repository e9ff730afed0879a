/*
 * Holds the cameras in one vector behind one lock, with the place in the vector as the index
 * callers use. Deleting shuts a camera down first and then removes its slot, so later cameras move
 * down one place.
 */
#include "ipcamlink/CamList.h"

#include "ipcamlink/Camera.h"

namespace ZelIP {

void CCamList::Add() {
    std::lock_guard<std::mutex> lk(_Lock);
    const auto n = static_cast<int32_t>(_Cameras.size());
    // shared_from_this() throws unless a shared_ptr already owns the list.
    _Cameras.push_back(std::make_shared<CCamera>(n, shared_from_this(), _ModelDB));
}

void CCamList::_DeleteLocked(size_t index, int32_t shownIndex) {
    if (_Log)
        _Log->Write(LOG_INFO, "Deleting IPCam " + std::to_string(shownIndex) + "...");
    // Destroy is called outright because a handle from At may keep the object alive past the reset
    // below.
    _Cameras[index]->Destroy();
    _Cameras[index].reset();
    if (_Log)
        _Log->Write(LOG_OK, "Deleted.");
}

void CCamList::Delete(int32_t index) {
    std::lock_guard<std::mutex> lk(_Lock);
    if (index < 0 || static_cast<size_t>(index) >= _Cameras.size())
        return;
    _DeleteLocked(static_cast<size_t>(index), index);
    _Cameras.erase(_Cameras.begin() + index);
}

void CCamList::DeleteAll() {
    std::lock_guard<std::mutex> lk(_Lock);
    for (size_t i = 0; i < _Cameras.size(); ++i)
        _DeleteLocked(i, static_cast<int32_t>(i));
    _Cameras.clear();
}

int32_t CCamList::Count() {
    std::lock_guard<std::mutex> lk(_Lock);
    return static_cast<int32_t>(_Cameras.size());
}

std::shared_ptr<CCamera> CCamList::At(int32_t index) {
    std::lock_guard<std::mutex> lk(_Lock);
    if (index < 0 || static_cast<size_t>(index) >= _Cameras.size())
        return nullptr;
    return _Cameras[static_cast<size_t>(index)];
}

} // namespace ZelIP
