// Applying a fetched SDK configuration document (50 sections of 20 keys: numbers, booleans,
// strings with characters to escape, arrays) to the live configuration, against RapidJSON's DOM
// parse of the same bytes as the anchor. Also the whole way in: parse, model read and apply.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "Backend/BackendOperation.h"
#include "Backend/SDKConfigOperations.h"
#include "Misc/ConfigCache.h"
#include "SDKConfig/SDKConfigClient.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
std::string DocumentJson()
{
	std::string Text = "{\"client\":{";
	for (int Section = 0; Section < 50; ++Section)
	{
		Text += Section ? "," : "";
		Text += "\"Section" + std::to_string(Section) + "\":{";
		for (int Key = 0; Key < 20; ++Key)
		{
			Text += Key ? "," : "";
			Text += "\"Key" + std::to_string(Key) + "\":";
			switch (Key % 5)
			{
			case 0:
				Text += std::to_string(Section * 100 + Key);
				break;
			case 1:
				Text += "true";
				break;
			case 2:
				Text += "\"text with \\\"quotes\\\" and a tab\\t\"";
				break;
			case 3:
				Text += "2.5";
				break;
			default:
				Text += "[\"a\",\"b\",3]";
				break;
			}
		}
		Text += "}";
	}
	return Text + "},\"services\":{\"AccountsZelkIdService\":{\"BaseUrl\":\"https://127.0.0.1:1\"}},\"watermark\":1234}";
}

const std::string& Json()
{
	static const std::string Text = DocumentJson();
	return Text;
}

// A configuration and a client initialised without a platform; the document is applied as a
// platform document, on top of the live configuration, every time.
struct FApplyFixture
{
	FApplyFixture()
	{
		InitializeConfigCache(FString(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n"));
		Client = MakeStrong<FSDKConfigClient>();
		Client->Init(TStrongPtr<IPlatformInterface>());
		Client->SetConfigState(FSDKConfigClient::EConfigState::PlatformApplied);
	}
	~FApplyFixture()
	{
		Client->Shutdown();
		Client.Reset();
		ShutdownConfigCache();
	}
	TStrongPtr<FSDKConfigClient> Client;
};

SDKConfig::Schema::FSDKConfigData Read(const std::string& Text)
{
	SDKConfig::Schema::FSDKConfigData Document;
	FJsonVariant Root;
	ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Root);
	SDKConfig::Schema::FromJson(Root, Document);
	return Document;
}
} // namespace

static void BM_ApplySDKConfigData(benchmark::State& State)
{
	FApplyFixture Fixture;
	const SDKConfig::Schema::FSDKConfigData Document = Read(Json());
	for (auto _ : State)
	{
		Fixture.Client->ApplySDKConfigData(Document);
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Json().size()));
}
BENCHMARK(BM_ApplySDKConfigData);

static void BM_ReadAndApplySDKConfigData(benchmark::State& State)
{
	FApplyFixture Fixture;
	for (auto _ : State)
	{
		Fixture.Client->ApplySDKConfigData(Read(Json()));
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Json().size()));
}
BENCHMARK(BM_ReadAndApplySDKConfigData);

// The anchor: RapidJSON's DOM parse of the same bytes.
static void BM_RapidJsonParse(benchmark::State& State)
{
	for (auto _ : State)
	{
		rapidjson::Document Document;
		Document.Parse(Json().data(), Json().size());
		benchmark::DoNotOptimize(Document.IsObject());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Json().size()));
}
BENCHMARK(BM_RapidJsonParse);
