// The device lists and the local users' device settings through the C interface, on the virtual
// audio devices: the lists as the device layer has them (the single device of a direction always
// the default), one listing per tick, records gone with the tick, the refusals of every export
// with their Error lines and usage records, and settings that reach the user's rooms.
#include "AudioDevice/VirtualAudioDevices.h"
#include "CapturedLogLines.h"
#include "Platform/ApiUsageMetric.h"
#include "RTCTestPlatform.h"
#include "TestText.h"
#include "TolvaneDevices.h"
#include "qnv_rtc_audio.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// A device record as text: "<default 0/1> <id> <name>".
template <typename FInfo>
std::string DeviceText(const FInfo* Info)
{
	// A refused lookup becomes plain text too, so it can be compared in the same way as a record.
	if (!Info)
	{
		return "null";
	}
	// The API version comes first: "1 0 usb-out USB Speakers" is version 1, not the default, id
	// usb-out, and the rest is the name.
	return std::to_string(Info->ApiVersion) + " " + std::to_string(Info->bDefaultDevice) + " " + Info->DeviceId + " " + Info->DeviceName;
}

// The members are public because the lambdas in the case tables take the fixture by reference and
// call its helpers and handles.
class RTCAudioDevicesTest : public RTCTest::FRTCPlatformFixture
{
public:
	void SetUp() override
	{
		// Done before the platform is created, so that nothing it sets up can see devices left by
		// an earlier test.
		FVirtualAudioDevices::Reset();
		Tolvane::ReleaseDevices();
		FRTCPlatformFixture::SetUp();
		Platform = Create();
		// An assertion that ends SetUp, because the next line dereferences the platform.
		ASSERT_TRUE(Platform);
		Audio = QNV_RTC_GetAudioInterface(static_cast<QNV_HRTC>(Platform->GetRTCInterface()));
		ASSERT_NE(Audio, nullptr);
		// Making this handle creates no local user; a settings call or a notification add does
		// that, and the refusal tests rely on the difference.
		User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
	}
	void TearDown() override
	{
		// Mirrors SetUp: the base fixture goes down first, then the devices are released and the
		// virtual list is reset.
		FRTCPlatformFixture::TearDown();
		Tolvane::ReleaseDevices();
		FVirtualAudioDevices::Reset();
	}

	// The table rows below reach the fixture's calls.

	uint32 InvalidUsage(const char16_t* Api) const
	{
		// Answers 0 while no RTC usage metric exists, so a test can read a count before the first
		// refusal has been recorded. Counts are kept per function name, which must match the
		// export's name exactly.
		const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Platform->GetAnalytics().Get());
		const FApiUsageMetric* Usage = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::RTC) : nullptr;
		return Usage ? Usage->Count(FString(u"RTCClient"), FString(Api), EApiUsageKind::InvalidUsage) : 0;
	}
	// More than a getter: the first count in a tick takes the listing that the by-index calls then
	// read, for both directions.
	uint32 InputCount() const
	{
		const QNV_RTCAudio_GetAudioInputDevicesCountOptions Options{1};
		return QNV_RTCAudio_GetAudioInputDevicesCount(Audio, &Options);
	}
	uint32 OutputCount() const
	{
		const QNV_RTCAudio_GetAudioOutputDevicesCountOptions Options{1};
		return QNV_RTCAudio_GetAudioOutputDevicesCount(Audio, &Options);
	}
	std::vector<std::string> Inputs() const
	{
		std::vector<std::string> Lines;
		// The count has to come before the lookups, as a lookup in a tick without a count answers
		// null.
		const uint32 Count = InputCount();
		for (uint32 Index = 0; Index < Count; ++Index)
		{
			const QNV_RTCAudio_GetAudioInputDeviceByIndexOptions Options{1, Index};
			// The record is turned into text at once because the pointer is good only until the
			// next tick.
			Lines.push_back(DeviceText(QNV_RTCAudio_GetAudioInputDeviceByIndex(Audio, &Options)));
		}
		return Lines;
	}
	std::vector<std::string> Outputs() const
	{
		std::vector<std::string> Lines;
		const uint32 Count = OutputCount();
		for (uint32 Index = 0; Index < Count; ++Index)
		{
			const QNV_RTCAudio_GetAudioOutputDeviceByIndexOptions Options{1, Index};
			Lines.push_back(DeviceText(QNV_RTCAudio_GetAudioOutputDeviceByIndex(Audio, &Options)));
		}
		return Lines;
	}
	// A room record of the user, made as a notification add makes it (not joined).
	TStrongPtr<FRTCRoomGuardian> MakeRoom(const char* Name)
	{
		// The callback does nothing and the id is checked but not kept. The registration therefore
		// stays, and with it the room, since an unjoined room closes when its last notification is
		// removed.
		const QNV_RTCAudio_AddNotifyAudioInputStateOptions Options{1, User, Name};
		EXPECT_NE(QNV_RTCAudio_AddNotifyAudioInputState(Audio, &Options, nullptr, [](const QNV_RTCAudio_AudioInputStateCallbackInfo*) {}), 0u);
		// Dereferences the user without a check: the add above must have succeeded and made it.
		return Client(Platform)->FindLocalUser(User)->FindRoom(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Name)));
	}

	TStrongPtr<FZelkGamesPlatform> Platform;
	QNV_HRTCAudio Audio = nullptr;
	QNV_ProductUserId User = nullptr;
};

