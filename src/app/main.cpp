// orbisk: the desktop program.

#include "app/run_app.h"
#include "core/allocator.h"

int main(int argc, char** argv) {
  quorvel::keep_picture_blocks();
  quorvel::app::run_app(argc, argv);
}
