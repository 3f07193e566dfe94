// The backend runtime's pure pieces: the error-code table, query encoding, the optional readers,
// and the classification of responses (over fake responses; the emulator tests send real ones).
#include "Backend/BackendErrorCodes.h"
#include "Backend/BackendOperation.h"
#include "Backend/BackendRequestHelpers.h"
#include "Backend/BackendResponse.h"
#include "BackendErrorTable.h"
#include "CapturedLogLines.h"
#include "FakeHttpResponse.h"
#include "Http/UrlUtilities.h"
#include "Json/JsonVariant.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
// Runs table-driven checks of free functions in-process, with no request sent: literal inputs go
// in, and the outcome is compared as UTF-8 text or as a result code. The tables are arrays local
// to their tests, whose loops tag a failure with text from the row. Classification runs over a
// fake response built per row, with a log capture alive around the call, so a row can pin the
// result, the text and the logged line together. No state passes from one test to another. Several
// outputs start with a stale value, which shows whether a call replaced, cleared or kept it.
struct FErrorCodeCase
{
	// Read up to its terminator, so a code with a zero unit inside cannot be a row; that case is
	// built with an explicit length after the loop.
	const char16_t* Code;
	// Held as int32 so that a row can give a bare number, as the 12011 row does; the looked-up
	// value is cast to match.
	int32 Expected;
};

// An unknown code gives QNV_UnexpectedError, but so do the table entries that hold that value, so
// a row expecting it does not tell the two apart.
TEST(BackendErrorCodes, TableAnswers)
{
	// Keys match as spelled, oddities included: application_not_found is answered under
	// "errors.come.zelkgames.oauth" and not under "errors.com.zelkgames.oauth". Tidying such a
	// spelling in the table would make these rows fail.
	const FErrorCodeCase Cases[] = {
		{u"json_unknown_error_code", QNV_UnexpectedError},
		{u"", QNV_UnexpectedError},
		{u"errors.com.zelkgames.common.canceled", QNV_Canceled},
		{u"errors.com.zelkgames.qnv.ovk.deviceid_not_supported", 12011},
		{u"errors.com.zelkgames.common.no_such_code", QNV_UnexpectedError},
		{u"errors.com.zelkgames.chat.xmpp_connection_error", QNV_UnexpectedError},
		{u"errors.com.zelkgames.oauth.application_not_found", QNV_UnexpectedError},
		{u"errors.come.zelkgames.oauth.application_not_found", QNV_Auth_ApplicationNotFound},
		{u"error.com.zelkgames.identity.pvq.integration.user_not_found", QNV_InvalidUser},
		{u"errors.com.zelkgames.couldstorage.invalid_account_id", QNV_InvalidUser},
		{u"errors.com.zelkgames.common.missing_role", QNV_Missing_Role},
		{u"errors.com.zelkgames.account.country_unchanged", QNV_NoChange},
		{u"errors.com.zelkgames.pvq.integration.parent_email_update_conflict", QNV_PVQ_UserGraduated},
		// Other letter case finds the key.
		{u"ERRORS.COM.ZELKGAMES.COMMON.CANCELED", QNV_Canceled},
		{u"Errors.Com.ZelkGames.Common.Missing_Role", QNV_Missing_Role},
		// A key with a tail, a prefix of a key, a key with a zero unit inside.
		{u"errors.com.zelkgames.common.canceledx", QNV_UnexpectedError},
		{u"errors.com.zelkgames.common.cancele", QNV_UnexpectedError},
	};
	for (const FErrorCodeCase& Case : Cases)
	{
		EXPECT_EQ(static_cast<int32>(LookupBackendErrorCode(FString(Case.Code))), Case.Expected) << Utf8Of(FString(Case.Code));
	}
	// The key has 36 units, then come a zero and an x; with the terminator the array has 39, so 78
	// / 2 - 1 passes 38. Built without a length, the text would end at the zero and find the
	// canceled key.
	const char16_t WithZero[] = u"errors.com.zelkgames.common.canceled\0x";
	EXPECT_EQ(LookupBackendErrorCode(FString(WithZero, static_cast<int32>(sizeof(WithZero) / 2 - 1))), QNV_UnexpectedError);
	EXPECT_EQ(LookupBackendErrorCode(FString::MakeFilled(4000, u'e')), QNV_UnexpectedError);
}

