/*
 * Checks that read_file returns a file's exact bytes and throws when it cannot. The fixture gives
 * each test its own temporary directory, and files made through write are removed before that
 * directory. Error cases compare the whole message or the exception type.
 */
#include "core/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace larkspin {
namespace {

class ReadFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/larkspin-file-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Files go first, as rmdir removes only an empty directory.
        for (const auto& p : created_) std::remove(p.c_str());
        rmdir(dir_.c_str());
    }
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        created_.push_back(path);
        return path;
    }
    std::string dir_;
    std::vector<std::string> created_;
};

TEST_F(ReadFile, ReturnsBytesAsStored) {
    // The explicit length keeps the zero byte and what follows it.
    const std::string bytes("<a>\r\nx\0y</a>", 12);
    EXPECT_EQ(read_file(write("crlf.xml", bytes)).view(), bytes);
    EXPECT_EQ(read_file(write("empty.xml", "")).view(), "");
}

TEST_F(ReadFile, ReadsPastASizeThatUnderstatesTheContent) {
    // Files of the proc file system report a size of 0 but have content.
    const std::string path = "/proc/self/mountinfo";
    std::ifstream stream(path, std::ios::binary);
    if (!stream) GTEST_SKIP() << "no " << path;
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string expected((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    ASSERT_GT(expected.size(), 1u);
    EXPECT_EQ(read_file(path).view(), expected);
}

TEST_F(ReadFile, MissingFileNamesThePath) {
    const std::string path = dir_ + "/missing.xml";
    try {
        read_file(path);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file: " + path);
    }
}

TEST_F(ReadFile, DirectoryIsNotReadAsEmptyDocument) {
    try {
        // On Linux a directory can be opened for reading and fails only when read, so a successful
        // open proves nothing.
        read_file(dir_);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file: " + dir_);
    }
}

TEST_F(ReadFile, EmbeddedNullByteIsRefused) {
    const std::string real = write("a.xml", "<a/>");
    // Without the check, the C API would open the shorter path before the zero.
    const std::string path = real + std::string("\0.ignored", 9);
    EXPECT_THROW(read_file(path), std::invalid_argument);
}

}  // namespace
}  // namespace larkspin
