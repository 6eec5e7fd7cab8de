// Page 0 of the colour text screen drawn into a terminal: CP866 glyphs as
// UTF-8, the 16 text colours as SGR, redrawn by difference. Output is a
// string of bytes for the terminal; nothing here touches a file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace host {

class TextRenderer {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;

    // The terminal's size; a change redraws everything.
    void resize(int columns, int rows);
    // The terminal's content is unknown: the next render draws everything.
    void invalidate() { full_ = true; }

    // What brings the terminal from what it shows to `page` (80 x 25 cells of
    // character and attribute bytes) with the cursor at (column, row).
    // Empty when nothing changed. A terminal of fewer than 25 rows shows the
    // rows that hold the cursor.
    std::string render(const uint8_t* page, int cursorColumn, int cursorRow);

    // The first screen row the terminal shows.
    int top() const { return top_; }

private:
    int columns_ = kColumns;
    int rows_ = kRows;
    int top_ = 0;
    bool full_ = true;
    std::array<uint16_t, kColumns * kRows> shown_{};
    int cursorColumn_ = -1, cursorRow_ = -1;
    bool cursorVisible_ = false;
};

// The SGR sequence that selects a text attribute's colours and blink.
std::string AttributeSgr(uint8_t attr);

}  // namespace host
