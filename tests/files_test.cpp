// The run time's buffered files: every sequence of reads and seeks gives
// the bytes and results that the POSIX calls give on the same file, across
// the block edges, at and past the end, back and forth.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dosrt.h"

namespace {

// One operation applied to both descriptors. A Read uses only value; whence counts for a Seek
// alone and defaults to an absolute offset.
struct Step {
    enum Kind { Read, Seek } kind;
    long value;  // bytes to read, or the offset
    int whence = SEEK_SET;
};

// A file length and the steps run on it in order. The steps share one pair of open descriptors, so
// each starts at the position the one before left.
struct Case {
    const char* name;
    size_t fileBytes;
    std::vector<Step> steps;
};

// The i / 251 term keeps the content from repeating every 256 bytes, so data taken from the wrong
// block shows up: byte 0 is 0, byte 256 is 1792 + 1, which is 1 as a char, and byte 4096 is 16.
std::vector<char> Pattern(size_t size) {
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        folder_ = std::filesystem::temp_directory_path() / ("zarnik-files-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string write(size_t size) {
        // The size is the file's name, so a second call with the same size rewrites the same file.
        // Two files open together need different sizes.
        std::string path = (folder_ / ("f" + std::to_string(size))).string();
        std::vector<char> bytes = Pattern(size);
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before a caller opens it.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }
    std::filesystem::path folder_;
};

TEST_F(FilesTest, ReadsAndSeeksGiveWhatPosixGives) {
    using S = Step;
    // Several cases end in a short read. In the 200000-byte file the position after three reads of
    // 65535 is 1398 + 196605 = 198003, so the fourth gets 1997 bytes.
    const Case cases[] = {
        {"small reads over the first block's edge",
         10000,
         {{S::Read, 14}, {S::Read, 40}, {S::Read, 4000}, {S::Read, 100}, {S::Read, 6000}, {S::Read, 10}}},
        {"a BMP's palette reads", 66000, {{S::Read, 14}, {S::Read, 40}, {S::Read, 4}, {S::Read, 4}, {S::Read, 4}}},
        {"rows read after a seek, over both blocks",
         200000,
         {{S::Read, 54},
          {S::Seek, 1078},
          {S::Read, 320},
          {S::Read, 65535},
          {S::Read, 65535},
          {S::Read, 65535},
          {S::Read, 65535}}},
        {"seek back into the block and out of it",
         100000,
         {{S::Read, 500},
          {S::Seek, 10},
          {S::Read, 20},
          {S::Seek, 90000},
          {S::Read, 20000},
          {S::Seek, 5},
          {S::Read, 3}}},
        {"relative and end seeks",
         5000,
         {{S::Read, 100},
          {S::Seek, 50, SEEK_CUR},
          {S::Read, 10},
          {S::Seek, -20, SEEK_END},
          {S::Read, 100},
          {S::Seek, -10, SEEK_CUR},
          {S::Read, 4}}},
        {"past the end", 300, {{S::Seek, 1000}, {S::Read, 10}, {S::Seek, 299}, {S::Read, 10}, {S::Read, 10}}},
        {"an empty file", 0, {{S::Read, 10}, {S::Seek, 0}, {S::Read, 0}}},
        {"a seek before the start fails and keeps the position",
         100,
         {{S::Read, 30}, {S::Seek, -50, SEEK_CUR}, {S::Read, 5}, {S::Seek, 1, 99}, {S::Read, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write(c.fileBytes);
        int ours = DosOpen(path.c_str(), O_RDONLY);
        // A separate open, not a dup, because each side needs a file position of its own.
        int posix = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(ours, 0);
        ASSERT_GE(posix, 0);
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (step.kind == Step::Seek) {
                // Failing seeks are compared too: 50 back from position 30 and whence 99 both give
                // -1, and the next read must go on from the old position.
                EXPECT_EQ(DosSeek(ours, step.value, step.whence), long(::lseek(posix, step.value, step.whence)));
                continue;
            }
            // Both buffers start as 'x' with one byte to spare, so comparing them whole also
            // catches bytes written after a short read's end or past the requested count.
            std::vector<char> got(size_t(step.value) + 1, 'x'), want(size_t(step.value) + 1, 'x');
            int n = DosRead(ours, got.data(), WORD(step.value));
            EXPECT_EQ(n, int(::read(posix, want.data(), size_t(step.value))));
            EXPECT_EQ(got, want);
        }
        EXPECT_EQ(DosClose(ours), 0);
        ::close(posix);
    }
}

TEST_F(FilesTest, HandlesThatAreNotOpenFailAsPosixDoes) {
    char byte;
    EXPECT_EQ(DosRead(-1, &byte, 1), -1);
    EXPECT_EQ(DosSeek(-1, 0, SEEK_SET), -1);
    EXPECT_EQ(DosClose(-1), -1);
    EXPECT_EQ(DosOpen((folder_ / "missing").c_str(), O_RDONLY), -1);
    // A closed file's buffer is gone: the next file on the same number
    // reads its own bytes.
    std::string first = write(100), second = write(200);
    int a = DosOpen(first.c_str(), O_RDONLY);
    char bytes[10];
    ASSERT_EQ(DosRead(a, bytes, 10), 10);
    DosClose(a);
    int b = DosOpen(second.c_str(), O_RDONLY);
    // The test rests on the number being reused; with another number, a buffer left over from the
    // first file could not be met.
    EXPECT_EQ(b, a);
    std::vector<char> want = Pattern(200);
    // Files of any size begin with the same pattern, so bytes below 100 would match even if they
    // came from the first file. Offset 150 exists only in the second.
    ASSERT_EQ(DosSeek(b, 150, SEEK_SET), 150);
    ASSERT_EQ(DosRead(b, bytes, 10), 10);
    EXPECT_EQ(std::string(bytes, 10), std::string(want.data() + 150, 10));
    DosClose(b);
}

}  // namespace
