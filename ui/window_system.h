#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ui/event_queue.h"
#include "ui/geometry.h"
#include "ui/surface.h"

namespace ui {

class WindowSystem;

// What a window reports to: the owner of its event queue (a dialog).
class WindowClient {
 public:
  virtual ~WindowClient() = default;
  virtual EventQueue& queue() = 0;
};

// A top-level window: a place on the screen and the pixels drawn into it.
// Windows are composed bottom to top into the screen picture, so whatever a
// window shows stays exactly as its owner last drew it.
class Window {
 public:
  Rect rect() const;

 private:
  friend class WindowSystem;
  friend class WindowCanvas;
  Window(WindowClient* client, const Rect& rect);

  WindowClient* const client_;
  Rect rect_;
  bool top_most_ = false;
  mutable std::mutex pixels_mutex_;
  std::unique_ptr<Surface> pixels_;
};

// Drawing straight onto a window: the pixels stay locked while the canvas
// lives, and the display is asked to show them when it goes. Never hold the
// canvas of one window while asking for another's.
class WindowCanvas {
 public:
  WindowCanvas(WindowSystem& system, Window& window);
  ~WindowCanvas();
  WindowCanvas(WindowCanvas&&) = default;

  Surface& surface() { return *window_->pixels_; }

 private:
  WindowSystem* system_;
  Window* window_;
  std::unique_lock<std::mutex> lock_;
};

// The screen and its windows, with or without a real display. Every method
// may be called from any thread unless it says otherwise; none of them waits
// for the display.
class WindowSystem {
 public:
  static constexpr int kScreenWidth = 800;
  static constexpr int kScreenHeight = 480;

  WindowSystem();
  virtual ~WindowSystem();
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;

  // The new window is the foreground window, above every window that is not
  // top-most. Null when it cannot be made.
  Window* CreateWindow(WindowClient* client, const Rect& rect);
  // The windows that the destroyed one uncovers are asked to paint.
  void DestroyWindow(Window* window);
  void MoveWindow(Window* window, const Rect& rect);
  // Keeps the window above all windows that are not top-most.
  void SetTopMost(Window* window);
  // Raises the window and makes it the one that receives keys.
  void SetForeground(Window* window);
  virtual void SetTitle(std::u16string_view title);
  // The display's icon for the screen window. Main thread only.
  virtual void SetIcon(const Surface& icon) { (void)icon; }
  std::u16string title() const;

  // A tap at a screen point goes to the top-most window under it, in that
  // window's coordinates; a key goes to the foreground window.
  void Tap(int x, int y);
  void Key(int key);

  // A modal loop's wait for its next event until `clock` reaches `deadline`
  // (see Dialog).
  virtual std::optional<Event> WaitEvent(EventQueue& queue, platform::Clock& clock,
                                         uint64_t deadline);
  // Asks the display to show the windows as they are now.
  virtual void RequestPresent() {}
  virtual bool headless() const { return true; }

  // The screen as a person sees it: black, then the windows bottom to top.
  void Compose(Surface& screen) const;

  // Pictures of the screen: after EnableScreenPictures, each call writes
  // DIR/NNN-LABEL.png, numbered in order from 001.
  void EnableScreenPictures(std::string dir);
  void SaveScreenPicture(std::string_view label);
  // Whether `name` is one such picture's: digits (three or more), '-', a
  // label of lower-case letters, digits and '-', ".png".
  static bool IsScreenPictureName(std::string_view name);
  // Removes from `dir` the plain files named as such pictures, and nothing
  // else, so that the folder holds one run's. False, with the first problem
  // in *error, when one cannot be removed or `dir` cannot be read.
  static bool RemoveScreenPictures(const std::string& dir, std::string* error);

  // A line for the person at the terminal, on standard output once enabled.
  void EnableEcho() { echo_ = true; }
  void Echo(std::string_view line);

 protected:
  // Called after CreateWindow on the thread that created the window.
  virtual void WindowCreated(WindowClient&) {}

 private:
  friend class WindowCanvas;
  Window* TopWindowAt(int x, int y) const;
  void Restack(Window* window);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Window>> windows_;  // bottom to top
  Window* foreground_ = nullptr;
  std::u16string title_;
  std::string pictures_dir_;
  std::atomic<int> picture_count_{0};
  std::atomic<bool> echo_{false};
};

// The window system for this host: an SDL window of 800 x 480 when a display
// can be opened and `headless` is false, otherwise the screen in memory only.
// Must be called on the main thread, which then runs the main dialog.
std::unique_ptr<WindowSystem> OpenWindowSystem(bool headless);

}  // namespace ui
