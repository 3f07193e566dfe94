// What a web-auth driver handed back to its completion, from the listener's thread, for the
// tests of the loopback driver.
#pragma once

#include "Linux/WebAuthSession.h"
#include "TestText.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

class FWaitedRedirect
{
public:
	Zelk::Farlink::FWebAuthRedirectCompletion Completion()
	{
		return Zelk::Farlink::FWebAuthRedirectCompletion([this](const Zelk::Farlink::FWebAuthRedirect& Redirect) {
			std::lock_guard<std::mutex> Lock(Mutex);
			Text = Redirect.GetIf<0>() ? Utf8Of(*Redirect.GetIf<0>()) : "error:" + std::to_string(*Redirect.GetIf<1>());
			++Calls;
			Ready.notify_all();
		});
	}
	// The result, or "" when none came in time.
	std::string Wait(std::chrono::milliseconds Limit = std::chrono::milliseconds(15000))
	{
		std::unique_lock<std::mutex> Lock(Mutex);
		Ready.wait_for(Lock, Limit, [this] { return Calls > 0; });
		return Text;
	}
	int32 NumCalls()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		return Calls;
	}

private:
	std::mutex Mutex;
	std::condition_variable Ready;
	std::string Text;
	int32 Calls = 0;
};
