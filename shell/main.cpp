#include "shell/run.h"

int main(int argc, char** argv) { tamsel::shell::run(argc, argv); }
