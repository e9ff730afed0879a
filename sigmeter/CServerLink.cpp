/*
 * Fetches camera pictures from the listed video servers into the frame store through a library
 * loaded at run time. LoadServerList stops fetching and fills the table, OpenServers then obtains
 * the handles, and SetIntake lets the picture thread work. The state thread asks connected servers
 * for their camera ranges, and Fetch uses those ranges to turn the selected camera into a handle.
 * What the two threads learn outside the lock enters the table only if the generation is still the
 * same.
 */
#include "sigmeter/CServerLink.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/registry/registry.h"
#include "sigmeter/CFrameStore.h"
#include "sigmeter/CServerList.h"
#include "sigmeter/MeterThreads.h"

namespace {

// Room for 3000 x 2000 pixels, the largest picture Fetch accepts uncompressed, at up to three
// bytes each.
constexpr size_t kBufferBytes = 18000000;

// The letter а arrives as D0 B0, decodes to 0x430 and leaves as 0x430 - 0x410 + 0xC0 = 0xE0. The
// letter ё lies outside the mapped range and gives one '?'; a three-byte character gives three,
// one for each byte.
std::string Utf8ToCp1251(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = uint8_t(text[i]);
        if (c < 0x80) {
            out += char(c);
        } else if ((c == 0xD0 || c == 0xD1) && i + 1 < text.size()) {
            const int code = ((c & 0x1F) << 6) | (uint8_t(text[++i]) & 0x3F);
            if (code >= 0x410 && code <= 0x44F)
                out += char(code - 0x410 + 0xC0);
            else
                out += '?';
        } else {
            out += '?';
        }
    }
    return out;
}

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Digits and capital Cyrillic letters pass unchanged. "AB1" becomes "ab1" and five blanks; the
// byte 0xE0 becomes 'f'.
std::string CServerLink::NormalizeServerPassword(const std::string& cp1251) {
    static const char kKeys[33] = "f,dult;pbqrkvyjghcnea[wxio]sm'.z"; // 0xE0..0xFF: а..я
    std::string p = cp1251.substr(0, 8);
    p.resize(8, ' ');
    for (char& c : p) {
        const uint8_t b = uint8_t(c);
        if (b >= 'A' && b <= 'Z')
            c = char(b - 'A' + 'a');
        else if (b >= 0xE0)
            c = kKeys[b - 0xE0];
    }
    return p;
}

void* CServerLink::Proc(const char* decorated) const {
    if (void* p = zel::os::libraryProc(library_, decorated))
        return p;
    // The library exports plain names: "@Name$decoration" -> "Name".
    std::string plain = decorated[0] == '@' ? decorated + 1 : decorated;
    // "@ZelClient_WD$qqspi" is looked up as "ZelClient_WD"; a name without '$' stays whole, since
    // find then returns npos.
    plain = plain.substr(0, plain.find('$'));
    return zel::os::libraryProc(library_, plain.c_str());
}

CServerLink::CServerLink(CFrameStore* store) : store_(store), buffer_(new uint8_t[kBufferBytes]) {
    library_ = zel::os::loadLibraryBesideProgram("ZelDll.dll");
    if (!library_)
        return;
    // A name the library lacks leaves its pointer null while loaded_ still becomes true, so each
    // use tests its own pointer first.
    open_ = reinterpret_cast<ZelClient_OpenServer_t>(Proc("@ZelClient_OpenServer$qqspct1iii"));
    state_ = reinterpret_cast<ZelClient_State_t>(Proc("@ZelClient_State$qqsp12TSocketStatei"));
    data_ = reinterpret_cast<ZelClient_Data_t>(Proc("@ZelClient_Data$qqsp11TServerDatapci"));
    wd_ = reinterpret_cast<ZelClient_WD_t>(Proc("@ZelClient_WD$qqspi"));
    repair_ = reinterpret_cast<ZelClient_RepairConnection_t>(Proc("@ZelClient_RepairConnection$qqsi"));
    fetch_ = reinterpret_cast<ZelClient_GetRealSerialAJPG_t>(
        Proc("@ZelClient_GetRealSerialAJPG$qqsipip21TRealCamReqFromServerpuc"));
    closeAll_ = reinterpret_cast<ZelClient_CloseAll_t>(Proc("@ZelClient_CloseAll$qqsv"));
    loaded_ = true;
    // The threads start last because they read the function pointers without a lock.
    stateThread_ = sgm::StartMeterThread("server state", [this] { StateThread(); });
    pictureThread_ = sgm::StartMeterThread("server picture", [this] { PictureThread(); });
}

