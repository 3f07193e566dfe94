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
