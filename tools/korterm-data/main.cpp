// korterm-data: shows and makes the station's data files (see --help).
#include <iostream>
#include <string>
#include <vector>

#include "tools/korterm-data/DataTool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return korterm_data::Run(args, std::cin, std::cout, std::cerr);
}
