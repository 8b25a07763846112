// orbisk: the desktop program.

#include "app/run_app.h"

int main(int argc, char** argv) { quorvel::app::run_app(argc, argv); }