CServerLink::~CServerLink() {
    stateStop_.set();
    pictureStop_.set();
    // A fetch or login stuck on a slow server is cut off first, so that the threads end at once.
    if (loaded_ && closeAll_)
        closeAll_();
    if (pictureThread_.joinable())
        pictureThread_.join();
    if (stateThread_.joinable())
        stateThread_.join();
    // The state thread may have called repair_ after the first close; by now no thread can call
    // into the library.
    if (loaded_ && closeAll_)
        closeAll_();
    // Unloading must follow the joins, since both threads run code inside the library.
    if (library_)
        zel::os::freeLibrary(library_);
}

void CServerLink::StopFetch() {
    // Cleared before the close, so that the picture thread's next turn does not fetch again over
    // closed connections.
    run_ = false;
    if (closeAll_)
        closeAll_();
}

int CServerLink::LoadServerList() {
    StopFetch();
    const std::vector<ServerRow> rows = LoadServerRows();
    std::lock_guard hold(tableLock_);
    // From here on, an answer that either thread is still waiting for belongs to an old generation
    // and is not stored in the table.
    ++generation_;
    count_ = 0;
    standing_.fill(false);
    for (ServerEntry& e : entries_) {
        e.dataReceived = 0;
        // Handle 0 makes WatchServer pass the entry over until OpenServers has filled it in.
        e.handle = 0, e.firstCamera = 0, e.lastCamera = 0, e.thirdValue = 0, e.open = 1;
    }
    lastCamera_ = -1, lastServer_ = 1;
    int count = 0;
    for (const ServerRow& row : rows) {
        if (count == kMaxServers)
            break;
        ServerEntry& e = entries_[size_t(count)];
        // At most 16 bytes are written, so the 17th byte of the field stays 0 and ends the text.
        std::strncpy(e.ip, Utf8ToCp1251(row.ip).substr(0, 16).c_str(), 16);
        std::memcpy(e.password, NormalizeServerPassword(Utf8ToCp1251(row.password)).data(), 8);
        e.traffic = LeadingNumber(row.traffic);
        e.port = LeadingNumber(row.port);
        ++count;
    }
    count_ = count;
    return count;
}

// On the dialog's thread, as LoadServerList: the list does not change under it.
void CServerLink::OpenServers() {
    for (int i = 0; i < count_ && open_; ++i) {
        // The atomic member makes ServerEntry uncopyable, so the needed fields are copied singly.
        // The password is not among them: it goes out later, with the request for the camera
        // range.
        ServerEntry e;
        {
            std::lock_guard hold(tableLock_);
            const ServerEntry& in = entries_[size_t(i)];
            std::memcpy(e.ip, in.ip, sizeof e.ip);
            e.port = in.port, e.traffic = in.traffic, e.open = in.open;
        }
        const int32_t handle = open_(nullptr, e.ip, e.port, e.traffic, e.open);
        std::lock_guard hold(tableLock_);
        entries_[size_t(i)].handle = handle;
    }
}

bool CServerLink::AnyServerAnswers() const {
    std::lock_guard hold(tableLock_);
    for (int i = 0; i < count_; ++i)
        if (entries_[size_t(i)].dataReceived && standing_[size_t(i)])
            return true;
    return false;
}

int32_t CServerLink::ServerFor(int32_t camera) const {
    std::lock_guard hold(tableLock_);
    return ServerForLocked(camera);
}

// The caller holds tableLock_. The mutex is not recursive, so Fetch, which already holds it, must
// use this form and not ServerFor. Where ranges overlap, the first entry in the table wins, until
// a picture has been taken and its source is remembered.
int32_t CServerLink::ServerForLocked(int32_t camera) const {
    if (camera == lastCamera_)
        return std::max(lastServer_, 1);
    for (int i = 0; i < count_; ++i) {
        const ServerEntry& e = entries_[size_t(i)];
        // Raised to at least 1 because 0 is the answer for a camera without a server.
        if (e.dataReceived && e.firstCamera <= camera && camera <= e.lastCamera)
            return std::max(e.handle, 1);
    }
    // A camera no server holds is not asked of another server's handle.
    return 0;
}

void CServerLink::StateThread() {
    std::array<int, kMaxServers> failures{};
    while (!stateStop_.wait(2000)) {
        int zero = 0;
        if (wd_)
            wd_(&zero);
        for (int i = 0; i < count_; ++i)
            WatchServer(i, failures[size_t(i)]);
    }
}

