/*
 * Passes the command line and standard streams to camctl::Main, whose result is the exit code.
 */
#include <iostream>

#include "tools/camctl/camctl.h"

int main(int argc, char** argv) { return camctl::Main(argc, argv, std::cout, std::cerr); }
