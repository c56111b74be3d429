/*
 * Looks up messages and captions in the tables mesgtext and captions and hands them to the program
 * through the text provider. A message row holds a small template, which TemplateReader evaluates;
 * a caption row holds plain text. Each lookup borrows the session: SessionState keeps the
 * selection and the deleted switch, TableUse opens the table if need be, and both undo their work
 * on return. A lookup that finds nothing usable falls back to the message number or the caption as
 * given.
 */
#include "frame/messages.h"

#include <cctype>

#include "frame/errhand.h"
#include "frame/folder.h"
#include "frame/texts.h"
#include "platform/text/text.h"

namespace vy::frame {

namespace {

using text::trim;
using text::upper;

std::string pad(std::string s, size_t width) {
  // Also cuts a text longer than `width`, so the result has exactly that length.
  s.resize(width, ' ');
  return s;
}

// Reads terms joined by "+"; each term appends to `out`.
class TemplateReader {
 public:
  // Keeps references only, so the text and the values must outlive the reader.
  TemplateReader(const std::string& text, const TemplateValues& v) : s_(text), v_(v) {}

  // Gives a result only when the whole text parses. With "box" as first parameter, "Open " +
  // MXPARM1 gives Open box; a blank text, a missing "+" or one left at the end gives nothing.
  std::optional<std::string> read() {
    std::string out;
    skip();
    if (pos_ == s_.size()) return std::nullopt;
    for (;;) {
      if (!term(out)) return std::nullopt;
      skip();
      if (pos_ == s_.size()) return out;
      if (s_[pos_] != '+') return std::nullopt;
      ++pos_;
      skip();
    }
  }

 private:
  void skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }

  bool term(std::string& out) {
    if (pos_ >= s_.size()) return false;
    const char open = s_[pos_];
    if (open == '"' || open == '\'' || open == '[') {
      // There is no escape sign: the literal ends at the first closing mark, so a text holding one
      // kind of quote has to be enclosed in another, as in [It's "on"].
      const char close = open == '[' ? ']' : open;
      const size_t end = s_.find(close, pos_ + 1);
      if (end == std::string::npos) return false;
      out += s_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
      return true;
    }
    size_t end = pos_;
    while (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_')) ++end;
    const std::string name = upper(s_.substr(pos_, end - pos_));
    pos_ = end;
    if (name.size() == 7 && name.starts_with("MXPARM") && name[6] >= '1' && name[6] <= '5') {
      const size_t i = static_cast<size_t>(name[6] - '1');
      // A parameter the caller did not pass adds nothing, and the template stays valid.
      if (i < v_.params.size()) out += v_.params[i];
      return true;
    }
    if (name == "MQELSYSNAME") return out += v_.mqelsysname, true;
    if (name == "MQELPHONE") return out += v_.mqelphone, true;
    if (name == "CHR") return chr(out);
    // An unknown name, or a sign that starts no term, rejects the whole template.
    return false;
  }

  bool chr(std::string& out) {
    skip();
    if (pos_ >= s_.size() || s_[pos_] != '(') return false;
    ++pos_;
    skip();
    int code = 0, digits = 0;
    // Four digits at most keep `code` small; a fifth is left standing where ")" is expected and
    // fails the check below.
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])) && digits < 4) {
      code = code * 10 + (s_[pos_++] - '0');
      ++digits;
    }
    skip();
    // CHR(65) adds "A"; CHR(), CHR(256) and an unclosed bracket are refused.
    if (digits == 0 || code > 255 || pos_ >= s_.size() || s_[pos_] != ')') return false;
    ++pos_;
    out += static_cast<char>(code);
    return true;
  }

  const std::string& s_;
  const TemplateValues& v_;
  size_t pos_ = 0;
};

// Saves the caller's selection and deleted switch; reopens nothing.
class SessionState {
 public:
  explicit SessionState(table::Session& s)
      : s_(s), selected_(s.current() ? s.current()->number() : 0), deleted_(s.settings().deletedHidden) {
    s.settings().deletedHidden = true;
  }
  ~SessionState() {
    s_.settings().deletedHidden = deleted_;
    if (selected_ && s_.find(selected_)) s_.select(selected_);
  }

 private:
  table::Session& s_;
  int selected_;
  bool deleted_;
};

// Opens a table for the call when the session does not hold it, and closes it again.
class TableUse {
 public:
  TableUse(table::Session& s, const std::string& datadir, const std::string& file, const std::string& alias)
      : s_(s), alias_(alias) {
    // A table that was already open is only selected, and `opened_` stays false so that the
    // destructor leaves it open.
    if (table::WorkArea* wa = s.find(alias)) {
      area_ = wa;
      s.select(wa->number());
      return;
    }
    area_ = &s.use(resolve(datadir, file), {.alias = alias});
    opened_ = true;
  }
  ~TableUse() {
    if (opened_) s_.close(alias_);
  }
  table::WorkArea& area() { return *area_; }

 private:
  table::Session& s_;
  std::string alias_;
  table::WorkArea* area_ = nullptr;
  bool opened_ = false;
};

size_t width_of(table::WorkArea& wa, const std::string& field) {
  for (const auto& f : wa.table().fields())
    if (f.name == upper(field)) return static_cast<size_t>(f.width);
  return 0;
}

}  // namespace

