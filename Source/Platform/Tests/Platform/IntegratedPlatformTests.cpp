// The integrated-platform options container through the C interface: its creation, the checks of
// an add with their log lines, its release, and a platform created with one.
#include "PlatformTestSupport.h"

#include "Platform/IntegratedPlatformOptionsContainer.h"
#include "qnv_integrated_platform.h"

using namespace PlatformTest;

namespace
{
// The last answer in the chain of checks: an add that passes every check with a message of its own
// but is still refused gets this line, for example "Steam" with flags 0, 1 or 2, or an empty type
// with flags 4.
constexpr const char* FailedValidation = "Invalid parameter Options reason: failed validation: QNV_InvalidParameters";
// As the cases below show, bit 1 is Disabled and bits 2 and 4 are the ManagedBy pair: flags 3 and
// 5 give this line, flags 6 the next one.
constexpr const char* DisabledWithManagedBy =
	"Invalid parameter Options->Flags reason: Disabled flag not allowed with either ManagedBy flag";
constexpr const char* ConflictingManagedBy = "Invalid parameter Options->Flags reason: Conflicting ManagedBy flags were provided";

// The caller owns the handle and must release it. A failure is reported with EXPECT because ASSERT
// cannot be used in a function that returns a value; the handle starts as null, so callers that
// depend on it assert it themselves.
QNV_HIntegratedPlatformOptionsContainer NewContainer()
{
	QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainerOptions Options{
		QNV_INTEGRATEDPLATFORM_CREATEINTEGRATEDPLATFORMOPTIONSCONTAINER_API_LATEST};
	QNV_HIntegratedPlatformOptionsContainer Handle = nullptr;
	EXPECT_EQ(QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainer(&Options, &Handle), QNV_Success);
	return Handle;
}

// Releases the handle at the end of the scope.
struct FContainerHandle
{
	QNV_HIntegratedPlatformOptionsContainer Handle = NewContainer();
	~FContainerHandle() { QNV_IntegratedPlatformOptionsContainer_Release(Handle); }
};
} // namespace

// Versions below 1 are refused and later ones accepted, unlike the add, which takes version 1
// alone. Each row also checks that a handle comes back exactly when the call succeeds.
TEST(IntegratedPlatformContainer, CreationChecksItsOptionsAndItsOutPointer)
{
	struct FCase
	{
		const char* Name;
		bool bOptions;
		int32 ApiVersion;
		bool bOutPointer;
		QNV_EResult Expected;
	};
	const FCase Cases[] = {
		{"null options", false, 1, true, QNV_InvalidParameters},
		{"version 0", true, 0, true, QNV_IncompatibleVersion},
		{"negative version", true, -4, true, QNV_IncompatibleVersion},
		{"version 1", true, 1, true, QNV_Success},
		{"a later version", true, 7, true, QNV_Success},
		// Nothing could release what a null out pointer would have received.
		{"null out pointer", true, 1, false, QNV_InvalidParameters},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainerOptions Options{Case.ApiVersion};
		QNV_HIntegratedPlatformOptionsContainer Handle = nullptr;
		// In the last row Handle itself is not passed, so it stays null and the check below still
		// holds for the refused call.
		const QNV_EResult Result = QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainer(
			Case.bOptions ? &Options : nullptr, Case.bOutPointer ? &Handle : nullptr);
		EXPECT_EQ(Result, Case.Expected);
		EXPECT_EQ(Handle != nullptr, Case.Expected == QNV_Success);
		if (Handle)
		{
			EXPECT_TRUE(CopyIntegratedPlatformEntries(Handle).IsEmpty());
		}
		// Runs for the refused rows too, where the handle is null; releasing null does nothing.
		QNV_IntegratedPlatformOptionsContainer_Release(Handle);
	}
	// Pins the number behind the name, because callers of a C interface may have it built into
	// their code.
	EXPECT_EQ(static_cast<int>(QNV_InvalidParameters), 10);
}

