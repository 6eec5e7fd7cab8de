// The printf family's conversions. Everything here uses 32-bit integer
// arithmetic only: the DOS build links no helper library for 64-bit
// division, and a double is converted exactly, through its decimal
// expansion, with no floating-point operation at all (the results are
// correctly rounded, ties to even, as the C library's are).
#include "format.h"

namespace zkfmt {

long long VaArguments::Signed(Size size) {
    switch (size) {
    case Size::Char: return static_cast<signed char>(va_arg(args_, int));
    case Size::Short: return static_cast<short>(va_arg(args_, int));
    case Size::Long: return va_arg(args_, long);
    case Size::LongLong: return va_arg(args_, long long);
    case Size::Plain: break;
    }
    return va_arg(args_, int);
}

unsigned long long VaArguments::Unsigned(Size size) {
    switch (size) {
    case Size::Char: return static_cast<unsigned char>(va_arg(args_, unsigned));
    case Size::Short: return static_cast<unsigned short>(va_arg(args_, unsigned));
    case Size::Long: return va_arg(args_, unsigned long);
    case Size::LongLong: return va_arg(args_, unsigned long long);
    case Size::Plain: break;
    }
    return va_arg(args_, unsigned);
}

namespace {

struct Conversion {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    int width = 0;
    int precision = -1;  // -1: none given
    Size size = Size::Plain;
    bool far = false;
    char conversion = 0;
};

class Out {
public:
    Out(Put put, void* context) : put_(put), context_(context) {}
    void Byte(char ch) {
        put_(context_, ch);
        if (count_ < 0x7FFFFFFF) count_++;
    }
    void Repeat(char ch, int n) {
        while (n-- > 0) Byte(ch);
    }
    void Text(const char* text, int length) {
        for (int i = 0; i < length; i++) Byte(text[i]);
    }
    int count() const { return count_; }

private:
    Put put_;
    void* context_;
    int count_ = 0;
};

// A run of a field's text: `length` bytes of `text`, or `length` copies of `fill`.
struct Piece {
    const char* text;
    int length;
    char fill;
};

int Length(const char* text) {
    int n = 0;
    while (text[n]) n++;
    return n;
}

// One converted field: the sign or prefix, then the body, padded to the
// width with spaces, or with zeros after the prefix when that applies.
void Field(Out& out, const Conversion& conv, const char* prefix, const Piece* body, int pieces, bool zeroPad) {
    int length = Length(prefix);
    for (int i = 0; i < pieces; i++) length += body[i].length;
    int pad = conv.width > length ? conv.width - length : 0;
    bool zeros = zeroPad && conv.zero && !conv.left;
    if (!conv.left && !zeros) out.Repeat(' ', pad);
    out.Text(prefix, Length(prefix));
    if (zeros) out.Repeat('0', pad);
    for (int i = 0; i < pieces; i++) {
        if (body[i].text) {
            out.Text(body[i].text, body[i].length);
        } else {
            out.Repeat(body[i].fill, body[i].length);
        }
    }
    if (conv.left) out.Repeat(' ', pad);
}

const char* SignPrefix(const Conversion& conv, bool negative) {
    if (negative) return "-";
    if (conv.plus) return "+";
    if (conv.space) return " ";
    return "";
}

// ---- Integers ----

// The digits of `value` in `base`, written backwards from `end`; returns
// the first. Decimal goes through 16-bit parts, base 8 and 16 through shifts.
char* Digits(unsigned long long value, int base, bool upper, char* end) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char* p = end;
    if (base != 10) {
        int shift = base == 16 ? 4 : 3;
        uint32_t mask = static_cast<uint32_t>(base - 1);
        do {
            *--p = digits[static_cast<uint32_t>(value) & mask];
            value >>= shift;
        } while (value);
        return p;
    }
    uint32_t parts[4] = {static_cast<uint32_t>(value >> 48) & 0xFFFF, static_cast<uint32_t>(value >> 32) & 0xFFFF,
                         static_cast<uint32_t>(value >> 16) & 0xFFFF, static_cast<uint32_t>(value) & 0xFFFF};
    for (;;) {
        bool left = false;
        uint32_t remainder = 0;
        for (uint32_t& part : parts) {
            uint32_t n = remainder << 16 | part;
            part = n / 10;
            remainder = n % 10;
            left = left || part != 0;
        }
        *--p = digits[remainder];
        if (!left) return p;
    }
}

void Integer(Out& out, const Conversion& conv, Arguments& args) {
    char c = conv.conversion;
    bool negative = false;
    unsigned long long magnitude;
    if (c == 'd' || c == 'i') {
        long long value = args.Signed(conv.size);
        negative = value < 0;
        magnitude = negative ? 0 - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    } else {
        magnitude = args.Unsigned(conv.size);
    }
    int base = c == 'o' ? 8 : (c == 'x' || c == 'X') ? 16 : 10;
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* first = magnitude == 0 && conv.precision == 0 ? end : Digits(magnitude, base, c == 'X', end);
    int count = static_cast<int>(end - first);
    int zeros = conv.precision > count ? conv.precision - count : 0;
    if (c == 'o' && conv.alt && zeros == 0 && (count == 0 || *first != '0')) zeros = 1;
    const char* prefix = "";
    if (c == 'd' || c == 'i') prefix = SignPrefix(conv, negative);
    if (conv.alt && magnitude != 0 && c == 'x') prefix = "0x";
    if (conv.alt && magnitude != 0 && c == 'X') prefix = "0X";
    Piece body[2] = {{nullptr, zeros, '0'}, {first, count, 0}};
    Field(out, conv, prefix, body, 2, conv.precision < 0);
}

uintptr_t Address(PCSTR p) {
#ifdef ZARNIK_DOS
    return p.Linear();
#else
    return reinterpret_cast<uintptr_t>(p);
#endif
}

void Pointer(Out& out, const Conversion& conv, Arguments& args) {
    uintptr_t value = conv.far ? Address(args.FarString()) : args.Pointer();
    if (value == 0) {
        Piece body = {"(nil)", 5, 0};
        Field(out, conv, "", &body, 1, false);
        return;
    }
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* first = Digits(value, 16, false, end);
    Piece body = {first, static_cast<int>(end - first), 0};
    Field(out, conv, "0x", &body, 1, true);
}

// ---- Characters and strings ----

void Character(Out& out, const Conversion& conv, Arguments& args) {
    char ch = static_cast<char>(args.Int());
    Piece body = {&ch, 1, 0};
    Field(out, conv, "", &body, 1, false);
}

// A string's bytes up to its end or the precision, read through `T`
// (a near or a far pointer).
template <class T>
void StringField(Out& out, const Conversion& conv, T text) {
    int length = 0;
    while ((conv.precision < 0 || length < conv.precision) && text[length] != 0) length++;
    int pad = conv.width > length ? conv.width - length : 0;
    if (!conv.left) out.Repeat(' ', pad);
    for (int i = 0; i < length; i++) out.Byte(text[i]);
    if (conv.left) out.Repeat(' ', pad);
}

void String(Out& out, const Conversion& conv, Arguments& args) {
    if (conv.far) {
        PCSTR text = args.FarString();
        if (text) return StringField(out, conv, text);
    } else {
        const char* text = args.String();
        if (text) return StringField(out, conv, text);
    }
    StringField(out, conv, "(null)");
}

// ---- Floating point ----

// The exact decimal expansion of a finite double: value = 0.d1d2d3... x 10^point.
// A double has at most 767 significant decimal digits (the smallest
// subnormal, 2^-1074, times its 53-bit mantissa).
struct Decimal {
    char digits[780];
    int count = 0;  // no leading or trailing zeros; 0 for zero
    int point = 0;
};

// A non-negative integer in base 10000, least significant limb first.
class Big {
public:
    explicit Big(uint32_t value) {
        while (value) {
            limb_[n_++] = static_cast<uint16_t>(value % 10000);
            value /= 10000;
        }
    }
    void Multiply(uint32_t factor) {  // factor <= 65536
        uint32_t carry = 0;
        for (int i = 0; i < n_; i++) {
            uint32_t t = static_cast<uint32_t>(limb_[i]) * factor + carry;
            limb_[i] = static_cast<uint16_t>(t % 10000);
            carry = t / 10000;
        }
        while (carry) {
            limb_[n_++] = static_cast<uint16_t>(carry % 10000);
            carry /= 10000;
        }
    }
    void Add(uint32_t value) {
        for (int i = 0; value; i++) {
            if (i == n_) limb_[n_++] = 0;
            uint32_t t = limb_[i] + value % 10000;
            limb_[i] = static_cast<uint16_t>(t % 10000);
            value = value / 10000 + t / 10000;
        }
    }
    void MultiplyByPowerOfTwo(int e) {
        for (; e >= 16; e -= 16) Multiply(65536);
        if (e > 0) Multiply(1u << e);
    }
    void MultiplyByPowerOfFive(int e) {
        for (; e >= 6; e -= 6) Multiply(15625);
        for (; e > 0; e--) Multiply(5);
    }
    // The decimal digits, most significant first, no leading zeros.
    int Write(char* out) const {
        int count = 0;
        for (int i = n_ - 1; i >= 0; i--) {
            uint32_t limb = limb_[i];
            char four[4] = {static_cast<char>('0' + limb / 1000), static_cast<char>('0' + limb / 100 % 10),
                            static_cast<char>('0' + limb / 10 % 10), static_cast<char>('0' + limb % 10)};
            for (char d : four) {
                if (count == 0 && d == '0') continue;
                out[count++] = d;
            }
        }
        return count;
    }

private:
    uint16_t limb_[200];  // 800 digits
    int n_ = 0;
};

// The parts of a double, read as two 32-bit halves.
struct Parts {
    bool negative;
    uint32_t exponent;   // biased, 0..2047
    uint32_t high, low;  // the mantissa's 20 high and 32 low bits
};

Parts Split(double value) {
    uint32_t halves[2];
    __builtin_memcpy(halves, &value, sizeof halves);
    return {(halves[1] >> 31) != 0, (halves[1] >> 20) & 0x7FF, halves[1] & 0xFFFFF, halves[0]};
}

void Expand(const Parts& parts, Decimal& out) {
    uint32_t high = parts.high, low = parts.low;
    int e;
    if (parts.exponent == 0) {
        e = -1074;  // subnormal
    } else {
        high |= 0x100000;
        e = static_cast<int>(parts.exponent) - 1075;
    }
    out.count = 0;
    out.point = 0;
    if (high == 0 && low == 0) return;
    // Trailing zero bits of the mantissa only lengthen the work.
    while (e < 0 && (low & 1) == 0) {
        low = low >> 1 | high << 31;
        high >>= 1;
        e++;
    }
    Big n(high);
    n.MultiplyByPowerOfTwo(32);
    n.Add(low);
    // m x 2^-k is m x 5^k / 10^k: the digits of m x 5^k, the point k from the right.
    int shift = 0;
    if (e >= 0) {
        n.MultiplyByPowerOfTwo(e);
    } else {
        n.MultiplyByPowerOfFive(-e);
        shift = -e;
    }
    out.count = n.Write(out.digits);
    out.point = out.count - shift;
    while (out.count > 0 && out.digits[out.count - 1] == '0') out.count--;
}

// Keeps `keep` significant digits, rounding to nearest, ties to even.
void Round(Decimal& d, int keep) {
    if (keep >= d.count) return;
    if (keep < 0) {
        d.count = 0;
        return;
    }
    char next = d.digits[keep];
    bool up = next > '5';
    if (next == '5') {
        bool rest = d.count > keep + 1;  // trailing zeros are never kept
        up = rest || (keep > 0 && (d.digits[keep - 1] - '0') % 2 == 1);
    }
    d.count = keep;
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9') i--;
        if (i < 0) {
            d.digits[0] = '1';
            d.count = 1;
            d.point++;
        } else {
            d.digits[i]++;
            d.count = i + 1;
        }
    }
    while (d.count > 0 && d.digits[d.count - 1] == '0') d.count--;
}

