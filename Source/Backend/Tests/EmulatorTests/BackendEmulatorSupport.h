// The backend operations' emulator tests: the platform against the emulator of
// PlatformEmulatorSupport.h, and the emulator's control interface (scripted answers, the request
// log) over a blocking libcurl call.
// Header-only; one scenario per process (QNV_Initialize works once per process).
#pragma once

#include "Backend/BackendOperationTask.h"
#include "BackendEmulatorState.h"
#include "CapturedLogLines.h"
#include "PlatformEmulatorSupport.h"
#include "FakePlatformComponents.h"
#include "Json/JsonVariant.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogVerbosity.h"
#include "LifecycleTestSupport.h"
#include "Platform/ZelkGamesPlatform.h"
#include "TestText.h"
#include "qnv_platform.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace BackendEmulatorSupport
{
using namespace Zelk::Farlink;
using namespace PlatformFakes;

using namespace PlatformEmulatorSupport;

// A blocking call of the emulator's control interface (POST when there is a body, else GET); the
// answer's body ("" on failure).
inline std::string ControlCall(const FEmulatorPlatform& Running, const std::string& Path, const std::string* PostBody = nullptr)
{
	FBackendEmulatorState State;
	std::string Error;
	long Status = 0;
	std::string Body;
	EXPECT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
	EXPECT_TRUE(FetchFromEmulator(State, PostBody ? "POST" : "GET", "/__control/" + Path, PostBody ? *PostBody : std::string(),
		Status, Body, Error)) << Running.Base << ": " << Error;
	return Body;
}

// Queues Answers (a JSON array text) for Verb and the path pattern.
inline void Script(const FEmulatorPlatform& Running, const std::string& Verb, const std::string& Pattern, const std::string& Answers)
{
	const std::string Body = "{\"method\":\"" + Verb + "\",\"path\":\"" + Pattern + "\",\"answers\":" + Answers + "}";
	const std::string Reply = ControlCall(Running, "script", &Body);
	EXPECT_NE(Reply.find("\"queued\""), std::string::npos) << Reply;
}

// A service module's control operation (/__control/service/<Name>) with a JSON object body; the
// answer's text.
inline std::string ServiceCall(const FEmulatorPlatform& Running, const std::string& Name, const std::string& Body = "{}")
{
	return ControlCall(Running, "service/" + Name, &Body);
}

// The text member Name of a JSON object's text; empty when absent.
inline std::string JsonMember(const std::string& Json, const char16_t* Name)
{
	FJsonVariant Root;
	FString Text;
	if (!ParseJsonUtf8(Json.data(), static_cast<int32>(Json.size()), Root) || !Root.GetIf<4>()
		|| !JsonReadString(JsonObjectGetField(**Root.GetIf<4>(), FString(Name)), Text))
	{
		return std::string();
	}
	return Utf8Of(Text);
}

// The events named Name that reached the emulator's analytics endpoint, in the order uploaded: each
// its summary line without the indent ("Name: key=value key=value ...", texts bare, other values
// as JSON).
inline std::vector<std::string> UploadedAnalyticsEvents(const std::string& Name)
{
	const std::string Text = JsonMember(EmulatorControl("service/analytics/summary"), u"text");
	const std::string Prefix = "  " + Name + ":";
	std::vector<std::string> Events;
	for (size_t Start = 0; Start < Text.size();)
	{
		const size_t End = std::min(Text.find('\n', Start), Text.size());
		if (Text.compare(Start, Prefix.size(), Prefix) == 0)
		{
			Events.push_back(Text.substr(Start + 2, End - Start - 2));
		}
		Start = End + 1;
	}
	return Events;
}

// An account token that every service of the emulator takes as issued.
inline std::string MintAccountToken(const FEmulatorPlatform& Running, const std::string& AccountId)
{
	return JsonMember(ServiceCall(Running, "tokens/mint", "{\"kind\":\"account\",\"account\":\"" + AccountId + "\"}"), u"token");
}

// One request of the emulator's log.
struct FLoggedRequest
{
	std::string Method;
	std::string Path;
	std::string Query;
	std::string Body;
	bool bHasBody = false;
	std::vector<std::pair<std::string, std::string>> Headers;

	// The value of a header, its name compared ignoring case; "\x01" when absent.
	std::string Header(const std::string& Name) const
	{
		for (const auto& [Key, Value] : Headers)
		{
			if (Key.size() == Name.size() && strncasecmp(Key.c_str(), Name.c_str(), Key.size()) == 0)
			{
				return Value;
			}
		}
		return std::string("\x01");
	}
	bool HasHeader(const std::string& Name) const { return Header(Name) != "\x01"; }
};

inline std::string ReadText(const FJsonObject& Object, const char16_t* Name)
{
	FString Text;
	return JsonReadString(JsonObjectGetField(Object, FString(Name)), Text) ? Utf8Of(Text) : std::string();
}

// The logged requests whose raw path begins with PathPrefix, in order.
inline std::vector<FLoggedRequest> LoggedRequests(const FEmulatorPlatform& Running, const std::string& PathPrefix)
{
	const std::string Text = ControlCall(Running, "requests");
	std::vector<FLoggedRequest> Out;
	FJsonVariant Root;
	if (!ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Root) || !Root.GetIf<4>())
	{
		ADD_FAILURE() << Text;
		return Out;
	}
	const FJsonVariant& Requests = JsonObjectGetField(**Root.GetIf<4>(), FString(u"requests"));
	if (!Requests.GetIf<5>())
	{
		return Out;
	}
	for (const FJsonVariant& Entry : **Requests.GetIf<5>())
	{
		if (!Entry.GetIf<4>())
		{
			continue;
		}
		const FJsonObject& Object = **Entry.GetIf<4>();
		FLoggedRequest Request;
		Request.Path = ReadText(Object, u"path");
		if (Request.Path.rfind(PathPrefix, 0) != 0)
		{
			continue;
		}
		Request.Method = ReadText(Object, u"method");
		Request.Query = ReadText(Object, u"query");
		const FJsonVariant& Body = JsonObjectGetField(Object, FString(u"body"));
		Request.bHasBody = Body.GetKind() == EJsonVariantKind::String;
		Request.Body = ReadText(Object, u"body");
		const FJsonVariant& Headers = JsonObjectGetField(Object, FString(u"headers"));
		if (Headers.GetIf<5>())
		{
			for (const FJsonVariant& Pair : **Headers.GetIf<5>())
			{
				if (Pair.GetIf<5>() && (*Pair.GetIf<5>())->Num() == 2)
				{
					FString Name;
					FString Value;
					JsonReadString((**Pair.GetIf<5>())[0], Name);
					JsonReadString((**Pair.GetIf<5>())[1], Value);
					Request.Headers.emplace_back(Utf8Of(Name), Utf8Of(Value));
				}
			}
		}
		Out.push_back(std::move(Request));
	}
	return Out;
}