// Every key is found as written and upper-cased; the table's shape holds.
TEST(BackendErrorCodes, EveryKeyIsFound)
{
	// Both exact counts, 404 entries and 73 of them holding QNV_UnexpectedError, have to change
	// with the table. They catch a lost entry, which the loop cannot, since it takes its
	// expectations from the table itself.
	EXPECT_EQ(GBackendErrorEntryCount, 404);
	int32 Unexpected = 0;
	for (int32 Index = 0; Index < GBackendErrorEntryCount; ++Index)
	{
		const FBackendErrorEntry& Entry = GBackendErrorEntries[Index];
		// An error key that mapped to QNV_Success would let a failure pass for a success.
		EXPECT_NE(Entry.Value, QNV_Success);
		Unexpected += Entry.Value == QNV_UnexpectedError ? 1 : 0;
		const FString Key(Entry.Key);
		// Also catches two entries with the same key and different values: the lookup has one
		// answer, so one of the two would fail here.
		EXPECT_EQ(LookupBackendErrorCode(Key), Entry.Value) << Utf8Of(Key);
		EXPECT_EQ(LookupBackendErrorCode(Key.ToUpper()), Entry.Value) << Utf8Of(Key);
	}
	EXPECT_EQ(Unexpected, 73);
}

// The Append helpers add finished name=value pairs and JoinStrings puts the separators in
// afterwards, so a value must already be encoded when it is added.
TEST(BackendRequestHelpers, QueryValuesAreFormEncoded)
{
	// A space becomes "+", which is why a real "+" has to be written as %2B; "~", "-", "." and "_"
	// stay as they are.
	EXPECT_EQ(Utf8Of(UrlEncodeQueryValue(FString(u"a b+c/d?e=f&g~h-i.j_k"))), "a+b%2Bc%2Fd%3Fe%3Df%26g~h-i.j_k");
	// The encoding works on UTF-8 bytes. U+1F600 is two UTF-16 units but one character, so it
	// gives the four bytes F0 9F 98 80 and not three for each surrogate.
	EXPECT_EQ(Utf8Of(UrlEncodeQueryValue(FString(u"\u00e9\U0001F600"))), "%C3%A9%F0%9F%98%80");
	// UrlEncode writes a space as %20, where the query form above writes "+".
	EXPECT_EQ(Utf8Of(UrlEncode(FString(u"a b"))), "a%20b");

	TArray<FString> Params;
	AppendQueryParam(Params, FString(u"name"), FString(u"x y"));
	// An unset value adds no pair at all, while a set but empty one adds "empty=", so the receiver
	// can tell them apart.
	AppendOptionalQueryParam(Params, FString(u"unset"), TMaybe<FString>());
	AppendOptionalQueryParam(Params, FString(u"empty"), TMaybe<FString>(FString()));
	AppendBoolQueryParam(Params, FString(u"flag"), false);
	AppendOptionalBoolQueryParam(Params, FString(u"unsetflag"), TMaybe<bool>());
	AppendOptionalBoolQueryParam(Params, FString(u"setflag"), TMaybe<bool>(true));
	TArray<FString> Ids;
	Ids.Add(FString(u"a"));
	Ids.Add(FString(u"b&c"));
	// One pair per element, each encoded alone: "b&c" becomes id=b%26c, so its "&" is not taken
	// for a separator.
	AppendOptionalRepeatedQueryParam(Params, FString(u"id"), TMaybe<TArray<FString>>(Ids));
	AppendOptionalRepeatedQueryParam(Params, FString(u"none"), TMaybe<TArray<FString>>());
	EXPECT_EQ(Utf8Of(JoinStrings(Params, u"&")), "name=x+y&empty=&flag=false&setflag=true&id=a&id=b%26c");
	EXPECT_EQ(Utf8Of(JoinStrings(TArray<FString>(), u"&")), "");
}

