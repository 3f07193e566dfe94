// The C interface layer's shared pieces: the text copy-out, the byte-array and continuance-token
// texts, the decimal digits of doubles, SdkStrDup, and the forwarding shapes through a fake object.
#include "CapturedLogLines.h"
#include "HAL/Heap.h"
#include "Json/JsonNumberText.h"
#include "Misc/CallerBuffer.h"
#include "Platform/ForwardingExports.h"
#include "ScopedContinuanceTokens.h"
#include "TestText.h"
#include "qnv_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Zelk::Farlink;

namespace
{
// The length argument is the capacity going in and the needed size coming out, terminator
// included. "hello" needs 6, so a capacity of 5 is refused, Length becomes 6 and the buffer keeps
// its 'x'; the same call with 6 then succeeds.
TEST(CInterfaceCopyOut, FiveByteText)
{
	const FString Text(u"h\u00e9llo"); // 6 UTF-8 bytes
	const FString Five(u"hello");
	char Buffer[16];
	std::memset(Buffer, 'x', sizeof(Buffer));
	int32_t Length = 5;
	EXPECT_EQ(CopyStringToCallerBuffer(Five, Buffer, &Length, 32), QNV_LimitExceeded);
	EXPECT_EQ(Length, 6);
	EXPECT_EQ(Buffer[0], 'x');
	Length = 6;
	EXPECT_EQ(CopyStringToCallerBuffer(Five, Buffer, &Length, 32), QNV_Success);
	EXPECT_EQ(Length, 6);
	EXPECT_STREQ(Buffer, "hello");
	// Without a buffer the call works as a size query: even a claimed capacity of 100 gives the
	// limit result and the needed 6.
	Length = 100;
	EXPECT_EQ(CopyStringToCallerBuffer(Five, nullptr, &Length, 32), QNV_LimitExceeded);
	EXPECT_EQ(Length, 6);
	EXPECT_EQ(CopyStringToCallerBuffer(Five, Buffer, nullptr, 32), QNV_InvalidParameters);
	Length = 16;
	EXPECT_EQ(CopyStringToCallerBuffer(Text, Buffer, &Length, 32), QNV_Success);
	// Sizes count UTF-8 bytes, not characters: the accented letter takes two, so 6 bytes and the
	// terminator make 7.
	EXPECT_EQ(Length, 7);
	Length = 16;
	EXPECT_EQ(CopyStringToCallerBuffer(FString(), Buffer, &Length, 32), QNV_Success);
	EXPECT_EQ(Length, 1);
	EXPECT_STREQ(Buffer, "");
}

// Each byte becomes two upper-case hex digits, so two bytes need 2 * 2 + 1 = 5 characters with the
// terminator.
TEST(CInterfaceText, ByteArrayToString)
{
	const uint8_t Bytes[] = {0x0A, 0xFF};
	char Buffer[8];
	uint32_t Length = 5;
	EXPECT_EQ(QNV_ByteArray_ToString(Bytes, 2, Buffer, &Length), QNV_Success);
	EXPECT_EQ(Length, 5u);
	EXPECT_STREQ(Buffer, "0AFF");
	Length = 4;
	EXPECT_EQ(QNV_ByteArray_ToString(Bytes, 2, Buffer, &Length), QNV_LimitExceeded);
	EXPECT_EQ(Length, 5u);
	// A capacity of zero is an invalid parameter, while one that is merely too small (4) reports
	// the needed size.
	Length = 0;
	EXPECT_EQ(QNV_ByteArray_ToString(Bytes, 2, Buffer, &Length), QNV_InvalidParameters);
	Length = 8;
	EXPECT_EQ(QNV_ByteArray_ToString(nullptr, 2, Buffer, &Length), QNV_InvalidParameters);
	EXPECT_EQ(QNV_ByteArray_ToString(Bytes, 0, Buffer, &Length), QNV_InvalidParameters);
	EXPECT_EQ(QNV_ByteArray_ToString(Bytes, 2, nullptr, &Length), QNV_InvalidParameters);
	EXPECT_EQ(QNV_ByteArray_ToString(Bytes, 2, Buffer, nullptr), QNV_InvalidParameters);
	// A count whose text length does not fit 32 bits is refused, not wrapped.
	Length = 8;
	// In 32 bits 0x80000000 * 2 + 1 wraps to 1, which would seem to fit the 8 characters and start
	// a read far past the two-byte array.
	EXPECT_EQ(QNV_ByteArray_ToString(Bytes, 0x80000000u, Buffer, &Length), QNV_InvalidParameters);
	EXPECT_EQ(Length, 8u);
}

TEST(CInterfaceText, ContinuanceTokenToString)
{
	char Buffer[16];
	int32_t Length = 16;
	EXPECT_EQ(QNV_ContinuanceToken_ToString(nullptr, Buffer, &Length), QNV_InvalidParameters);
	FScopedContinuanceTokens Owner;
	const QNV_ContinuanceToken Handle = Owner.Add(FString(u"cont-1"));
	EXPECT_EQ(QNV_ContinuanceToken_ToString(Handle, Buffer, &Length), QNV_Success);
	EXPECT_STREQ(Buffer, "cont-1");
	EXPECT_EQ(QNV_ContinuanceToken_ToString(Handle, Buffer, nullptr), QNV_InvalidParameters);

	// Past the limit the warning gives the lengths only: the token is a credential.
	const QNV_ContinuanceToken LongHandle = Owner.Add(FString::MakeFilled(8193, u's'));
	FCapturedLogLines Log;
	Length = 0;
	EXPECT_EQ(QNV_ContinuanceToken_ToString(LongHandle, nullptr, &Length), QNV_LimitExceeded);
	// 8193 characters and the terminator; the warning counts the text alone.
	EXPECT_EQ(Length, 8194);
	EXPECT_TRUE(Log.Contains("LogQNV: Warning: In memory string (<Redacted>) length 8193 > 8192")) << Log.Text();
	// The token is nothing but 's', so a run of three would show that part of it reached the log.
	EXPECT_EQ(Log.Text().find("sss"), std::string::npos);

	// The text of an FString that no owner holds is never read, and nothing is written.
	const FString Stray(u"stray");
	std::memset(Buffer, 'x', sizeof(Buffer));
	Length = 16;
	// Stray is a live, readable FString, so a conversion that trusted the pointer would succeed
	// and overwrite both Length and the 'x'.
	EXPECT_EQ(QNV_ContinuanceToken_ToString(reinterpret_cast<QNV_ContinuanceToken>(const_cast<FString*>(&Stray)), Buffer, &Length),
		QNV_InvalidParameters);
	EXPECT_EQ(Length, 16);
	EXPECT_EQ(Buffer[0], 'x');
}

TEST(CInterfaceText, DoubleDigits)
{
	struct FCase
	{
		double Value;
		int32 MaxFraction;
		bool bNegative;
		const char* Expected;
	};
	// MaxFraction is an upper limit: trailing zeros are dropped, and the sign comes from bNegative
	// rather than from Value. 0.999999999 at three digits rounds to 1.000 and prints "1".
	// 123456789.125 is exact in binary, so its "13" shows that a tie rounds up, where half-to-even
	// would give "12".
	const FCase Cases[] = {
		{2.5, 9, false, "2.5"},
		{0.999999999, 3, false, "1"},
		{1.05, 1, false, "1.1"},
		{7.0, 9, false, "7"},
		{0.25, 9, true, "-0.25"},
		{0.0, 9, false, "0"},
		{123456789.125, 2, false, "123456789.13"},
	};
	for (const FCase& Case : Cases)
	{
		TCHAR Out[65];
		const int32 Length = FormatDoubleDigits(Case.Value, Case.MaxFraction, Case.bNegative, Out);
		EXPECT_EQ(Utf8Of(FString(Out, Length)), Case.Expected) << Case.Value;
	}
}

// Null stays null, but an empty string gets a block of its own; the caller frees each copy with
// FHeap::Free.
TEST(CInterfaceText, SdkStrDup)
{
	EXPECT_EQ(SdkStrDup(nullptr), nullptr);
	char* Copy = SdkStrDup("device name");
	ASSERT_NE(Copy, nullptr);
	EXPECT_STREQ(Copy, "device name");
	FHeap::Free(Copy);
	char* Empty = SdkStrDup("");
	ASSERT_NE(Empty, nullptr);
	EXPECT_STREQ(Empty, "");
	FHeap::Free(Empty);
}

// A component and the exports a family would write over it.
struct FFakeInfo
{
	// For a refused call ForwardAsync makes an info itself, with ResultCode and ClientData set and
	// the other members zero.
	QNV_EResult ResultCode;
	void* ClientData;
	int32_t Count;
	const char* Name;
};
using FFakeCompletion = void (*)(const FFakeInfo*);

struct FFakeComponent
{
	int32 Calls = 0;
	void Start(void* ClientData, FFakeCompletion Completion)
	{
		++Calls;
		// Info lives only until Start returns, so a callback that wants to keep it must copy it,
		// as Record does.
		FFakeInfo Info{QNV_Success, ClientData, 7, "started"};
		// Called without a null check: ForwardAsync has to turn away a missing completion before
		// Start runs.
		Completion(&Info);
	}
};

struct FFakeOptions
{
	int32_t ApiVersion;
};

void FakeStart(FFakeComponent* Handle, const FFakeOptions* Options, void* ClientData, FFakeCompletion Completion)
{
	// Handle and Options come last as the pointers to check; if either is null the lambda, which
	// dereferences Handle, must not run.
	ForwardAsync<FFakeInfo>(Completion, ClientData, [&] { Handle->Start(ClientData, Completion); }, Handle, Options);
}

// The completion is a plain function pointer and can capture nothing, so the infos are gathered in
// a global that the test clears first.
std::vector<FFakeInfo> GInfos;
void Record(const FFakeInfo* Info)
{
	GInfos.push_back(*Info);
}

TEST(CInterfaceForwarding, AsynchronousKind)
{
	GInfos.clear();
	FFakeComponent Component;
	const FFakeOptions Options{1};
	int ClientData = 0;
	// With no completion there is nobody to tell, so the call is dropped silently, even when the
	// handle is valid.
	FakeStart(nullptr, &Options, &ClientData, nullptr);
	FakeStart(&Component, &Options, &ClientData, nullptr);
	EXPECT_TRUE(GInfos.empty());
	EXPECT_EQ(Component.Calls, 0);

	FakeStart(nullptr, &Options, &ClientData, &Record);
	ASSERT_EQ(GInfos.size(), 1u);
	EXPECT_EQ(GInfos[0].ResultCode, QNV_InvalidParameters);
	EXPECT_EQ(GInfos[0].ClientData, &ClientData);
	EXPECT_EQ(GInfos[0].Count, 0);
	EXPECT_EQ(GInfos[0].Name, nullptr);
	FakeStart(&Component, nullptr, &ClientData, &Record);
	EXPECT_EQ(GInfos.size(), 2u);
	EXPECT_EQ(Component.Calls, 0);

	FakeStart(&Component, &Options, &ClientData, &Record);
	ASSERT_EQ(GInfos.size(), 3u);
	EXPECT_EQ(GInfos[2].ResultCode, QNV_Success);
	EXPECT_EQ(GInfos[2].Count, 7);
	EXPECT_EQ(Component.Calls, 1);
}

// Each shape has its own answer to a null argument: an error code, the caller's default, a null
// handle, the id 0, or nothing at all for void. One null among several arguments is enough.
TEST(CInterfaceForwarding, OtherKinds)
{
	int Object = 0;
	int* Handle = &Object;
	int* Null = nullptr;
	const auto Notify = &Record;
	decltype(Notify) NoNotify = nullptr;
	int Calls = 0;
	EXPECT_EQ(ForwardResult([&] { ++Calls; return QNV_Success; }, Handle, Null), QNV_InvalidParameters);
	EXPECT_EQ(ForwardResult([&] { ++Calls; return QNV_NotFound; }, Handle), QNV_NotFound);
	EXPECT_EQ(ForwardQuery<int32>(0, [&] { ++Calls; return 5; }, Null), 0);
	// The default of 3 proves that the fallback is the argument passed in, not a fixed zero.
	EXPECT_EQ(ForwardQuery<int32>(3, [&] { ++Calls; return 5; }, Null), 3);
	EXPECT_EQ(ForwardQuery<int32>(0, [&] { ++Calls; return 5; }, Handle), 5);
	EXPECT_EQ(ForwardHandle([&] { ++Calls; return Handle; }, Null), nullptr);
	EXPECT_EQ(ForwardAddNotify([&] { ++Calls; return 9; }, Handle, NoNotify), 0u);
	EXPECT_EQ(ForwardAddNotify([&] { ++Calls; return 9; }, Handle, Notify), 9u);
	ForwardVoid([&] { ++Calls; }, Null);
	ForwardVoid([&] { ++Calls; }, Handle);
	// Only the calls with no null argument ran their lambda: the QNV_NotFound result, the query
	// giving 5, the notification giving 9 and the last void call.
	EXPECT_EQ(Calls, 4);
}
} // namespace