// Fixed notation with `fraction` digits after the point.
void FixedField(Out& out, const Conversion& conv, const char* prefix, const Decimal& d, int fraction, bool point) {
    Piece body[7];
    int n = 0;
    if (d.count == 0 || d.point <= 0) {
        body[n++] = {"0", 1, 0};
    } else {
        int shown = d.count < d.point ? d.count : d.point;
        body[n++] = {d.digits, shown, 0};
        body[n++] = {nullptr, d.point - shown, '0'};
    }
    if (point) body[n++] = {".", 1, 0};
    // After the point: zeros before the first digit, digits, zeros after.
    int lead = d.count == 0 ? fraction : (d.point < 0 ? -d.point : 0);
    if (lead > fraction) lead = fraction;
    body[n++] = {nullptr, lead, '0'};
    int from = d.point > 0 ? d.point : 0;
    int shown = d.count - from;
    if (shown < 0 || d.count == 0) shown = 0;
    if (shown > fraction - lead) shown = fraction - lead;
    body[n++] = {d.digits + from, shown, 0};
    body[n++] = {nullptr, fraction - lead - shown, '0'};
    Field(out, conv, prefix, body, n, true);
}

// Exponent notation with `fraction` digits after the point.
void ExponentField(Out& out, const Conversion& conv, const char* prefix, const Decimal& d, int fraction, bool point,
                   bool upper) {
    int exponent = d.count == 0 ? 0 : d.point - 1;
    char tail[8];
    int t = 0;
    tail[t++] = upper ? 'E' : 'e';
    tail[t++] = exponent < 0 ? '-' : '+';
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude >= 100) tail[t++] = static_cast<char>('0' + magnitude / 100);
    tail[t++] = static_cast<char>('0' + magnitude / 10 % 10);
    tail[t++] = static_cast<char>('0' + magnitude % 10);
    int shown = d.count > 1 ? d.count - 1 : 0;
    if (shown > fraction) shown = fraction;
    Piece body[6] = {{d.count ? d.digits : "0", 1, 0},
                     {".", point ? 1 : 0, 0},
                     {d.digits + 1, shown, 0},
                     {nullptr, fraction - shown, '0'},
                     {tail, t, 0}};
    Field(out, conv, prefix, body, 5, true);
}