// A form written into one text encodes as the query pairs do, whether a value goes through the
// encoder or, being unreserved only, is appended as it is; "&" only between fields.
TEST(BackendRequestHelpers, FormFieldsAreWrittenIntoOneTextEncodedAsQueryPairs)
{
	struct FCase
	{
		const char16_t* Value;
		const char* Written;
	};
	const FCase Cases[] = {
		{u"eyJhbGci.OiJSUzI1-NiJ9_x~y", "eyJhbGci.OiJSUzI1-NiJ9_x~y"},
		{u"a b+c/d?e=f&g", "a+b%2Bc%2Fd%3Fe%3Df%26g"},
		{u"\u00e9\U0001F600", "%C3%A9%F0%9F%98%80"},
		{u"", ""},
	};
	// Each value goes through both helpers and the results are compared, so a change to the
	// encoding of one of them alone fails here even if the literals are edited to suit it.
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Written);
		FString Form;
		AppendFormField(Form, u"v", FStringView(Case.Value));
		EXPECT_EQ(Utf8Of(Form), std::string("v=") + Case.Written);
		TArray<FString> Pairs;
		AppendQueryParam(Pairs, u"v", FString(Case.Value));
		EXPECT_EQ(Utf8Of(Form), Utf8Of(Pairs[0])) << "the same as a query pair";
	}
	// The length of 3 is given because the text would otherwise end at the zero and the "b" after
	// it would not be tested.
	const FString WithZero(u"a\0b", 3);
	FString Zero;
	AppendFormField(Zero, u"z", WithZero);
	EXPECT_EQ(Utf8Of(Zero), "z=ab") << "a zero unit writes nothing";

	// The text is still empty when the first field is appended, so no "&" stands before
	// grant_type.
	FString Form(FString(), 8);
	AppendFormField(Form, u"grant_type", u"jwt-bearer");
	AppendOptionalFormField(Form, u"unset", TMaybe<FString>());
	AppendOptionalFormField(Form, u"empty", TMaybe<FString>(FString()));
	AppendFormField(Form, u"token", FString(u"t=1"));
	EXPECT_EQ(Utf8Of(Form), "grant_type=jwt-bearer&empty=&token=t%3D1");
}

// Placeholders are filled in one pass, each value one encoded segment (or, marked as a path, each of
// its segments); ordinary ids unchanged. A value that cannot be a segment of its own ("", "." and
// "..", encoded or not) refuses the route.
TEST(BackendOperationFrame, RoutePlaceholders)
{
	// The userId value holds a placeholder's text and a "..", and both must come out as data: the
	// braces are encoded, not filled in again, and with its slashes written as %2F the ".." is no
	// segment of its own.
	TArray<FRoutePlaceholder> Values;
	Values.Add(FRoutePlaceholder{u"deploymentId", FString(u"dep-1_A.b~c")});
	Values.Add(FRoutePlaceholder{u"userId", FString(u"{deploymentId}/../x?y=1 2")});
	Values.Add(FRoutePlaceholder{u"up", FString(u"..")});
	Values.Add(FRoutePlaceholder{u"here", FString(u".")});
	Values.Add(FRoutePlaceholder{u"dots", FString(u"...")});
	Values.Add(FRoutePlaceholder{u"empty", FString()});
	// The trailing true marks a path of segments: "saves/a b/c?d%" keeps its slashes and becomes
	// "saves/a%20b/c%3Fd%25".
	Values.Add(FRoutePlaceholder{u"name", FString(u"saves/a b/c?d%"), true});
	Values.Add(FRoutePlaceholder{u"single", FString(u"one"), true});
	// The next three each hold an empty segment, in the middle, at the end and at the start.
	Values.Add(FRoutePlaceholder{u"inner", FString(u"a//b"), true});
	Values.Add(FRoutePlaceholder{u"trailing", FString(u"a/"), true});
	Values.Add(FRoutePlaceholder{u"leading", FString(u"/a"), true});
	Values.Add(FRoutePlaceholder{u"dotted", FString(u"a/../b"), true});
	Values.Add(FRoutePlaceholder{u"none", FString(), true});
	struct FCase
	{
		const char16_t* Route;
		// Null: refused.
		const char* Expected;
	};
	// An unknown name or a brace that is not closed is no refusal: the text is copied as it
	// stands, so a mistyped placeholder stays in the path with its braces.
	const FCase Cases[] = {
		{u"/v1/{deploymentId}/users/{userId}", "/v1/dep-1_A.b~c/users/%7BdeploymentId%7D%2F..%2Fx%3Fy%3D1%202"},
		{u"/{deploymentId}{deploymentId}", "/dep-1_A.b~cdep-1_A.b~c"},
		// Names compare as texts do, ASCII letters folded; a name's prefix or a longer name is no match.
		{u"/{DEPLOYMENTID}/{UserId}", "/dep-1_A.b~c/%7BdeploymentId%7D%2F..%2Fx%3Fy%3D1%202"},
		{u"/{deployment}/{deploymentIdX}/{user}", "/{deployment}/{deploymentIdX}/{user}"},
		{u"/{unknown}/{userId", "/{unknown}/{userId"},
		{u"/plain", "/plain"},
		{u"/v1/{dots}/x", "/v1/.../x"},
		{u"", ""},
		// "/v1/data/a/.." reaches "/v1/data/", and so does "%2E%2E" wherever it is decoded first.
		{u"/v1/data/{deploymentId}/{up}", nullptr},
		{u"/v1/{here}/x", nullptr},
		// Some servers collapse "//": "/v1//x" would be "/v1/x".
		{u"/v1/{empty}/x", nullptr},
		// Refused wherever it stands, after values that were fine.
		{u"/{deploymentId}/{dots}/{empty}", nullptr},
		// A path of segments keeps its separators and encodes each segment alone; any segment that
		// could not stand alone refuses the route as a single value does.
		{u"/v1/{name}/{userId}", "/v1/saves/a%20b/c%3Fd%25/%7BdeploymentId%7D%2F..%2Fx%3Fy%3D1%202"},
		{u"/v1/{single}/", "/v1/one/"},
		{u"/{inner}", nullptr},
		{u"/{trailing}", nullptr},
		{u"/{leading}", nullptr},
		{u"/{dotted}", nullptr},
		{u"/{none}", nullptr},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Utf8Of(FString(Case.Route)));
		// Filled beforehand to show that a refusal leaves the path empty, neither untouched nor
		// half filled with the values before the refused one.
		FString Path(u"stale");
		const bool bFilled = FillRoutePlaceholders(Case.Route, Values, Path);
		EXPECT_EQ(bFilled, Case.Expected != nullptr);
		EXPECT_EQ(Utf8Of(Path), Case.Expected ? Case.Expected : "");
	}
}