// After the reset each direction has a single device, so both records carry the default flag.
TEST_F(RTCAudioDevicesTest, ListsAreTheVirtualDefaults)
{
	EXPECT_EQ(Inputs(), (std::vector<std::string>{"1 1 Default Remote IO Audio Component"}));
	EXPECT_EQ(Outputs(), (std::vector<std::string>{"1 1 Default Unknown"}));
}

TEST_F(RTCAudioDevicesTest, ListsFollowTheDevicesAndMarkTheDefault)
{
	// The two devices differ in their last field: the output is unmarked and the input is marked.
	// So Default keeps the flag among the outputs, while among the inputs it moves to usb-in. New
	// devices follow the existing ones in the list.
	FVirtualAudioDevices::AddOutputDevice({FString(u"usb-out"), FString(u"USB Speakers"), 2, 48000, false});
	FVirtualAudioDevices::AddInputDevice({FString(u"usb-in"), FString(u"USB Mic"), 1, 48000, true});
	Platform->Tick();
	EXPECT_EQ(Inputs(), (std::vector<std::string>{"1 0 Default Remote IO Audio Component", "1 1 usb-in USB Mic"}));
	EXPECT_EQ(Outputs(), (std::vector<std::string>{"1 1 Default Unknown", "1 0 usb-out USB Speakers"}));

	// The only device of its direction is the default, whether the layer marks it or not.
	ASSERT_TRUE(FVirtualAudioDevices::RemoveOutputDevice(FString(u"Default")));
	// Without this tick the listing taken above, which still holds both outputs, would answer
	// again.
	Platform->Tick();
	EXPECT_EQ(Outputs(), (std::vector<std::string>{"1 1 usb-out USB Speakers"}));
}

