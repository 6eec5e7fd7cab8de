// piano: the PC's timer and speaker at work. The keys of the middle row
// play an octave through sound() while they are held (the library's own
// keyboard handler tells when a key goes up); a metronome ticks on the
// BIOS's timer interrupt (INT 1Ch), faster or slower with + and -. The
// screen shows the keys, the note and counter 2's divisor. Esc ends it.
#include "dosrt.h"
#include "platform.h"
#include "zarnik.h"

// The keys as they lie on the keyboard: white notes on A S D F G H J K,
// the sharps above them on W E T Y U.
struct NOTE {
    char Key;     // what GetKey gives for it
    BYTE Column;  // where its key is drawn
    BOOL Sharp;
    UINT Frequency;  // Hz, rounded
    const char* Name;
};
static const NOTE kNotes[] = {
    {'a', 4, FALSE, 262, "C4"},  {'w', 8, TRUE, 277, "C#4"},  {'s', 12, FALSE, 294, "D4"}, {'e', 16, TRUE, 311, "D#4"},
    {'d', 20, FALSE, 330, "E4"}, {'f', 28, FALSE, 349, "F4"}, {'t', 32, TRUE, 370, "F#4"}, {'g', 36, FALSE, 392, "G4"},
    {'y', 40, TRUE, 415, "G#4"}, {'h', 44, FALSE, 440, "A4"}, {'u', 48, TRUE, 466, "A#4"}, {'j', 52, FALSE, 494, "B4"},
    {'k', 60, FALSE, 523, "C5"},
};
static const WORD kNoteCount = sizeof kNotes / sizeof kNotes[0];
static const DWORD kTimerHz = 1193182;

// The metronome, kept by INT 1Ch at the BIOS's 18.2 ticks a second.
static volatile WORD metronomeTicks = 9;  // ticks a beat: 121 beats a minute
static volatile WORD ticksToBeat = 9;
static volatile WORD beats = 0;
static PINTHANDLER oldTimerHook = 0;

static void MetronomeTick(void) {
    ticksToBeat = ticksToBeat - 1;
    if (ticksToBeat == 0) {
        ticksToBeat = metronomeTicks;
        beats = beats + 1;
    }
    ChainInterrupt(oldTimerHook);
}

static const BYTE kText = 0x07, kTitle = 0x1F, kWhite = 0x70, kBlack = 0x07, kHeld = 0x4F;

static void DrawKeys(const BOOL* held) {
    // The white keys first, the sharps over their top half.
    for (WORD i = 0; i < kNoteCount; i++) {
        if (kNotes[i].Sharp) continue;
        BYTE attr = held[i] ? kHeld : kWhite;
        TextFillRect(kNotes[i].Column, 4, (BYTE)(kNotes[i].Column + 7), 13, attr);
        TextPutCell((BYTE)(kNotes[i].Column + 3), 11, attr, (BYTE)(kNotes[i].Key - 'a' + 'A'));
    }
    for (WORD i = 0; i < kNoteCount; i++) {
        if (!kNotes[i].Sharp) continue;
        BYTE attr = held[i] ? kHeld : kBlack;
        TextFillRect((BYTE)(kNotes[i].Column + 2), 4, (BYTE)(kNotes[i].Column + 6), 9, attr);
        TextPutCell((BYTE)(kNotes[i].Column + 3), 7, attr, (BYTE)(kNotes[i].Key - 'a' + 'A'));
    }
}

static void DrawState(int playing, WORD beat) {
    char line[81];
    UINT divisor = playing >= 0 ? (UINT)(kTimerHz / kNotes[playing].Frequency) : 0;
    if (playing >= 0) {
        sprintf(line, "Нота %-3s  %3u Гц   делитель счётчика 2: %5u      "_866, kNotes[playing].Name,
                kNotes[playing].Frequency, divisor);
    } else {
        sprintf(line, "Тишина                                             "_866);
    }
    TextPutStr(4, 16, kText, line);
    sprintf(line, "Метроном: %3u ударов в минуту (+ и - меняют)   "_866, (UINT)(1092 / metronomeTicks));
    TextPutStr(4, 18, kText, line);
    TextPutCell(54, 18, (beat & 1) ? 0x0E : kText, (beat & 1) ? 0xFE : ' ');
}

int main() {
    SetDisplayMode(0);
    TextClear(kText);
    TextHLine(0, 0, 80, kTitle, ' ');
    TextPutStr(2, 0, kTitle, "Пианино ZARNIK: A S D F G H J K, диезы W E T Y U; Esc - выход"_866);

    oldTimerHook = getvect(0x1C);
    setvect(0x1C, MetronomeTick);
    ZarnikKeyboard();

    BOOL held[kNoteCount] = {};
    int order[kNoteCount];  // held notes, the last pressed last
    WORD heldCount = 0;
    int playing = -1;
    WORD lastBeat = beats;
    BOOL done = FALSE;
    while (!done) {
        BYTE ch, kind;
        while ((kind = GetKey(&ch)) != 0) {
            if (ch == 0x1B) done = TRUE;
            if (kind == 1 && (ch == '=' || ch == '+') && metronomeTicks > 4) metronomeTicks = metronomeTicks - 1;
            if (kind == 1 && ch == '-' && metronomeTicks < 36) metronomeTicks = metronomeTicks + 1;
            for (WORD i = 0; i < kNoteCount; i++) {
                if (kNotes[i].Key != ch || held[i] == (kind == 1)) continue;
                held[i] = kind == 1;
                WORD k = 0;
                for (WORD j = 0; j < heldCount; j++)
                    if (order[j] != (int)i) order[k++] = order[j];
                heldCount = k;
                if (held[i]) order[heldCount++] = (int)i;
            }
        }
        // The last key pressed of those held sounds; none, silence.
        int wanted = heldCount ? order[heldCount - 1] : -1;
        if (wanted != playing) {
            if (wanted >= 0) {
                sound(kNotes[wanted].Frequency);
            } else {
                nosound();
            }
            playing = wanted;
        }
        // The metronome's click: a short high tone when no note sounds.
        WORD beat = beats;
        if (beat != lastBeat && playing < 0) {
            sound(2000);
            delay(15);
            nosound();
        }
        lastBeat = beat;
        DrawKeys(held);
        DrawState(playing, beat);
        WaitDisplayVrt();
    }
    nosound();
    DosKeyboard();
    setvect(0x1C, oldTimerHook);
    TextClear(kText);
    gotoxy(1, 1);
    return 0;
}
