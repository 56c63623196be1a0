/*
 * Keeps the standard descriptors open, then runs the decoder application and returns its exit
 * code.
 */
#include "app.h"
#include "direct_output.h"

int main(int argc, char** argv) {
  ze4::KeepStandardDescriptorsOpen();
  return ze4::ui::RunDecoderApp(argc, argv);
}
