/*
 * Hands the command line to lib::run; should that return, the exit status is 0.
 */
#include "lib/run.hpp"

int main(int argc, char** argv) { lib::run(argc, argv); }
