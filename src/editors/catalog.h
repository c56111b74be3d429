// The tables a plant edits in VyOptions, each with its editor's set-up: key, duplicate test,
// remembered key and the grid's columns.
#pragma once

#include <string>
#include <vector>

#include "editors/editor.h"

namespace vy::editors {

struct ColumnDesign {
  std::string field;
  std::string caption;
  int width = 75;
  bool logical = false;  // a check box
};

struct EditorDesign {
  std::string title;  // the window's title
  EditorConfig config;
  std::vector<ColumnDesign> columns;
};

const std::vector<EditorDesign>& plant_editors();
// The design of a table by name (any case), or nullptr.
const EditorDesign* find_editor(const std::string& table);

}  // namespace vy::editors
