// The process entry of the desktop program.
#include "desktop/shell/desktop_shell.h"

int main(int argc, char** argv) { return tf::run_app(argc, argv); }
