// The label macro catalogue (`availmacros`): one row of ten columns per macro a label text may
// hold, with its caption, sample data and maximum length, and the default position, width,
// length and format of each macro (`deflen`, `pwok`, `lfok`).
//
// Columns (from 1): availability, caption, code, default based/selector, (empty), picture,
// picture width, sample data, maximum length, flag. 77 rows after every build; the user fields
// of orders, bundles, items and the machine take their captions and lengths from `userflds`,
// the INI file and the data dictionary.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/expr/value.h"
#include "settings/settings.h"

namespace vy::labels {

using Catalogue = std::vector<std::vector<Value>>;

enum CatalogueColumn { kAvail = 0, kCaption, kCode, kBased, kUnused, kPicture, kPicWidth, kSample, kMaxLen, kFlag };

// Builds the catalogue from the data folder's `userflds` and `std_win` and the INI section
// VyCommon; captions go through translatecaption unless the language is English without
// custom captions. Throws when either table cannot be opened.
Catalogue buildCatalogue(const std::string& dataDir, const Settings& settings);

// The first row whose code equals `code` exactly (case counts); nullptr when none does.
const std::vector<Value>* macroRow(const Catalogue& c, std::string_view code);
// The code of an "&" macro whose characters after the "&" begin `after`: the first "&" code
// that prefixes "&" + after; "" when none does.
std::string ampersandCode(const Catalogue& c, std::string_view after);

// The default position/width of a macro text (marked or not), or with kind "LF" its default
// length/format; a text with ":" parameters is read by them.
std::string deflen(const Catalogue& c, std::string_view text, std::string_view kind = {});

// The fields of a `textlist` element row that the default checks read.
struct ElementFormat {
  std::string maccode, lformat, poswidth, flength;
};
// The element's macro takes a position or width and still has its code's defaults.
bool pwok(const Catalogue& c, const ElementFormat& e);
// The element's macro takes a length or format and its length is still its code's default.
bool lfok(const Catalogue& c, const ElementFormat& e);

}  // namespace vy::labels
