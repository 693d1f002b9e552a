// Kelvane: the administration client.
#include "shell/Startup.h"

int main(int argc, char** argv) { return RunKelvane(argc, argv); }
