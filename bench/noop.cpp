// The floor of the empty-queue workload: a C++ program that does nothing,
// built and linked like the program (the C++ runtime is loaded, as it is for
// the program, because the string below keeps it in the link).
#include <string>

int main(int argc, char** argv) {
  std::string name = argc > 0 ? argv[0] : "";
  return name.empty() ? 1 : 0;
}
