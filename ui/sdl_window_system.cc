#include <SDL.h>

#include <algorithm>
#include <cstdlib>

#include "platform/debug_output.h"
#include "platform/text.h"
#include "ui/keypad.h"
#include "ui/sdl_surface.h"
#include "ui/window_system.h"

namespace ui {
namespace {

// The keypad code of a keyboard key (Up or Left, Enter, Down or Right), or 0.
int KeypadCode(SDL_Keycode key) {
  switch (key) {
    case SDLK_UP:
    case SDLK_LEFT:
      return kKeyUp;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return kKeyEnter;
    case SDLK_DOWN:
    case SDLK_RIGHT:
      return kKeyDown;
    default:
      return 0;
  }
}

// The display: one SDL window of 800 x 480 showing the composed screen. SDL
// is used on the main thread only; other threads set flags and push a wake
// event, so they never wait for the display.
class SdlWindowSystem : public WindowSystem {
 public:
  explicit SdlWindowSystem(SDL_Window* window)
      : window_(window),
        main_thread_(std::this_thread::get_id()),
        wake_type_(SDL_RegisterEvents(1)),
        screen_(kScreenWidth, kScreenHeight) {}

  ~SdlWindowSystem() override {
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool headless() const override { return false; }

  void SetTitle(std::u16string_view title) override {
    WindowSystem::SetTitle(title);
    title_changed_ = true;
    Wake();
  }

  void SetIcon(const Surface& icon) override {
    if (std::this_thread::get_id() == main_thread_) {
      SDL_SetWindowIcon(window_, SdlSurface::Of(icon));
    }
  }

  void RequestPresent() override {
    present_requested_ = true;
    Wake();
  }

  std::optional<Event> WaitEvent(EventQueue& queue, platform::Clock& clock,
                                 uint64_t deadline) override {
    if (std::this_thread::get_id() != main_thread_) return queue.WaitUntil(clock, deadline);
    for (;;) {
      if (auto event = queue.TryPop()) return event;
      if (title_changed_.exchange(false)) {
        SDL_SetWindowTitle(window_, platform::ToUtf8(title()).c_str());
      }
      if (present_requested_.exchange(false)) Present();
      const uint64_t now = clock.NowMs();
      if (now >= deadline) return std::nullopt;
      SDL_Event event;
      if (SDL_WaitEventTimeout(
              &event, static_cast<int>(std::min<uint32_t>(clock.RealWaitMs(deadline - now), 50)))) {
        Handle(event);
        while (SDL_PollEvent(&event)) Handle(event);
      }
    }
  }

 protected:
  void WindowCreated(WindowClient& client) override {
    // The main thread waits in SDL, not on the queue: a post must wake it.
    if (std::this_thread::get_id() != main_thread_) return;
    client.queue().SetWaker([this] { Wake(); });
  }

 private:
  void Wake() {
    if (wake_pending_.exchange(true)) return;
    SDL_Event event{};
    event.type = wake_type_;
    SDL_PushEvent(&event);
  }

  void Handle(const SDL_Event& event) {
    if (event.type == wake_type_) {
      wake_pending_ = false;
      return;
    }
    switch (event.type) {
      case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_LEFT) Tap(event.button.x, event.button.y);
        break;
      case SDL_KEYDOWN:
        if (!event.key.repeat) {
          if (const int key = KeypadCode(event.key.keysym.sym); key != 0) Key(key);
        }
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED) present_requested_ = true;
        break;
      default:
        break;  // closing the window is not offered: the unit has no such thing
    }
  }

  // The composed picture goes to the window's own surface as it is: no
  // scaling and no graphics driver, which the unit's display does not need.
  void Present() {
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    if (target == nullptr) return;
    Compose(screen_);
    SDL_BlitSurface(SdlSurface::Of(screen_), nullptr, target, nullptr);
    SDL_UpdateWindowSurface(window_);
  }

  SDL_Window* window_;
  const std::thread::id main_thread_;
  const Uint32 wake_type_;
  Surface screen_;
  std::atomic<bool> wake_pending_{false};
  std::atomic<bool> present_requested_{true};
  std::atomic<bool> title_changed_{false};
};

// Without a display SDL may fall back to KMSDRM and take over the console:
// only try video when a display is named or a driver is chosen explicitly.
bool DisplayAvailable() {
  if (const char* driver = getenv("SDL_VIDEODRIVER"); driver != nullptr && *driver != '\0') {
    return true;
  }
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if ((wayland != nullptr && *wayland != '\0') || (x11 != nullptr && *x11 != '\0')) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER,
                wayland != nullptr && *wayland != '\0' ? "wayland,x11" : "x11,wayland");
    return true;
  }
  return false;
}

std::unique_ptr<WindowSystem> OpenSdl() {
  // SIGINT and SIGTERM keep ending the process: SDL would turn them into a
  // quit event, which this tool (like the unit) does not offer.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    platform::DebugPrint("no display: %s\n", SDL_GetError());
    return nullptr;
  }
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Window* window = SDL_CreateWindow("APP_UPGRADE", 0, 0, WindowSystem::kScreenWidth,
                                        WindowSystem::kScreenHeight, SDL_WINDOW_BORDERLESS);
  if (window == nullptr || SDL_GetWindowSurface(window) == nullptr) {
    platform::DebugPrint("no window: %s\n", SDL_GetError());
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  return std::make_unique<SdlWindowSystem>(window);
}

}  // namespace

std::unique_ptr<WindowSystem> OpenWindowSystem(bool headless) {
  if (!headless && DisplayAvailable()) {
    if (auto system = OpenSdl()) return system;
  }
  return std::make_unique<WindowSystem>();
}

}  // namespace ui