// Expects a successful parse but does not stop the test: GoogleTest's ASSERT macros need a
// function returning void, and this one returns the value.
FJsonVariant Parse(const char* Text)
{
	FJsonVariant Value;
	EXPECT_TRUE(ParseJsonUtf8(Text, static_cast<int32>(std::char_traits<char>::length(Text)), Value)) << Text;
	return Value;
}

// A default FJsonVariant stands for an absent member: the optional readers return true and leave
// the target unset. A value of another kind returns false.
TEST(BackendRequestHelpers, OptionalReaders)
{
	TMaybe<FString> Text(FString(u"stale"));
	EXPECT_TRUE(ReadOptionalJsonText(FJsonVariant(), Text));
	EXPECT_FALSE(Text.HasValue());
	EXPECT_TRUE(ReadOptionalJsonText(Parse("\"x\""), Text));
	ASSERT_TRUE(Text.HasValue());
	EXPECT_EQ(Utf8Of(Text.Get()), "x");
	EXPECT_FALSE(ReadOptionalJsonText(Parse("5"), Text));

	TMaybe<TArray<FString>> Strings;
	EXPECT_TRUE(ReadOptionalJsonStringArray(FJsonVariant(), Strings));
	EXPECT_FALSE(Strings.HasValue());
	EXPECT_TRUE(ReadOptionalJsonStringArray(Parse("[\"a\",\"b\"]"), Strings));
	ASSERT_TRUE(Strings.HasValue());
	EXPECT_EQ(Strings.Get().Num(), 2);
	// One wrong element fails the whole array, and the target, still holding "a" and "b" from the
	// read before, is cleared.
	EXPECT_FALSE(ReadOptionalJsonStringArray(Parse("[\"a\",1]"), Strings));
	EXPECT_FALSE(Strings.HasValue());
	EXPECT_FALSE(ReadOptionalJsonStringArray(Parse("\"a\""), Strings));

	// Unlike the array reader, ReadJsonValueAsText keeps the target's old text when it fails.
	FString Plain(u"kept");
	EXPECT_FALSE(ReadJsonValueAsText(Parse("true"), Plain));
	EXPECT_EQ(Utf8Of(Plain), "kept");
	EXPECT_TRUE(ReadJsonValueAsText(Parse("\"y\""), Plain));
	EXPECT_EQ(Utf8Of(Plain), "y");
}

