/*
 * Picks the tests' temporary directory: QNV_TEST_TMP when not empty, else /tmp.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <string>

std::string QNVTestTempDirectory()
{
	const char* Dir = std::getenv("QNV_TEST_TMP");
	return Dir && *Dir ? std::string(Dir) : std::string("/tmp");
}
