// The record of one exchange as the transport fills it from a response's header lines and body.
#include "Linux/CurlHttpThread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
void FeedHeaderLine(FCurlHttpExchange& Exchange, std::string Line)
{
	ASSERT_EQ(FCurlHttpExchange::OnHeaderLine(Line.data(), 1, Line.size(), &Exchange), Line.size());
}
} // namespace

// The announced length is the server's word only: it may reserve a little room, never the lot. A
// body longer than what was reserved still arrives whole.
TEST(CurlHttpExchange, AnAnnouncedLengthReservesLittleAndTheBodyGrowsAsItArrives)
{
	FCurlHttpExchange Exchange;
	FeedHeaderLine(Exchange, "HTTP/1.1 200 OK\r\n");
	FeedHeaderLine(Exchange, "Content-Length: 60000000\r\n");
	FeedHeaderLine(Exchange, "\r\n");
	EXPECT_EQ(Exchange.GetExpectedContentLength(), 60000000);
	EXPECT_LE(Exchange.GetPayload().Max(), 64 * 1024);

	std::vector<char> Chunk(48 * 1024, 'x');
	for (int32 Round = 0; Round < 4; ++Round)
	{
		ASSERT_EQ(FCurlHttpExchange::OnBodyData(Chunk.data(), 1, Chunk.size(), &Exchange), Chunk.size());
	}
	EXPECT_EQ(Exchange.GetPayload().Num(), 4 * 48 * 1024);
	EXPECT_EQ(Exchange.GetPayload()[4 * 48 * 1024 - 1], 'x');
}

// The received count the ticking thread reports as progress moves with a body still arriving; the
// chunk that brings a body to its announced length is counted with the completion instead (the
// exchange ends within the same pass of the transport), so a finished transfer is not reported as
// moving on every tick until then. The count before completion, per case:
TEST(CurlHttpExchange, TheReceivedCountMovesUntilTheBodyReachesItsAnnouncedLength)
{
	struct FCase
	{
		const char* Name;
		const char* LengthLine;
		std::vector<size_t> Chunks;
		int32 CountBeforeCompletion;
	};
	const FCase Cases[] = {
		{"no length announced", nullptr, {3, 4}, 7},
		{"short of the length", "Content-Length: 10\r\n", {3, 4}, 7},
		{"the length reached by the last chunk", "Content-Length: 7\r\n", {3, 4}, 3},
		{"the length reached at once", "Content-Length: 7\r\n", {7}, 0},
		{"past the length", "Content-Length: 2\r\n", {3}, 0},
		{"an empty body", "Content-Length: 0\r\n", {}, 0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCurlHttpExchange Exchange;
		FeedHeaderLine(Exchange, "HTTP/1.1 200 OK\r\n");
		if (Case.LengthLine != nullptr)
		{
			FeedHeaderLine(Exchange, Case.LengthLine);
		}
		FeedHeaderLine(Exchange, "\r\n");
		int32 Fed = 0;
		for (size_t Size : Case.Chunks)
		{
			std::string Chunk(Size, 'b');
			ASSERT_EQ(FCurlHttpExchange::OnBodyData(Chunk.data(), 1, Chunk.size(), &Exchange), Chunk.size());
			Fed += static_cast<int32>(Size);
		}
		EXPECT_EQ(Exchange.GetBytesReceived(), Case.CountBeforeCompletion);
		EXPECT_EQ(Exchange.GetPayload().Num(), Fed);
	}
}