struct FClassifyCase
{
	int32 Status; // -1: no response
	const char* Body;
	int32 ExpectedResult;
	const char* ExpectedText; // null: the text stays as passed
	const char* ExpectedLine; // null: no line
};

// The status is weighed before the body: 304 and 200 ignore an error code in it. Of the 2xx rows,
// 200, 204 and 206 succeed and 207 does not. For other statuses the body's errorCode decides, and
// when the body cannot be read 404 still gives QNV_NotFound.
TEST(BackendClassify, Table)
{
	// A member of the wrong kind makes the whole body count as not JSON, as does a
	// numericErrorCode of 5000000000, which is above the int32 limit of 2147483647. An object
	// without errorCode gets json_unknown_error_code instead. Member names are matched in any
	// letter case, and the code's text is passed on as received.
	const FClassifyCase Cases[] = {
		{-1, "", QNV_NoConnection, "no_connection",
			"LogQNV: Warning: Failed to connect to the backend. ServiceName=[OAuth], OperationName=[FetchAccounts], Url=[<Redacted>]"},
		{304, "{\"errorCode\":\"errors.com.zelkgames.common.canceled\"}", QNV_NoChange, "not_modified", nullptr},
		{200, "{\"errorCode\":\"errors.com.zelkgames.common.canceled\"}", QNV_Success, nullptr, nullptr},
		{204, "", QNV_Success, nullptr, nullptr},
		{206, "", QNV_Success, nullptr, nullptr},
		{207, "", QNV_UnrecognizedResponse, "error_response_not_json",
			"LogQNV: Warning: Error response received from backend. Response is not JSON. ServiceName=[OAuth], "
			"OperationName=[FetchAccounts], Url=[<Redacted>], HttpStatus=[207], CorrId=[corr-1]"},
		{302, "", QNV_UnrecognizedResponse, "error_response_not_json", nullptr},
		{0, "", QNV_UnrecognizedResponse, "error_response_not_json", nullptr},
		{404, "<html>no</html>", QNV_NotFound, "error_response_not_json", nullptr},
		{500, "<html>no</html>", QNV_UnrecognizedResponse, "error_response_not_json", nullptr},
		{400, "{\"errorCode\": \"errors.com.zelkgames.common.missing_role\"}", QNV_Missing_Role, "errors.com.zelkgames.common.missing_role",
			"LogQNV: Warning: Error response received from backend. ServiceName=[OAuth], OperationName=[FetchAccounts], "
			"Url=[<Redacted>], HttpStatus=[400], ErrorCode=[errors.com.zelkgames.common.missing_role], NumericErrorCode=[UNSET], "
			"ErrorMessage=[UNSET], CorrId=[corr-1]"},
		{400, "{\"errorMessage\": \"x\"}", QNV_UnexpectedError, "json_unknown_error_code",
			"LogQNV: Warning: Error response received from backend. ServiceName=[OAuth], OperationName=[FetchAccounts], "
			"Url=[<Redacted>], HttpStatus=[400], ErrorCode=[json_unknown_error_code], NumericErrorCode=[UNSET], "
			"ErrorMessage=[x], CorrId=[corr-1]"},
		{401, "{\"errorCode\":\"errors.com.zelkgames.common.canceled\",\"numericErrorCode\":1012,\"errorMessage\":\"m\"}", QNV_Canceled,
			"errors.com.zelkgames.common.canceled", "NumericErrorCode=[1012], ErrorMessage=[m]"},
		{400, "{\"ErrorCode\":\"ERRORS.COM.ZELKGAMES.COMMON.MISSING_ROLE\"}", QNV_Missing_Role, "ERRORS.COM.ZELKGAMES.COMMON.MISSING_ROLE",
			nullptr},
		{400, "{\"errorCode\": 5}", QNV_UnrecognizedResponse, "error_response_not_json", nullptr},
		{404, "{\"errorCode\": 5}", QNV_NotFound, "error_response_not_json", nullptr},
		{400, "{\"numericErrorCode\": \"7\"}", QNV_UnrecognizedResponse, "error_response_not_json", nullptr},
		{400, "{\"numericErrorCode\": 5000000000}", QNV_UnrecognizedResponse, "error_response_not_json", nullptr},
		{400, "[{\"errorCode\":\"errors.com.zelkgames.common.canceled\"}]", QNV_UnrecognizedResponse, "error_response_not_json", nullptr},
		{404, "[]", QNV_NotFound, "error_response_not_json", nullptr},
		{500, "{\"errorCode\":\"errors.com.zelkgames.common.canceled\"", QNV_UnrecognizedResponse, "error_response_not_json", nullptr},
	};
	for (const FClassifyCase& Case : Cases)
	{
		SCOPED_TRACE(std::to_string(Case.Status) + " " + Case.Body);
		TStrongPtr<IHttpResponse> Response;
		// A negative status leaves the pointer null, which is the no-connection case; 0 still
		// makes a response.
		if (Case.Status >= 0)
		{
			TStrongPtr<FFakeHttpResponse> Fake = FFakeHttpResponse::Make(Case.Status);
			Fake->SetHeader(FString(u"X-Zelk-Correlation-ID"), FString(u"corr-1"));
			Fake->URL = FString(u"https://secret.example/path?token=abc");
			Fake->SetContentAsString(FStringOf(Case.Body));
			Response = Fake;
		}
		FCapturedLogLines Log;
		// No row expects QNV_InvalidState, so a result left unwritten fails the comparison.
		QNV_EResult Result = QNV_InvalidState;
		FString Text(u"passed-in");
		const bool bFailed = ClassifyBackendResponse(u"OAuth", u"FetchAccounts", Response, Result, Text);
		EXPECT_EQ(bFailed, Case.ExpectedResult != QNV_Success);
		EXPECT_EQ(static_cast<int32>(Result), Case.ExpectedResult);
		EXPECT_EQ(Utf8Of(Text), Case.ExpectedText ? Case.ExpectedText : "passed-in");
		if (Case.ExpectedLine)
		{
			EXPECT_TRUE(Log.HasLineContaining(Case.ExpectedLine)) << Log.Text();
		}
		// The number of lines is checked for each row, also where no line's text is given: none
		// for success and 304, exactly one for any other failure.
		if (!bFailed || Case.Status == 304)
		{
			EXPECT_TRUE(Log.Lines().empty()) << Log.Text();
		}
		else
		{
			EXPECT_EQ(Log.Lines().size(), 1u) << Log.Text();
		}
		// The fake's URL carries a host and a token, and the host must not show up anywhere in the
		// log.
		EXPECT_EQ(Log.Text().find("secret.example"), std::string::npos);
	}
}

