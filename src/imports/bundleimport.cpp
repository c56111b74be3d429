/*
 * Applies the rows of the work table `bundlein` to orders, kits and their bundles. Neighbouring
 * rows with the same key form a group, and BundleRun takes the edit lock, finds or creates the
 * order or kit, writes the fields of each row and deletes the row from the work table. The RowRun
 * carries the position from slice to slice, and its journal gets a note before a group changes
 * anything, so that a group cut short can be applied again. The registered job reaches this code
 * through the shared import entry and process_bundlein, unless an order converter exists, when it
 * applies the rows already in the table.
 */
#include "imports/bundleimport.h"

#include <filesystem>
#include <optional>

#include "frame/editlock.h"
#include "frame/errorlog.h"
#include "frame/ids.h"
#include "frame/tables.h"
#include "imports/delimited.h"
#include "imports/extensions.h"
#include "imports/importfiles.h"
#include "imports/orderrows.h"
#include "platform/ini/ini.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace {

Value T(const std::string& s) { return Value::text(s); }
Value N(double d) { return Value::number(d); }

// Key, material and product code are each filled to 20 characters, so that the joined seek key has
// its parts at offsets 0, 20 and 40.
constexpr size_t kKeyWidth = 20;

std::string padded(std::string s) {
  // Only fills, never cuts: "A1" gets 18 blanks, while a text of 20 or more characters comes back
  // unchanged.
  if (s.size() < kKeyWidth) s.append(kKeyWidth - s.size(), ' ');
  return s;
}
// Bundle keys lose their quote characters only ("$" and "~" stay).
std::string cleaned(const std::string& raw) {
  std::string out;
  for (char c : text::trim(raw))
    if (c != '\'' && c != '`' && c != '"') out += c;
  // Trimmed again because blanks inside the quotes are exposed once the quotes are gone: "' 12 '"
  // becomes " 12 " and then "12".
  return text::trim(out);
}

// The statuses that close an order to the import. The comparison is exact, so a status in lower
// case does not count.
bool in_controller(const std::string& status) {
  const std::string s = text::trim(status);
  return s == "DONE" || s == "MACHINE" || s == "SENDING";
}

// The fields a row writes into its order or kit (bundle 0) and into a bundle row.
const char* const kBundleFields[] = {"prin_msg", "bndl_msg", "user1", "user2", "user3", "user4", "user5", "partlabel"};
// These names are the same in `bundlein` and in the target tables. Blank values are written too,
// so a bundle 0 row with an empty field empties it in the order or kit.
const char* const kOrderLevelFields[] = {"prin_msg",  "bndl_msg",  "user1",     "user2",     "user3",    "user4",
                                  "user5",     "bndlelabel", "partlabel", "custaddr1", "custaddr2", "custcity",
                                  "custstate", "custzip",   "custcntry", "custinstr", "stagebay", "loaddock"};
// Copied as typed values, not as trimmed text like the lists above, and for orders only.
const char* const kOrderOnlyFields[] = {"workorder", "req_date", "hold"};

// A row's key, as grouping compares it.
struct RowKey {
  // Record number of the row the key was read from. It takes no part in the comparison; for a
  // group it is the first row.
  uint32_t recno;
  bool kit;
  std::string key, material, pcode;
  // Compares the trimmed text before quotes are removed. Rows with 'A1' and A1 therefore form two
  // groups, though both end at the same order.
  bool same_group(const RowKey& o) const {
    return kit == o.kit && key == o.key && material == o.material && pcode == o.pcode;
  }
};

