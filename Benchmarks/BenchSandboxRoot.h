// A fresh directory under $TMPDIR (or /tmp) made the library's sandbox root for one benchmark
// program, removed when the object goes. Benchmarks that touch files measure there, never in the
// user's data directory.
#pragma once

#include "HAL/LinuxSandbox.h"
#include "HAL/PlatformFile.h"
#include "Misc/CommandLine.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class FBenchSandboxRoot
{
public:
	explicit FBenchSandboxRoot(const char* ProgramName)
	{
		const char* Tmp = std::getenv("TMPDIR");
		std::string Template = std::string(Tmp && *Tmp ? Tmp : "/tmp") + "/" + ProgramName + "XXXXXX";
		if (!mkdtemp(Template.data()))
		{
			std::abort();
		}
		Root = Template;
		const std::u16string WideRoot(Root.begin(), Root.end());
		FProcessCommandLine::Set(u"");
		if (!SetLinuxSandboxRoot(WideRoot.c_str()))
		{
			std::abort();
		}
		FPlatformFile::GetPhysical();
	}
	~FBenchSandboxRoot()
	{
		std::error_code Ignored;
		std::filesystem::remove_all(Root, Ignored);
	}
	FBenchSandboxRoot(const FBenchSandboxRoot&) = delete;
	FBenchSandboxRoot& operator=(const FBenchSandboxRoot&) = delete;

	// The platform path of a file in the sandbox's Documents directory.
	std::string DocumentPath(const char* Name) const { return Root + "/Documents/" + Name; }

	// For a root whose owner is never destroyed (its platform goes with the process): the directory
	// goes at exit all the same, so that runs do not pile their files up in the temporary directory.
	void RemoveAtExit() const
	{
		static std::string AtExit;
		AtExit = Root;
		std::atexit([] {
			std::error_code Ignored;
			std::filesystem::remove_all(AtExit, Ignored);
		});
	}

private:
	std::string Root;
};