TEST_F(RTCAudioDevicesTest, OneListingPerTickAndRecordsGoWithTheTick)
{
	// Takes the listing of this tick while there is one device per direction; what is added below
	// has to wait for the next tick.
	EXPECT_EQ(InputCount(), 1u);
	FVirtualAudioDevices::AddInputDevice({FString(u"late"), FString(u"Late Mic"), 1, 48000, false});
	FVirtualAudioDevices::AddOutputDevice({FString(u"late"), FString(u"Late Out"), 2, 48000, false});
	EXPECT_EQ(InputCount(), 1u) << "the list of this tick stands";
	EXPECT_EQ(OutputCount(), 1u) << "the first count listed both directions";
	// Index 1 is where the late microphone will be. In this tick the list ends at index 0, so the
	// lookup is refused and counted as invalid usage.
	const QNV_RTCAudio_GetAudioInputDeviceByIndexOptions Second{1, 1};
	EXPECT_EQ(QNV_RTCAudio_GetAudioInputDeviceByIndex(Audio, &Second), nullptr);

	Platform->Tick();
	// Index 0 is valid in any listing here, so a null answer can come only from the missing count.
	const QNV_RTCAudio_GetAudioInputDeviceByIndexOptions First{1, 0};
	EXPECT_EQ(QNV_RTCAudio_GetAudioInputDeviceByIndex(Audio, &First), nullptr) << "no count in this tick yet";
	// One for index 1 past the old list and one for index 0 before a count.
	EXPECT_EQ(InvalidUsage(u"QNV_RTCAudio_GetAudioInputDeviceByIndex"), 2u);
	EXPECT_EQ(InputCount(), 2u);
	EXPECT_EQ(OutputCount(), 2u);
	// The same options that were refused in the first tick now find the device, since the count
	// above renewed the list.
	EXPECT_EQ(DeviceText(QNV_RTCAudio_GetAudioInputDeviceByIndex(Audio, &Second)), "1 0 late Late Mic");
}

