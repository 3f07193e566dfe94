// A response body streamed to its receiver while the I/O thread still reads it: a successful
// answer's bytes reach the receiver in order, in pieces no larger than the bound however slowly the
// ticking thread takes them, and are not kept; an error's body is kept whole; a transfer cut short
// hands over what came and fails.
#include "HttpEmulatorSupport.h"
#include "HttpManager.h"
#include "HttpModule.h"
#include "Linux/CurlHttpRequest.h"
#include "Misc/CoreTicker.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace
{
class HttpStreamedBodyConcurrency : public HttpAgainstEmulator
{
};

// The most bytes a transfer hands over in one piece (libcurl's write size).
constexpr int32 TransportPiece = 16 * 1024;

// What a receiver saw.
struct FStreamed
{
	std::string Bytes;
	int32 Calls = 0;
	int32 LargestCall = 0;
};

void ReceiveInto(IHttpRequest& Request, FStreamed& Streamed, int32 Bound)
{
	FHttpResponseBodyDelegate Receiver;
	Receiver.BindLambda([&Streamed](TStrongPtr<IHttpRequest>, const uint8* Data, int32 Count) {
		Streamed.Bytes.append(reinterpret_cast<const char*>(Data), static_cast<size_t>(Count));
		++Streamed.Calls;
		Streamed.LargestCall = std::max(Streamed.LargestCall, Count);
	});
	ASSERT_TRUE(Request.SetResponseBodyReceiver(Receiver, Bound));
}

std::string Alphabet(size_t Size)
{
	std::string Text;
	Text.reserve(Size);
	for (size_t Index = 0; Index < Size; ++Index)
	{
		Text.push_back(static_cast<char>('a' + Index % 26));
	}
	return Text;
}

// The exchange of the request's current attempt (the response shares it).
const FCurlHttpExchange* ExchangeOf(const IHttpRequest& Request)
{
	const TStrongPtr<IHttpResponse> Response = Request.GetResponse();
	return Response ? &static_cast<const FCurlHttpResponse&>(*Response).GetExchange() : nullptr;
}
} // namespace

TEST_F(HttpStreamedBodyConcurrency, ALargeBodyReachesItsReceiverInBoundedPiecesAsASlowTickerTakesThem)
{
	constexpr int32 Size = 6 * 1024 * 1024;
	constexpr int32 Bound = 128 * 1024;
	FCompletion Completion;
	FStreamed Streamed;
	const TStrongPtr<IHttpRequest> Request = MakeRequest(HttpUrl("/test/bytes?size=" + std::to_string(Size)), Completion);
	ReceiveInto(*Request, Streamed, Bound);
	ASSERT_TRUE(Request->ProcessRequest());

	// The ticker comes only once the transport holds a full buffer (or the exchange ended): a
	// transport that kept reading past its bound would hand over more than the bound at once.
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	int32 FullBuffers = 0;
	while (Completion.Calls == 0 && std::chrono::steady_clock::now() < Deadline)
	{
		const FCurlHttpExchange* Exchange = ExchangeOf(*Request);
		ASSERT_NE(Exchange, nullptr);
		const bool bReady = Exchange->IsReady();
		const int64 Waiting = static_cast<int64>(Exchange->GetBytesReceived()) - static_cast<int64>(Streamed.Bytes.size());
		if (!bReady && Waiting <= Bound - TransportPiece)
		{
			std::this_thread::yield();
			continue;
		}
		FullBuffers += bReady ? 0 : 1;
		FCoreTicker::GetCoreTicker()->Tick(0.0f);
	}
	ASSERT_EQ(Completion.Calls, 1);
	ASSERT_TRUE(Completion.bSucceeded);
	EXPECT_EQ(Completion.Response->GetResponseCode(), 200);
	EXPECT_EQ(Completion.Response->GetContent().Num(), 0) << "a streamed body is not kept";
	ASSERT_EQ(Streamed.Bytes.size(), static_cast<size_t>(Size));
	EXPECT_TRUE(Streamed.Bytes == Alphabet(Size)) << "every byte once, in order";
	EXPECT_LE(Streamed.LargestCall, Bound) << "never more than the bound waited for a tick";
	EXPECT_GE(FullBuffers, Size / Bound - 1) << "the transfer waited for the ticker";
	EXPECT_GE(Streamed.Calls, Size / Bound);
}

TEST_F(HttpStreamedBodyConcurrency, OnlyASuccessfulBodyStreamsAndACutTransferHandsOverWhatCame)
{
	struct FCase
	{
		const char* Path;
		bool bSucceeded;
		int32 Code;
		std::string Streamed;
		std::string Kept;
	};
	const FCase Cases[] = {
		{"/test/status/404?body=nope", true, 404, "", "nope"},
		{"/test/status/503?body=busy", true, 503, "", "busy"},
		{"/test/status/200?body=small", true, 200, "small", ""},
		{"/test/bytes?size=0", true, 200, "", ""},
		{"/test/status/302?header=Location:%2Ftest%2Fbytes%3Fsize%3D40", true, 200, Alphabet(40), ""},
		{"/test/close-mid-body?size=100000&sent=40000", false, 0, Alphabet(40000), ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Path);
		FCompletion Completion;
		FStreamed Streamed;
		const TStrongPtr<IHttpRequest> Request = MakeRequest(HttpUrl(Case.Path), Completion);
		ReceiveInto(*Request, Streamed, 4096);
		ASSERT_TRUE(Request->ProcessRequest());
		ASSERT_TRUE(TickUntilComplete(Completion));
		EXPECT_EQ(Completion.bSucceeded, Case.bSucceeded);
		EXPECT_TRUE(Streamed.Bytes == Case.Streamed) << Streamed.Bytes.size() << " bytes streamed";
		if (Case.bSucceeded)
		{
			ASSERT_TRUE(Completion.Response.IsValid());
			EXPECT_EQ(Completion.Response->GetResponseCode(), Case.Code);
			EXPECT_EQ(Utf8Of(Completion.Response->GetContentAsString()), Case.Kept);
		}
	}

	// An unbound receiver turns streaming off again; a request in flight refuses the change.
	FCompletion Completion;
	FStreamed Streamed;
	const TStrongPtr<IHttpRequest> Request = MakeRequest(HttpUrl("/test/bytes?size=26"), Completion);
	ReceiveInto(*Request, Streamed, 4096);
	EXPECT_TRUE(Request->SetResponseBodyReceiver(FHttpResponseBodyDelegate(), 4096));
	ASSERT_TRUE(Request->ProcessRequest());
	EXPECT_FALSE(Request->SetResponseBodyReceiver(FHttpResponseBodyDelegate(), 4096));
	ASSERT_TRUE(TickUntilComplete(Completion));
	EXPECT_EQ(Streamed.Calls, 0);
	EXPECT_EQ(Utf8Of(Completion.Response->GetContentAsString()), Alphabet(26));
}