class BundleRun {
 public:
  BundleRun(link::vycomm& e, table::WorkArea& in, RowRun& run, const OrderNotify& notify)
      : e_(e), in_(in), run_(run), from_sql_(run.from_sql), notify_(notify),
        schedule_(e.program, e.session, "schedule", std::string("ordmatpc")),
        korders_(e.program, e.session, "korders", std::string("kitmatpc")),
        bundles_(e.program, e.session, "bundles", std::string("ordid")),
        kbundles_(e.program, e.session, "kbundles", std::string("kitid")),
        machine_(e.program, e.session, "machine", std::string("pcode")) {
    // Silences what goes through warn(). The message about a retry file that cannot be written is
    // shown regardless.
    quiet_ = ini_on(e.program, "VyCommon", "DisableImportMessages");
    const std::string macros = ini::resolve(e.program.datadir + "OrdMacro.ini");
    const auto setting = [&](const char* key) { return ini::read(macros, "BundleinMacro", key).value_or(""); };
    trucknbr_ = macro_expression(e.program, "Trucknbr", setting("Trucknbr"), in_);
    // A procedure file that is named but missing leaves the bundle label expression unused.
    const std::string procs = text::trim(setting("Proc File"));
    // A relative name is looked up in the data folder, an absolute one as it stands. The truck
    // number expression does not depend on this file.
    if (procs.empty() || std::filesystem::exists(ini::resolve(std::filesystem::path(procs).is_absolute() ? procs : e.program.datadir + procs)))
      bndlelabel_ = macro_expression(e.program, "Bndlelabel", setting("Bndlelabel"), in_);
  }

  bool ok() { return schedule_.ok() && korders_.ok() && bundles_.ok() && kbundles_.ok() && machine_.ok(); }

  // Goes on with the group at the run's next row; false when a group would begin past the deadline.
  bool run() {
    // The run walks by record number, so rows are grouped only where they are neighbours in the
    // table; the same key further down starts a new group.
    in_.setOrder("");
    const uint32_t count = in_.recordCount();
    for (bool first = true; run_.next <= count; first = false) {
      // The deadline is not asked on the first pass, so that even a very short slice gets forward,
      // and it is asked only between groups, so that it never splits one.
      if (!first && run_.out_of_time()) return false;
      in_.go(run_.next);
      if (in_.isDeleted()) {
        ++run_.next;
        continue;
      }
      run_.progress(e_, "Processing Bundles Import File   ", run_.next - 1, count);
      const RowKey k = key_here();
      std::vector<uint32_t> rows{run_.next};
      uint32_t at = run_.next + 1;
      // Deleted rows inside a group are passed over without ending it. With row 5 deleted, row 6
      // of the same key as row 4 and row 7 of another, the group is {4, 6} and the next one starts
      // at 7.
      for (; at <= count; ++at) {
        in_.go(at);
        if (in_.isDeleted()) continue;
        if (!key_here().same_group(k)) break;
        rows.push_back(at);
      }
      group(k, rows);
      // Leaves before the position moves on, so the next call meets this group again instead of
      // skipping it.
      if (run_.journal && !run_.journal->ok()) return false;
      run_.next = at;
    }
    // Reached only when the whole table is done, not when a slice ends early. The job gets
    // "Bundle" and then the record numbers of the refused rows, such as "Bundle", "6", "7".
    if (from_sql_) {
      link::JobArgs args{"Bundle"};
      for (uint32_t r : run_.refused) args.push_back(std::to_string(r));
      e_.jobs.run(e_, "setsqlimportdata", args);
    }
    return true;
  }

 private:
  std::string f(const char* field) { return in_.field(field).asText(); }

  void warn(int number, const std::vector<std::string>& params, double machine = 0) {
    if (!quiet_) e_.display_message("Warning", false, true, machine, number, params);
  }

  // A filled kit column decides: the row is then a kit row, and its order column is not looked at.
  RowKey key_here() {
    const bool kit = !text::trim(f("kit")).empty();
    return {in_.recno(), kit, text::trim(f(kit ? "kit" : "order_")), text::trim(f("material")), text::trim(f("pcode"))};
  }

