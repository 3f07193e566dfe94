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

// A Content-Length that is not one 64-bit number, or that contradicts an earlier one of the same
// answer, refuses the answer (the header line is not taken, so the transport fails the exchange):
// the transport would settle the body's end its own way and hand over a cut body as whole. A
// further answer (after an interim one or a redirect) starts over.
TEST(CurlHttpExchange, AContentLengthInDoubtRefusesTheAnswer)
{
	struct FCase
	{
		const char* Name;
		std::vector<std::string> Lines;
		// Whether the last line is taken, and then the length the exchange expects.
		bool bTaken;
		int64 Expected;
	};
	const FCase Cases[] = {
		{"one length", {"Content-Length: 7\r\n"}, true, 7},
		{"the same length twice", {"Content-Length: 7\r\n", "content-length: 7\r\n"}, true, 7},
		{"the largest length below 2^63 - 1", {"Content-Length: 9223372036854775806\r\n"}, true, INT64_MAX - 1},
		{"two lengths that differ", {"Content-Length: 7\r\n", "Content-Length: 8\r\n"}, false, 0},
		{"a list of lengths", {"Content-Length: 7, 8\r\n"}, false, 0},
		{"a negative length", {"Content-Length: -7\r\n"}, false, 0},
		{"no number", {"Content-Length: seven\r\n"}, false, 0},
		{"an empty value", {"Content-Length:\r\n"}, false, 0},
		{"2^63 - 1", {"Content-Length: 9223372036854775807\r\n"}, false, 0},
		{"beyond 64 bits", {"Content-Length: 99999999999999999999999\r\n"}, false, 0},
		{"a length of an earlier answer", {"Content-Length: 7\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "Content-Length: 8\r\n"}, true, 8},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCurlHttpExchange Exchange;
		FeedHeaderLine(Exchange, "HTTP/1.1 200 OK\r\n");
		for (size_t Index = 0; Index + 1 < Case.Lines.size(); ++Index)
		{
			FeedHeaderLine(Exchange, Case.Lines[Index]);
		}
		std::string Last = Case.Lines.back();
		const size_t Taken = FCurlHttpExchange::OnHeaderLine(Last.data(), 1, Last.size(), &Exchange);
		EXPECT_EQ(Taken, Case.bTaken ? Last.size() : 0u);
		if (Case.bTaken)
		{
			EXPECT_EQ(Exchange.GetExpectedContentLength(), Case.Expected);
		}
	}
}
