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

private:
    int fd_;
};

}  // namespace

OwnedBytes read_file(const std::string& path) {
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
        const ssize_t got = ::read(fd.get(), block.get() + used, capacity - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("Cannot read file: " + path);
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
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
