/*
 * Keeps a stack of windows with their own pixels, routes taps and keys to the owners' event queues
 * and composes the stack into one screen picture. mutex_ guards the stack and the foreground
 * window; a window's pixels_mutex_ guards its pixels and is taken after mutex_ where both are
 * needed. A window's rectangle is changed under both locks, so holding either is enough to read
 * it. Events are posted and presents requested only after the locks are released.
 */
#include "ui/window_system.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/debug_output.h"
#include "platform/text.h"
#include "ui/png.h"

namespace ui {

// The surface is at least 1 x 1 even for an empty rectangle, while rect_ keeps the size as given.
Window::Window(WindowClient* client, const Rect& rect)
    : client_(client),
      rect_(rect),
      pixels_(std::make_unique<Surface>(std::max(rect.width(), 1), std::max(rect.height(), 1))) {}

Rect Window::rect() const {
  std::lock_guard lock(pixels_mutex_);
  return rect_;
}

WindowCanvas::WindowCanvas(WindowSystem& system, Window& window)
    : system_(&system), window_(&window), lock_(window.pixels_mutex_) {}

// The lock goes before the request, so that a RequestPresent which composes at once can take this
// window's pixels.
WindowCanvas::~WindowCanvas() {
  if (!lock_.owns_lock()) return;  // moved from
  lock_.unlock();
  system_->RequestPresent();
}

WindowSystem::WindowSystem() = default;
WindowSystem::~WindowSystem() = default;

Window* WindowSystem::CreateWindow(WindowClient* client, const Rect& rect) {
  Window* window;
  {
    std::lock_guard lock(mutex_);
    windows_.push_back(std::unique_ptr<Window>(new Window(client, rect)));
    window = windows_.back().get();
    // The window was pushed on the very top; this moves it below the top-most ones. With A and a
    // top-most T, adding W gives A, W, T.
    Restack(window);
    foreground_ = window;
  }
  WindowCreated(*client);
  RequestPresent();
  return window;
}

// An unknown pointer is ignored. No canvas of the window may still be alive, since its mutex is
// destroyed here. The keys pass to whatever is now on top of the stack, and the remaining windows
// are asked to paint whether or not they overlapped.
void WindowSystem::DestroyWindow(Window* window) {
  std::vector<WindowClient*> uncovered;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [window](const auto& w) { return w.get() == window; });
    if (it == windows_.end()) return;
    windows_.erase(it);
    if (foreground_ == window) foreground_ = windows_.empty() ? nullptr : windows_.back().get();
    for (const auto& w : windows_) uncovered.push_back(w->client_);
  }
  for (WindowClient* client : uncovered) client->queue().Post({Event::Type::kPaint});
  RequestPresent();
}

void WindowSystem::MoveWindow(Window* window, const Rect& rect) {
  {
    std::lock_guard lock(mutex_);
    std::lock_guard pixels(window->pixels_mutex_);
    // A move at the same size keeps the drawn pixels. A new size starts with a new surface, which
    // the owner fills on the paint event posted below.
    if (rect.width() != window->rect_.width() || rect.height() != window->rect_.height()) {
      window->pixels_ =
          std::make_unique<Surface>(std::max(rect.width(), 1), std::max(rect.height(), 1));
    }
    window->rect_ = rect;
  }
  window->client_->queue().Post({Event::Type::kPaint});
  RequestPresent();
}

void WindowSystem::SetTopMost(Window* window) {
  std::lock_guard lock(mutex_);
  // Set before Restack, which reads the flag to choose the place.
  window->top_most_ = true;
  Restack(window);
}

// The window gets the keys even when top-most windows still lie above it.
void WindowSystem::SetForeground(Window* window) {
  std::lock_guard lock(mutex_);
  Restack(window);
  foreground_ = window;
}

// The caller holds mutex_. The window is moved out before the erase, which would otherwise destroy
// it, and the new place is looked up afterwards because the erase invalidates iterators. Window
// pointers held elsewhere stay valid, as only the owning pointers shift.
void WindowSystem::Restack(Window* window) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [window](const auto& w) { return w.get() == window; });
  if (it == windows_.end()) return;
  std::unique_ptr<Window> moving = std::move(*it);
  windows_.erase(it);
  // Above every window of its own class: a top-most window goes to the very
  // top, any other window just below the first top-most one.
  auto place = windows_.end();
  if (!moving->top_most_) {
    place =
        std::find_if(windows_.begin(), windows_.end(), [](const auto& w) { return w->top_most_; });
  }
  windows_.insert(place, std::move(moving));
}

