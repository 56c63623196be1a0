#include "app.h"

int main(int argc, char** argv) { return ze4::ui::RunDecoderApp(argc, argv); }
