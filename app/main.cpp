// The recorder program.
#include "app/program.h"

int main(int argc, char** argv) { return nv::RunRecorder(argc, argv); }
