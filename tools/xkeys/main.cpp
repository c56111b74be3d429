// xkeys: gives an X window the input focus and types keys into it through the XTest
// extension, as a user at the keyboard and mouse would.
//   xkeys WINDOW-ID STEP...
// A STEP is a key name, optionally with modifiers (alt+f, ctrl+b, x), or click:X,Y for a
// left click at X,Y inside the window.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> parts(const std::string& key) {
  std::vector<std::string> out;
  std::stringstream in(key);
  for (std::string p; std::getline(in, p, '+');) out.push_back(p);
  return out;
}

KeyCode code(Display* d, const std::string& name) {
  static const std::pair<const char*, const char*> kModifiers[] = {
      {"alt", "Alt_L"}, {"ctrl", "Control_L"}, {"shift", "Shift_L"}};
  for (const auto& [word, sym] : kModifiers)
    if (name == word) return XKeysymToKeycode(d, XStringToKeysym(sym));
  const KeySym sym = XStringToKeysym(name.c_str());
  return sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
}

// Whether the focus is on the window or one of its children.
bool focused(Display* d, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  for (Window at = focus; at && at != PointerRoot;) {
    if (at == w) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, at, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    at = parent;
  }
  return false;
}

// Without a window manager nobody else hands out the focus; a busy program may take a
// moment to map its window, so the focus is asked for until it holds.
bool take_focus(Display* d, Window w) {
  for (int i = 0; i < 50; ++i) {
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    usleep(100 * 1000);
    if (focused(d, w)) return true;
  }
  return false;
}

int click(Display* d, Window w, const std::string& at) {
  int x = 0, y = 0;
  char comma = 0;
  std::stringstream in(at);
  if (!(in >> x >> comma >> y) || comma != ',') {
    std::cerr << "xkeys: bad click position " << at << "\n";
    return 3;
  }
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(d, -1, rx, ry, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  return 0;
}

int type(Display* d, const std::string& key) {
  std::vector<KeyCode> codes;
  for (const std::string& p : parts(key)) {
    const KeyCode c = code(d, p);
    if (!c) {
      std::cerr << "xkeys: unknown key " << p << "\n";
      return 3;
    }
    codes.push_back(c);
  }
  for (KeyCode c : codes) XTestFakeKeyEvent(d, c, True, 0);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: xkeys WINDOW-ID STEP...\n";
    return 1;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::cerr << "xkeys: no display\n";
    return 2;
  }
  const Window w = std::stoul(argv[1], nullptr, 0);
  // A click needs no focus, so a window that refuses it is only reported.
  if (!take_focus(d, w)) std::cerr << "xkeys: the window does not take the focus\n";
  for (int i = 2; i < argc; ++i) {
    const std::string step = argv[i];
    const int rc = step.starts_with("click:") ? click(d, w, step.substr(6)) : type(d, step);
    if (rc) return rc;
    XSync(d, False);
    usleep(300 * 1000);
  }
  XCloseDisplay(d);
  return 0;
}