// Without the header the line still has its CorrId field, with nothing between the brackets, where
// absent error members are written as UNSET.
TEST(BackendClassify, MissingCorrelationIdLeavesItEmpty)
{
	TStrongPtr<FFakeHttpResponse> Fake = FFakeHttpResponse::Make(503);
	FCapturedLogLines Log;
	QNV_EResult Result = QNV_Success;
	FString Text;
	EXPECT_TRUE(ClassifyBackendResponse(u"S", u"O", Fake, Result, Text));
	EXPECT_TRUE(Log.HasLineContaining("HttpStatus=[503], CorrId=[]")) << Log.Text();
}

// A null response and an empty header both leave the value unset; the name "date" finds the header
// stored as "Date".
TEST(BackendClassify, OptionalResponseHeader)
{
	TStrongPtr<FFakeHttpResponse> Fake = FFakeHttpResponse::Make(200);
	Fake->SetHeader(FString(u"Date"), FString(u"Tue, 01 Dec 2026 10:00:00 GMT"));
	Fake->SetHeader(FString(u"Empty"), FString());
	TMaybe<FString> Value;
	ReadOptionalResponseHeader(Value, nullptr, FString(u"Date"));
	EXPECT_FALSE(Value.HasValue());
	ReadOptionalResponseHeader(Value, Fake.Get(), FString(u"Empty"));
	EXPECT_FALSE(Value.HasValue());
	ReadOptionalResponseHeader(Value, Fake.Get(), FString(u"date"));
	ASSERT_TRUE(Value.HasValue());
	EXPECT_EQ(Utf8Of(Value.Get()), "Tue, 01 Dec 2026 10:00:00 GMT");
}
} // namespace