// Runs every refusal through one loop. Each row breaks one thing and leaves the rest valid, so its
// answer can be put down to that one fault.
TEST_F(RTCAudioDevicesTest, RefusalsAnswerTheirFixedValue)
{
	struct FCase
	{
		const char* Name;
		// Answers are text, so that counts, device records and result codes fit one column. The
		// fixture comes in as an argument, which lets the lambdas do without captures.
		std::function<std::string(RTCAudioDevicesTest&)> Call;
		std::string Answer;
		// The Error line's function, or none.
		const char* Refused = nullptr;
		// The usage record expected, or none.
		const char16_t* Usage = nullptr;
		// The version quoted in the Error line. Rows leave it at 2 except the one that passes 0,
		// below the accepted range.
		int32 Version = 2;
	};
	// Static, so the lambdas can read it without a capture. At 50 it is a volume in range and
	// cannot be what a row trips over.
	static const float NoVolume = 50.0f;
	const FCase Cases[] = {
		{"input count, null handle",
			[](RTCAudioDevicesTest&) {
				// A null handle or null options answer the fixed value without a log line; of
				// these refusals, the version ones are those that write an Error.
				const QNV_RTCAudio_GetAudioInputDevicesCountOptions Options{1};
				return std::to_string(QNV_RTCAudio_GetAudioInputDevicesCount(nullptr, &Options));
			},
			"0"},
		{"output count, null options", [](RTCAudioDevicesTest& T) { return std::to_string(QNV_RTCAudio_GetAudioOutputDevicesCount(T.Audio, nullptr)); },
			"0"},
		{"input count, version 2",
			[](RTCAudioDevicesTest& T) {
				const QNV_RTCAudio_GetAudioInputDevicesCountOptions Options{2};
				return std::to_string(QNV_RTCAudio_GetAudioInputDevicesCount(T.Audio, &Options));
			},
			"0", "QNV_RTCAudio_GetAudioInputDevicesCount"},
		{"output count, version 0",
			[](RTCAudioDevicesTest& T) {
				const QNV_RTCAudio_GetAudioOutputDevicesCountOptions Options{0};
				return std::to_string(QNV_RTCAudio_GetAudioOutputDevicesCount(T.Audio, &Options));
			},
			"0", "QNV_RTCAudio_GetAudioOutputDevicesCount", nullptr, 0},
		{"input by index, null options",
			[](RTCAudioDevicesTest& T) { return DeviceText(QNV_RTCAudio_GetAudioInputDeviceByIndex(T.Audio, nullptr)); }, "null"},
		{"output by index, null handle",
			[](RTCAudioDevicesTest&) {
				const QNV_RTCAudio_GetAudioOutputDeviceByIndexOptions Options{1, 0};
				return DeviceText(QNV_RTCAudio_GetAudioOutputDeviceByIndex(nullptr, &Options));
			},
			"null"},
		{"input by index, version 2",
			[](RTCAudioDevicesTest& T) {
				// Counts first, so the list exists and index 0 is good; the version is then the
				// one thing left to refuse.
				T.InputCount();
				const QNV_RTCAudio_GetAudioInputDeviceByIndexOptions Options{2, 0};
				return DeviceText(QNV_RTCAudio_GetAudioInputDeviceByIndex(T.Audio, &Options));
			},
			"null", "QNV_RTCAudio_GetAudioInputDeviceByIndex"},
		{"output by index past the list",
			[](RTCAudioDevicesTest& T) {
				// The virtual default is the one output here, so index 1 is the first past the
				// end.
				T.OutputCount();
				const QNV_RTCAudio_GetAudioOutputDeviceByIndexOptions Options{1, 1};
				return DeviceText(QNV_RTCAudio_GetAudioOutputDeviceByIndex(T.Audio, &Options));
			},
			"null", nullptr, u"QNV_RTCAudio_GetAudioOutputDeviceByIndex"},
		{"input by index far past the list",
			[](RTCAudioDevicesTest& T) {
				T.InputCount();
				// As a signed 32-bit number this index would be -1, which a signed "less than
				// count" test would let through. The comparison has to be unsigned.
				const QNV_RTCAudio_GetAudioInputDeviceByIndexOptions Options{1, 0xFFFFFFFFu};
				return DeviceText(QNV_RTCAudio_GetAudioInputDeviceByIndex(T.Audio, &Options));
			},
			"null", nullptr, u"QNV_RTCAudio_GetAudioInputDeviceByIndex"},
		{"input settings, null handle",
			[](RTCAudioDevicesTest& T) {
				const QNV_RTCAudio_SetAudioInputSettingsOptions Options{1, T.User, nullptr, NoVolume, QNV_TRUE};
				return std::to_string(QNV_RTCAudio_SetAudioInputSettings(nullptr, &Options));
			},
			std::to_string(QNV_InvalidParameters)},
		{"output settings, null options",
			[](RTCAudioDevicesTest& T) { return std::to_string(QNV_RTCAudio_SetAudioOutputSettings(T.Audio, nullptr)); },
			std::to_string(QNV_InvalidParameters)},
		{"input settings, version 2",
			[](RTCAudioDevicesTest& T) {
				const QNV_RTCAudio_SetAudioInputSettingsOptions Options{2, T.User, nullptr, NoVolume, QNV_TRUE};
				return std::to_string(QNV_RTCAudio_SetAudioInputSettings(T.Audio, &Options));
			},
			std::to_string(QNV_IncompatibleVersion), "QNV_RTCAudio_SetAudioInputSettings"},
		{"output settings, version 2",
			[](RTCAudioDevicesTest& T) {
				const QNV_RTCAudio_SetAudioOutputSettingsOptions Options{2, T.User, nullptr, NoVolume};
				return std::to_string(QNV_RTCAudio_SetAudioOutputSettings(T.Audio, &Options));
			},
			std::to_string(QNV_IncompatibleVersion), "QNV_RTCAudio_SetAudioOutputSettings"},
		{"input settings, no user",
			[](RTCAudioDevicesTest& T) {
				const QNV_RTCAudio_SetAudioInputSettingsOptions Options{1, nullptr, nullptr, NoVolume, QNV_TRUE};
				return std::to_string(QNV_RTCAudio_SetAudioInputSettings(T.Audio, &Options));
			},
			std::to_string(QNV_InvalidParameters)},
		{"output settings, a pointer that is no user",
			[](RTCAudioDevicesTest& T) {
				// The address of a real object that is no product user id. A check for null alone
				// would accept it, so the export has to recognise its own handles.
				static int NotAUser = 0;
				const QNV_RTCAudio_SetAudioOutputSettingsOptions Options{1, reinterpret_cast<QNV_ProductUserId>(&NotAUser), nullptr, NoVolume};
				return std::to_string(QNV_RTCAudio_SetAudioOutputSettings(T.Audio, &Options));
			},
			std::to_string(QNV_InvalidParameters)},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Read before the call, so the row checks a growth of exactly one whatever the count was.
		// Rows that name no usage record are not checked for one here.
		const uint32 Before = Case.Usage ? InvalidUsage(Case.Usage) : 0;
		FCapturedLogLines Log;
		EXPECT_EQ(Case.Call(*this), Case.Answer);
		std::vector<std::string> Expected;
		if (Case.Refused)
		{
			Expected.push_back(std::string("LogQNVRTC: Error: Incompatible ") + Case.Refused + " version specified (" +
				std::to_string(Case.Version) + "), expected range (1 to 1)");
		}
		// Expected is empty for rows without a version error, so the comparison also proves that
		// those refusals log no Error line.
		EXPECT_EQ(Log.LinesStartingWith("LogQNVRTC: Error:"), Expected);
		if (Case.Usage)
		{
			EXPECT_EQ(InvalidUsage(Case.Usage), Before + 1);
		}
		// Drops the list, so a row cannot lean on a count made by the row before it; those that
		// need a list count for themselves.
		Platform->Tick();
	}
	// The settings never count invalid usage.
	EXPECT_EQ(InvalidUsage(u"QNV_RTCAudio_SetAudioInputSettings"), 0u);
	EXPECT_EQ(InvalidUsage(u"QNV_RTCAudio_SetAudioOutputSettings"), 0u);
	EXPECT_FALSE(Client(Platform)->FindLocalUser(User)) << "no refusal made the user";
}

