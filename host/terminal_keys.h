// Bytes typed in a terminal, as keys of the PC keyboard: scan codes of set 1.
// A pure component: bytes and their arrival times in, keys out.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

// One key as the keyboard sends it: the make codes (modifiers first), and
// the break codes that release it again (modifiers last).
struct TypedKey {
    std::vector<uint8_t> press;
    std::vector<uint8_t> release;
    bool operator==(const TypedKey&) const = default;
};

class KeyDecoder {
public:
    // An Esc with nothing after it for this long is the Esc key itself.
    static constexpr uint64_t kEscTimeoutNs = 50'000'000;

    // A byte read from the terminal at time `now` (ns, any monotonic clock);
    // the keys it completes are appended to `keys`.
    void feed(uint8_t byte, uint64_t now, std::vector<TypedKey>& keys);
    // When an unfinished escape sequence stops being one (0: none pending).
    uint64_t deadline() const;
    // No byte came until `now`: an unfinished sequence past its deadline
    // becomes the keys it stands for.
    void expire(uint64_t now, std::vector<TypedKey>& keys);

private:
    enum class State { Ground, Escape, Csi, CsiBracket, Ss3 };

    void ground(uint8_t byte, std::vector<TypedKey>& keys);
    void escaped(uint8_t byte, std::vector<TypedKey>& keys);
    void csiFinal(uint8_t final, std::vector<TypedKey>& keys);
    void ss3Final(uint8_t final, std::vector<TypedKey>& keys);
    void flushPending(std::vector<TypedKey>& keys);

    State state_ = State::Ground;
    uint64_t started_ = 0;
    int params_[4] = {};
    int paramCount_ = 0;
    int length_ = 0;
};

// The key of one plain byte (a character or control code); false when no
// key of the PC keyboard gives it.
bool KeyOfByte(uint8_t byte, TypedKey& key);

}  // namespace host
