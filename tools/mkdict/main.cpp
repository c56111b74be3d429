// mkdict: writes the dictionary table from its text form, or makes every table of a data
// folder from the dictionary table there.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/expr/error.h"
#include "settings/datadict.h"
#include "settings/dicttext.h"

namespace {

int usage() {
  std::cerr << "usage: mkdict [--variant=TEXT] DICTIONARY.txt OUT.dbf\n"
               "       mkdict --make FOLDER\n"
               "The first form writes the data dictionary table OUT.dbf from its text form (one row a\n"
               "line), marking the rows whose version condition leaves them out of the build with that\n"
               "variant text (\"HVAC\" for the duct build); the second creates or converts every table of FOLDER from its std_win.dbf and\n"
               "records the applied dictionary in std_old, as a rebuild does.\n";
  return 1;
}

int writeDictionary(const char* textFile, const char* out, const std::string& variant) {
  std::ifstream in(textFile, std::ios::binary);
  if (!in) {
    std::cerr << "mkdict: cannot read " << textFile << "\n";
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    vy::settings::BuildVersion version;
    version.mvarver = variant;
    vy::settings::writeDictionary(out, vy::settings::parseDictionaryText(text.str()), version);
  } catch (const std::invalid_argument& e) {
    std::cerr << textFile << ": " << e.what() << "\n";
    return 2;
  }
  return 0;
}

int makeFolder(const std::string& folder) {
  vy::settings::MakeEnv env;
  env.dataDir = folder;
  vy::settings::datadict({"MAKE", folder + "/std_win.dbf", ""}, env);
  vy::settings::writeStdOld(folder);  // as a rebuild leaves it
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string variant;
  if (argc == 4 && std::string(argv[1]).starts_with("--variant=")) {
    variant = std::string(argv[1]).substr(10);
    ++argv;
    --argc;
  }
  if (argc != 3) return usage();
  try {
    if (std::string(argv[1]) == "--make") return makeFolder(argv[2]);
    return writeDictionary(argv[1], argv[2], variant);
  } catch (const vy::XbaseError& e) {
    std::cerr << "mkdict: " << e.what() << "\n";
    return 2;
  }
}
