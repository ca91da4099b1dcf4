// The streaming tool: attaches to one booted simulator, streams its display on stdout and
// applies the commands it reads on stdin.
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// An option's value follows the first argument equal to "--<name>"; later repetitions are ignored.
const char* arg(int argc, char** argv, const char* name) {
  std::string word = std::string("--") + name;
  for (int i = 0; i + 1 < argc; ++i) {
    if (word == argv[i]) return argv[i + 1];
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (!arg(argc, argv, "set") || !arg(argc, argv, "udid")) {
    std::fputs("need --set and --udid\n", stderr);
    return 2;
  }
  std::fputs("fatal: the streaming front end is not built yet\n", stderr);
  return 1;
}
