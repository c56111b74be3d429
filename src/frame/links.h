// The links that someone planted in the shared folders, as the file layer meets them
// (platform/nolink/nolink.h): each one is told once a run for each thing that became of it
// (refused, replaced), in a text that names it and says what, for the program's message list.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frame/program.h"
#include "platform/nolink/nolink.h"

namespace vy::frame {

// From now on every link met is noted in `p`; the text of each new one goes to `notice` too.
void watch_links(Program& p, std::function<void(const std::string& text)> notice = {});
// The texts noted and not yet taken, oldest first.
std::vector<std::string> take_link_notes(Program& p);

std::string link_text(const Program& p, const std::string& path, nolink::Met met);

}  // namespace vy::frame
