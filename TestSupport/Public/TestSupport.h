// Helpers shared by the test executables.
#pragma once

#include <string>

// A scratch directory for tests that touch the file system (the build tree's TestTmp under CTest).
std::string QNVTestTempDirectory();
