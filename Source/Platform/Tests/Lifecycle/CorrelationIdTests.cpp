// The correlation ids of backend requests: "QNV-" machine, process and request ids.
#include "LifecycleTestSupport.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using Zelk::Farlink::GenerateCorrelationId;

namespace
{
// The hyphen is both the separator and a legal character inside a part, so only the fixed width of
// 22 tells the parts apart.
constexpr const char* CorrelationIdPattern = "QNV-[A-Za-z0-9_-]{22}-[A-Za-z0-9_-]{22}-[A-Za-z0-9_-]{22}";

struct FIdParts
{
	std::string Machine;
	std::string Process;
	std::string Request;
};

FIdParts Split(const std::string& Id)
{
	// Cuts by position: the first part starts after the 4 characters of "QNV-", the next at 4 + 22
	// + 1 = 27, the last at 27 + 22 + 1 = 50. substr throws on an id shorter than 50, so callers
	// match the pattern first.
	return FIdParts{Id.substr(4, 22), Id.substr(27, 22), Id.substr(50, 22)};
}

// Makes one id in a forked child and reads it back through a pipe.
std::string IdFromAnotherProcess()
{
	int Pipe[2];
	if (pipe(Pipe) != 0)
	{
		return std::string();
	}
	// Empties the stdio buffers so that the child does not inherit a copy of pending output.
	std::fflush(nullptr);
	const pid_t Child = fork();
	if (Child == 0)
	{
		close(Pipe[0]);
		const std::string Id = Utf8Of(GenerateCorrelationId());
		const bool bWritten = write(Pipe[1], Id.data(), Id.size()) == static_cast<ssize_t>(Id.size());
		// _exit skips the exit handlers and static destructors that the child copied from the test
		// program.
		_exit(bWritten ? 0 : 1);
	}
	// While the parent holds a write end open, read never reports the end of the data and the loop
	// below would hang.
	close(Pipe[1]);
	std::string Id;
	char Buffer[128];
	for (ssize_t Read; (Read = read(Pipe[0], Buffer, sizeof(Buffer))) > 0;)
	{
		Id.append(Buffer, static_cast<size_t>(Read));
	}
	close(Pipe[0]);
	int Status = 0;
	waitpid(Child, &Status, 0);
	// A failed child gives an empty string, which the callers' pattern check turns into a test
	// failure.
	return WIFEXITED(Status) && WEXITSTATUS(Status) == 0 ? Id : std::string();
}
} // namespace

TEST(CorrelationId, IdsOfOneProcessShareMachineAndProcessPartsAndDifferInTheRequestPart)
{
	EXPECT_SCENARIO([] {
		setenv("XDG_DATA_HOME", (QNVTestTempDirectory() + "/CorrelationIdOneProcess").c_str(), 1);
		const std::string First = Utf8Of(GenerateCorrelationId());
		const std::string Second = Utf8Of(GenerateCorrelationId());
		ASSERT_THAT(First, ::testing::MatchesRegex(CorrelationIdPattern));
		ASSERT_THAT(Second, ::testing::MatchesRegex(CorrelationIdPattern));
		EXPECT_EQ(Split(First).Machine, Split(Second).Machine);
		EXPECT_EQ(Split(First).Process, Split(Second).Process);
		EXPECT_NE(Split(First).Request, Split(Second).Request);
	});
}

// Two processes of one machine share the machine part (the id kept in the user's settings) and
// differ in the process part.
TEST(CorrelationId, ProcessesOfOneMachineShareTheMachinePartOnly)
{
	EXPECT_SCENARIO([] {
		setenv("XDG_DATA_HOME", (QNVTestTempDirectory() + "/CorrelationIdTwoProcesses").c_str(), 1);
		// Both ids come from children: had this process made one first, they could inherit its
		// process part through fork.
		const std::string First = IdFromAnotherProcess();
		const std::string Second = IdFromAnotherProcess();
		ASSERT_THAT(First, ::testing::MatchesRegex(CorrelationIdPattern));
		ASSERT_THAT(Second, ::testing::MatchesRegex(CorrelationIdPattern));
		EXPECT_EQ(Split(First).Machine, Split(Second).Machine);
		EXPECT_NE(Split(First).Process, Split(Second).Process);
		// Two ids with an all-'A' machine part would also pass the equality above, so that value
		// is ruled out separately.
		EXPECT_NE(Split(First).Machine, std::string(22, 'A')) << "no machine id could be had";
	});
}
