// The terminal's key decoder on arbitrary byte streams with arbitrary gaps
// between the bytes. Input: pairs of (byte, gap in milliseconds before it).
// What must hold: no crash; every key is a well-formed chord (Ctrl, Shift
// or Alt, then one key of a make code below 0x80) or a CP866 character; every mouse report names one of three buttons;
// after a byte, a pending sequence always has a deadline still ahead, and once that passes nothing is pending (no stuck
// state); a lone Esc then still comes through as the Esc key, after its timeout and not before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "terminal_keys.h"

namespace {

using host::KeyDecoder;
using host::TypedKey;

const uint64_t kMs = 1000000;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "keys_fuzz: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// keys: the modifiers, then the key itself.
void CheckKey(const TypedKey& key) {
    if (key.word) {  // a character for the BIOS buffer: no keys, a CP866 code of the upper half
        Check(key.keys.empty() && (key.word & 0xFF) >= 0x80, "bad character word");
        return;
    }
    Check(!key.keys.empty(), "key of no keys");
    const host::Key& last = key.keys.back();
    Check(last.code != 0 && last.code < 0x80, "bad make code");
    for (size_t i = 0; i + 1 < key.keys.size(); i++) {
        const host::Key& m = key.keys[i];
        Check(!m.grey && (m.code == 0x1D || m.code == 0x2A || m.code == 0x38),
              "modifier that is no Ctrl, Shift or Alt");
    }
}

void CheckKeys(const std::vector<TypedKey>& keys, size_t from) {
    for (size_t i = from; i < keys.size(); i++) CheckKey(keys[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KeyDecoder decoder;
    std::vector<TypedKey> keys;
    std::vector<host::MouseReport> reports;
    uint64_t now = 1000 * kMs;
    for (size_t i = 0; i + 1 < size; i += 2) {
        now += uint64_t(data[i + 1]) * kMs;
        size_t before = keys.size();
        decoder.feed(data[i], now, keys);
        CheckKeys(keys, before);
        reports.clear();
        decoder.takeMouse(reports);
        for (const host::MouseReport& report : reports) {
            Check(report.button >= -1 && report.button <= 2, "a mouse button that is none of three");
        }
        Check(keys.size() - before <= 2, "one byte made more than two keys");
        uint64_t deadline = decoder.deadline();
        Check(deadline == 0 || (deadline > now && deadline <= now + KeyDecoder::kEscTimeoutNs),
              "a pending sequence whose deadline is not ahead");
    }

    // Quiet until the deadline: nothing stays pending.
    size_t before = keys.size();
    uint64_t deadline = decoder.deadline();
    if (deadline) {
        decoder.expire(deadline - 1, keys);
        Check(keys.size() == before && decoder.deadline() == deadline, "expired before its deadline");
        now = deadline;
        decoder.expire(now, keys);
        CheckKeys(keys, before);
    }
    Check(decoder.deadline() == 0, "still pending after its deadline");

    // A lone Esc now: held back for its timeout, then the Esc key.
    before = keys.size();
    now += 1 * kMs;
    decoder.feed(0x1B, now, keys);
    Check(keys.size() == before, "a lone Esc came through at once");
    Check(decoder.deadline() == now + KeyDecoder::kEscTimeoutNs, "a lone Esc without its timeout");
    decoder.expire(now + KeyDecoder::kEscTimeoutNs - 1, keys);
    Check(keys.size() == before, "a lone Esc came through before its timeout");
    decoder.expire(now + KeyDecoder::kEscTimeoutNs, keys);
    Check(keys.size() == before + 1 && keys.back().keys.size() == 1 && keys.back().keys[0].code == 0x01 &&
              !keys.back().keys[0].grey,
          "a lone Esc did not come through");
    Check(decoder.deadline() == 0, "pending after a lone Esc");
    return 0;
}
