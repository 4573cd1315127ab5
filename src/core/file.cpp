#include "core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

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

void FileStream::seek(std::uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) throw std::runtime_error("Cannot read file: " + path_);
}

OwnedBytes read_file(const std::string& path) {
    FileDescriptor fd(open_regular_file(path));
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) throw std::runtime_error("Cannot open file: " + path);
    check_input_size(static_cast<std::uint64_t>(info.st_size));

    // A file not in the page cache is read from disk while the call waits:
    // the whole file will be read in order, so the kernel may read far ahead.
    // Only a hint; a refusal changes nothing.
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // The size is a hint: a file that changes while it is read is read to its
    // actual end, and the guard is applied again to what arrived. The block
    // comes from the warm-memory cache, so reading file after file reuses
    // pages already faulted in.
    OwnedBytes bytes = OwnedBytes::with_capacity(static_cast<std::size_t>(info.st_size) + 1);
    for (;;) {
        if (bytes.size == bytes.capacity()) {
            check_input_size(bytes.capacity());
            OwnedBytes grown = OwnedBytes::with_capacity(bytes.capacity() * 2);
            std::memcpy(grown.data.get(), bytes.data.get(), bytes.size);
            grown.size = bytes.size;
            bytes = std::move(grown);
        }
        const std::size_t got = read_some(fd.get(), path, bytes.data.get() + bytes.size, bytes.capacity() - bytes.size);
        if (got == 0) break;
        bytes.size += got;
    }
    check_input_size(bytes.size);
    return bytes;
}

OwnedBytes OwnedBytes::with_capacity(std::size_t capacity) {
    std::size_t granted = 0;
    void* block = take_block(capacity, granted);
    return OwnedBytes{BlockPtr<char[]>(static_cast<char*>(block), BlockReturn{granted}), 0};
}

OwnedBytes copy_bytes(const char* bytes, std::size_t n) {
    OwnedBytes copy = OwnedBytes::with_capacity(n);
    if (n != 0) std::memcpy(copy.data.get(), bytes, n);
    copy.size = n;
    return copy;
}

}  // namespace larkspin
