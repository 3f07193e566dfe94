// The device model as a device-ID account's creation sends it: one enclosing double quote dropped
// at each end, then the blanks around the rest, then at most 64 UTF-16 units, never half a pair.
#include "ConnectClient.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;

TEST(ConnectDeviceModel, QuotesThenBlanksAreDroppedAndTheRestIsCutAt64Units)
{
	const std::string Seventy(70, 'a');
	const std::string Grin = "\xF0\x9F\x98\x80"; // two UTF-16 units
	const struct
	{
		std::string Model;
		std::string Sent;
	} Rows[] = {
		{"Pixel 9", "Pixel 9"},
		{"\"Quoted\"", "Quoted"},
		{"  spaced  ", "spaced"},
		{" \"outside\" ", "\"outside\""},
		{"\"  inside  \"", "inside"},
		{"\"open", "open"},
		{"close\"", "close"},
		{"\"", ""},
		{"\"\"", ""},
		{"\"\"\"", "\""},
		{Seventy, std::string(64, 'a')},
		{std::string(64, 'b'), std::string(64, 'b')},
		{std::string(63, 'c'), std::string(63, 'c')},
		{std::string(65, 'd'), std::string(64, 'd')},
		{"\"" + Seventy + "\"", std::string(64, 'a')},
		{"   " + std::string(64, 'e') + "   ", std::string(64, 'e')},
		{std::string(63, 'f') + Grin, std::string(63, 'f')},
		{std::string(62, 'g') + Grin + "h", std::string(62, 'g') + Grin},
	};
	for (const auto& Row : Rows)
	{
		SCOPED_TRACE(Row.Model);
		EXPECT_EQ(Utf8Of(FConnectClient::CleanDeviceModel(FStringOf(Row.Model))), Row.Sent);
	}
}
