// The property check of the fuzz targets. A property that does not hold prints its file, line and
// condition to stderr and aborts, which libFuzzer reports as a crash and saves the input of; the
// printed condition tells which property broke without a debugger. Kept in release-style fuzz
// builds too: it is not an assert and never compiles away.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FuzzPropertyFailed(const char* File, int Line, const char* Condition)
{
	std::fprintf(stderr, "%s:%d: property failed: %s\n", File, Line, Condition);
	std::abort();
}

#define Require(Condition) ((Condition) ? static_cast<void>(0) : FuzzPropertyFailed(__FILE__, __LINE__, #Condition))
