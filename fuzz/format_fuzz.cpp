// The run time's format parser on arbitrary formats: the input up to its
// first NUL byte is the format, the bytes after it are the arguments, taken
// in the order and of the kinds the format asks for. What must hold: no
// crash and no access out of bounds; the count returned is the number of
// bytes put out; a bounded buffer is never overrun and always terminated,
// and gives the same length.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "format.h"
#include "terminalmodel.h"

namespace {

using fuzz::Check;

// Arguments read from the fuzz input; strings are slices of a fixed text.
class InputArguments : public zkfmt::Arguments {
public:
    InputArguments(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int Int() override { return static_cast<int>(Take(4)); }
    long long Signed(zkfmt::Size) override { return static_cast<long long>(Take(8)); }
    unsigned long long Unsigned(zkfmt::Size) override { return Take(8); }
    double Double() override {
        uint64_t bits = Take(8);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    const char* String() override { return Take(1) % 5 == 0 ? nullptr : kText + Take(1) % sizeof kText; }
    PCSTR FarString() override { return String(); }
    uintptr_t Pointer() override { return static_cast<uintptr_t>(Take(8)); }

private:
    static constexpr char kText[] = "a string, Привет, 100%";
    uint64_t Take(int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; i++) value = value << 8 | (used_ < size_ ? data_[used_++] : 0);
        return value;
    }
    const uint8_t* data_;
    size_t size_;
    size_t used_ = 0;
};

void Count(void* context, char) { ++*static_cast<size_t*>(context); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (!end || end - data > 200) return 0;
    std::string format(reinterpret_cast<const char*>(data), end - data);
    const uint8_t* rest = end + 1;
    size_t restSize = size - (rest - data);

    size_t put = 0;
    InputArguments counted(rest, restSize);
    int length = zkfmt::Format(Count, &put, format.c_str(), counted);
    Check(length >= 0 && static_cast<size_t>(length) == put, "the count is the bytes put out");

    // A bounded buffer with a guard after it.
    char buffer[40];
    std::memset(buffer, 0x55, sizeof buffer);
    InputArguments bounded(rest, restSize);
    int again = zkfmt::FormatToBuffer(buffer, 32, format.c_str(), bounded);
    Check(again == length, "the same arguments give the same length");
    Check(std::memchr(buffer, 0, 32) != nullptr, "the buffer is terminated");
    for (size_t i = 32; i < sizeof buffer; i++) Check(buffer[i] == 0x55, "nothing past the buffer is written");
    return 0;
}
