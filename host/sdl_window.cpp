#include "sdl_window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "capture.h"
#include "frame.h"
#include "keynames.h"
#include "layout.h"
#include "machine.h"
#include "report.h"
#include "text_raster.h"
#include "machine_input.h"
#include "video_recorder.h"
#include "report.h"

namespace host {

namespace {

// What the window shows: mode 13h's frame buffer, or the text screen drawn
// in its font. Either is shown at 4:3.
struct PictureSize {
    int width, height;
    int logicalWidth() const { return width; }
    int logicalHeight() const { return width * 3 / 4; }
    bool operator==(const PictureSize&) const = default;
};
constexpr PictureSize kGraphics = {320, 200};
constexpr PictureSize kText = {kTextPictureWidth, kTextPictureHeight};

struct WindowDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
struct RendererDeleter {
    void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
};
struct TextureDeleter {
    void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
};

// SDL's video subsystem, held for the life of the display.
class SdlVideo {
public:
    SdlVideo() { ok_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; }
    ~SdlVideo() {
        if (ok_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
    }
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

class SdlWindow : public pc::FrontEnd {
public:
    SdlWindow(pc::Machine& machine, std::unique_ptr<SdlVideo> video, int scale, Present present,
              std::filesystem::path folder, std::optional<TextFont> font)
        : machine_(machine),
          input_(machine),
          video_(std::move(video)),
          scale_(scale),
          present_(present),
          folder_(std::move(folder)),
          font_(std::move(font)) {}
    ~SdlWindow() override { close(); }

    // Text mode stays in the window when it has a font for it (no terminal
    // to show it, or the window asked for by name).
    void modeSet(uint8_t mode) override {
        if (mode == pc::kGraphicsMode) {
            show(kGraphics);
        } else if (mode == pc::kTextMode && font_) {
            show(kText);
        } else {
            close();
        }
    }
    // At the start of retrace k the frame buffer holds the picture scanned
    // out after retrace k-1: the frame a script's capture of k-1 writes, and
    // the one the window shows and PrintScreen saves. The time a present
    // takes (a software GL renders the scaled window in milliseconds) is
    // host time the machine hides from a program waiting for the retrace.
    void retrace(uint64_t number) override {
        pump();
        if (!window_) return;
        if (recording_) recording_->retrace(number);
        // Late (the host was busy past the next retrace): skip this frame.
        if (machine_.hostNow() >= pc::Vga::retraceStart(number + 1)) return;
        retrace_ = number;
        if (changed()) present();
        shownRetrace_ = number - 1;
    }
    bool needsRetrace() const override { return window_ != nullptr; }
    void poll() override { pump(); }
    void shutdown() override {
        if (recording_) recording_->shutdown();
        close();
        video_.reset();
    }

private:
    void show(PictureSize size);
    void open();
    bool openTexture();
    void drawText(std::vector<uint8_t>& picture);
    bool openRenderer();
    bool openSurface();
    void close();
    void present();
    bool changed();
    void show(const uint8_t* picture, const std::array<uint8_t, 768>& dac);
    bool textMode() const { return size_ == kText; }
    void showOnGpu(const uint8_t* picture, const uint8_t* dac, const std::vector<bool>& rowChanged, int first,
                   int last);
    void showOnSurface(const uint8_t* picture, const uint8_t* dac, const std::vector<bool>& rowChanged, bool all);
    struct Layout {
        int scale, left, top;  // the 4:3 picture at `scale`, its corner in the window
    };
    Layout layout() const;
    void pump();
    void handle(const SDL_Event& event);
    void key(const SDL_KeyboardEvent& event);
    void text(const SDL_TextInputEvent& event);
    void pressPending(uint16_t layoutWord = 0);
    void motion(const SDL_MouseMotionEvent& event);
    void button(const SDL_MouseButtonEvent& event);
    void capture(bool on);
    void releaseEverything();
    void screenshot();
    void toggleRecording();
    void setTitle();

    pc::Machine& machine_;
    MachineInput input_;
    std::unique_ptr<SdlVideo> video_;
    int scale_;
    Present present_;
    std::filesystem::path folder_;
    std::optional<TextFont> font_;  // none: text mode goes elsewhere
    PictureSize size_ = kGraphics;
    uint64_t retrace_ = 0;  // the retrace being shown, for the blinking
    std::unique_ptr<SDL_Window, WindowDeleter> window_;
    // The GPU path: SDL's renderer scales a texture of the picture. The software
    // path (no renderer): we scale into the window's own surface.
    std::unique_ptr<SDL_Renderer, RendererDeleter> renderer_;
    std::unique_ptr<SDL_Texture, TextureDeleter> texture_;
    // What the last show() put on the screen, indices with the pointer
    // drawn in: only rows that differ from it are converted and sent.
    std::vector<uint8_t> onScreen_;
    std::array<uint8_t, 768> onScreenDac_{};
    bool onScreenValid_ = false;
    std::vector<uint32_t> pixels_;             // GPU: the texture's pixels; software: one scaled row
    uint64_t shownRetrace_ = 0;                // the frame the window shows came after this retrace
    std::unique_ptr<pc::FrontEnd> recording_;  // Ctrl+PrintScreen's video, while it records
    bool captured_ = false;
    std::array<bool, 512> swallowed_{};  // presses kept from the machine: their release is too
    std::optional<Key> pending_;         // a key's press waiting for the text it typed
    bool swallowedClick_ = false;
    // What the window shows now: an unchanged screen is not drawn again.
    std::vector<uint8_t> shownFrame_;         // the picture's colour indices
    std::array<uint8_t, 4000> shownCells_{};  // text mode: the cells, cursor and blink phase drawn
    TextCursor shownCursor_;
    uint64_t shownPhase_ = ~0ull;
    std::array<uint8_t, 768> shownDac_{};
    std::vector<int> shownPointer_;
    bool exposed_ = true;  // the window needs drawing whatever it holds
};

// The window for a picture of this size: opened, or its picture changed.
void SdlWindow::show(PictureSize size) {
    bool resize = size != size_;
    size_ = size;
    shownFrame_.assign(size.width * size.height, 0);
    onScreenValid_ = false;
    exposed_ = true;
    if (!window_) return open();
    if (!resize) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(window_.get(), &w, &h);
    if (w < size.logicalWidth() || h < size.logicalHeight())
        SDL_SetWindowSize(window_.get(), std::max(w, size.logicalWidth()), std::max(h, size.logicalHeight()));
    if (renderer_ && !openTexture()) {
        std::string message = std::string("cannot show text mode in the window: ") + SDL_GetError();
        close();
        End(machine_, kExitRefused, message);
    }
    present();
}

void SdlWindow::open() {
    if (window_) return;
    int scale = scale_;
    if (scale == 0) {
        SDL_Rect bounds;
        scale = 1;
        if (SDL_GetDisplayUsableBounds(0, &bounds) == 0) {
            // Room for the window's frame and title on a desktop.
            scale = std::max(1, std::min(bounds.w / size_.logicalWidth(), (bounds.h - 40) / size_.logicalHeight()));
        }
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // Relative motion in window pixels: the conversion to mickeys is ours.
    SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_SCALING, "0");
    auto create = [&] {
        window_.reset(SDL_CreateWindow("zarnik", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       size_.logicalWidth() * scale, size_.logicalHeight() * scale,
                                       SDL_WINDOW_RESIZABLE));
    };
    create();
    bool ok = false;
    if (window_) {
        if (present_ == Present::Software) {
            ok = openSurface();
        } else if (openRenderer()) {
            ok = true;
        } else if (present_ == Present::Auto) {
            // A renderer that draws on the CPU (or none): a window of its
            // own, never given to a GL context, for our own scaling.
            renderer_.reset();
            create();
            ok = window_ && openSurface();
        }
    }
    if (!ok) {
        std::string message = std::string("cannot open the window: ") + SDL_GetError();
        close();
        End(machine_, kExitRefused, message);
    }
    setTitle();
    capture(true);
    present();
}

// Names of Mesa's CPU rasterisers as GL_RENDERER gives them.
bool SoftwareGl() {
    using GetString = const unsigned char* (*)(unsigned);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString ? getString(0x1F01) : nullptr;  // GL_RENDERER
    if (!name) return false;
    std::string text(reinterpret_cast<const char*>(name));
    for (const char* cpu : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
        if (text.find(cpu) != std::string::npos) return true;
    }
    return false;
}

// SDL's renderer and its texture; false in Auto when the renderer runs
// on the CPU, which scales a frame slower than our own row copies.
bool SdlWindow::openRenderer() {
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
    if (!renderer_) return false;
    SDL_RendererInfo info;
    if (present_ == Present::Auto && SDL_GetRendererInfo(renderer_.get(), &info) == 0) {
        std::string name = info.name ? info.name : "";
        if ((info.flags & SDL_RENDERER_SOFTWARE) || (name.rfind("opengl", 0) == 0 && SoftwareGl())) return false;
    }
    return openTexture();
}

// The texture and the logical size for the picture shown.
bool SdlWindow::openTexture() {
    SDL_RenderSetLogicalSize(renderer_.get(), size_.logicalWidth(), size_.logicalHeight());
    SDL_RenderSetIntegerScale(renderer_.get(), SDL_TRUE);
    texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                     size_.width, size_.height));
    if (!texture_) return false;
    pixels_.assign(size_.width * size_.height, 0);
    onScreenValid_ = false;
    return true;
}

// The window's own pixels, sent to the display server as they are (no
// texture behind SDL's window surface).
bool SdlWindow::openSurface() {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
    if (!surface) return false;
    if (surface->format->BytesPerPixel != 4) {
        SDL_SetError("the window's pixels are %d bits, not 32", surface->format->BitsPerPixel);
        return false;
    }
    onScreenValid_ = false;
    return true;
}

void SdlWindow::close() {
    if (!window_) return;
    releaseEverything();
    capture(false);
    texture_.reset();
    renderer_.reset();
    window_.reset();
    // Events of the closed window must not reach a later one.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

void SdlWindow::setTitle() {
    std::string title = std::string("zarnik: ") + program_invocation_short_name +
                        (captured_ ? "  (Ctrl+Alt releases the mouse)" : "  (click to capture the mouse)") +
                        (recording_ ? "  [recording: Ctrl+PrintScreen stops]" : "");
    SDL_SetWindowTitle(window_.get(), title.c_str());
}

// Everything of the driver's pointer that its picture depends on.
std::vector<int> pointerState(const pc::Mouse& mouse) {
    std::vector<int> state{mouse.pointerVisible(), mouse.pointerX(), mouse.pointerY(), mouse.hotSpotX(),
                           mouse.hotSpotY()};
    if (mouse.pointerVisible()) state.insert(state.end(), mouse.pointerMasks(), mouse.pointerMasks() + 32);
    return state;
}

bool SdlWindow::changed() {
    if (textMode()) {
        const uint8_t* cells = reinterpret_cast<const uint8_t*>(machine_.memory()) + pc::Vga::kTextMemory;
        TextCursor cursor = CursorOf(machine_);
        uint64_t phase = CursorLit(retrace_) | BlinkingTextLit(retrace_) << 1;
        return exposed_ || phase != shownPhase_ || cursor.column != shownCursor_.column ||
               cursor.row != shownCursor_.row || machine_.vga().dac() != shownDac_ ||
               !std::equal(shownCells_.begin(), shownCells_.end(), cells);
    }
    const uint8_t* frame = reinterpret_cast<const uint8_t*>(machine_.memory()) + pc::Vga::kFrameBuffer;
    const pc::Mouse& mouse = machine_.mouse();
    bool same = !exposed_ && pointerState(mouse) == shownPointer_ && machine_.vga().dac() == shownDac_ &&
                std::equal(shownFrame_.begin(), shownFrame_.end(), frame);
    return !same;
}

void SdlWindow::present() {
    exposed_ = false;
    shownDac_ = machine_.vga().dac();
    if (textMode()) {
        drawText(shownFrame_);
        show(shownFrame_.data(), shownDac_);
        return;
    }
    std::copy_n(reinterpret_cast<const uint8_t*>(machine_.memory()) + pc::Vga::kFrameBuffer, shownFrame_.size(),
                shownFrame_.begin());
    shownPointer_ = pointerState(machine_.mouse());
    // The driver's pointer goes over the picture only.
    std::vector<uint8_t> picture = shownFrame_;
    DrawPointer(machine_.mouse(), picture.data());
    show(picture.data(), shownDac_);
}

void SdlWindow::drawText(std::vector<uint8_t>& picture) {
    const uint8_t* cells = reinterpret_cast<const uint8_t*>(machine_.memory()) + pc::Vga::kTextMemory;
    std::copy_n(cells, shownCells_.size(), shownCells_.begin());
    shownCursor_ = CursorOf(machine_);
    shownPhase_ = CursorLit(retrace_) | BlinkingTextLit(retrace_) << 1;
    DrawTextScreen(shownCells_.data(), *font_, shownCursor_, retrace_, picture.data());
}

// Puts the picture's colour indices through the DAC on the screen. Rows equal
// to those already shown are left as they are (all are redrawn after a
// DAC change or an exposure).
void SdlWindow::show(const uint8_t* picture, const std::array<uint8_t, 768>& dac) {
    int width = size_.width, height = size_.height;
    bool all = !onScreenValid_ || dac != onScreenDac_ || onScreen_.size() != size_t(width) * height;
    onScreen_.resize(size_t(width) * height);
    std::vector<bool> rowChanged(height);
    int first = height, last = -1;
    for (int y = 0; y < height; y++) {
        const uint8_t* row = picture + y * width;
        rowChanged[y] = all || std::memcmp(row, onScreen_.data() + y * width, width) != 0;
        if (rowChanged[y]) {
            first = std::min(first, y);
            last = y;
        }
    }
    std::memcpy(onScreen_.data(), picture, onScreen_.size());
    onScreenDac_ = dac;
    onScreenValid_ = true;
    if (renderer_) {
        showOnGpu(picture, dac.data(), rowChanged, first, last);
    } else if (last >= 0) {
        showOnSurface(picture, dac.data(), rowChanged, all);
    }
}

void SdlWindow::showOnGpu(const uint8_t* picture, const uint8_t* dac, const std::vector<bool>& rowChanged, int first,
                          int last) {
    int width = size_.width;
    if (last >= first) {
        uint32_t colours[256];
        DacColours(dac, colours);
        for (int y = first; y <= last; y++) {
            if (rowChanged[y]) ScaleRow(picture + y * width, colours, pixels_.data() + y * width, 1);
        }
        SDL_Rect rows = {0, first, width, last - first + 1};
        SDL_UpdateTexture(texture_.get(), &rows, pixels_.data() + first * width, width * 4);
    }
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
    SDL_RenderClear(renderer_.get());
    SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, nullptr);
    SDL_RenderPresent(renderer_.get());
}

// The largest whole scale of the 4:3 picture that the window holds, centred.
SdlWindow::Layout SdlWindow::layout() const {
    int lw = size_.logicalWidth(), lh = size_.logicalHeight();
    int w = lw, h = lh;
    SDL_GetWindowSize(window_.get(), &w, &h);
    int scale = std::max(1, std::min(w / lw, h / lh));
    return {scale, (w - lw * scale) / 2, (h - lh * scale) / 2};
}

// Each picture row becomes the window rows whose centres fall on it, as a
// GPU's nearest-texel sampling of the texture stretched to 4:3 would give;
// each changed row is widened once and copied down.
void SdlWindow::showOnSurface(const uint8_t* picture, const uint8_t* dac, const std::vector<bool>& rowChanged,
                              bool all) {
    const int pictureWidth = size_.width, pictureHeight = size_.height, logicalHeight = size_.logicalHeight();
    SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
    if (!surface || surface->format->BytesPerPixel != 4) return;
    Layout at = layout();
    at.left = std::max(at.left, 0);
    at.top = std::max(at.top, 0);
    int width = std::min(pictureWidth * at.scale, surface->w - at.left);
    int height = std::min(logicalHeight * at.scale, surface->h - at.top);
    if (width <= 0 || height <= 0) return;
    uint32_t colours[256];
    for (int i = 0; i < 256; i++) {
        colours[i] = SDL_MapRGB(surface->format, DacTo8(dac[i * 3]), DacTo8(dac[i * 3 + 1]), DacTo8(dac[i * 3 + 2]));
    }
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    if (all) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    pixels_.resize(size_t(pictureWidth) * at.scale);
    std::vector<SDL_Rect> rects;
    int windowRows = logicalHeight * at.scale;
    int y = 0;
    for (int row = 0; row < pictureHeight && y < height; row++) {
        int begin = y;
        // Window row y shows picture row (y + 1/2) * height / windowRows.
        while (y < height && (2 * y + 1) * pictureHeight / (2 * windowRows) == row) y++;
        if (!rowChanged[row] || y == begin) continue;
        ScaleRow(picture + row * pictureWidth, colours, pixels_.data(), at.scale);
        for (int r = begin; r < y; r++) {
            char* line = static_cast<char*>(surface->pixels) + size_t(at.top + r) * surface->pitch + at.left * 4;
            std::memcpy(line, pixels_.data(), size_t(width) * 4);
        }
        if (!rects.empty() && rects.back().y + rects.back().h == at.top + begin) {
            rects.back().h += y - begin;
        } else {
            rects.push_back({at.left, at.top + begin, width, y - begin});
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (all) {
        SDL_UpdateWindowSurface(window_.get());
    } else if (!rects.empty()) {
        SDL_UpdateWindowSurfaceRects(window_.get(), rects.data(), static_cast<int>(rects.size()));
    }
}

void SdlWindow::pump() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) handle(event);
    pressPending();
}

// A character key's press waits for the text the host's layout makes of
// it, which SDL queues right behind the key: the BIOS then stores that
// character for it (a Russian layout's letters as CP866).
void SdlWindow::pressPending(uint16_t layoutWord) {
    if (!pending_) return;
    input_.press(*pending_, layoutWord);
    pending_.reset();
}

void SdlWindow::text(const SDL_TextInputEvent& event) {
    if (!window_) return;
    // The first character of what one key typed; the rest of a composed
    // text has no key of its own.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(event.text);
    char32_t point = bytes[0];
    int more = point < 0x80 ? 0 : point < 0xE0 ? 1 : point < 0xF0 ? 2 : 3;
    point &= more ? 0x3F >> more : 0x7F;
    for (int i = 1; i <= more && (bytes[i] & 0xC0) == 0x80; i++) point = point << 6 | (bytes[i] & 0x3F);
    uint16_t word = TypedCharacterWord(point);
    if (pending_) {
        pressPending(word);
    } else if (word) {
        // Typed with no key the machine knows (an input method, a key
        // the host maps to no scan code): into the key buffer as it is.
        input_.typeWord(word);
    }
}

void SdlWindow::handle(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT: End(machine_, kExitNormal, "the window was closed; program ended");
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            End(machine_, kExitNormal, "the window was closed; program ended");
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            exposed_ = true;
            onScreenValid_ = false;
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            releaseEverything();
            capture(false);
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
            capture(true);
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: key(event.key); break;
    case SDL_TEXTINPUT: text(event.text); break;
    case SDL_MOUSEMOTION: motion(event.motion); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: button(event.button); break;
    default: break;
    }
}

void SdlWindow::key(const SDL_KeyboardEvent& event) {
    if (!window_) return;
    bool press = event.type == SDL_KEYDOWN;
    int usage = event.keysym.scancode;
    if (usage < 0 || usage >= static_cast<int>(swallowed_.size())) return;
    if (!press && swallowed_[usage]) {
        swallowed_[usage] = false;
        return;
    }
    // The modifiers as they were at this event, not after the whole queue.
    uint16_t mods = event.keysym.mod;
    if (press && usage == SDL_SCANCODE_PRINTSCREEN) {
        if (!event.repeat) (mods & KMOD_CTRL) ? toggleRecording() : screenshot();
        swallowed_[usage] = true;
        return;
    }
    if (press && (usage == SDL_SCANCODE_RETURN || usage == SDL_SCANCODE_KP_ENTER) && (mods & KMOD_ALT)) {
        if (!event.repeat) {
            bool full = SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN_DESKTOP;
            SDL_SetWindowFullscreen(window_.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        }
        swallowed_[usage] = true;
        return;
    }
    if (std::optional<Key> found = FindKeyByUsage(static_cast<uint16_t>(usage))) {
        pressPending();
        if (press && !(mods & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) && SDL_IsTextInputActive()) {
            pending_ = *found;  // its text, if any, comes next
        } else if (press) {
            input_.press(*found);
        } else {
            input_.release(*found);
        }
    }
    bool ctrl = usage == SDL_SCANCODE_LCTRL || usage == SDL_SCANCODE_RCTRL;
    bool alt = usage == SDL_SCANCODE_LALT || usage == SDL_SCANCODE_RALT;
    if (press && captured_ && ((ctrl && (mods & KMOD_ALT)) || (alt && (mods & KMOD_CTRL)))) capture(false);
}

void SdlWindow::motion(const SDL_MouseMotionEvent& event) {
    if (!window_) return;
    if (captured_) {
        // Window pixels to screen pixels (of the 320x200 the driver's
        // units are made for): one logical pixel is `scale` window pixels,
        // one screen row is 1.2 logical rows; the text picture is twice as fine.
        float scaleX = 1, scaleY = 1;
        if (renderer_) {
            SDL_RenderGetScale(renderer_.get(), &scaleX, &scaleY);
        } else {
            scaleX = scaleY = static_cast<float>(layout().scale);
        }
        double fine = double(size_.width) / kGraphics.width;
        input_.move(event.xrel / double(scaleX) / fine,
                    event.yrel * double(size_.height) / size_.logicalHeight() / scaleY / fine);
        return;
    }
    // Not captured: the pointer is where the host's is over the picture
    // (SDL's renderer gives the position in its logical size already).
    int logicalX = event.x, logicalY = event.y;
    if (!renderer_) {
        Layout at = layout();
        logicalX = (event.x - at.left) / at.scale;
        logicalY = (event.y - at.top) / at.scale;
    }
    int fine = size_.width / kGraphics.width;
    input_.pointAt(logicalX / fine, logicalY * size_.height / size_.logicalHeight() / fine);
}

void SdlWindow::button(const SDL_MouseButtonEvent& event) {
    if (!window_) return;
    int index = event.button == SDL_BUTTON_LEFT     ? 0
                : event.button == SDL_BUTTON_RIGHT  ? 1
                : event.button == SDL_BUTTON_MIDDLE ? 2
                                                    : -1;
    bool press = event.type == SDL_MOUSEBUTTONDOWN;
    if (press && !captured_) {
        capture(true);  // this click only takes the mouse back
        swallowedClick_ = true;
        return;
    }
    if (!press && swallowedClick_) {
        swallowedClick_ = false;
        return;
    }
    input_.button(index, press);
}

void SdlWindow::capture(bool on) {
    if (on == captured_ || (on && !window_)) return;
    if (SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) != 0 && on) return;
    captured_ = on;
    input_.dropMotion();
    if (window_) setTitle();
}

// What the machine believes held is let go when the window cannot see
// the releases any more (focus lost, window closed).
void SdlWindow::releaseEverything() {
    pressPending();
    input_.releaseEverything();
    swallowed_.fill(false);
    swallowedClick_ = false;
}

// What the window shows, not what memory holds now: the picture, or in
// text mode the screen as lines, as a script's capture gives them.
void SdlWindow::screenshot() {
    std::filesystem::path folder = folder_.empty() ? std::filesystem::path(".") : folder_;
    std::string error;
    std::filesystem::path file;
    if (textMode()) {
        CaptureFolder open;
        std::string name = NumberedName("screenshot", shownRetrace_, "txt");
        if (open.open(folder, error) && WriteTextScreen(open, name, shownCells_.data(), error)) file = folder / name;
    } else {
        file = folder / NumberedName("screenshot", shownRetrace_, "png");
        if (!WriteIndexedPng(file, shownFrame_.data(), shownDac_.data(), error)) file.clear();
    }
    if (file.empty()) {
        Say("screenshot failed: " + error);
    } else {
        Say("screenshot written to " + file.string());
    }
}

// Ctrl+PrintScreen: a video of what the window shows from the next
// retrace on, named by it, until Ctrl+PrintScreen again.
void SdlWindow::toggleRecording() {
    if (recording_) {
        recording_->shutdown();
        recording_.reset();
        std::fprintf(stderr, "zarnik: recording stopped\n");
    } else {
        std::filesystem::path folder = folder_.empty() ? std::filesystem::path(".") : folder_;
        uint64_t first = machine_.vga().retraces();
        Recording recording{folder / NumberedName("recording", first, "mkv"), RecordKind::Mkv};
        std::string error;
        bool fileFailed = false;
        recording_ = OpenVideoRecorder(machine_, recording, 0, error, fileFailed, first);
        if (!recording_) {
            std::fprintf(stderr, "zarnik: recording failed: %s\n", error.c_str());
        } else {
            std::fprintf(stderr, "zarnik: recording to %s\n", recording.file.c_str());
        }
    }
    setTitle();
}

}  // namespace

