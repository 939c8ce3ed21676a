/*
 * Splits the arguments into options and the rest. Anything not starting with "--" goes to Args in
 * order. --program-dir and --lock-file take their value after "=" or from the next argument. The
 * first unknown option or missing value stops parsing with Error set.
 */
#include "app/UCommandLine.h"

TCommandLine ParseCommandLine(const std::vector<std::string>& argv) {
  TCommandLine cl;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.rfind("--", 0) != 0) {
      cl.Args.push_back(a);
      continue;
    }
    std::string name = a;
    std::string value;
    bool has_value = false;
    size_t eq = a.find('=');
    if (eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_value = true;
    }
    if (name == "--help") {
      cl.Help = true;
    } else if (name == "--version") {
      cl.Version = true;
    } else if (name == "--program-dir" || name == "--lock-file") {
      if (!has_value) {
        if (i + 1 >= argv.size()) {
          cl.Error = "option " + name + " needs a value";
          return cl;
        }
        // The next argument is taken even if it starts with "--": "--lock-file --help" sets
        // LockFile to "--help".
        value = argv[++i];
      }
      (name == "--program-dir" ? cl.ProgramDir : cl.LockFile) = value;
    } else {
      cl.Error = "unknown option " + name;
      return cl;
    }
  }
  return cl;
}
