#include "core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/memory.h"
#include "core/parser.h"

namespace larkspin {

namespace {

// Closes the descriptor on every way out, exceptions included.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// A descriptor open for reading on the regular file at `path`.
int open_regular_file(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
    int raw_fd;
    do {
        raw_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw_fd < 0 && errno == EINTR);
    FileDescriptor fd(raw_fd);
    struct stat info;
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw std::runtime_error("Cannot open file: " + path);
    }
    return fd.release();
}

// Up to n bytes, 0 at the end of the file.
std::size_t read_some(int fd, const std::string& path, char* into, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd, into, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw std::runtime_error("Cannot read file: " + path);
    }
}

}  // namespace

FileStream::FileStream(const std::string& path) : path_(path), fd_(open_regular_file(path)) {}

FileStream::~FileStream() { ::close(fd_); }

std::size_t FileStream::read(char* into, std::size_t n) { return read_some(fd_, path_, into, n); }

OwnedBytes read_file(const std::string& path) {
    FileDescriptor fd(open_regular_file(path));
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) throw std::runtime_error("Cannot open file: " + path);
    check_input_size(static_cast<std::uint64_t>(info.st_size));

    // The size is a hint: a file that changes while it is read is read to its
    // actual end, and the guard is applied again to what arrived.
    std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
    std::unique_ptr<char[]> block(new char[capacity]);
    advise_huge_pages(block.get(), capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == capacity) {
            check_input_size(capacity);
            std::unique_ptr<char[]> grown(new char[capacity * 2]);
            std::memcpy(grown.get(), block.get(), used);
            block = std::move(grown);
            capacity *= 2;
        }
        const std::size_t got = read_some(fd.get(), path, block.get() + used, capacity - used);
        if (got == 0) break;
        used += got;
    }
    check_input_size(used);
    return OwnedBytes{std::move(block), used};
}

OwnedBytes copy_bytes(const char* bytes, std::size_t n) {
    OwnedBytes copy{std::unique_ptr<char[]>(new char[n]), n};
    if (n != 0) std::memcpy(copy.data.get(), bytes, n);
    return copy;
}

}  // namespace larkspin