// One server's turn of the state thread: its state, its camera range once it is connected, a
// repair after ten turns without a connection.
void CServerLink::WatchServer(int index, int& failures) {
    if (!state_)
        return;
    int32_t handle = 0;
    char password[sizeof ServerEntry::password];
    bool known = false;
    uint64_t generation = 0;
    {
        std::lock_guard hold(tableLock_);
        const ServerEntry& e = entries_[size_t(index)];
        handle = e.handle, known = e.dataReceived != 0, generation = generation_;
        std::memcpy(password, e.password, sizeof password);
    }
    if (handle == 0)
        return;
    TSocketState s{};
    state_(&s, handle);
    NoteConnection(index, generation, handle, s.state == 3);
    if (s.state != 3) {
        // The count goes on to 15 before it starts again, so an unbroken run of misses calls
        // repair_ at misses 10, 25, 40 and so on. One connected turn resets it.
        if (++failures == 10 && repair_)
            repair_(handle);
        if (failures >= 15)
            failures = 0;
        return;
    }
    failures = 0;
    // The range is asked for once per loaded list; a connection that drops and returns keeps the
    // range it gave.
    if (known || !data_)
        return;
    TServerData d{};
    data_(&d, password, handle);
    std::lock_guard hold(tableLock_);
    ServerEntry& e = entries_[size_t(index)];
    if (generation != generation_ || e.handle != handle)
        return; // the list was reloaded meanwhile
    e.firstCamera = d.words[0], e.lastCamera = d.words[1], e.thirdValue = d.words[2];
    e.dataReceived = 1;
}

void CServerLink::NoteConnection(int index, uint64_t generation, int32_t handle, bool standing) {
    std::lock_guard hold(tableLock_);
    // The handle is compared too, because OpenServers replaces handles without raising the
    // generation.
    if (generation == generation_ && entries_[size_t(index)].handle == handle)
        standing_[size_t(index)] = standing;
}

bool CServerLink::Fetch() {
    const int32_t camera = camera_;
    TRealCamReqFromServer request{};
    int32_t server = 0;
    uint64_t generation = 0;
    {
        std::lock_guard hold(tableLock_);
        server = ServerForLocked(camera);
        // The last stamp belongs to the last camera, so a newly chosen camera starts from 0.
        request.stamp = camera == lastCamera_ ? lastStamp_ : 0;
        generation = generation_;
    }
    if (server == 0 || !fetch_)
        return false;
    request.camera = camera;
    request.width = 3000;
    request.height = 2000;
    request.compressedSize = -1;
    int one = 1;
    if (fetch_(server, &one, &request, buffer_.get()) <= 0)
        return false;
    // The library writes the picture's real size back into the request, so the size is checked
    // again before the store reads the buffer by it.
    if (request.uncompressed) {
        // Only what fits the buffer as asked is taken.
        if (request.width <= 0 || request.height <= 0 || request.width > 3000 || request.height > 2000)
            return false;
        {
            std::lock_guard hold(tableLock_);
            if (generation == generation_) // not a server of a list reloaded meanwhile
                lastCamera_ = camera, lastServer_ = server, lastStamp_ = request.stamp;
        }
        if (request.packed)
            store_->OnYuyvFrame(buffer_.get(), request.width, request.height);
        else
            store_->OnGreyFrame(buffer_.get(), request.width, request.height);
        ++taken_;
        return true;
    }
    // The size was preset to -1, so a reply that leaves it alone hands nothing on; the upper bound
    // keeps the store within the buffer.
    if (request.compressedSize > 0 && size_t(request.compressedSize) <= kBufferBytes)
        store_->OnJpegFrame(buffer_.get(), request.compressedSize);
    return false;
}

void CServerLink::PictureThread() {
    int wait = 5;
    double smoothed = 0, window = NowMs();
    while (!pictureStop_.wait(wait)) {
        if (!run_) {
            // Idle turns restart the average and the one-second window, so that old timings do not
            // set the pace once intake resumes.
            smoothed = 0, window = NowMs();
            continue;
        }
        const double start = NowMs();
        Fetch();
        const double t = NowMs() - start;
        // The first timing is taken whole, later ones weigh 0.3: after 10 ms, a fetch of 20 ms
        // gives 0.7 * 10 + 0.3 * 20 = 13.
        smoothed = smoothed == 0 ? t : 0.7 * smoothed + 0.3 * t;
        if (NowMs() - window >= 1000) {
            // Wait and fetch together aim at 40 ms: an average of 13 gives a wait of 27, and one
            // of 60 is held at 1.
            wait = std::max(int(std::lround(40 - smoothed)), 1);
            window = NowMs();
        }
    }
}