TEST_F(RTCAudioDevicesTest, SettingsMakeTheUserAndIgnoreVolumesOutOfRange)
{
	struct FCase
	{
		float Volume;
		float Stored;
	};
	// NaN is neither below 0 nor above 100, so a test written as those two comparisons would store
	// it. It has to be refused by a check that fails for NaN.
	const float NaN = std::numeric_limits<float>::quiet_NaN();
	const float Infinity = std::numeric_limits<float>::infinity();
	// Each row starts from the previous row's stored volume.
	const FCase Cases[] = {{0.0f, 0.0f}, {150.0f, 0.0f}, {100.0f, 100.0f}, {-0.1f, 100.0f}, {NaN, 100.0f}, {Infinity, 100.0f},
		{-Infinity, 100.0f}, {100.1f, 100.0f}, {37.5f, 37.5f}};
	// 0 is stored and 150 leaves it; 100 is stored and the next five values leave it; 37.5 then
	// replaces it. Both ends of the range, 0 and 100, are therefore valid volumes.
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Volume);
		const QNV_RTCAudio_SetAudioInputSettingsOptions In{1, User, "usb-in", Case.Volume, QNV_FALSE};
		// A volume that is ignored still answers success, so the caller is not told that it had no
		// effect.
		EXPECT_EQ(QNV_RTCAudio_SetAudioInputSettings(Audio, &In), QNV_Success);
		const QNV_RTCAudio_SetAudioOutputSettingsOptions Out{1, User, "usb-out", Case.Volume};
		EXPECT_EQ(QNV_RTCAudio_SetAudioOutputSettings(Audio, &Out), QNV_Success);
		// Looked up after the calls, because in the first row it is they that make the user.
		const TStrongPtr<FRTCLocalUser> Local = Client(Platform)->FindLocalUser(User);
		ASSERT_TRUE(Local);
		EXPECT_EQ(Local->InputVolume, Case.Stored);
		EXPECT_EQ(Local->OutputVolume, Case.Stored);
		// The device ids and the echo cancellation setting are checked in each row, as they are
		// applied even when the volume is ignored.
		EXPECT_EQ(Utf8Of(Local->InputDeviceId), "usb-in");
		EXPECT_EQ(Utf8Of(Local->OutputDeviceId), "usb-out");
		EXPECT_FALSE(Local->bPlatformAEC);
	}
	// A null or empty id is the default device.
	const QNV_RTCAudio_SetAudioInputSettingsOptions Default{1, User, nullptr, 50.0f, QNV_TRUE};
	EXPECT_EQ(QNV_RTCAudio_SetAudioInputSettings(Audio, &Default), QNV_Success);
	EXPECT_EQ(Utf8Of(Client(Platform)->FindLocalUser(User)->InputDeviceId), "");
	// Every row above left the flag off, so finding it on shows that each call writes it anew.
	EXPECT_TRUE(Client(Platform)->FindLocalUser(User)->bPlatformAEC);
}