namespace {

// "no display server reachable", and where it was looked for.
std::string NoDisplayServer() {
    std::string named;
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        named += (named.empty() ? "" : " or ") + std::string(name) + "=" + value;
    }
    if (named.empty()) return "no display server named (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return "no display server reachable at " + named;
}

}  // namespace

std::unique_ptr<pc::FrontEnd> OpenSdlDisplay(pc::Machine& machine, int scale, Present present,
                                             std::filesystem::path screenshotFolder, bool showText,
                                             std::string& error) {
    // Signals belong to the machine's own exit handling, not to SDL.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL tries each driver it has; one for a server the environment does
    // not name only adds its own complaints to ours (Wayland's about
    // XDG_RUNTIME_DIR). SDL_VIDEODRIVER, when set, still decides.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!wayland || !*wayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    auto video = std::make_unique<SdlVideo>();
    if (!video->ok()) {
        error = NoDisplayServer() + " (SDL: " + SDL_GetError() + ")";
        return nullptr;
    }
    // With no display server SDL quietly falls back to drawing nowhere;
    // that is a window only when asked for by name (tests do).
    std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if ((driver == "offscreen" || driver == "dummy") && !std::getenv("SDL_VIDEODRIVER")) {
        error = NoDisplayServer() + " (SDL found only its '" + driver + "' driver)";
        return nullptr;
    }
    std::optional<TextFont> font;
    if (showText) {
        std::string fontError;
        font = LoadTextFont(kConsoleFontPath, &fontError);
        if (!font)
            Say(std::string("text mode is not shown in the window: the font ") + kConsoleFontPath + " " + fontError);
    }
    return std::make_unique<SdlWindow>(machine, std::move(video), scale, present, std::move(screenshotFolder),
                                       std::move(font));
}

}  // namespace host