// Several rows break more than one rule, and the expected line tells which check comes first. The
// order is version, null options, null type, Disabled with a ManagedBy flag, both ManagedBy flags,
// then the general validation. For example, version 0 with null options reports the version, and a
// null type with flags 5 reports the type.
TEST(IntegratedPlatformContainer, EveryAddIsRefusedWithTheFirstFailedCheck)
{
	struct FCase
	{
		int32 ApiVersion;
		bool bOptions;
		const char* Type;
		uint32 Flags;
		QNV_EResult Expected;
		std::string Line;
	};
	const FCase Cases[] = {
		{2, true, "Steam", 0, QNV_IncompatibleVersion,
			"Incompatible QNV_IntegratedPlatformOptionsContainer_Add version specified (2), expected range (1 to 1)"},
		{0, false, nullptr, 7, QNV_IncompatibleVersion,
			"Incompatible QNV_IntegratedPlatformOptionsContainer_Add version specified (0), expected range (1 to 1)"},
		{1, false, nullptr, 0, QNV_InvalidParameters, "Invalid parameter Options reason: cannot be NULL."},
		{1, true, nullptr, 5, QNV_InvalidParameters, "Invalid parameter Options->Type reason: cannot be NULL."},
		{1, true, "Steam", 5, QNV_InvalidParameters, DisabledWithManagedBy},
		{1, true, "Steam", 3, QNV_InvalidParameters, DisabledWithManagedBy},
		// Disabled is checked before the ManagedBy pair.
		{1, true, "Steam", 7, QNV_InvalidParameters, DisabledWithManagedBy},
		{1, true, "Steam", 6, QNV_InvalidParameters, ConflictingManagedBy},
		{1, true, "Steam", 0, QNV_InvalidParameters, FailedValidation},
		{1, true, "Steam", 1, QNV_InvalidParameters, FailedValidation},
		{1, true, "Steam", 2, QNV_InvalidParameters, FailedValidation},
		{1, true, "", 4, QNV_InvalidParameters, FailedValidation},
		// Bits outside the three are not looked at.
		{1, true, "Steam", 0x80000000u, QNV_InvalidParameters, FailedValidation},
	};
	// One container serves all the rows, so the check after the loop covers every refused add at
	// once.
	FContainerHandle Container;
	ASSERT_NE(Container.Handle, nullptr);
	for (const FCase& Case : Cases)
	{
		// The flags are part of the trace because several rows expect the same line.
		SCOPED_TRACE(Case.Line + " / flags " + std::to_string(Case.Flags));
		const QNV_IntegratedPlatform_Options Platform{QNV_INTEGRATEDPLATFORM_OPTIONS_API_LATEST, Case.Type, Case.Flags};
		const QNV_IntegratedPlatformOptionsContainer_AddOptions Add{Case.ApiVersion, Case.bOptions ? &Platform : nullptr};
		FCapturedLogLines Captured;
		EXPECT_EQ(QNV_IntegratedPlatformOptionsContainer_Add(Container.Handle, &Add), Case.Expected);
		EXPECT_TRUE(Captured.Contains("LogQNVIntegratedPlatform: Error: " + Case.Line)) << Captured.Text();
		// Exactly one line from this category: the first failed check ends the call, so the later
		// ones must not report as well.
		EXPECT_EQ(CountLinesContaining(Captured, "LogQNVIntegratedPlatform"), 1) << Captured.Text();
	}
	EXPECT_TRUE(CopyIntegratedPlatformEntries(Container.Handle).IsEmpty()) << "a refused add changes nothing";
}

// A null handle or a null add structure is refused without a log line, whereas a null Options
// inside the structure does log, as the test above shows.
TEST(IntegratedPlatformContainer, NullHandlesAndOptionsAreRefusedQuietly)
{
	// With flags 0 this add would log the failed validation if it got that far, so the count of 0
	// below also shows that the null handle is caught before the options are looked at.
	const QNV_IntegratedPlatform_Options Platform{1, "Steam", 0};
	const QNV_IntegratedPlatformOptionsContainer_AddOptions Add{1, &Platform};
	FContainerHandle Container;
	FCapturedLogLines Captured;
	EXPECT_EQ(QNV_IntegratedPlatformOptionsContainer_Add(nullptr, &Add), QNV_InvalidParameters);
	EXPECT_EQ(QNV_IntegratedPlatformOptionsContainer_Add(Container.Handle, nullptr), QNV_InvalidParameters);
	QNV_IntegratedPlatformOptionsContainer_Release(nullptr);
	EXPECT_EQ(CountLinesContaining(Captured, "LogQNVIntegratedPlatform"), 0) << Captured.Text();
	EXPECT_TRUE(CopyIntegratedPlatformEntries(nullptr).IsEmpty());
}

TEST(IntegratedPlatformContainer, AReferenceTakenFromTheHandleOutlivesItsRelease)
{
	// Held as a plain handle, not in FContainerHandle, because the release has to happen in the
	// middle of the test and must happen once.
	QNV_HIntegratedPlatformOptionsContainer Handle = NewContainer();
	ASSERT_NE(Handle, nullptr);
	TStrongPtr<FIntegratedPlatformOptionsContainer> Kept = Handle->Container->AsShared();
	ASSERT_EQ(Kept.Get(), Handle->Container.Get());
	QNV_IntegratedPlatformOptionsContainer_Release(Handle);
	// A count of 1 means the release gave up the handle's own reference and left the container to
	// Kept. The handle itself must not be used from here on.
	EXPECT_EQ(Kept.GetStrongRefCount(), 1);
	EXPECT_TRUE(Kept->CopyEntries().IsEmpty());
}

// The refused add leaves the container empty, so the platform gets a container that has been used
// but holds nothing. It must behave as with no container: it is created, logs nothing about
// disabled integrated platforms, and lists none.
TEST(IntegratedPlatformContainer, APlatformOfVersion12TakesAnEmptyContainer)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	FContainerHandle Container;
	const QNV_IntegratedPlatform_Options Platform{1, "Steam", 0};
	const QNV_IntegratedPlatformOptionsContainer_AddOptions Add{1, &Platform};
	EXPECT_EQ(QNV_IntegratedPlatformOptionsContainer_Add(Container.Handle, &Add), QNV_InvalidParameters);

	// The second element is a null handle. The container is declared outside the loop and so
	// outlives both platforms.
	for (const QNV_HIntegratedPlatformOptionsContainer Given : {Container.Handle, QNV_HIntegratedPlatformOptionsContainer()})
	{
		SCOPED_TRACE(Given ? "an empty container" : "no container");
		QNV_Platform_Options Options = ValidPlatformOptions(12);
		Options.IntegratedPlatforms = Given;
		FCapturedLogLines Captured;
		TStrongPtr<FZelkGamesPlatform> Created = Create(Options);
		EXPECT_TRUE(Created);
		EXPECT_FALSE(Captured.HasLineContaining("IntegratedPlatforms disabled")) << Captured.Text();
		if (Created)
		{
			EXPECT_TRUE(Created->GetIntegratedPlatforms().IsEmpty());
		}
		ReleasePlatform(Created);
	}
}
