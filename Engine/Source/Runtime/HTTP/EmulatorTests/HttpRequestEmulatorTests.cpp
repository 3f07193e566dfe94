// Requests over the network to the backend emulator on 127.0.0.1: what completes, when, with what.
#include "HttpEmulatorSupport.h"
#include "HttpManager.h"
#include "HttpModule.h"

#include <rapidjson/document.h>

TEST_F(HttpAgainstEmulator, GetCompletesOnALaterTickWithStatusBodyAndHeaders)
{
	for (const FString& Url : {HttpsUrl("/test/status/200?body=hello%20there&header=X-Test:abc"),
			 HttpUrl("/test/status/200?body=hello%20there&header=X-Test:abc")})
	{
		SCOPED_TRACE(Narrow(Url));
		FCompletion Completion;
		TStrongPtr<IHttpRequest> Request = MakeRequest(Url, Completion);
		ASSERT_TRUE(Request->ProcessRequest());
		EXPECT_EQ(Completion.Calls, 0);
		EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Processing);

		ASSERT_TRUE(TickUntilComplete(Completion));
		EXPECT_EQ(Completion.Calls, 1);
		EXPECT_TRUE(Completion.bSucceeded);
		EXPECT_EQ(Request->GetStatus(), EHttpRequestStatus::Succeeded);
		ASSERT_TRUE(Completion.Response.IsValid());
		EXPECT_EQ(Completion.Response->GetResponseCode(), 200);
		EXPECT_EQ(Narrow(Completion.Response->GetContentAsString()), "hello there");
		EXPECT_EQ(Narrow(Completion.Response->GetHeader(u"x-TEST")), "abc");
		EXPECT_EQ(Completion.Response->GetContentLength(), 11);
		EXPECT_NE(std::find(Completion.ReceivedHeaders.begin(), Completion.ReceivedHeaders.end(), "X-Test=abc"),
			Completion.ReceivedHeaders.end());
		EXPECT_EQ(GetHttpModule().GetHttpManager()->GetRequestCount(), 0);
	}
}
