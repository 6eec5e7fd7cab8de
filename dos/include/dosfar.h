// Far memory in the DOS build. Code, data and stack share one 64 KB
// segment, so C++'s own pointers reach only that segment. Video memory,
// text memory and the blocks that DOS hands out are reached through FarPtr:
// a real-mode address kept as its 20-bit linear value, every access made
// with FS loaded from it in inline assembly.
#pragma once

#include <stdint.h>

namespace zkdos {

template <class T>
struct RemoveConst {
    typedef T Type;
};
template <class T>
struct RemoveConst<const T> {
    typedef T Type;
};

template <class From, class To>
concept ImplicitlyTo = requires(From from, void (*sink)(To)) {
    sink(from);
};

// The segment that C++ pointers are offsets into.
inline uint16_t DataSegment() {
    uint16_t segment;
    asm("mov %%ds, %0" : "=r"(segment));
    return segment;
}

inline uint32_t NearToLinear(const volatile void* p) {
    if (!p) return 0;
    return (uint32_t)DataSegment() * 16 + (uint16_t)(uint32_t)p;
}

inline uint8_t FarRead8(uint32_t linear) {
    uint8_t value;
    asm volatile("mov %w1, %%fs\n\tmovb %%fs:(%k2), %0"
                 : "=q"(value)
                 : "r"((uint16_t)(linear >> 4)), "r"(linear & 15)
                 : "memory");
    return value;
}

inline void FarWrite8(uint32_t linear, uint8_t value) {
    asm volatile("mov %w0, %%fs\n\tmovb %2, %%fs:(%k1)"
                 :
                 : "r"((uint16_t)(linear >> 4)), "r"(linear & 15), "q"(value)
                 : "memory");
}

inline uint16_t FarRead16(uint32_t linear) {
    uint16_t value;
    asm volatile("mov %w1, %%fs\n\tmovw %%fs:(%k2), %0"
                 : "=r"(value)
                 : "r"((uint16_t)(linear >> 4)), "r"(linear & 15)
                 : "memory");
    return value;
}

// Block operations on linear addresses, any length; FarMove copes with
// overlap as memmove does.
void FarMove(uint32_t dst, uint32_t src, uint32_t count);
void FarSet(uint32_t dst, uint8_t value, uint32_t count);
void FarSetWords(uint32_t dst, uint16_t value, uint32_t words);
// dst[k] = src[index[k]] for count bytes, the indexes 16-bit; src plus any
// index stays inside one segment.
void FarGather(uint32_t dst, uint32_t src, const uint16_t* index, uint32_t count);
// Copies the bytes that are not 0, forward; the others leave dst as it is.
void FarMoveNonZero(uint32_t dst, uint32_t src, uint32_t count);

// How many times the program has set text mode 03h through INT 10h: the
// console writes to the text screen from the first such set on.
extern uint16_t textModeSets;

// A DOS memory block of `bytes`, paragraph aligned; 0 when DOS has none.
uint32_t AllocBlock(uint32_t bytes);
void FreeBlock(uint32_t linear);

// What malloc returns: the memory is taken when the result is converted.
// Made a far pointer, it is a DOS block of its own; made a near pointer,
// it comes from the heap inside the program's segment.
void* NearAlloc(uint32_t bytes);
struct HeapRequest {
    uint32_t bytes;
    template <class T>
    operator T*() const {
        return (T*)NearAlloc(bytes);
    }
};

// One byte of far memory, read and written through conversions.
template <class T>
class FarRef {
    typedef typename RemoveConst<T>::Type Plain;
    uint32_t linear_;

public:
    explicit constexpr FarRef(uint32_t linear) : linear_(linear) {}
    operator Plain() const { return (Plain)FarRead8(linear_); }
    const FarRef& operator=(Plain value) const {
        FarWrite8(linear_, (uint8_t)value);
        return *this;
    }
    const FarRef& operator=(const FarRef& other) const { return *this = (Plain)other; }
};

// A pointer to bytes anywhere in the first megabyte.
template <class T>
class FarPtr {
    static_assert(sizeof(T) == 1, "far pointers are to bytes");
    uint32_t linear_;
    explicit constexpr FarPtr(uint32_t linear, int) : linear_(linear) {}

public:
    constexpr FarPtr() : linear_(0) {}
    FarPtr(T* p) : linear_(NearToLinear(p)) {}
    explicit FarPtr(const volatile void* p) : linear_(NearToLinear(p)) {}
    template <class U>
    explicit(!ImplicitlyTo<U*, T*>) constexpr FarPtr(const FarPtr<U>& other) : linear_(other.Linear()) {}
    FarPtr(const HeapRequest& request) : linear_(AllocBlock(request.bytes)) {}

    static constexpr FarPtr FromLinear(uint32_t linear) { return FarPtr(linear, 0); }
    constexpr uint32_t Linear() const { return linear_; }

    FarRef<T> operator*() const { return FarRef<T>(linear_); }
    FarRef<T> operator[](int32_t index) const { return FarRef<T>(linear_ + (uint32_t)index); }
    FarPtr operator+(int32_t n) const { return FarPtr(linear_ + (uint32_t)n, 0); }
    FarPtr operator-(int32_t n) const { return FarPtr(linear_ - (uint32_t)n, 0); }
    FarPtr& operator+=(int32_t n) {
        linear_ += (uint32_t)n;
        return *this;
    }
    FarPtr& operator-=(int32_t n) {
        linear_ -= (uint32_t)n;
        return *this;
    }
    FarPtr& operator++() {
        linear_++;
        return *this;
    }
    FarPtr operator++(int) {
        FarPtr before = *this;
        linear_++;
        return before;
    }
    FarPtr& operator--() {
        linear_--;
        return *this;
    }
    FarPtr operator--(int) {
        FarPtr before = *this;
        linear_--;
        return before;
    }
    explicit operator bool() const { return linear_ != 0; }
    friend bool operator==(FarPtr a, FarPtr b) { return a.linear_ == b.linear_; }
};

}  // namespace zkdos
