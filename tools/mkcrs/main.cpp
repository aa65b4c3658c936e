/*
 * Hands the arguments after the program name to mkcrs::Run and exits with its code.
 */
#include <iostream>

#include "tools/mkcrs/mkcrs.h"

int main(int argc, char** argv) {
  return mkcrs::Run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