std::optional<std::string> render_template(const std::string& text, const TemplateValues& values) {
  return TemplateReader(text, values).read();
}

bool ckisalpha(const std::string& text) {
  for (char c : text)
    if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return false;
}

MessageTables::MessageTables(table::Session& session, std::string datadir, std::string language,
                             bool customcaptions, std::string sysname, std::string phone)
    : session_(session), datadir_(std::move(datadir)), language_(std::move(language)),
      customcaptions_(customcaptions), sysname_(std::move(sysname)), phone_(std::move(phone)) {}

std::optional<std::string> MessageTables::render_row(int number, const std::string& language,
                                                     const std::vector<std::string>& params) {
  // Relies on the caller having selected the message table and set its order.
  table::WorkArea& wa = *session_.current();
  // The index key joins number and language, so the language is padded to its full field width.
  const std::string key = message_number_text(number) + pad(language, width_of(wa, "language"));
  if (!wa.seek(Value::text(key))) return std::nullopt;
  const std::string text = trim(wa.field("message").asText());
  if (text.empty()) return std::nullopt;
  return render_template(text, {params, sysname_, phone_});
}

std::string MessageTables::translatemessage(int number, const std::vector<std::string>& params) {
  if (!file_exists(datadir_, "mesgtext.dbf")) return std::to_string(number);
  // Declared before `use`, so it is destroyed after it: the table is closed first, then the
  // caller's area is selected again.
  SessionState state(session_);
  TableUse use(session_, datadir_, "mesgtext.dbf", "MESGTEXT");
  table::WorkArea& wa = use.area();
  if (number <= 0) return message_number_text(number);
  wa.setOrder("mesgnbr");
  const std::string key = message_number_text(number) + pad(language_, width_of(wa, "language"));
  if (wa.seek(Value::text(key))) {
    const std::string text = trim(wa.field("message").asText());
    if (!text.empty()) {
      // A row with a blank text or an unreadable template falls through to the English one.
      if (auto own = render_template(text, {params, sysname_, phone_})) return *own;
    }
  } else {
    // A blank row shows translators what is missing.
    wa.append({{"MESGNBR", Value::number(number)}, {"LANGUAGE", Value::text(language_)}});
  }
  // The last resort after this is the bare number.
  if (auto english = render_row(number, "ENGLISH", params)) return *english;
  return message_number_text(number);
}

std::string MessageTables::translatecaption(const std::string& caption) {
  SessionState state(session_);
  if (!session_.find("CAPTIONS") && !file_exists(datadir_, "captions.dbf")) return caption;
  if (caption.empty() || (language_ == "ENGLISH" && !customcaptions_)) return caption;
  TableUse use(session_, datadir_, "captions.dbf", "CAPTIONS");
  table::WorkArea& wa = use.area();
  std::string key_caption = caption, suffix;
  const std::string trimmed = trim(caption);
  // The colon stays out of the lookup and is put back at the end: "Width: " is sought as "Width"
  // and keeps ": " as suffix.
  if (!trimmed.empty() && trimmed.back() == ':') {
    const size_t colon = caption.find(':');
    key_caption = caption.substr(0, colon);
    suffix = caption.substr(colon);
  }
  wa.setOrder("language");
  const size_t def_width = width_of(wa, "defcaption");
  // Both parts have fixed widths; a caption longer than the field is cut so that it can still
  // match.
  const std::string key = pad(language_, width_of(wa, "language")) + pad(upper(key_caption).substr(0, def_width), def_width);
  if (!wa.seek(Value::text(key))) {
    // An empty language would be found in any text, hence the second test.
    if (std::string("FRENCH CANADA:RUSSIAN:").find(language_) != std::string::npos && !language_.empty())
      wa.append({{"LANGUAGE", Value::text(language_)}, {"DEFCAPTION", Value::text(key_caption)}});
    return caption;
  }
  // `ovrcaption` goes before `usecaption`; with both blank the caption stays as it was.
  std::string found = trim(wa.field("ovrcaption").asText());
  if (found.empty()) found = trim(wa.field("usecaption").asText());
  if (found.empty()) return caption;
  // A caption given in capitals gets its translation in capitals too.
  if (key_caption == upper(key_caption)) found = upper(found);
  return found + suffix;
}

void MessageTables::install() {
  // The provider keeps `this`, so the object must live as long as the provider is in use.
  set_text_provider({[this](int n, const std::vector<std::string>& p) { return translatemessage(n, p); },
                     [this](const std::string& c) { return translatecaption(c); }});
}

void MessageTables::install(ErrorHandler& handler, Program& p) {
  set_text_provider({[this, &handler, &p](int n, const std::vector<std::string>& params) {
                       Routine r(p.stack, "TRANSLATEMESSAGE");
                       // Set beforehand, so the number is what remains when translatemessage
                       // throws.
                       std::string text = message_number_text(n);
                       guarded(handler, p, __LINE__, "translatemessage", [&] { text = translatemessage(n, params); });
                       return text;
                     },
                     [this, &handler, &p](const std::string& c) {
                       Routine r(p.stack, "TRANSLATECAPTION");
                       // The untranslated caption is likewise the result when the lookup throws.
                       std::string text = c;
                       guarded(handler, p, __LINE__, "translatecaption", [&] { text = translatecaption(c); });
                       return text;
                     }});
}

}  // namespace vy::frame
