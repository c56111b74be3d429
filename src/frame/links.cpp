/*
 * Turns the file layer's reports of links into texts for the user. watch_links registers the
 * callback, which drops repeats, queues each new text in the program and passes it to `notice`;
 * take_link_notes later empties that queue.
 */
#include "frame/links.h"

namespace vy::frame {

std::string link_text(const Program& p, const std::string& path, nolink::Met met) {
  if (met == nolink::Met::Replaced)
    return path + " was a link: " + p.mqelsysname + " put its own file in its place and left what the link led to untouched.";
  return path + " is a link: " + p.mqelsysname +
         " neither reads nor writes through it nor moves a file into it, and left it where it is.";
}

void watch_links(Program& p, std::function<void(const std::string& text)> notice) {
  // `p` is captured by reference and must outlive the watch.
  nolink::watch([&p, notice = std::move(notice)](const std::string& path, nolink::Met met) {
    // One path can enter twice, as refused and as replaced.
    if (!p.links_told.insert(path + (met == nolink::Met::Replaced ? "\nreplaced" : "\nrefused")).second) return;
    const std::string text = link_text(p, path, met);
    p.link_notes.push_back(text);
    if (notice) notice(text);
  });
}

std::vector<std::string> take_link_notes(Program& p) {
  std::vector<std::string> notes;
  notes.swap(p.link_notes);
  return notes;
}

}  // namespace vy::frame
