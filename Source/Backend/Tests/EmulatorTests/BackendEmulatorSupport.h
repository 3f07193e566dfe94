// The backend operations' emulator tests: a platform made by QNV_Platform_Create with the fake
// components and a settings file pointing services at the emulator, ticking helpers, and the
// emulator's control interface (scripted answers, the request log) over a blocking libcurl call.
// Header-only; one scenario per process (QNV_Initialize works once per process).
#pragma once

#include "BackendEmulatorState.h"
#include "FakePlatformComponents.h"
#include "Json/JsonVariant.h"
#include "LifecycleTestSupport.h"
#include "Platform/ZelkGamesPlatform.h"
#include "TestText.h"
#include "qnv_platform.h"

#include <curl/curl.h>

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

inline std::unique_ptr<IComponentFactory> MakeFakeFactory()
{
	return std::make_unique<FFakeComponentFactory>();
}

struct FRunningPlatform
{
	QNV_HPlatform Handle = nullptr;
	TStrongPtr<FZelkGamesPlatform> Platform;
	std::string SettingsPath;
	std::string Base;
	std::string CaPath;

	FTaskManager& Tasks() const { return *Platform->GetTaskManagerIfAny(); }
	const FRecordingAnalytics& Analytics() const { return *ComponentAs<FRecordingAnalytics>(Platform->GetAnalytics()); }
};

// Settings: each of Services gets the emulator as its "BaseUrl"; ExtraSettings follow.
inline FRunningPlatform StartPlatform(const std::vector<std::string>& Services, const std::string& ExtraSettings = std::string())
{
	std::signal(SIGPIPE, SIG_IGN);
	FRunningPlatform Result;
	FBackendEmulatorState State;
	std::string Error;
	EXPECT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
	Result.Base = "https://127.0.0.1:" + std::to_string(State.Ports["rsa2048"]);
	Result.CaPath = State.CaCertificatePath;
	const char* Directory = std::getenv("QNV_TEST_TMP");
	Result.SettingsPath = std::string(Directory ? Directory : "/tmp") + "/backend-settings-" + std::to_string(getpid()) + ".ini";
	{
		std::ofstream File(Result.SettingsPath);
		File << "[HTTP]\nCaCertificateFile=" << State.CaCertificatePath << "\n";
		for (const std::string& Service : Services)
		{
			File << "[" << Service << "]\nBaseUrl=\"" << Result.Base << "\"\n";
		}
		File << ExtraSettings;
	}
	EXPECT_EQ(setenv("QNV_CONFIG_FILE", Result.SettingsPath.c_str(), 1), 0);
	const QNV_InitOptions Init = ValidOptions();
	EXPECT_EQ(QNV_Initialize(&Init), QNV_Success);
	SetComponentFactoryMaker(&MakeFakeFactory);
	QNV_Platform_Options Options{};
	Options.ApiVersion = QNV_PLATFORM_OPTIONS_API_LATEST;
	Options.ProductId = "product-1";
	Options.SandboxId = "sandbox-1";
	Options.ClientId = "client-id";
	Options.ClientSecret = "client-secret";
	Options.DeploymentId = "deployment-1";
	Result.Handle = QNV_Platform_Create(&Options);
	EXPECT_NE(Result.Handle, nullptr);
	Result.Platform = PlatformFromHandle(Result.Handle);
	return Result;
}

inline void StopPlatform(FRunningPlatform& Running)
{
	Running.Platform.Reset();
	QNV_Platform_Release(Running.Handle);
	EXPECT_EQ(QNV_Shutdown(), QNV_Success);
	std::remove(Running.SettingsPath.c_str());
}

// Ticks until Done answers true or Seconds pass; whether it did.
inline bool TickUntil(QNV_HPlatform Handle, const std::function<bool()>& Done, double Seconds = 20.0)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
	while (!Done())
	{
		if (std::chrono::steady_clock::now() > Deadline)
		{
			return false;
		}
		QNV_Platform_Tick(Handle);
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return true;
}

inline size_t AppendToString(char* Data, size_t Size, size_t Count, void* Target)
{
	static_cast<std::string*>(Target)->append(Data, Size * Count);
	return Size * Count;
}

// A blocking call of the emulator's control interface; the answer's body ("" on failure).
inline std::string ControlCall(const FRunningPlatform& Running, const std::string& Path, const std::string* PostBody = nullptr)
{
	CURL* Curl = curl_easy_init();
	std::string Body;
	const std::string Url = Running.Base + "/__control/" + Path;
	curl_easy_setopt(Curl, CURLOPT_URL, Url.c_str());
	curl_easy_setopt(Curl, CURLOPT_CAINFO, Running.CaPath.c_str());
	curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, &AppendToString);
	curl_easy_setopt(Curl, CURLOPT_WRITEDATA, &Body);
	curl_slist* Headers = nullptr;
	if (PostBody)
	{
		Headers = curl_slist_append(Headers, "Content-Type: application/json");
		curl_easy_setopt(Curl, CURLOPT_HTTPHEADER, Headers);
		curl_easy_setopt(Curl, CURLOPT_POSTFIELDS, PostBody->c_str());
	}
	const CURLcode Code = curl_easy_perform(Curl);
	EXPECT_EQ(Code, CURLE_OK) << Url;
	curl_slist_free_all(Headers);
	curl_easy_cleanup(Curl);
	return Body;
}

// Queues Answers (a JSON array text) for Verb and the path pattern.
inline void Script(const FRunningPlatform& Running, const std::string& Verb, const std::string& Pattern, const std::string& Answers)
{
	const std::string Body = "{\"method\":\"" + Verb + "\",\"path\":\"" + Pattern + "\",\"answers\":" + Answers + "}";
	const std::string Reply = ControlCall(Running, "script", &Body);
	EXPECT_NE(Reply.find("\"queued\""), std::string::npos) << Reply;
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
inline std::vector<FLoggedRequest> LoggedRequests(const FRunningPlatform& Running, const std::string& PathPrefix)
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

// A name unique to this process, for paths that no other test of the run uses.
inline std::string RunId()
{
	return "run" + std::to_string(getpid());
}
} // namespace BackendEmulatorSupport
