// vcam: the virtual camera's command line.
#include <iostream>

#include "vcam/vcam.h"

int main(int argc, char** argv) { return vcam::Main(argc, argv, std::cout, std::cerr); }