TEST_F(RTCAudioDevicesTest, SettingsReachEveryRoomOfTheUser)
{
	// Both rooms exist before the settings are made, so what they hold below was pushed to them
	// and not picked up when they were created.
	const TStrongPtr<FRTCRoomGuardian> First = MakeRoom("first");
	const TStrongPtr<FRTCRoomGuardian> Second = MakeRoom("second");
	ASSERT_TRUE(First && Second);
	{
		// The block ends this capture before the output settings are applied, and frees the name
		// for the capture further down.
		FCapturedLogLines Log;
		const QNV_RTCAudio_SetAudioInputSettingsOptions In{1, User, "usb-in", 80.0f, QNV_FALSE};
		EXPECT_EQ(QNV_RTCAudio_SetAudioInputSettings(Audio, &In), QNV_Success);
		// Matched only up to the start of the room context, as the rest differs between the two
		// rooms.
		EXPECT_TRUE(Log.HasLineContaining("RTCAudio UpdateInput. DeviceId=[usb-in] PlatformAec=[Disabled] LocalProductUserId="));
		EXPECT_TRUE(Log.HasLineContaining("RTCAudio UpdateInputVolume. Volume=[80.000000] LocalProductUserId="));
	}
	const QNV_RTCAudio_SetAudioOutputSettingsOptions Out{1, User, "", 20.0f};
	EXPECT_EQ(QNV_RTCAudio_SetAudioOutputSettings(Audio, &Out), QNV_Success);
	// The input settings and the output settings came from separate calls, so finding both in each
	// room shows that neither call undid the other.
	for (const TStrongPtr<FRTCRoomGuardian>& Room : {First, Second})
	{
		EXPECT_EQ(Utf8Of(Room->Audio->InputDeviceId), "usb-in");
		EXPECT_FALSE(Room->Audio->bPlatformAEC);
		EXPECT_EQ(Room->Audio->EchoCancellation.AppliedKind, 1) << "the library's own echo cancellation";
		EXPECT_EQ(Room->Audio->InputVolume.load(), 80.0f);
		EXPECT_EQ(Utf8Of(Room->Audio->OutputDeviceId), "");
		EXPECT_EQ(Room->Audio->OutputVolume.load(), 20.0f);
	}

	// A volume out of range still moves the device, and leaves the rooms' volume alone.
	FCapturedLogLines Log;
	const QNV_RTCAudio_SetAudioOutputSettingsOptions Ignored{1, User, "usb-out", std::numeric_limits<float>::quiet_NaN()};
	EXPECT_EQ(QNV_RTCAudio_SetAudioOutputSettings(Audio, &Ignored), QNV_Success);
	EXPECT_FALSE(Log.HasLineContaining("UpdateOutputVolume"));
	EXPECT_EQ(Utf8Of(First->Audio->OutputDeviceId), "usb-out");
	// Still the 20 set by the earlier output call, while the device id next to it has changed.
	EXPECT_EQ(First->Audio->OutputVolume.load(), 20.0f);
}
} // namespace

