/*
 * Program entry: passes the arguments to run and returns its status.
 */
#include "shell/run.h"

int main(int argc, char** argv) { return tamsel::shell::run(argc, argv); }