  // The rows of one order or kit, under its edit lock. Each of them adds or updates, so a group
  // cut short by a kill is finished by applying it again; its note says whether the order was
  // there before it, else when the group created it (the general-history row of a created order
  // carries that moment, so a group finished after a kill finds the row it wrote or writes it).
  void group(const RowKey& k, const std::vector<uint32_t>& rows) {
    // The journal knows a group by its first row. Done means only the deletion of its rows is
    // left, Settle that it was begun and is applied again with the values of its note.
    const Journal::Step step = run_.step(rows.front());
    const auto drop = [&] {
      for (uint32_t r : rows) {
        in_.go(r);
        in_.deleteRecord();
      }
    };
    if (step == Journal::Step::Done) return drop();
    // Grouping has left the table on a later row. Customer name and product-code group are taken
    // from the first row and hold for the whole group.
    in_.go(k.recno);
    const std::string key = padded(cleaned(k.key)), mat = padded(cleaned(k.material));
    const std::string custname = cleaned(f("custname"));
    std::string pcodegrp = cleaned(f("pcodegrp"));
    const bool converted = key_converted(k.key, key) || key_converted(k.material, mat) ||
                           key_converted(f("custname"), custname) || (!k.kit && key_converted(f("pcodegrp"), pcodegrp));
    std::string owner;
    // The lock is requested before the seek, so that with the lock held no other editor changes
    // whether the order exists between the test and the writing.
    const bool locked = k.kit ? frame::EditOnKit(e_.program, e_.session, key, mat, k.pcode, false, true, &owner)
                              : frame::EditOnOrder(e_.program, e_.session, key, mat, k.pcode, false, true, &owner);
    const Value seek_key = T(key + mat + padded(k.pcode));
    const bool there = k.kit ? korders_->seek(seek_key) : schedule_->seek(seek_key);
    const bool settling = step == Journal::Step::Settle;
    const std::vector<std::string> kept = settling ? note_values(run_.journal->note()) : std::vector<std::string>{};
    // When settling, the seek cannot tell who created the order, since the interrupted group may
    // have done so. The note decides: "0" with the order now found still counts as created here.
    const bool was_there = settling ? !kept.empty() && kept[0] == "1" : there;
    const DateTime now = e_.program.clock->now();
    const Created created = kept.size() >= 3 ? Created{note_date(kept[1]), kept[2]} : Created{Date{now.jd}, frame::time_text(now)};
    // The note must be stored before the first change. If that fails, the group is left untouched,
    // its rows stay in the table, and a lock that was obtained is given back.
    if (!run_.begin(rows.front(), was_there ? "1" : note_of({"0", note_text(created.date), created.time}))) {
      if (locked) release(k, key, mat);
      return;
    }
    if (!locked) {
      // Another user edits the order: its rows wait for the next run instead of being lost.
      std::string lines;
      for (uint32_t r : rows) {
        in_.go(r);
        lines += delimited_line(in_) + "\r\n";
        // Under the SQL import these numbers are what reports the rows as not applied; otherwise
        // the lines below go to the retry file.
        run_.refused.push_back(r);
      }
      // Kept before the rows are deleted, so an interruption between the two steps still finds
      // them in the work table.
      keep_refused(lines);
      return drop();
    }
    // Done only with the lock held: while the group itself is refused, older waiting rows stay
    // where they are.
    drop_superseded(k);
    double id = 0;
    if (k.kit) {
      if (!there) {
        frame::append_with_id(e_.program, e_.session, "K",
                              {{"kit", T(key)}, {"material", T(mat)}, {"pcode", T(k.pcode)}, {"custname", T(custname)},
                               {"itemtypes", T("X")}});
        if (converted) warn(10157, {shown_key(k.key, k.material, k.pcode)});
      }
      // Relies on the kit found or just appended being the current record; the order branch reads
      // its id in the same way.
      id = korders_->field("kitid").asNumber();
    } else {
      if (!there) create_order(k, key, mat, custname, converted);
      else if (!was_there && converted) warn(10158, {shown_key(k.key, k.material, k.pcode)});
      // Comes before the controller test, so an order that this group created gets its history row
      // even if the test then drops the rows.
      if (!was_there) created_notice(created, settling);
      if (in_controller(schedule_->field("status").asText())) {
        const double machine = schedule_->field("machine").asNumber();
        warn(10192, {shown_key(key, mat, k.pcode), std::to_string(static_cast<long>(machine))}, machine);
        drop();
        return release(k, key, mat);
      }
      id = schedule_->field("ordid").asNumber();
    }
    // Remembered because writing a bundle may move the table. Each bundle 0 row returns to this
    // record before it writes.
    const uint32_t parent = k.kit ? korders_->recno() : schedule_->recno();
    for (uint32_t r : rows) {
      in_.go(r);
      // Bundle number 0 stands for the order or kit itself. Rows with bundles 0, 1 and 2 give one
      // update of the order and two rows in `bundles`.
      if (in_.field("bundle").asNumber() == 0) {
        if (k.kit) {
          korders_->go(parent);
          write_order_level(korders_.area(), custname, {});
        } else {
          // The looked-up group is kept for the later bundle 0 rows of the same order. A group
          // given in the first row takes precedence over the machine table.
          if (pcodegrp.empty()) pcodegrp = preferred_group(k.pcode);
          schedule_->go(parent);
          write_order_level(schedule_.area(), custname, pcodegrp);
        }
      } else {
        write_bundle(k.kit ? kbundles_ : bundles_, k.kit ? "kitid" : "ordid", id, k.kit ? "M" : "B", !k.kit);
      }
      // Returns to the source row first, so that the deletion hits the row just applied wherever
      // the writing left the table.
      in_.go(r);
      in_.deleteRecord();
    }
    release(k, key, mat);
  }

