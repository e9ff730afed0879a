#include "platform/os/shared_memory.h"

#include "platform/os/object_name.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::os {

namespace {

// Holders keep a shared flock on the block's ref file; the guard file serialises create, open and
// close, so "nobody holds the ref file" reliably means "the block is gone" (a holder that died
// left it behind, and it is removed before anyone can see it).
class Guard {
  public:
    Guard(const RootFolder& folder, const std::string& name, std::string* why = nullptr) {
        fd_ = detail::openObjectFile(folder, name, why);
        if (fd_ >= 0 && detail::lockFile(fd_, LOCK_EX) != 0) {
            if (why)
                *why = (folder.path() / name).string() + ": " + std::strerror(errno);
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Guard() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

bool nobodyHolds(const RootFolder& folder, const std::string& refName) {
    int probe = detail::openObjectFile(folder, refName, nullptr);
    if (probe < 0)
        return false;
    const bool free = ::flock(probe, LOCK_EX | LOCK_NB) == 0;
    ::close(probe);
    return free;
}

// The block under `shmName`, opened read-write; never blocking, whatever stands there.
int openBlock(const std::string& shmName, int flags, mode_t mode = 0) {
    return ::shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | flags, mode);
}

// Removes the block under `shmName` when it is the user's: what another user made under the name
// is theirs to remove (only the system could, and it must not either).
void removeIfOwn(const std::string& shmName) {
    const int fd = ::shm_open(shmName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    struct stat st {};
    const bool own = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
    if (fd >= 0)
        ::close(fd);
    if (own)
        ::shm_unlink(shmName.c_str());
}

// Moves `bytes` at `offset` of the block with `step` (pread or pwrite on its descriptor), again
// after an interrupt, until done or short; the bytes moved.
template <class Step> std::size_t transfer(int fd, std::size_t offset, std::size_t bytes, Step step) {
    std::size_t done = 0;
    while (fd >= 0 && done < bytes) {
        const ssize_t n = step(done, bytes - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
}

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

std::unique_ptr<SharedMemory> SharedMemory::create(const std::string& name, std::size_t size,
                                                   std::string* error,
                                                   const std::function<void(void*)>& onCreate) {
    if (size == 0) {
        fail(error, "shared memory \"" + name + "\": size 0");
        return nullptr;
    }
    return attach(name, size, true, error, onCreate);
}

std::unique_ptr<SharedMemory> SharedMemory::open(const std::string& name, std::size_t size,
                                                 std::string* error) {
    return attach(name, size, false, error, {});
}

std::unique_ptr<SharedMemory> SharedMemory::attach(const std::string& name, std::size_t size, bool mayCreate,
                                                   std::string* error,
                                                   const std::function<void(void*)>& onCreate) {
    std::unique_ptr<SharedMemory> m(new SharedMemory);
    m->name_ = name;
    const std::string label = "shared memory \"" + name + "\"";
    std::string why;
    try {
        m->shmName_ = detail::shmName("mem", name);
        m->folder_ = detail::objectFolder("objects", &why);
    } catch (const std::exception& e) {
        fail(error, label + ": " + e.what());
        return nullptr;
    }
    if (!m->folder_) {
        fail(error, label + ": " + why);
        return nullptr;
    }
    m->guardName_ = detail::objectFileName("mem", name, ".guard");
    m->refName_ = detail::objectFileName("mem", name, ".ref");
    Guard guard(*m->folder_, m->guardName_, &why);
    if (!guard.ok()) {
        fail(error, label + ": lock " + why);
        return nullptr;
    }
    if (nobodyHolds(*m->folder_, m->refName_))
        removeIfOwn(m->shmName_); // left by holders that died

    bool created = false;
    int fd = -1;
    if (mayCreate) {
        fd = openBlock(m->shmName_, O_CREAT | O_EXCL, 0600);
        created = fd >= 0;
    }
    if (fd < 0) {
        if (mayCreate && errno != EEXIST) {
            fail(error, errnoText(label + ": create"));
            return nullptr;
        }
        fd = openBlock(m->shmName_, 0);
        if (fd < 0) {
            fail(error, errno == ENOENT
                            ? label + " does not exist"
                            : label + ": " +
                                  detail::whyNotOpenedObject(errno, AT_FDCWD, detail::shmFile(m->shmName_),
                                                             m->shmName_));
            return nullptr;
        }
        if (const std::string refusal = detail::refusalOf(fd, m->shmName_); !refusal.empty()) {
            fail(error, label + ": " + refusal + ", not used");
            ::close(fd);
            return nullptr;
        }
    }
    auto dropNew = [&]() {
        ::close(fd);
        if (created)
            ::shm_unlink(m->shmName_.c_str());
    };
    if (created) {
        // Reserved now, as a paging-file mapping is committed at creation: a full /dev/shm is a
        // clear failure here, not a SIGBUS at the first touch of a page.
        const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
        if (rc != 0) {
            errno = rc;
            fail(error, errnoText(label + ": size " + std::to_string(size)));
            dropNew();
            return nullptr;
        }
    } else {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            fail(error, errnoText(label + ": stat"));
            dropNew();
            return nullptr;
        }
        const auto have = static_cast<std::size_t>(st.st_size);
        if (have == 0 || (size != 0 && have != size)) {
            fail(error,
                 label + " exists with " + std::to_string(have) + " bytes, not " + std::to_string(size));
            dropNew();
            return nullptr;
        }
        size = have;
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        fail(error, errnoText(label + ": map"));
        dropNew();
        return nullptr;
    }
    m->fd_ = fd; // kept to tell the block's present size
    m->refFd_ = detail::openObjectFile(*m->folder_, m->refName_, &why);
    if (m->refFd_ < 0 || detail::lockFile(m->refFd_, LOCK_SH) != 0) {
        fail(error, m->refFd_ < 0
                        ? label + ": hold " + why
                        : errnoText(label + ": hold " + (m->folder_->path() / m->refName_).string()));
        ::munmap(data, size);
        if (m->refFd_ >= 0)
            ::close(m->refFd_);
        m->refFd_ = -1;
        if (created)
            ::shm_unlink(m->shmName_.c_str());
        return nullptr;
    }
    m->data_ = data;
    m->size_ = size;
    m->existed_ = !created;
    if (created && onCreate)
        onCreate(data); // still under the guard: nobody sees the block half made
    return m;
}

std::size_t SharedMemory::currentSize() const {
    return currentExtent().size;
}

SharedMemory::Extent SharedMemory::currentExtent() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0)
        return {};
    return {static_cast<std::size_t>(st.st_size),
            int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

bool SharedMemory::stillNamed() const {
    const int fd = ::shm_open(shmName_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0)
        return false;
    struct stat now {};
    struct stat mine {};
    const bool same = ::fstat(fd, &now) == 0 && fd_ >= 0 && ::fstat(fd_, &mine) == 0 &&
                      now.st_dev == mine.st_dev && now.st_ino == mine.st_ino;
    ::close(fd);
    return same;
}

std::size_t SharedMemory::readAt(std::size_t offset, void* to, std::size_t bytes) const {
    return transfer(fd_, offset, bytes, [&](std::size_t done, std::size_t left, off_t at) {
        return ::pread(fd_, static_cast<char*>(to) + done, left, at);
    });
}

std::size_t SharedMemory::writeAt(std::size_t offset, const void* from, std::size_t bytes) const {
    // A cut between this check and the write can give the block back at most the bytes written
    // here; it never raises a signal in either process.
    const std::size_t size = currentSize();
    if (bytes > size || offset > size - bytes)
        return 0;
    return transfer(fd_, offset, bytes, [&](std::size_t done, std::size_t left, off_t at) {
        return ::pwrite(fd_, static_cast<const char*>(from) + done, left, at);
    });
}

SharedMemory::~SharedMemory() {
    if (data_)
        ::munmap(data_, size_);
    if (fd_ >= 0)
        ::close(fd_);
    if (refFd_ < 0)
        return; // never held: a failed create or open leaves the name as it found it
    Guard guard(*folder_, guardName_);
    ::close(refFd_);
    if (guard.ok() && nobodyHolds(*folder_, refName_))
        removeIfOwn(shmName_);
}

} // namespace zel::os