// The last of Requests with Method and exactly Path; null when there is none.
inline const FLoggedRequest* LastRequest(const std::vector<FLoggedRequest>& Requests, const std::string& Method, const std::string& Path)
{
	for (auto It = Requests.rbegin(); It != Requests.rend(); ++It)
	{
		if (It->Method == Method && It->Path == Path)
		{
			return &*It;
		}
	}
	return nullptr;
}

// A name unique to this process, for paths that no other test of the run uses.
inline std::string RunId()
{
	return "run" + std::to_string(getpid());
}

// Runs one operation in a backend task queued without authorisation that sends Authorization
// (nothing when empty); every holder it delivers, the 19s of retried attempts included, up to the
// final one.
template <typename TOperation>
std::vector<typename TOperation::FHolder> RunOperationHolders(const FEmulatorPlatform& Running, TOperation Operation,
	const std::string& Authorization)
{
	using FHolder = typename TOperation::FHolder;
	std::vector<FHolder> Got;
	auto* Target = &Got;
	const auto Task = MakeBackendTask<TBackendOperationTask<TOperation>>(Running.Platform->AsShared(), std::move(Operation),
		typename TBackendOperationTask<TOperation>::FCompletion([Target](const FHolder& Holder) { Target->push_back(Holder); }));
	Task->bRequiresSdkConfig = false;
	Task->OwnAuthorization = FStringOf(Authorization);
	Running.Tasks().AddUnauthorizedTask(Task);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return !Got.empty() && Got.back().GetResultCode() != QNV_OperationWillRetry; }));
	return Got;
}

// The final holder of RunOperationHolders.
template <typename TOperation>
typename TOperation::FHolder RunOperation(const FEmulatorPlatform& Running, TOperation Operation, const std::string& Authorization)
{
	std::vector<typename TOperation::FHolder> Got = RunOperationHolders(Running, std::move(Operation), Authorization);
	return Got.empty() ? typename TOperation::FHolder() : Got.back();
}

