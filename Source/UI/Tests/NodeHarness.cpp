/*
 * Hands input to a node script through a temporary file and gathers what it prints, stderr
 * included, split at newlines. A nonzero exit is recorded as a test failure, yet the lines read
 * are still returned.
 */
#include "NodeHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef QNV_UI_TESTS_DIR
#error "QNV_UI_TESTS_DIR names the directory of the harness script"
#endif

std::vector<std::string> RunNodeHarness(const std::string& Mode, const std::string& Input)
{
	char Path[] = "/tmp/qnv-ui-harness-XXXXXX";
	const int File = mkstemp(Path);
	EXPECT_NE(File, -1);
	if (File == -1)
	{
		return {};
	}
	close(File);
	{
		// The inner scope closes the stream, so the whole input is written before node opens the
		// file.
		std::ofstream Out(Path, std::ios::binary);
		Out << Input;
	}
	const std::string Command = "node '" QNV_UI_TESTS_DIR "/OverlayPageHarness.js' " + Mode + " '" + Path + "' 2>&1";
	std::vector<std::string> Lines;
	if (FILE* Pipe = popen(Command.c_str(), "r"))
	{
		std::string Line;
		std::array<char, 4096> Chunk{};
		size_t Read = 0;
		while ((Read = fread(Chunk.data(), 1, Chunk.size(), Pipe)) > 0)
		{
			for (size_t Index = 0; Index < Read; ++Index)
			{
				if (Chunk[Index] == '\n')
				{
					Lines.push_back(Line);
					Line.clear();
				}
				else
				{
					Line.push_back(Chunk[Index]);
				}
			}
		}
		// Output that doesn't end in a newline leaves its last line here.
		if (!Line.empty())
		{
			Lines.push_back(Line);
		}
		const int Status = pclose(Pipe);
		EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "node failed (is the nodejs package installed?): " << Command;
	}
	else
	{
		ADD_FAILURE() << "could not start " << Command;
	}
	unlink(Path);
	return Lines;
}
