// xkeys: gives an X window the input focus and types keys into it through the XTest
// extension, as a user at the keyboard would.
//   xkeys WINDOW-ID KEY...     a KEY is a key name, optionally with modifiers: alt+f, ctrl+b, x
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: xkeys WINDOW-ID KEY...\n";
    return 1;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::cerr << "xkeys: no display\n";
    return 2;
  }
  const Window w = std::stoul(argv[1], nullptr, 0);
  XRaiseWindow(d, w);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  usleep(200 * 1000);
  for (int i = 2; i < argc; ++i) {
    std::vector<KeyCode> codes;
    for (const std::string& p : parts(argv[i])) {
      const KeyCode c = code(d, p);
      if (!c) {
        std::cerr << "xkeys: unknown key " << p << "\n";
        return 3;
      }
      codes.push_back(c);
    }
    for (KeyCode c : codes) XTestFakeKeyEvent(d, c, True, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, 0);
    XSync(d, False);
    usleep(300 * 1000);
  }
  XCloseDisplay(d);
  return 0;
}
