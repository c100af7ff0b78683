/*
 * Returns the two test folders that the build fixes as preprocessor definitions.
 */
#include "tests/support/test_paths.h"

namespace nv::testing {

std::string TestSourceDir() { return NV_TEST_SOURCE_DIR; }
std::string TestBinaryDir() { return NV_TEST_BINARY_DIR; }

}  // namespace nv::testing