// The result codes of every holder the operation delivers.
template <typename TOperation>
std::vector<QNV_EResult> RunOperationCodes(const FEmulatorPlatform& Running, TOperation Operation, const std::string& Authorization)
{
	std::vector<QNV_EResult> Codes;
	for (const auto& Holder : RunOperationHolders(Running, std::move(Operation), Authorization))
	{
		Codes.push_back(Holder.GetResultCode());
	}
	return Codes;
}

// The URL that the operation's Build gives its request, which is not sent. (The emulator's log
// cannot tell a URL ending in "?" from one without it.)
template <typename TOperation>
std::string BuiltUrl(const FEmulatorPlatform& Running, const TOperation& Operation)
{
	TStrongPtr<IHttpRequest> Request;
	if (!TOperation::Build(Request, Running.Platform->AsShared(), Operation, TCallable<void(typename TOperation::FHolder&)>([](auto&) {}),
			FBackendProgress()))
	{
		ADD_FAILURE() << "no request";
		return std::string();
	}
	return Utf8Of(Request->GetURL());
}

// The settings that make 503 retryable, quickly, for a service component's section (its retry
// settings come from "BaseService", then the section named after the component).
inline std::string RetryOn503(const std::string& Section)
{
	return "[" + Section + "]\nHttpRetryResponseCodes=503\nHttpRetryLimit=3\nHttpRetryBackoffMaxSeconds=0.05\n";
}

// The frame's failure paths on one operation, as every operation must show them (with
// RetryOn503 in the settings): a scripted 503 then GoodAnswer (a scripted answer object that
// reads) gives 19 then success; a 500 whose body is not JSON gives 12.
template <typename TOperation>
void ExpectFrameFailurePaths(const FEmulatorPlatform& Running, const std::string& Verb, const std::string& Pattern,
	const TOperation& Operation, const std::string& Authorization, const std::string& GoodAnswer)
{
	Script(Running, Verb, Pattern, R"([{"status":503,"body":"busy"},)" + GoodAnswer + "]");
	const auto Retried = RunOperationHolders(Running, Operation, Authorization);
	ASSERT_EQ(Retried.size(), 2u) << Pattern;
	EXPECT_EQ(Retried[0].GetResultCode(), QNV_OperationWillRetry) << Pattern;
	EXPECT_TRUE(Retried[1].IsSuccess()) << Pattern << " " << Retried[1].GetResultCode();
	Script(Running, Verb, Pattern, R"([{"status":500,"body":"<html>oops</html>"}])");
	EXPECT_EQ(RunOperationCodes(Running, Operation, Authorization), std::vector<QNV_EResult>{QNV_UnrecognizedResponse}) << Pattern;
}

// Forgets the emulator's request log, counts and scripts (the program holds the emulator's lock).
inline void ResetEmulatorLog(const FEmulatorPlatform& Running)
{
	const std::string Empty = "{}";
	ControlCall(Running, "reset", &Empty);
}

// "Bearer <token>" for a token the emulator's services take, minted through the control
// interface; Fields are the record's other members as JSON ("\"account\":\"a\"").
inline std::string MintBearer(const FEmulatorPlatform& Running, const std::string& Kind, const std::string& Fields)
{
	const std::string Token =
		JsonMember(ServiceCall(Running, "tokens/mint", "{\"kind\":\"" + Kind + "\"" + (Fields.empty() ? "" : "," + Fields) + "}"), u"token");
	EXPECT_FALSE(Token.empty()) << Kind;
	return "Bearer " + Token;
}

// While it lives, the transport logs one line per request sent, naming the address it reached;
// ExpectOnlyLoopback then checks that requests were sent and every one went to 127.0.0.1.
class FLoopbackRequests
{
public:
	FLoopbackRequests() { LogHttp.SetVerbosity(static_cast<uint8>(EVerbosity::Verbose)); }
	~FLoopbackRequests() { LogHttp.RestoreDefault(); }

	void ExpectOnlyLoopback() const
	{
		int32 Sent = 0;
		for (const std::string& Line : Captured.Lines())
		{
			if (Line.rfind("LogHttp: Verbose: Sending request to ", 0) == 0)
			{
				++Sent;
				EXPECT_NE(Line.find(" at 127.0.0.1 port "), std::string::npos) << Line;
			}
		}
		EXPECT_GT(Sent, 0);
	}

	FCapturedLogLines Captured;
};
} // namespace BackendEmulatorSupport
