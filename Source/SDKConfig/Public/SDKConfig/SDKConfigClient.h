// FSDKConfigClient: the platform component "SDKConfigClient". It owns the service configurations
// (one FServiceConfig per configuration name: base URL, redirect URL, and the retry settings of the
// component that uses it) and the live library configuration that every component reads through
// GConfig. After start it fetches the platform's configuration document from the backend service
// "SDKConfig", then the product's, then the product's again every 300 to 360 seconds with the
// watermark of the last applied one, and applies each document to the live configuration and the
// service configurations. Until the product's document is applied the task manager holds back the
// tasks that wait for the configuration (IsConfigReady).
//
// The platform owns the client; its tasks and completions hold it weakly and do nothing once it is
// gone. Ticking thread only.
#pragma once

#include "Backend/SDKConfigOperations.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Misc/ExponentialBackoff.h"
#include "Misc/IniFile.h"
#include "Platform/ComponentFactory.h"
#include "Platform/HttpComponent.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

#include <memory>

namespace Zelk::Farlink
{
class FSDKConfigClient : public THttpComponentCommon<ISDKConfigClient>
{
public:
	using FDocument = SDKConfig::Schema::FSDKConfigData;
	using FDocumentResult = THttpResult<FDocument>;

	// What configuration is in place: none yet, the platform's, the product's (fully loaded).
	enum class EConfigState : uint8
	{
		None = 0,
		PlatformApplied = 1,
		ProductApplied = 2,
	};

	// What the fetching does now.
	enum class EUpdateState : int32
	{
		// The back-off decides when to fetch.
		Idle = 0,
		InProgress = 1,
		// The next product fetch is counted down.
		Scheduled = 2,
	};

	FSDKConfigClient();
	~FSDKConfigClient() override;

	FString GetName() const override { return FString(u"SDKConfigClient"); }
	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	// Reads "ClientRemoteDataDisabled" and "ServiceRemoteDataDisabled" of the section "SDKConfigClient".
	void LoadConfig() override;

	void RegisterComponent(const TStrongPtr<IComponent>& Component) override;
	bool AttachServiceConfig(const FString& ServiceName, const TStrongPtr<IHttpComponent>& Component) override;
	uint8 GetConfigState() const override { return static_cast<uint8>(ConfigState); }
	bool HasAnyConfig() const override { return ConfigState != EConfigState::None; }
	bool IsConfigReady() const override { return ConfigState == EConfigState::ProductApplied; }

	// Section (and component) names whose fetched data is ignored, compared ignoring ASCII case.
	bool IsClientRemoteDataDisabled(const FString& Name) const;
	// Service-entry keys ("SDKConfigService") whose fetched addresses are ignored.
	bool IsServiceRemoteDataDisabled(const FString& Key) const;

	// Starts the fetch the configuration state calls for.
	void RequestUpdate();
	void StartPlatformUpdate();
	void StartProductUpdate();
	// The next product fetch in 300 to 360 seconds.
	void ScheduleNextSDKConfigDataUpdate();
	// Applies a fetched document to the live configuration and the service configurations; the
	// configuration state says whose document it is.
	void ApplySDKConfigData(const FDocument& Document);

	// The completions of the two fetches (posted by their tasks).
	void OnPlatformUpdateComplete(const FDocumentResult& Result);
	void OnProductUpdateComplete(const FDocumentResult& Result);

	// Setting and reading the state, for the platform's tests.
	void SetConfigState(EConfigState State) { ConfigState = State; }
	// The next fetch counted down from Seconds, as after an applied product document.
	void SetUpdateSchedule(float Seconds)
	{
		UpdateState = EUpdateState::Scheduled;
		NextUpdateSeconds = Seconds;
	}
	EUpdateState GetUpdateState() const { return UpdateState; }
	float GetNextUpdateSeconds() const { return NextUpdateSeconds; }
	int64 GetWatermark() const { return Watermark; }
	const FString& GetInstanceKey() const { return InstanceKey; }
	FExponentialBackoff& GetUpdateBackoff() { return UpdateBackoff; }
	// The source of the random numbers behind the schedule and the back-off's jitter.
	void SetRandomSource(FExponentialBackoff::FRandomSource Source);
	// The configuration of that name, or an empty pointer.
	TStrongPtr<FServiceConfig> FindServiceConfig(const FString& ConfigName) const { return ServiceConfigs.FindCopy(ConfigName); }
	bool IsComponentRegistered(const FString& Name) const { return RegisteredComponents.Find(Name) != nullptr; }
	// The "services" entries no configuration has taken yet.
	const THashMap<FString, SDKConfig::Schema::FMemberMap>& GetPendingServiceEntries() const { return PendingServiceEntries; }

	// The text a fetched value is stored as: booleans as "true"/"false", integers in decimal,
	// doubles with "%f" less trailing zeros, strings with backslash, line breaks, tab and quotes
	// escaped; null, objects and arrays give an empty text.
	static FString ConfigValueToText(const FJsonVariant& Value);
	// Every key of Source replaces all values of that key in Destination, in Source's order.
	static void MergeIniFile(const FIniFile& Source, FIniFile& Destination);

private:
	// The "<name> GameDev" section first in GameDev, then the configuration's own section.
	FString ReadServiceConfigValue(const FString& ConfigName, const TCHAR* Key) const;
	// The retry keys of "BaseService", then of the component's own section, into the component.
	void LoadServiceRetrySettings(IHttpComponent& Component);
	// The entry "<ConfigName>Service" of a fetched document; a disabled entry reads the configured
	// addresses again instead.
	void ApplyServiceEntry(const FString& ConfigName, const SDKConfig::Schema::FMemberMap& Entry, FServiceConfig& Config) const;
	void RecordUsage(const TCHAR* ApiName, EApiUsageKind Kind) const;
	FIniFile* FindLiveConfig() const;
	FTaskManager* FindTaskManager() const;
	float NextRandomFraction() const;

	THashMap<FString, TStrongPtr<FServiceConfig>> ServiceConfigs;
	// Every service client that was given a configuration, in the order they were; its retry
	// settings are read again with every applied document.
	TArray<TStrongPtr<IHttpComponent>> AttachedComponents;
	THashMap<FString, TStrongPtr<IComponent>> RegisteredComponents;
	THashMap<FString, SDKConfig::Schema::FMemberMap> PendingServiceEntries;
	TArray<FString> ClientRemoteDataDisabled;
	TArray<FString> ServiceRemoteDataDisabled;
	std::unique_ptr<FIniFile> DefaultConfigSnapshot;
	std::unique_ptr<FIniFile> RemoteConfig;

	FString InstanceKey;
	EConfigState ConfigState = EConfigState::None;
	EUpdateState UpdateState = EUpdateState::Idle;
	float NextUpdateSeconds = 0.0f;
	float ElapsedSeconds = 0.0f;
	FExponentialBackoff UpdateBackoff;
	int64 Watermark = 0;
	bool bGameDev = false;
};
} // namespace Zelk::Farlink
