#pragma once
// The meter's network source: the video servers of the registry's list through ZelDll, a state
// thread that watches and repairs the connections, and a picture thread that fetches the chosen
// camera about 25 times a second into the frame store.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/ZelDllApi.h"
#include "platform/os/clock_wait.h"
#include "platform/os/library.h"

class CFrameStore;

struct ServerEntry {
    int32_t handle = 0;
    char ip[17] = {};
    char password[9] = {};
    int32_t port = 0, traffic = 0, open = 1;
    std::atomic<uint8_t> dataReceived{0};
    int32_t firstCamera = 0, lastCamera = 0, thirdValue = 0;
};

class CServerLink {
  public:
    static constexpr int kMaxServers = 31;

    explicit CServerLink(CFrameStore* store);
    ~CServerLink();
    CServerLink(const CServerLink&) = delete;
    CServerLink& operator=(const CServerLink&) = delete;

    bool IsLoaded() const { return loaded_; }
    int LoadServerList();
    void OpenServers();
    void StopFetch();
    void SetIntake(bool on) { run_ = on; }
    void SelectCamera(int index) { camera_ = index; }

    int Count() const { return count_; }
    const ServerEntry& Entry(int i) const { return entries_[size_t(i)]; }
    uint64_t PicturesTaken() const { return taken_; }
    // Whether a server of the list answers now: it gave its camera range, and its connection stood
    // at the state thread's last look.
    bool AnyServerAnswers() const;
    // The handle the picture thread would ask for `camera` now.
    int32_t ServerFor(int32_t camera) const;

    // The password as ZelDll takes it: 8 bytes, blank-padded, Latin lower case, Cyrillic lower-case
    // letters (Windows-1251) replaced by the Latin letter of the same key.
    static std::string NormalizeServerPassword(const std::string& cp1251);

  private:
    void StateThread();
    void WatchServer(int index, int& failures);
    // Notes whether the connection of entry `index` stands, unless the list was reloaded meanwhile.
    void NoteConnection(int index, uint64_t generation, int32_t handle, bool standing);
    void PictureThread();
    bool Fetch();
    void* Proc(const char* decorated) const;
    int32_t ServerForLocked(int32_t camera) const;

    CFrameStore* store_;
    zel::os::LibraryHandle library_ = nullptr;
    bool loaded_ = false;
    ZelClient_OpenServer_t open_ = nullptr;
    ZelClient_State_t state_ = nullptr;
    ZelClient_Data_t data_ = nullptr;
    ZelClient_WD_t wd_ = nullptr;
    ZelClient_RepairConnection_t repair_ = nullptr;
    ZelClient_GetRealSerialAJPG_t fetch_ = nullptr;
    ZelClient_CloseAll_t closeAll_ = nullptr;

    // The table and the last picture's source are shared by the dialog's thread (which reloads the
    // list while the threads run), the state thread and the picture thread. The lock is never held
    // across a ZelDll call: each thread takes what it needs, calls, and stores its result only when
    // the list has not been reloaded meanwhile (`generation_`).
    mutable std::mutex tableLock_;
    uint64_t generation_ = 0;
    std::array<ServerEntry, kMaxServers> entries_;
    // Whether each entry's connection stood at the state thread's last look: a server that gave
    // its camera range may have gone since.
    std::array<bool, kMaxServers> standing_{};
    std::atomic<int> count_{0};
    std::atomic<int32_t> camera_{0};
    std::atomic<bool> run_{false};
    int32_t lastCamera_ = -1, lastServer_ = 1;
    double lastStamp_ = 0;
    std::atomic<uint64_t> taken_{0};
    std::unique_ptr<uint8_t[]> buffer_;

    zel::os::ClockEvent stateStop_{false}, pictureStop_{false};
    std::thread stateThread_, pictureThread_;
};