void Floating(Out& out, const Conversion& conv, Arguments& args) {
    char c = conv.conversion;
    bool upper = c == 'F' || c == 'E' || c == 'G';
    Parts parts = Split(args.Double());
    const char* prefix = SignPrefix(conv, parts.negative);
    if (parts.exponent == 0x7FF) {
        bool nan = parts.high != 0 || parts.low != 0;
        const char* word = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        Piece body = {word, 3, 0};
        Field(out, conv, prefix, &body, 1, false);
        return;
    }
    Decimal d;
    Expand(parts, d);
    int precision = conv.precision < 0 ? 6 : conv.precision;
    if (c == 'f' || c == 'F') {
        Round(d, d.point + precision);
        FixedField(out, conv, prefix, d, precision, precision > 0 || conv.alt);
    } else if (c == 'e' || c == 'E') {
        Round(d, precision + 1);
        ExponentField(out, conv, prefix, d, precision, precision > 0 || conv.alt, upper);
    } else {
        // %g: exponent notation for exponents below -4 or from the
        // precision on; trailing zeros go unless # keeps them.
        int significant = precision == 0 ? 1 : precision;
        Round(d, significant);
        int exponent = d.count == 0 ? 0 : d.point - 1;
        if (exponent >= -4 && exponent < significant) {
            int fraction = significant - 1 - exponent;
            if (!conv.alt) {
                int needed = d.count - d.point;
                fraction = needed < 0 ? 0 : (needed < fraction ? needed : fraction);
            }
            FixedField(out, conv, prefix, d, fraction, fraction > 0 || conv.alt);
        } else {
            int fraction = significant - 1;
            if (!conv.alt) fraction = d.count > 1 ? d.count - 1 : 0;
            ExponentField(out, conv, prefix, d, fraction, fraction > 0 || conv.alt, c == 'G');
        }
    }
}

