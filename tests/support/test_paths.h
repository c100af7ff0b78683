// Where the tests' own files lie: the tests' source folder (scripts and data
// kept beside the tests) and the tests' folder in the build tree (scratch
// files that outlive one test). Kept out of the test sources' compile options
// so that a clone in another folder compiles them to the same objects.
#pragma once

#include <string>

namespace nv::testing {

std::string TestSourceDir();
std::string TestBinaryDir();

}  // namespace nv::testing
