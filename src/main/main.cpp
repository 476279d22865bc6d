#include "main/startup.hpp"

int main(int argc, char** argv) { fh::run_companion(argc, argv); }