  // The older rows of the group's order or kit that wait in the retry file go: these are newer.
  void drop_superseded(const RowKey& k) {
    const ColumnIndex at(in_.table().fields());
    // Reads a waiting line by the same rules as key_here, on trimmed but uncleaned text. The two
    // must stay alike, or older lines would survive and later overwrite the newer data.
    const auto older = [&](const std::vector<std::string>& c) {
      const bool kit = !text::trim(at(c, "kit")).empty();
      return kit == k.kit && text::trim(at(c, kit ? "kit" : "order_")) == k.key &&
             text::trim(at(c, "material")) == k.material && text::trim(at(c, "pcode")) == k.pcode;
    };
    drop_waiting_rows(e_, ini::resolve(e_.program.datadir + kBundleRetryFile), in_.table().fields(), older,
                      shown_key(k.key, k.material, k.pcode));
  }

  // Needs the padded key and material with which the lock was taken, and the product code without
  // padding.
  void release(const RowKey& k, const std::string& key, const std::string& mat) {
    if (k.kit)
      frame::EditOffKit(e_.program, e_.session, key, mat, k.pcode, true);
    else
      frame::EditOffOrder(e_.program, e_.session, key, mat, k.pcode, true);
  }

  // Creates the order with its key and starting state only. Address, user and label fields follow
  // when a bundle 0 row of the group is written.
  void create_order(const RowKey& k, const std::string& key, const std::string& mat, const std::string& custname,
                    bool converted) {
    const DateTime now = e_.program.clock->now();
    frame::append_with_id(e_.program, e_.session, "O",
                          {{"order", T(key)}, {"material", T(mat)}, {"pcode", T(k.pcode)}, {"custname", T(custname)},
                           {"status", T("UNSCHED")}, {"action", T("*")}, {"completed", Value::logical(true)},
                           {"imp_date", Value::date(Date{now.jd})}, {"lastdate", Value::dateTime(now)}, {"itemtypes", T("X")}});
    if (converted) warn(10158, {shown_key(k.key, k.material, k.pcode)});
  }

