// The main of the benchmark programs that define none: their rows, with the library's allocator
// installed as in a game.
#include "BenchRatioReporter.h"

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv, {});
}