// ---- The format ----

// Reads a conversion's flags, width, precision and size after its '%';
// `p` is left on the conversion character.
Conversion Parse(PCSTR& p, Arguments& args) {
    Conversion conv;
    for (;; ++p) {
        char ch = *p;
        if (ch == '-') conv.left = true;
        else if (ch == '+') conv.plus = true;
        else if (ch == ' ') conv.space = true;
        else if (ch == '0') conv.zero = true;
        else if (ch == '#') conv.alt = true;
        else break;
    }
    if (*p == '*') {
        ++p;
        long long width = args.Int();  // wide enough to negate INT_MIN
        if (width < 0) {
            conv.left = true;
            width = -width;
        }
        conv.width = width > 100000 ? 100000 : static_cast<int>(width);
    } else {
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (conv.width < 100000) conv.width = conv.width * 10 + (*p - '0');
        }
    }
    if (*p == '.') {
        ++p;
        conv.precision = 0;
        if (*p == '*') {
            ++p;
            int precision = args.Int();
            conv.precision = precision < 0 ? -1 : precision;
        } else {
            for (; *p >= '0' && *p <= '9'; ++p) {
                if (conv.precision < 100000) conv.precision = conv.precision * 10 + (*p - '0');
            }
        }
    }
    // A width or precision past what any screen holds is cut to a bound
    // that keeps every count in range.
    if (conv.width > 100000) conv.width = 100000;
    if (conv.precision > 100000) conv.precision = 100000;
    // F and N say far or near before s and p; elsewhere F is the conversion.
    if ((*p == 'F' || *p == 'N') && (p[1] == 's' || p[1] == 'p')) {
        conv.far = *p == 'F';
        ++p;
    }
    if (*p == 'h') {
        ++p;
        conv.size = Size::Short;
        if (*p == 'h') {
            ++p;
            conv.size = Size::Char;
        }
    } else if (*p == 'l') {
        ++p;
        conv.size = Size::Long;
        if (*p == 'l') {
            ++p;
            conv.size = Size::LongLong;
        }
    }
    conv.conversion = *p;
    return conv;
}

}  // namespace

