// modem-responder: the program's entry point on Linux.
#include "app/command_line.h"

int main(int argc, char** argv) { return app::Main(argc, argv); }