  // The "I" row of the order the group created (current in `schedule_`), once: a group finished
  // after a kill writes it unless the general history holds it.
  void created_notice(const Created& created, bool settling) {
    if (!notify_.write || !e_.track.returnorders || !e_.track.Export) return;
    const uint32_t at = schedule_->recno();
    // The callbacks work on the current `schedule` row, so its area is selected for them, and the
    // record is restored afterwards in case they moved it.
    e_.session.select(schedule_->alias());
    // The history is searched only when settling; a group on its first pass writes without asking.
    if (!(settling && notify_.held && notify_.held("I", created.date, created.time)))
      notify_.write("I", created.date, created.time);
    schedule_->go(at);
  }

  // The product-code group of the code's preferred `machine` row, else of its first one.
  std::string preferred_group(const std::string& pcode) {
    // Walks the machine rows of the code and stops at the first preferred one. Groups "A" and then
    // "B" with B preferred give "B", with none preferred "A"; no row or an empty code gives empty
    // text.
    std::optional<std::string> first;
    for (bool more = !pcode.empty() && machine_->seek(T(padded(pcode)));
         more && !machine_->eof() && text::trim(machine_->field("pcode").asText()) == pcode; machine_->skip()) {
      const std::string group = text::trim(machine_->field("pcodegrp").asText());
      if (machine_->field("preferred").asLogical()) return group;
      if (!first) first = group;
    }
    return first.value_or("");
  }

  // A text value of the row, or what the setting's expression makes of the row.
  std::string value(const char* field, const std::optional<expr::Expression>& expression) {
    // Only a text result counts, even an empty one. A result of another type or an evaluation
    // error falls back to the field of the row.
    if (expression) try {
        const Value v = expression->evaluate(in_);
        if (v.type() == 'C') return text::trim(v.asText());
      } catch (const XbaseError&) {
      }
    return text::trim(f(field));
  }

  // The order-level fields of the row into its kit or (with a product-code group) its order.
  void write_order_level(table::WorkArea& target, const std::string& custname, const std::optional<std::string>& pcodegrp) {
    FieldValues v;
    for (const char* name : kOrderLevelFields) v.emplace_back(name, T(text::trim(f(name))));
    v.emplace_back("custname", T(custname));
    // A missing value marks a kit. An empty product-code group is still a value, so the order-only
    // fields are written then as well.
    if (pcodegrp) {
      for (const char* name : kOrderOnlyFields) v.emplace_back(name, in_.field(name));
      v.emplace_back("trucknbr", T(value("trucknbr", trucknbr_)));
      v.emplace_back("pcodegrp", T(*pcodegrp));
      v.emplace_back("lastdate", Value::dateTime(e_.program.clock->now()));
    }
    target.replace(v);
  }

  // The bundle of the current row under its order or kit: the first row with its number is
  // updated (keeping its id), else a row is added with a new id.
  void write_bundle(frame::TableUse& bundles, const char* id_field, double id, const char* id_type, bool order) {
    // The index leads only to the first bundle of the owner, so its bundles are read through until
    // the number matches. If owner 70 has bundles 1 and 2, a row for 2 replaces the second, and a
    // row for 3 is appended.
    const double number = in_.field("bundle").asNumber();
    FieldValues v;
    for (const char* name : kBundleFields) v.emplace_back(name, T(text::trim(f(name))));
    // The label expression serves orders only; a kit takes the label from the row.
    v.emplace_back("bndlelabel", T(order ? value("bndlelabel", bndlelabel_) : text::trim(f("bndlelabel"))));
    for (bool more = bundles->seek(N(id)); more && !bundles->eof() && bundles->field(id_field).asNumber() == id;
         bundles->skip())
      if (bundles->field("bundle").asNumber() == number) return bundles->replace(v);
    // Owner id and bundle number are added only for a new row, since an updated one already has
    // both.
    v.insert(v.begin(), {{id_field, N(id)}, {"bundle", N(number)}});
    frame::append_with_id(e_.program, e_.session, id_type, v);
  }

