// libFuzzer target: the meter's reader of "VIDDATA" with the frame store and the live view's
// drawing, as far as it reads the picture. The input is the block as the other process leaves it:
// the 64-byte header, then the picture area, the block as long as the input (a short input is a
// block cut short under the reader). Seeds: viddata_fuzz_seeds.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/VidDataHeader.h"
#include "platform/os/machine_root.h"
#include "platform/os/object_name.h"
#include "platform/os/shared_memory.h"
#include "platform/ui/bitmap.h"
#include "sigmeter/CFrameStore.h"
#include "sigmeter/CLiveView.h"
#include "sigmeter/CVidDataLink.h"
#include "tests/fuzz_machine_root.h"

namespace {

// The live view's window path: each picture marked (in a copy) and scaled into a small window.
class ScaledView : public sgm::LiveView {
  public:
    void SetMarks(bool) override {}
    void ShowYuyvFrame(const uint8_t* p, int w, int h, bool, bool) override { Draw(CLiveView::Form::Yuyv, p, w, h, 2); }
    void ShowGreyFrame(const uint8_t* p, int w, int h, bool, bool) override { Draw(CLiveView::Form::Grey, p, w, h, 1); }
    void ShowRgbFrame(const uint8_t* p, int w, int h, bool, bool) override { Draw(CLiveView::Form::Rgb, p, w, h, 3); }

  private:
    void Draw(CLiveView::Form form, const uint8_t* p, int w, int h, int bytesPerPixel) {
        copy_.assign(p, p + size_t(w) * size_t(h) * size_t(bytesPerPixel));
        CLiveView::Mark(form, copy_.data(), w, h);
        CLiveView::Scale(form, copy_.data(), w, h, window_);
    }
    std::vector<uint8_t> copy_;
    zel::ui::Bitmap window_{37, 23};
};

// ZelTest's side of the block for the whole run, and the meter's reader on it.
struct Reader {
    Reader() {
        memory = zel::os::SharedMemory::create(kVidDataName, kVidDataBytes);
        if (!memory)
            std::abort();
        VID_WORD(memory->data(), WriterMark).store(kVidWriterPresent);
        fd = ::shm_open(zel::os::detail::shmName("mem", kVidDataName).c_str(), O_RDWR, 0);
        link = std::make_unique<CVidDataLink>(&store);
        if (fd < 0 || !link->IsAttached())
            std::abort();
        link->SetIntake(true);
    }
    zel::os::ScopedMachineRoot root{zel::test::fuzzMachineRootPlace()};
    std::unique_ptr<zel::os::SharedMemory> memory;
    int fd = -1;
    ScaledView view;
    CFrameStore store{nullptr, nullptr, nullptr, &view};
    std::unique_ptr<CVidDataLink> link;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One reader for the run, as one meter serves many pictures. It goes at exit (libFuzzer ends a
    // timed run with exit()), and with it the block and its temporary machine root.
    static Reader reader;
    const size_t block = std::min(std::max(size, sizeof(VidDataHeader)), kVidDataBytes);
    if (::ftruncate(reader.fd, off_t(block)) != 0)
        std::abort();
    // The header is made whole before the picture is marked ready; a link end would stop the
    // exchange, and the reader must answer every picture.
    VidDataHeader head{};
    std::memcpy(&head, data, std::min(size, sizeof head));
    head.WriterMark = kVidWriterPresent;
    head.FrameReady = 0;
    void* v = reader.memory->data();
    std::memcpy(v, &head, sizeof head);
    if (size > sizeof head)
        std::memcpy(VidPicture(v), data + sizeof head, std::min(size, block) - sizeof head);
    VID_WORD(v, FrameReady).store(2);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         VID_WORD(v, FrameReady).load() != 0;) {
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "the reader did not answer the picture\n");
            std::abort();
        }
        std::this_thread::yield();
    }
    return 0;
}
