/*
 * Reaches other programs' windows through X11: asks the one with a given title to close or come
 * forward, or sends a numbered message to the top-level windows. A call opens its own Connection,
 * finds its targets and sends client messages, which the Connection's destructor pushes out before
 * closing. A successful result means that the request was sent, not that the other program acted
 * on it.
 */
#include "ui/x11_app_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace ui {
namespace {

// A window can vanish between listing and sending; such errors are expected
// and must not end the process, which is Xlib's default.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

class Connection {
 public:
  Connection() : display_(XOpenDisplay(nullptr)) {
    // Xlib has one error handler for the whole process, so the old one is kept to be put back.
    if (display_ != nullptr) previous_ = XSetErrorHandler(IgnoreXError);
  }
  ~Connection() {
    if (display_ == nullptr) return;
    // Sends what is still buffered and waits for the server, so that errors from those requests
    // arrive while IgnoreXError is still installed.
    XSync(display_, False);
    XSetErrorHandler(previous_);
    XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }

  std::vector<Window> TopLevelWindows() {
    std::vector<Window> windows;
    // The list is kept by the window manager; a missing or empty one leads to the query below,
    // which overwrites the vector.
    if (ReadWindowList(XInternAtom(display_, "_NET_CLIENT_LIST", False), windows)) return windows;
    // Without a window manager the top-level windows are the root's children.
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children,
                   &count)) {
      windows.assign(children, children + count);
      if (children != nullptr) XFree(children);
    }
    return windows;
  }

  // Prefers the UTF-8 title and falls back to the older name property; a window with neither gives
  // an empty string. The length of 1024 counts 32-bit units, so at most 4096 bytes are read.
  std::string Title(Window window) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024,
                           False, utf8, &type, &format, &items, &after, &data) == Success &&
        data != nullptr) {
      std::string title(reinterpret_cast<char*>(data), items);
      XFree(data);
      // A property of another type also reports Success, but with no items, so the type must be
      // checked too.
      if (type == utf8) return title;
    }
    char* name = nullptr;
    if (XFetchName(display_, window, &name) && name != nullptr) {
      std::string title(name);
      XFree(name);
      return title;
    }
    return {};
  }

  // Returns the first window whose title matches byte for byte, or 0, which is no valid window id.
  Window Find(std::u16string_view title) {
    const std::string wanted = platform::ToUtf8(title);
    for (Window w : TopLevelWindows()) {
      if (Title(w) == wanted) return w;
    }
    return 0;
  }

  // target receives the event and about is the window it concerns; they differ when the root
  // window is addressed. With an empty mask the event goes to the client that created target,
  // otherwise to clients that selected those events on it.
  void SendClientMessage(Window target, Window about, Atom type, long l0, long l1, long l2,
                         long mask) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = about;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    XSendEvent(display_, target, False, mask, &event);
  }

 private:
  bool ReadWindowList(Atom property, std::vector<Window>& out) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), property, 0, 4096, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) != Success ||
        data == nullptr) {
      return false;
    }
    const auto* list = reinterpret_cast<const Window*>(data);
    // Xlib returns 32-bit items as an array of long, even where long has 64 bits, which matches
    // Window.
    out.assign(list, list + items);
    XFree(data);
    return type == XA_WINDOW && items > 0;
  }

  Display* display_;
  XErrorHandler previous_ = nullptr;
};

class X11AppWindows : public platform::AppWindows {
 public:
  // WM_DELETE_WINDOW is only a request: the program may ask its user first or stay open.
  bool Close(std::u16string_view title) override {
    Connection x;
    if (x.display() == nullptr) return false;
    const Window w = x.Find(title);
    if (w == 0) return false;
    x.SendClientMessage(w, w, XInternAtom(x.display(), "WM_PROTOCOLS", False),
                        static_cast<long>(XInternAtom(x.display(), "WM_DELETE_WINDOW", False)),
                        CurrentTime, 0, NoEventMask);
    return true;
  }

  int Broadcast(uint32_t message) override {
    Connection x;
    if (x.display() == nullptr) return 0;
    const Atom type = XInternAtom(x.display(), "UNIT_APP_MESSAGE", False);
    int sent = 0;
    for (Window w : x.TopLevelWindows()) {
      x.SendClientMessage(w, w, type, static_cast<long>(message), 0, 0, NoEventMask);
      // Counts messages sent; a window that vanished after the listing is still counted, since its
      // error is ignored.
      ++sent;
    }
    return sent;
  }

  bool Activate(std::u16string_view title) override {
    Connection x;
    if (x.display() == nullptr) return false;
    const Window w = x.Find(title);
    if (w == 0) return false;
    // Raises the window directly, which also works without a window manager; the message to the
    // root then asks a manager, if there is one, to activate it.
    XMapRaised(x.display(), w);
    x.SendClientMessage(DefaultRootWindow(x.display()), w,
                        XInternAtom(x.display(), "_NET_ACTIVE_WINDOW", False), 1, CurrentTime, 0,
                        SubstructureRedirectMask | SubstructureNotifyMask);
    return true;
  }
};

}  // namespace

// No display is opened yet, so this succeeds without one; the calls then return false or 0.
std::unique_ptr<platform::AppWindows> MakeX11AppWindows() {
  return std::make_unique<X11AppWindows>();
}

}  // namespace ui
