// Edit locks on orders, kits and parts: rows of the shared tables OrdLock, KitLock and
// PartLock naming the item and its owner. They outlast their owner's program; a lock whose
// owner is no longer signed on (no held row in the user table) may be taken over.
//
// The owner id is "Vy-Comm" for every communications program, else the caller's machine
// identity. Keys are padded with blanks to their fields' widths. The lookup and the write of
// `editon` happen under the lock table's whole-table lock, held for them alone: whether another
// owner is still signed on is asked with the table free, and a lock is taken over only when,
// under the table lock again, that owner still has it.
#pragma once

#include <string>

#include "frame/program.h"
#include "platform/table/session.h"

namespace vy::frame {

// Orders and kits: key1..key3 are number, material and product code. Parts: key1 is the
// part number, key2 its type ("C" when empty). True when the caller holds the lock on
// return; `owner` gets the trimmed owner of a lock that already existed.
bool EditOnOrder(Program& p, table::Session& s, const std::string& order, const std::string& material,
                 const std::string& pcode, bool show_message, bool is_comm, std::string* owner = nullptr);
bool EditOnKit(Program& p, table::Session& s, const std::string& kit, const std::string& material,
               const std::string& pcode, bool show_message, bool is_comm, std::string* owner = nullptr);
bool EditOnPart(Program& p, table::Session& s, const std::string& part_num, const std::string& type,
                bool show_message, bool is_comm, std::string* owner = nullptr);
// Releases the lock when the caller owns it (owner ids compared trimmed, any case).
void EditOffOrder(Program& p, table::Session& s, const std::string& order, const std::string& material,
                  const std::string& pcode, bool is_comm);
void EditOffKit(Program& p, table::Session& s, const std::string& kit, const std::string& material,
                const std::string& pcode, bool is_comm);
void EditOffPart(Program& p, table::Session& s, const std::string& part_num, const std::string& type, bool is_comm);

// Dispatch on the kind "ORDER", "KIT" or "PART" (any case); another kind is never locked.
bool editon(Program& p, table::Session& s, const std::string& kind, const std::string& key1,
            const std::string& key2 = {}, const std::string& key3 = {}, bool show_message = false,
            bool is_comm = false, std::string* owner = nullptr);
void editoff(Program& p, table::Session& s, const std::string& kind, const std::string& key1,
             const std::string& key2 = {}, const std::string& key3 = {}, bool is_comm = false);

// True when another owner holds the lock of that kind and keys and, at one look that waits on
// nobody, is still signed on: for a caller that only wants to know whether trying is worth it.
bool editheld(Program& p, table::Session& s, const std::string& kind, const std::string& key1,
              const std::string& key2 = {}, const std::string& key3 = {}, bool is_comm = false);

// True when the owner of a lock is still signed on: "Vy-Comm" while comm group 0 runs (never
// for a communications caller), a machine identity while its main program's user row is held.
// Needs the caller's own user table open under the alias usertbl. A communications caller
// asks with one try, not the 3-second wait: it asks on its engine's thread.
bool UserON(Program& p, table::Session& s, const std::string& owner, bool is_comm);

}  // namespace vy::frame
