// A platform file over a fresh sandbox root in the test scratch directory, removed afterwards,
// with helpers that read and write the real files behind it directly.
#pragma once

#include "HAL/Linux/LinuxPlatformFile.h"
#include "String/CharConversion.h"
#include "String/FString.h"
#include "FaultyPlatformFile.h"
#include "ScopedFileManagerBinding.h"
#include "TestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>

inline std::string ReadWholeFile(const std::string& Path)
{
	std::ifstream File(Path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// Writes Bytes to Path, making its directories first.
inline void WriteWholeFile(const std::string& Path, const std::string& Bytes)
{
	std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
	std::ofstream(Path, std::ios::binary) << Bytes;
}

inline int ModeOf(const std::string& Path)
{
	struct stat Status;
	return stat(Path.c_str(), &Status) == 0 ? static_cast<int>(Status.st_mode & 07777) : -1;
}

class FSandboxTest : public testing::Test
{
protected:
	void SetUp() override
	{
		std::filesystem::create_directories(QNVTestTempDirectory());
		std::string Template = QNVTestTempDirectory() + "/SandboxXXXXXX";
		ASSERT_NE(mkdtemp(Template.data()), nullptr);
		Root = Template;
		File = std::make_unique<FLinuxPlatformFile>(FStringOf(Root), ReadLocation());
	}

	void TearDown() override
	{
		File.reset();
		std::error_code Ignored;
		// Read-only leftovers must not stop the clean-up.
		for (const auto& Entry : std::filesystem::recursive_directory_iterator(Root, Ignored))
		{
			chmod(Entry.path().c_str(), Entry.is_directory() ? 0700 : 0600);
		}
		std::filesystem::remove_all(Root, Ignored);
	}

	virtual FLinuxPlatformFile::EReadLocation ReadLocation() const { return FLinuxPlatformFile::EReadLocation::CookedData; }

	std::string Cooked(const std::string& Relative) const { return Root + "/bundle/cookeddata/" + Relative; }
	std::string Documents(const std::string& Relative) const { return Root + "/Documents/" + Relative; }
	std::string Library(const std::string& Relative) const { return Root + "/Library/" + Relative; }

	std::string Root;
	std::unique_ptr<FLinuxPlatformFile> File;
};

// A scratch sandbox bound under the process-wide file manager for the object's life, with a
// fault-injecting layer (Faults) between the two, so file-manager users run against real files
// in the test scratch directory and never against the user's own data directory.
class FScratchFileLayer
{
public:
	FScratchFileLayer()
	{
		std::filesystem::create_directories(QNVTestTempDirectory());
		std::string Template = QNVTestTempDirectory() + "/ScratchXXXXXX";
		if (mkdtemp(Template.data()))
		{
			Root = Template;
		}
		Disk = std::make_unique<FLinuxPlatformFile>(FStringOf(Root), FLinuxPlatformFile::EReadLocation::CookedData);
		Faults = std::make_unique<FFaultyPlatformFile>(*Disk);
		Binding = std::make_unique<FScopedFileManagerBinding>(*Faults);
	}

	~FScratchFileLayer()
	{
		Binding.reset();
		Faults.reset();
		Disk.reset();
		std::error_code Ignored;
		for (const auto& Entry : std::filesystem::recursive_directory_iterator(Root, Ignored))
		{
			chmod(Entry.path().c_str(), Entry.is_directory() ? 0700 : 0600);
		}
		std::filesystem::remove_all(Root, Ignored);
	}

	FScratchFileLayer(const FScratchFileLayer&) = delete;
	FScratchFileLayer& operator=(const FScratchFileLayer&) = delete;

	// Where an engine-relative path is written (the default write location).
	std::string Documents(const std::string& Relative) const { return Root + "/Documents/" + Relative; }

	std::string Root;
	std::unique_ptr<FLinuxPlatformFile> Disk;
	std::unique_ptr<FFaultyPlatformFile> Faults;
	std::unique_ptr<FScopedFileManagerBinding> Binding;
};
