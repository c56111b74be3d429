// mkdict: writes the dictionary table from its text form.
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/expr/error.h"
#include "settings/dicttext.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mkdict DICTIONARY.txt OUT.dbf\n"
                 "Writes the data dictionary table OUT.dbf from its text form (one row a line).\n";
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "mkdict: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    vy::settings::writeDictionary(argv[2], vy::settings::parseDictionaryText(text.str()));
  } catch (const std::invalid_argument& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 2;
  } catch (const vy::XbaseError& e) {
    std::cerr << "mkdict: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
