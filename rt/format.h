// The run time's formatted output: the conversions of the printf family,
// written once for the Linux and the DOS builds. The bytes go to a sink
// one at a time; the arguments come from a source, so that the parser
// can be driven by a va_list or, in tests and fuzzing, by a table.
//
// Conversions: d i u x X o c s p % f F e E g G; flags - + space 0 #;
// a width and a precision, each a number or *; the sizes hh h l ll, and
// F for a far string or pointer (a PCSTR argument: on DOS %s takes a near
// pointer, as in the small memory models; on Linux the two are one).
// An unknown conversion is copied out as it stands; %n writes nothing.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "zarnik.h"

namespace zkfmt {

enum class Size { Plain, Char, Short, Long, LongLong };

// Where the arguments come from, in the order the format takes them.
class Arguments {
public:
    virtual int Int() = 0;  // a * width or precision, a %c
    virtual long long Signed(Size size) = 0;
    virtual unsigned long long Unsigned(Size size) = 0;
    virtual double Double() = 0;
    virtual const char* String() = 0;
    virtual PCSTR FarString() = 0;
    virtual uintptr_t Pointer() = 0;

protected:
    ~Arguments() = default;
};

// The arguments of a variadic call.
class VaArguments : public Arguments {
public:
    explicit VaArguments(va_list args) { va_copy(args_, args); }
    ~VaArguments() { va_end(args_); }
    int Int() override { return va_arg(args_, int); }
    long long Signed(Size size) override;
    unsigned long long Unsigned(Size size) override;
    double Double() override { return va_arg(args_, double); }
    const char* String() override { return va_arg(args_, const char*); }
    PCSTR FarString() override { return va_arg(args_, PCSTR); }
    uintptr_t Pointer() override { return reinterpret_cast<uintptr_t>(va_arg(args_, const void*)); }

private:
    va_list args_;
};

typedef void (*Put)(void* context, char ch);

// Formats `format` with `args`, each byte through put(context, byte).
// Returns the number of bytes produced.
int Format(Put put, void* context, PCSTR format, Arguments& args);

// Into `buffer` of `size` bytes, always terminated when size > 0; returns
// the length the whole result has, as snprintf does.
int FormatToBuffer(PSTR buffer, size_t size, PCSTR format, Arguments& args);

}  // namespace zkfmt
