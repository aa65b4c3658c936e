/*
 * Runs the package tool on the process's arguments, printing to standard output and standard
 * error.
 */
#include <iostream>

#include "tools/fwpkg/fwpkg.h"

// Main's return value becomes the process exit status.
int main(int argc, char** argv) { return fwpkg::Main(argc, argv, std::cout, std::cerr); }
