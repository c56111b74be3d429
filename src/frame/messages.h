// Numbered messages and captions from the shared tables `mesgtext` and `captions`.
//
// `MessageTables` looks texts up in the current language with the fallbacks to English and to
// the message number, appends a blank row for each entry it misses, and plugs into the texts
// provider so every caller of translatemessage / translatecaption gets them. A stored message
// is a template of literals, parameters and named values joined by "+"; it is read by a small
// reader of its own and never run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/table/session.h"

namespace vy::frame {

class ErrorHandler;
struct Program;

struct TemplateValues {
  std::vector<std::string> params;  // mxparm1 .. mxparm5
  std::string mqelsysname = "CORVANE";
  std::string mqelphone;
};
// The rendered template, or nothing when the text cannot be read.
std::optional<std::string> render_template(const std::string& text, const TemplateValues& values);

bool ckisalpha(const std::string& text);

class MessageTables {
 public:
  MessageTables(table::Session& session, std::string datadir, std::string language,
                bool customcaptions, std::string sysname = "CORVANE", std::string phone = {});

  std::string translatemessage(int number, const std::vector<std::string>& params = {});
  std::string translatecaption(const std::string& caption);
  // Routes the frame's translatemessage / translatecaption here.
  void install();
  // The same, each lookup under the error handler as TRANSLATEMESSAGE or TRANSLATECAPTION, so
  // a damaged table is the handler's to deal with; a lookup it abandons gives the message
  // number's text, or the caption as written.
  void install(ErrorHandler& handler, Program& p);

 private:
  std::optional<std::string> render_row(int number, const std::string& language,
                                        const std::vector<std::string>& params);
  table::Session& session_;
  std::string datadir_;
  std::string language_;
  bool customcaptions_;
  std::string sysname_;
  std::string phone_;
};

}  // namespace vy::frame