int Format(Put put, void* context, PCSTR format, Arguments& args) {
    Out out(put, context);
    PCSTR p = format;
    while (*p != 0) {
        char ch = *p;
        if (ch != '%') {
            out.Byte(ch);
            ++p;
            continue;
        }
        PCSTR start = p;
        ++p;
        Conversion conv = Parse(p, args);
        switch (conv.conversion) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o': Integer(out, conv, args); break;
        case 'c': Character(out, conv, args); break;
        case 's': String(out, conv, args); break;
        case 'p': Pointer(out, conv, args); break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': Floating(out, conv, args); break;
        case '%': out.Byte('%'); break;
        case 'n': args.Pointer(); break;  // taken, never written through
        case 0:                           // the format ends inside a conversion: copied as it stands
            for (; start != p; ++start) out.Byte(*start);
            continue;
        default:
            for (; start != p; ++start) out.Byte(*start);
            out.Byte(*p);
            break;
        }
        ++p;
    }
    return out.count();
}

namespace {

struct BufferSink {
    PSTR buffer;
    size_t size;
    size_t used;
};

void PutInBuffer(void* context, char ch) {
    BufferSink& sink = *static_cast<BufferSink*>(context);
    if (sink.used + 1 < sink.size) sink.buffer[static_cast<int32_t>(sink.used)] = ch;
    sink.used++;
}

}  // namespace

int FormatToBuffer(PSTR buffer, size_t size, PCSTR format, Arguments& args) {
    BufferSink sink = {buffer, size, 0};
    int length = Format(PutInBuffer, &sink, format, args);
    if (size > 0) buffer[static_cast<int32_t>(sink.used < size ? sink.used : size - 1)] = 0;
    return length;
}

}  // namespace zkfmt