  void keep_refused(const std::string& lines) {
    // With the SQL import nothing is written here, because the refused record numbers already
    // report these rows.
    if (lines.empty() || from_sql_) return;
    const std::string target = ini::resolve(e_.program.datadir + kBundleRetryFile);
    if (!keep_lines(run_.journal, target, lines)) e_.display_message("Warning", false, true, 0, 10244, {target});
  }

  link::vycomm& e_;
  table::WorkArea& in_;
  RowRun& run_;
  bool from_sql_, quiet_ = false;
  // Held by reference, like the table and the run, so the caller's object must outlive this one.
  const OrderNotify& notify_;
  frame::TableUse schedule_, korders_, bundles_, kbundles_, machine_;
  std::optional<expr::Expression> trucknbr_, bndlelabel_;
};

}  // namespace

// False asks for another call to go on with the remaining groups. An empty table gives true, and
// so do tables that could not be opened.
bool process_bundlein(link::vycomm& e, table::WorkArea& bundlein, RowRun& run, const OrderNotify& notify) {
  if (bundlein.recordCount() == 0) return true;
  BundleRun bundles(e, bundlein, run, notify);
  return !bundles.ok() || bundles.run();
}

void process_bundlein(link::vycomm& e, table::WorkArea& bundlein, bool from_sql, const OrderNotify& notify,
                      Journal* journal, int stage) {
  process_all(e, bundlein, [&](link::vycomm& en, table::WorkArea& w, RowRun& r) { return process_bundlein(en, w, r, notify); },
              from_sql, journal, stage);
}

void register_bundle_import(link::JobRegistry& jobs, OrderNotify notify, std::chrono::milliseconds settle,
                            std::chrono::milliseconds slice) {
  ImportEntry entry{"bundlein", "BundleIn.del", "Parsing Bundles Import File", "Processing Bundles Import File",
                    "BND", kBundleRetryFile, "BndTaken.lst", "BndErr.Del", {{"bundle", Holds::NotNegative}}};
  // Gives the reason for refusing a line, or empty text to accept it. "units=" in any letter case
  // at the start of the order number is refused.
  entry.check = [](const ColumnIndex& at, const std::vector<std::string>& columns) -> std::string {
    const std::string order = text::trim(at(columns, "order_")), kit = text::trim(at(columns, "kit"));
    if (order.empty() && kit.empty()) return "neither an order nor a kit";
    if (text::upper(order).starts_with("UNITS=")) return "\"" + order + "\" as an order number";
    return {};
  };
  // Must build the same key as group() locks: quotes removed, key and material padded, product
  // code only trimmed. A change there has to be made here too.
  entry.lock_of = [](const ColumnIndex& at, const std::vector<std::string>& columns) -> std::optional<EditLockKey> {
    const bool kit = !text::trim(at(columns, "kit")).empty();
    return EditLockKey{kit ? "KIT" : "ORDER", padded(cleaned(at(columns, kit ? "kit" : "order_"))),
                       padded(cleaned(at(columns, "material"))), text::trim(at(columns, "pcode"))};
  };
  const Processor process = [notify](link::vycomm& e, table::WorkArea& work, RowRun& run) {
    return process_bundlein(e, work, run, notify);
  };
  // One state shared by all calls of the job, so that what a call leaves in it is there for the
  // next tick.
  auto state = std::make_shared<EntryState>();
  state->settle = settle;
  state->slice = slice;
  jobs.add("parse_bundlein_file", [state, entry, process](link::vycomm& e, const link::JobArgs& args) {
    // The order import's converter fills `bundlein` itself; its rows are applied as they are,
    // unless they are the XML import's stage's.
    if (!Extensions::converter_path(e.program, order_macros(e.program.datadir).CustomImportProg).empty()) {
      if (!xml_stage_has(e, "bundlein")) run_left_rows(e, entry, process, false);
    } else
      run_import_entry(e, entry, *state, args.empty() ? std::string() : args[0], process);
    return true;
  });
}

}  // namespace vy::imports
