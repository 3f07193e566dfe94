/*
 * Points the process's stderr descriptor at a temporary file from construction until the first
 * read or destruction, then serves what was written there as lines. Stop restores the descriptor
 * and loads the text; Lines and Contains call it first, so output written after either of them is
 * no longer captured.
 */
#include "CapturedStderr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

FCapturedStderr::FCapturedStderr()
{
	std::fflush(stderr);
	Sink = std::tmpfile();
	if (Sink == nullptr)
	{
		ADD_FAILURE() << "no temporary file to capture stderr";
		return;
	}
	SavedStderr = dup(fileno(stderr));
	dup2(fileno(Sink), fileno(stderr));
}

FCapturedStderr::~FCapturedStderr()
{
	Stop();
}

std::vector<std::string> FCapturedStderr::Lines()
{
	Stop();
	std::vector<std::string> Result;
	std::string Line;
	for (const char Character : Text)
	{
		if (Character == '\n')
		{
			Result.push_back(Line);
			Line.clear();
		}
		else
		{
			Line += Character;
		}
	}
	if (!Line.empty())
	{
		Result.push_back(Line);
	}
	return Result;
}

bool FCapturedStderr::Contains(const std::string& Line)
{
	const std::vector<std::string> Captured = Lines();
	return std::find(Captured.begin(), Captured.end(), Line) != Captured.end();
}

void FCapturedStderr::Stop()
{
	// A null Sink means stopped or never started, which makes repeated calls harmless.
	if (Sink == nullptr)
	{
		return;
	}
	// Buffered output has to reach the sink before dup2 points the descriptor back at the real
	// stderr.
	std::fflush(stderr);
	dup2(SavedStderr, fileno(stderr));
	close(SavedStderr);
	std::rewind(Sink);
	char Buffer[4096];
	size_t Read = 0;
	while ((Read = std::fread(Buffer, 1, sizeof(Buffer), Sink)) > 0)
	{
		Text.append(Buffer, Read);
	}
	std::fclose(Sink);
	Sink = nullptr;
}