void WindowSystem::SetTitle(std::u16string_view title) {
  std::lock_guard lock(mutex_);
  title_ = title;
}

std::u16string WindowSystem::title() const {
  std::lock_guard lock(mutex_);
  return title_;
}

// Searches from the back, the top of the stack; the caller holds mutex_.
Window* WindowSystem::TopWindowAt(int x, int y) const {
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if ((*it)->rect_.Contains(x, y)) return it->get();
  }
  return nullptr;
}

void WindowSystem::Tap(int x, int y) {
  WindowClient* client = nullptr;
  Event event{Event::Type::kTap};
  {
    std::lock_guard lock(mutex_);
    Window* window = TopWindowAt(x, y);
    if (window == nullptr) return;
    client = window->client_;
    // For a window at left 100, top 50, a tap at (130, 70) arrives as (30, 20).
    event.x = x - window->rect_.left;
    event.y = y - window->rect_.top;
  }
  client->queue().Post(event);
}

void WindowSystem::Key(int key) {
  WindowClient* client = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (foreground_ == nullptr) return;
    client = foreground_->client_;
  }
  Event event{Event::Type::kKey};
  event.key = key;
  client->queue().Post(event);
}

std::optional<Event> WindowSystem::WaitEvent(EventQueue& queue, platform::Clock& clock,
                                             uint64_t deadline) {
  return queue.WaitUntil(clock, deadline);
}

// Waits for live canvases, so a thread must not call this while it holds one itself.
void WindowSystem::Compose(Surface& screen) const {
  screen.Fill({0, 0, screen.width(), screen.height()}, {0, 0, 0});
  std::lock_guard lock(mutex_);
  for (const auto& window : windows_) {
    std::lock_guard pixels(window->pixels_mutex_);
    const Rect& r = window->rect_;
    screen.CopyFrom(*window->pixels_, 0, 0, r.width(), r.height(), r.left, r.top);
  }
}

void WindowSystem::EnableScreenPictures(std::string dir) {
  pictures_dir_ = std::move(dir);
}

void WindowSystem::SaveScreenPicture(std::string_view label) {
  if (pictures_dir_.empty()) return;
  Surface screen(kScreenWidth, kScreenHeight);
  Compose(screen);
  char name[32];
  // The count is raised first, so numbering starts at 001; three digits are a minimum, and picture
  // 1000 gets four.
  snprintf(name, sizeof name, "%03d-", ++picture_count_);
  const std::string path = pictures_dir_ + "/" + name + std::string(label) + ".png";
  if (!WritePng(screen, path)) platform::DebugPrint("cannot write %s\n", path.c_str());
}

bool WindowSystem::IsScreenPictureName(std::string_view name) {
  if (!name.ends_with(".png")) return false;
  name.remove_suffix(4);
  const size_t dash = name.find('-');
  // Splits at the first dash: "012-main-menu" has its dash at 3 and passes, "12-a" has too few
  // digits, and "012-" has no label.
  if (dash == std::string_view::npos || dash < 3 || dash + 1 == name.size()) return false;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool fits = i < dash ? digit(c) : (c == '-' || digit(c) || (c >= 'a' && c <= 'z'));
    if (!fits) return false;
  }
  return true;
}

bool WindowSystem::RemoveScreenPictures(const std::string& dir, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code code;
  std::string where = dir;
  fs::directory_iterator it(dir, code);
  for (; !code && it != fs::directory_iterator(); it.increment(code)) {
    const fs::path path = it->path();
    if (!IsScreenPictureName(path.filename().string())) continue;
    // A link or a folder of that name is not the tool's.
    if (!fs::is_regular_file(fs::symlink_status(path))) continue;
    // remove also returns false when the file is already gone; only a set code counts as a
    // failure.
    if (!fs::remove(path, code) && code) {
      where = path.string();
      break;
    }
  }
  if (code) *error = where + ": " + code.message();
  return !code;
}

void WindowSystem::Echo(std::string_view line) {
  if (!echo_) return;
  // Line and newline go out in one write, so that lines from two threads do not mix.
  std::string text(line);
  text += '\n';
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

}  // namespace ui
