// vnsim-app: the program behind every stand-in application bundle. It prints its arguments on
// standard output ("arguments: <each argument after a space>") and "vnsim-app: <name> started" on
// standard error, then stays until it is killed. Options:
//   --cat <file>   prints the file (relative to its working directory, the application's data
//                  container) on standard output first
//   --exit <n>     exits with status n instead of staying
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  std::string line = "arguments:";
  for (int index = 1; index < argc; ++index) line += std::string(" ") + argv[index];
  std::cout << line << std::endl;
  const std::string name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "vnsim-app";
  std::cerr << "vnsim-app: " << name << " started" << std::endl;
  for (int index = 1; index + 1 < argc; ++index) {
    const std::string option = argv[index];
    if (option == "--cat") {
      std::ifstream file(argv[index + 1], std::ios::binary);
      if (!file) {
        std::cerr << "vnsim-app: cannot read " << argv[index + 1] << std::endl;
        return 1;
      }
      std::cout << file.rdbuf() << std::flush;
    } else if (option == "--exit") {
      return std::atoi(argv[index + 1]);
    }
  }
  for (;;) ::pause();
}
