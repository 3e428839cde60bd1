/*
 * Returns startup's result for the arguments, copied into strings.
 */
#include <string>
#include <vector>

#include "src/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return tavrin::app::run_application(std::move(args));
}
