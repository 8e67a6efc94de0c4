// The SDL2 back end: a desktop window showing the screen. The mouse is the stylus; arrows, Enter
// and Escape are the device's keys, F1 and F2 its two soft keys, F5 or Ctrl+R turns the screen.
#include <SDL.h>

#include <atomic>

#include "platform/display/backend.h"

namespace wce::detail {
namespace {

// Letters, digits and punctuation arrive as typed text (SDL_TEXTINPUT), in the case and layout
// the user typed them; as keys they would be typed twice.
unsigned VirtualKeyOf(const SDL_Keysym& key) {
  SDL_Keycode code = key.sym;
  switch (code) {
    case SDLK_UP:
      return 0x26;
    case SDLK_DOWN:
      return 0x28;
    case SDLK_LEFT:
      return 0x25;
    case SDLK_RIGHT:
      return 0x27;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return 0x0D;
    case SDLK_ESCAPE:
      return 0x1B;
    case SDLK_BACKSPACE:
      return 0x08;
    case SDLK_TAB:
      return 0x09;
    case SDLK_SPACE:
      return 0x20;
    case SDLK_F1:
      return 0x70;
    case SDLK_F2:
      return 0x71;
    default:
      return 0;
  }
}

class SdlBackEnd final : public DisplayBackEnd {
 public:
  bool Open(const ScreenProfile& profile) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
      return false;
    wakeEvent_ = SDL_RegisterEvents(1);
    std::string title = "Windows Mobile screen " + profile.name;
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               profile.width, profile.height, SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr)
      return false;
    SDL_StartTextInput();
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ == nullptr)
      return false;
    return MakeTexture(profile.width, profile.height);
  }
  ~SdlBackEnd() override {
    if (texture_ != nullptr)
      SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr)
      SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr)
      SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  void Present(const Surface& surface) override {
    SDL_UpdateTexture(texture_, nullptr, surface.pixels, surface.stride * 4);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
  }

  void Resize(int width, int height) override {
    SDL_SetWindowSize(window_, width, height);
    MakeTexture(width, height);
  }

  void Raise() override { SDL_RaiseWindow(window_); }

  bool Wait(int timeoutMs, ScreenEventSink& sink) override {
    SDL_Event event;
    // SDL 2.26 blocks in the video driver here and wakes for SDL_PushEvent from the socket thread.
    if (SDL_WaitEventTimeout(&event, timeoutMs < 0 ? -1 : timeoutMs) == 0)
      return false;
    bool handled = false;
    do {
      handled = Handle(event, sink) || handled;
    } while (SDL_PollEvent(&event) != 0);
    return handled;
  }

  void Wake() override {
    SDL_Event event{};
    event.type = wakeEvent_;
    SDL_PushEvent(&event);
  }

  std::string_view Name() const override { return "sdl"; }

 private:
  bool MakeTexture(int width, int height) {
    if (texture_ != nullptr)
      SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 width, height);
    // Mouse positions arrive in screen pixels however the user sizes the window.
    SDL_RenderSetLogicalSize(renderer_, width, height);
    return texture_ != nullptr;
  }

  bool Handle(const SDL_Event& event, ScreenEventSink& sink) {
    switch (event.type) {
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (event.button.button != SDL_BUTTON_LEFT)
          return false;
        sink.OnStylus(event.button.x, event.button.y, event.type == SDL_MOUSEBUTTONDOWN);
        return true;
      case SDL_MOUSEMOTION:
        if ((event.motion.state & SDL_BUTTON_LMASK) == 0)
          return false;
        sink.OnStylusMove(event.motion.x, event.motion.y);
        return true;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        bool down = event.type == SDL_KEYDOWN;
        if (event.key.keysym.sym == SDLK_F5 ||
            (event.key.keysym.sym == SDLK_r && (event.key.keysym.mod & KMOD_CTRL) != 0)) {
          if (down && event.key.repeat == 0)
            sink.OnRotate();
          return true;
        }
        unsigned vk = VirtualKeyOf(event.key.keysym);
        if (vk == 0)
          return false;
        sink.OnKey(vk, down);
        return true;
      }
      case SDL_TEXTINPUT: {
        // Space stays a key (it toggles and presses controls) and becomes a character from there.
        std::u16string text;
        for (char16_t unit : FromUtf8(event.text.text)) {
          if (unit != u' ')
            text += unit;
        }
        if (text.empty())
          return false;
        sink.OnText(text);
        return true;
      }
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          sink.OnCloseRequest();
          return true;
        }
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
          SDL_RenderPresent(renderer_);
        }
        return false;
      case SDL_QUIT:
        sink.OnCloseRequest();
        return true;
      default:
        return event.type == wakeEvent_;
    }
  }

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  Uint32 wakeEvent_ = 0;
};

}  // namespace

std::unique_ptr<DisplayBackEnd> CreateSdlBackEnd(const ScreenProfile& profile) {
  auto backEnd = std::make_unique<SdlBackEnd>();
  if (!backEnd->Open(profile))
    return nullptr;
  return backEnd;
}

}  // namespace wce::detail
