// The record of one exchange as the transport fills it from a response's header lines and body.
#include "Linux/CurlHttpThread.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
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

// The response's fields as the ticking thread reads them, all at once or one by one, from the lines
// the transport kept as they came: a repeated name folds into its first entry (", "), names match
// ignoring ASCII case, a folded line joins the entry made last (" "), one before any field is
// dropped, and a further response starts over. Each name's lookup agrees with the whole list.
TEST(CurlHttpExchange, HeaderFieldsReadFromTheKeptLinesFoldAsTheyCame)
{
	struct FCase
	{
		const char* Name;
		std::vector<std::string> Lines;
		std::vector<std::pair<std::string, std::string>> Fields;
	};
	const FCase Cases[] = {
		{"plain fields", {"Date: Tue, 15 Dec 2026 10:00:00 GMT\r\n", "Server: x\r\n"},
			{{"Date", "Tue, 15 Dec 2026 10:00:00 GMT"}, {"Server", "x"}}},
		{"a repeated name in another case", {"Set-Cookie: a\r\n", "Via: v\r\n", "set-cookie: b\r\n"},
			{{"Set-Cookie", "a, b"}, {"Via", "v"}}},
		{"a folded line", {"X-Long: one\r\n", "\t two \r\n", "Y: y\r\n"}, {{"X-Long", "one two"}, {"Y", "y"}}},
		{"a folded line after a repeat joins the entry made last", {"A: 1\r\n", "B: 2\r\n", "a: 3\r\n", " more\r\n"},
			{{"A", "1, 3"}, {"B", "2 more"}}},
		{"a folded line before any field", {" stray\r\n", "C: c\r\n"}, {{"C", "c"}}},
		{"an empty value", {"Empty:\r\n", "Empty: e\r\n"}, {{"Empty", ", e"}}},
		{"a name outside ASCII", {"X-\xc3\xa9t\xc3\xa9: summer\r\n", "x-\xc3\xa9t\xc3\xa9: more\r\n"}, {{"X-\xc3\xa9t\xc3\xa9", "summer, more"}}},
		{"a further response", {"Old: o\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "New: n\r\n"}, {{"New", "n"}}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCurlHttpExchange Exchange;
		FeedHeaderLine(Exchange, "HTTP/1.1 200 OK\r\n");
		for (const std::string& Line : Case.Lines)
		{
			FeedHeaderLine(Exchange, Line);
		}
		const TArray<FHttpHeaderField> Fields = Exchange.GetHeaders();
		ASSERT_EQ(Fields.Num(), static_cast<int32>(Case.Fields.size()));
		for (int32 Index = 0; Index < Fields.Num(); ++Index)
		{
			const auto& [Name, Value] = Case.Fields[static_cast<size_t>(Index)];
			EXPECT_EQ(Utf8Of(Fields[Index].Name), Name);
			EXPECT_EQ(Utf8Of(Fields[Index].Value), Value);
			EXPECT_EQ(Utf8Of(Exchange.GetHeaderValue(FStringOf(Name))), Value) << Name;
			std::string Upper = Name;
			for (char& Byte : Upper)
			{
				Byte = Byte >= 'a' && Byte <= 'z' ? static_cast<char>(Byte - 'a' + 'A') : Byte;
			}
			EXPECT_EQ(Utf8Of(Exchange.GetHeaderValue(FStringOf(Upper))), Value) << Upper;
		}
		EXPECT_TRUE(Exchange.GetHeaderValue(FStringOf("Absent")).IsEmpty());
		EXPECT_TRUE(Exchange.GetHeaderValue(FStringOf("Old")).IsEmpty());
	}
}