namespace
{
TEST_F(RTCAudioDevicesTest, SendAudioRefusals)
{
	// The registration keeps this room in existence. Without it the rows naming "room" would
	// answer QNV_NotFound and the last row would not reach the recorder.
	MakeRoom("room");
	int16 Samples[480] = {};
	// The good buffer: 480 samples on one channel at 48000 Hz, which is 10 ms. The two after it
	// each change one field, the samples pointer or the version.
	QNV_RTCAudio_AudioBuffer Buffer{1, Samples, 480, 48000, 1};
	QNV_RTCAudio_AudioBuffer NoSamples{1, nullptr, 480, 48000, 1};
	QNV_RTCAudio_AudioBuffer Version2{2, Samples, 480, 48000, 1};
	// A well-formed id with no local user behind it. It answers QNV_NotFound, where a null user
	// answers QNV_InvalidParameters.
	const QNV_ProductUserId Stranger = ProductUserIdFromString(FString(u"fedcba9876543210fedcba9876543210"));
	struct FCase
	{
		const char* Name;
		QNV_HRTCAudio Handle;
		// Holds pointers to the buffers above, so those must outlive the table.
		QNV_RTCAudio_SendAudioOptions Options;
		QNV_EResult Result;
		// The name the Error line gives, or none.
		const char* Refused;
	};
	// The last row has no bad argument at all. It is refused because a room made by a notification
	// add records from a device, and samples sent by the caller do not belong there.
	const FCase Cases[] = {
		{"null handle", nullptr, {1, User, "room", &Buffer}, QNV_InvalidParameters, nullptr},
		{"version 2", Audio, {2, User, "room", &Buffer}, QNV_IncompatibleVersion, "QNV_RTCAudio_SendAudio"},
		{"no user", Audio, {1, nullptr, "room", &Buffer}, QNV_InvalidParameters, nullptr},
		{"null room", Audio, {1, User, nullptr, &Buffer}, QNV_InvalidParameters, nullptr},
		{"empty room", Audio, {1, User, "", &Buffer}, QNV_InvalidParameters, nullptr},
		{"null buffer", Audio, {1, User, "room", nullptr}, QNV_InvalidParameters, nullptr},
		{"null samples", Audio, {1, User, "room", &NoSamples}, QNV_InvalidParameters, nullptr},
		{"buffer version 2", Audio, {1, User, "room", &Version2}, QNV_IncompatibleVersion, "QNV_RTCAudio_AudioBuffer"},
		{"unknown user", Audio, {1, Stranger, "room", &Buffer}, QNV_NotFound, nullptr},
		{"unknown room", Audio, {1, User, "other", &Buffer}, QNV_NotFound, nullptr},
		{"a device records the room", Audio, {1, User, "room", &Buffer}, QNV_InvalidState, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		EXPECT_EQ(QNV_RTCAudio_SendAudio(Case.Handle, &Case.Options), Case.Result);
		std::vector<std::string> Expected;
		if (Case.Refused)
		{
			// The version is fixed at 2 in the text because both rows that expect an Error, for
			// the options and for the buffer, pass 2.
			Expected.push_back(std::string("LogQNVRTC: Error: Incompatible ") + Case.Refused + " version specified (2), expected range (1 to 1)");
		}
		EXPECT_EQ(Log.LinesStartingWith("LogQNVRTC: Error:"), Expected);
	}
	// Kept out of the table, whose rows hold their options by value and so pass a valid address
	// each time.
	EXPECT_EQ(QNV_RTCAudio_SendAudio(Audio, nullptr), QNV_InvalidParameters);
	// Covers all the refusals above: SendAudio answers with a result code and leaves the usage
	// metric alone.
	EXPECT_EQ(InvalidUsage(u"QNV_RTCAudio_SendAudio"), 0u);
	EXPECT_FALSE(Client(Platform)->FindLocalUser(Stranger)) << "SendAudio makes no user";
}
} // namespace
