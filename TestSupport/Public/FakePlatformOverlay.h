// A fake of the platform's overlay interface (IPlatformOverlay), in the place of the embedded
// browser this platform lacks. It records every call (browsers asked for with their URL, lists,
// scripts, settings and page options; closes; executed scripts; registered objects and methods;
// call answers; hot keys; listeners; memory monitors) and lets a test drive the other side: answer
// a creation (a browser id or an error; at once, on the next tick or when the test says), raise
// browser states, make a page call to a registered object, play a page (load its address and make
// the calls and report the states its answer lists), answer scripts (success or an error text),
// fail settings reads or writes, press and release keys, report pressed buttons, raise
// display-settings changes and memory-monitor calls.
//
// Installed as the platform's overlay through a test factory's CreateOverlay
// (TFakeOverlayFactory) so that a platform from QNV_Platform_Create holds it; FakeOverlayOf finds
// it again. Header only; a program that includes it has the platform's headers on its path.
// Ticking thread only: everything the fake raises runs on the thread that calls it or, for "next
// tick" answers, from the platform's completion-callback queue.
#pragma once

#include "Async/PostedCompletions.h"
#include "Json/JsonVariant.h"
#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"
#include "Platform/PlatformOverlay.h"
#include "TestText.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Zelk::Farlink
{
// A JSON value as the typed value an overlay hands the library for a page call's argument: integers
// that fit as 32-bit integers, other numbers as doubles. An unparsable text gives a value of no kind.
inline FJsonTypedValue TypedValueOfJson(const FJsonVariant& Value)
{
	switch (Value.GetKind())
	{
	case EJsonVariantKind::Null:
		return FJsonTypedValue(FJsonNull{});
	case EJsonVariantKind::Number:
	{
		int32 Small = 0;
		double Number = 0.0;
		if (JsonReadInt32(Value, Small))
		{
			return FJsonTypedValue(Small);
		}
		JsonReadDouble(Value, Number);
		return FJsonTypedValue(Number);
	}
	case EJsonVariantKind::Bool:
		return FJsonTypedValue(*Value.GetIf<2>());
	case EJsonVariantKind::String:
		return FJsonTypedValue(*Value.GetIf<3>());
	case EJsonVariantKind::Object:
	{
		THashMap<FString, FJsonTypedValue> Members;
		FJsonVariant::VisitFields(**Value.GetIf<4>(), [&Members](FStringView Name, const FJsonVariant& Member) {
			Members.Put(FString(Name.GetData(), Name.Len()), TypedValueOfJson(Member));
			return true;
		});
		return FJsonTypedValue(Members);
	}
	case EJsonVariantKind::Array:
	{
		TArray<FJsonTypedValue> Elements;
		for (const FJsonVariant& Element : **Value.GetIf<5>())
		{
			Elements.Add(TypedValueOfJson(Element));
		}
		return FJsonTypedValue(Elements);
	}
	}
	return FJsonTypedValue();
}

inline FJsonTypedValue TypedValueOfJson(const std::string& Json)
{
	FJsonVariant Parsed;
	if (!ParseJsonUtf8(Json.data(), static_cast<int32>(Json.size()), Parsed))
	{
		return FJsonTypedValue();
	}
	return TypedValueOfJson(Parsed);
}

// The elements of a JSON array text as page-call arguments.
inline TArray<FJsonTypedValue> TypedArgumentsOfJson(const std::string& JsonArray)
{
	TArray<FJsonTypedValue> Arguments;
	const FJsonTypedValue List = TypedValueOfJson(JsonArray);
	for (int32 Index = 0; Index < static_cast<int32>(List.GetLength()) && List.GetType() == static_cast<int32>(EJsonTypedValueType::Array); ++Index)
	{
		Arguments.Add(*List.GetElement(Index));
	}
	return Arguments;
}

class FFakePlatformOverlay final : public IPlatformOverlay
{
public:
	// When a creation or a script is answered.
	enum class EAnswer
	{
		// Inside the call.
		AtOnce,
		// From the completion-callback queue, on the next platform tick.
		NextTick,
		// When the test answers it.
		Held,
	};

	struct FCreatedBrowser
	{
		std::string Url;
		std::vector<std::string> FirstList;
		// "kind:script" per start-up script.
		std::vector<std::pair<int32, std::string>> Scripts;
		FOverlayDisplaySettings Settings;
		FOverlayPageOptions PageOptions;
		FCreateBrowserCompletion Completion;
		bool bAnswered = false;
		// The id the creation was answered with; 0 for none or an error.
		int64 BrowserId = 0;
	};
	struct FRegisteredObject
	{
		std::string Name;
		std::vector<std::string> Methods;
		FJavascriptCallHandler Handler;
	};
	struct FCallAnswer
	{
		uint64 CallId = 0;
		bool bSuccess = false;
		// Set when the answer carried a value.
		TMaybe<FJsonTypedValue> Value;
	};
	struct FExecutedScript
	{
		int64 BrowserId = 0;
		std::string Script;
		FJavascriptCompletion Completion;
		bool bAnswered = false;
	};
	struct FMemoryMonitor
	{
		uint64 Id = 0;
		int32 ApiVersion = 0;
		void* ClientData = nullptr;
		QNV_UI_OnMemoryMonitorCallback Callback = nullptr;
	};

	FString GetName() const override { return FString(u"PlatformOverlay"); }

	// --- The contract, as the library calls it.
	void CreateBrowser(const FString& Url, const TArray<FString>& FirstList, const TArray<FOverlayStartupScript>& StartupScripts,
		const FOverlayDisplaySettings& Settings, const FOverlayPageOptions& PageOptions, FCreateBrowserCompletion&& Completion) override
	{
		FCreatedBrowser Created;
		Created.Url = Utf8Of(Url);
		for (const FString& Entry : FirstList)
		{
			Created.FirstList.push_back(Utf8Of(Entry));
		}
		for (const FOverlayStartupScript& Script : StartupScripts)
		{
			Created.Scripts.emplace_back(Script.Kind, Utf8Of(Script.Script));
		}
		Created.Settings = Settings;
		Created.PageOptions = PageOptions;
		Created.Completion = std::move(Completion);
		Creations.push_back(std::move(Created));
		const size_t Index = Creations.size() - 1;
		if (CreationAnswer == EAnswer::Held)
		{
			return;
		}
		const FCreateBrowserResult Result = CreationError != 0 ? FCreateBrowserResult(TOneOfIndex<1>{}, CreationError)
															   : FCreateBrowserResult(TOneOfIndex<0>{}, NextBrowserId++);
		if (CreationAnswer == EAnswer::AtOnce)
		{
			AnswerCreation(Index, Result);
			return;
		}
		Post([this, Index, Result] { AnswerCreation(Index, Result); });
	}

	int32 RegisterJavascriptObject(const FString& ObjectName, const TArray<FString>& MethodNames, FJavascriptCallHandler&& Handler) override
	{
		FRegisteredObject Object{Utf8Of(ObjectName), {}, std::move(Handler)};
		for (const FString& Method : MethodNames)
		{
			Object.Methods.push_back(Utf8Of(Method));
		}
		Objects.push_back(std::move(Object));
		return RegisterResult;
	}

	void CompleteJavascriptCall(uint64 CallId, bool bSuccess, const FJsonTypedValue* Value, TCallable<void()>&& Completion) override
	{
		FCallAnswer Answer;
		Answer.CallId = CallId;
		Answer.bSuccess = bSuccess;
		if (Value)
		{
			Answer.Value = *Value;
		}
		CallAnswers.push_back(std::move(Answer));
		Completion.Invoke();
	}

	uint64 AddBrowserStateListener(FBrowserStateHandler&& Handler) override
	{
		const uint64 Id = NextListenerId++;
		StateListeners.emplace(Id, std::move(Handler));
		return Id;
	}
	void RemoveBrowserStateListener(uint64 ListenerId) override
	{
		RemovedStateListeners.push_back(ListenerId);
		StateListeners.erase(ListenerId);
	}

	void CloseBrowser(int64 BrowserId) override
	{
		Closes.push_back(BrowserId);
		BrowserSettings.erase(BrowserId);
	}

	void ExecuteJavascript(int64 BrowserId, const FString& Script, FJavascriptCompletion&& Completion) override
	{
		Executed.push_back(FExecutedScript{BrowserId, Utf8Of(Script), std::move(Completion), false});
		const size_t Index = Executed.size() - 1;
		if (ScriptAnswer == EAnswer::Held)
		{
			return;
		}
		const std::string Error = ScriptError;
		if (ScriptAnswer == EAnswer::AtOnce)
		{
			AnswerScript(Index, Error);
			return;
		}
		Post([this, Index, Error] { AnswerScript(Index, Error); });
	}

	bool SetDisplaySettings(int64 BrowserId, const FOverlayDisplaySettings& Settings) override
	{
		SettingsWrites.emplace_back(BrowserId, Settings);
		if (bFailSettingsWrite || BrowserSettings.find(BrowserId) == BrowserSettings.end())
		{
			return false;
		}
		BrowserSettings[BrowserId] = Settings;
		return true;
	}
	bool GetDisplaySettings(int64 BrowserId, FOverlayDisplaySettings& InOutSettings) override
	{
		const auto Found = BrowserSettings.find(BrowserId);
		if (bFailSettingsRead || Found == BrowserSettings.end())
		{
			return false;
		}
		InOutSettings = Found->second;
		return true;
	}

	int64 RegisterHotkey(int32 KeyCombination, FHotkeyHandler&& Handler) override
	{
		const int64 Id = static_cast<int64>(NextListenerId++);
		Hotkeys.emplace(Id, std::make_pair(KeyCombination, std::move(Handler)));
		return Id;
	}
	void UnregisterHotkey(int64 HotkeyId) override
	{
		UnregisteredHotkeys.push_back(HotkeyId);
		Hotkeys.erase(HotkeyId);
	}

	int64 AddInputStateListener(FInputStateHandler&& Handler) override
	{
		if (bFailInputStateListener)
		{
			return 0;
		}
		const int64 Id = static_cast<int64>(NextListenerId++);
		InputListeners.emplace(Id, std::move(Handler));
		return Id;
	}
	void RemoveInputStateListener(int64 ListenerId) override
	{
		RemovedInputListeners.push_back(ListenerId);
		InputListeners.erase(ListenerId);
	}

	uint64 AddDisplaySettingsListener(FDisplaySettingsHandler&& Handler) override
	{
		if (bFailDisplaySettingsListener)
		{
			return 0;
		}
		const uint64 Id = NextListenerId++;
		DisplayListeners.emplace(Id, std::move(Handler));
		return Id;
	}
	void RemoveDisplaySettingsListener(uint64 ListenerId) override
	{
		RemovedDisplayListeners.push_back(ListenerId);
		DisplayListeners.erase(ListenerId);
	}

	uint64 AddMemoryMonitor(const QNV_UI_AddNotifyMemoryMonitorOptions& Options, void* ClientData, QNV_UI_OnMemoryMonitorCallback Callback) override
	{
		const uint64 Id = NextListenerId++;
		MemoryMonitors.push_back(FMemoryMonitor{Id, Options.ApiVersion, ClientData, Callback});
		return Id;
	}
	void RemoveMemoryMonitor(uint64 NotificationId) override
	{
		RemovedMemoryMonitors.push_back(NotificationId);
		std::erase_if(MemoryMonitors, [NotificationId](const FMemoryMonitor& Monitor) { return Monitor.Id == NotificationId; });
	}

	// --- The other side, as a test drives it.

	// Answers the Index-th creation (once); a new browser starts with its creation settings.
	void AnswerCreation(size_t Index, const FCreateBrowserResult& Result)
	{
		FCreatedBrowser& Created = Creations.at(Index);
		if (Created.bAnswered)
		{
			return;
		}
		Created.bAnswered = true;
		if (const int64* BrowserId = Result.GetIf<0>())
		{
			BrowserSettings[*BrowserId] = Created.Settings;
			Created.BrowserId = *BrowserId;
		}
		const FCreateBrowserCompletion Completion = std::move(Created.Completion);
		Completion.Invoke(Result);
	}
	// The newest browser the fake opened; 0 when none.
	int64 LastBrowserId() const { return NextBrowserId - 1; }

	// Every state listener hears (BrowserId, State); a state that ends the browser forgets it.
	void RaiseBrowserState(int64 BrowserId, EOverlayBrowserState State)
	{
		if (State != EOverlayBrowserState::None && State != EOverlayBrowserState::LoadComplete)
		{
			BrowserSettings.erase(BrowserId);
		}
		const std::map<uint64, FBrowserStateHandler> Listeners = StateListeners;
		for (const auto& [Id, Handler] : Listeners)
		{
			Handler.Invoke(BrowserId, static_cast<int32>(State));
		}
	}

	// The page of BrowserId calls Method of the object registered as ObjectName with Arguments; the
	// call's id (0 when no such object is registered). A later registration of a name replaces the
	// earlier one, as the page sees a single object of each name.
	uint64 CallPage(const std::string& ObjectName, const char16_t* Method, int64 BrowserId, const TArray<FJsonTypedValue>& Arguments,
		const TWeakRef<IPlatformInterface>& Platform)
	{
		for (auto Each = Objects.rbegin(); Each != Objects.rend(); ++Each)
		{
			const FRegisteredObject& Object = *Each;
			if (Object.Name != ObjectName)
			{
				continue;
			}
			FJavascriptCall Call;
			Call.MethodName = FString(Method);
			Call.BrowserId = BrowserId;
			Call.CallId = NextCallId++;
			Call.Arguments = Arguments;
			const FJavascriptCallHandler Handler = Object.Handler;
			Handler.Invoke(Platform, Call);
			return Call.CallId;
		}
		return 0;
	}

	// What a page's address serves: false when nothing answered; else the HTTP status and the body.
	using FPageLoader = std::function<bool(const std::string& Url, long& OutStatus, std::string& OutBody)>;

	// Plays the page of the Index-th creation (answered with a browser): loads its URL through Load
	// and, when it answers 200, reports the load's begin and end and then each step of the body, a
	// JSON list of {"method", "arguments"} (a call to ObjectName) or {"state": n} (a browser state);
	// any other answer is a load error. False when the page could not be played at all.
	bool PlayPage(size_t Index, const std::string& ObjectName, const FPageLoader& Load, const TWeakRef<IPlatformInterface>& Platform)
	{
		const FCreatedBrowser& Created = Creations.at(Index);
		const int64 BrowserId = Created.BrowserId;
		long Status = 0;
		std::string Body;
		if (BrowserId == 0 || !Load(Created.Url, Status, Body))
		{
			return false;
		}
		RaiseBrowserState(BrowserId, EOverlayBrowserState::None);
		if (Status != 200)
		{
			RaiseBrowserState(BrowserId, EOverlayBrowserState::LoadError);
			return true;
		}
		RaiseBrowserState(BrowserId, EOverlayBrowserState::LoadComplete);
		FJsonVariant Steps;
		const TStrongPtr<FJsonArray>* List = nullptr;
		if (!ParseJsonUtf8(Body.data(), static_cast<int32>(Body.size()), Steps) || !(List = Steps.GetIf<5>()))
		{
			return false;
		}
		for (const FJsonVariant& Step : **List)
		{
			const TStrongPtr<FJsonObject>* Object = Step.GetIf<4>();
			if (!Object)
			{
				return false;
			}
			int32 State = 0;
			FString Method;
			if (JsonReadInt32(JsonObjectGetField(**Object, FStringView(u"state")), State))
			{
				RaiseBrowserState(BrowserId, static_cast<EOverlayBrowserState>(State));
			}
			else if (JsonReadString(JsonObjectGetField(**Object, FStringView(u"method")), Method))
			{
				const FJsonTypedValue Arguments = TypedValueOfJson(JsonObjectGetField(**Object, FStringView(u"arguments")));
				TArray<FJsonTypedValue> List;
				for (int32 At = 0; Arguments.GetType() == static_cast<int32>(EJsonTypedValueType::Array) && At < static_cast<int32>(Arguments.GetLength()); ++At)
				{
					List.Add(*Arguments.GetElement(At));
				}
				CallPage(ObjectName, *Method, BrowserId, List, Platform);
			}
			else
			{
				return false;
			}
		}
		return true;
	}

	// Answers the Index-th executed script: success with an empty Error, else failure with it.
	void AnswerScript(size_t Index, const std::string& Error)
	{
		FExecutedScript& Script = Executed.at(Index);
		if (Script.bAnswered)
		{
			return;
		}
		Script.bAnswered = true;
		const FJavascriptCompletion Completion = std::move(Script.Completion);
		Completion.Invoke(Error.empty(), FStringOf(Error));
	}

	// Presses or releases every hot key bound to KeyCombination; how many heard it.
	int32 PressKey(int32 KeyCombination, bool bPressed)
	{
		int32 Heard = 0;
		const auto Bound = Hotkeys;
		for (const auto& [Id, Entry] : Bound)
		{
			if (Entry.first == KeyCombination)
			{
				Entry.second.Invoke(KeyCombination, bPressed);
				++Heard;
			}
		}
		return Heard;
	}

	// Every input-state listener hears the pressed button bits.
	void ReportButtons(uint32 Buttons)
	{
		const auto Listeners = InputListeners;
		for (const auto& [Id, Handler] : Listeners)
		{
			Handler.Invoke(FOverlayInputState{0, Buttons});
		}
	}

	void RaiseDisplaySettingsChange(bool bVisible, bool bExclusiveInput)
	{
		const auto Listeners = DisplayListeners;
		for (const auto& [Id, Handler] : Listeners)
		{
			Handler.Invoke(bVisible, bExclusiveInput);
		}
	}

	// Calls every memory monitor with Report.
	void RaiseMemoryMonitor(void* Report)
	{
		const std::vector<FMemoryMonitor> Monitors = MemoryMonitors;
		for (const FMemoryMonitor& Monitor : Monitors)
		{
			QNV_UI_MemoryMonitorCallbackInfo Info{Monitor.ClientData, Report};
			Monitor.Callback(&Info);
		}
	}

	// How the fake answers.
	EAnswer CreationAnswer = EAnswer::NextTick;
	// Non-zero: creations fail with it.
	int32 CreationError = 0;
	EAnswer ScriptAnswer = EAnswer::NextTick;
	// Non-empty: scripts fail with it.
	std::string ScriptError;
	int32 RegisterResult = 0;
	bool bFailSettingsRead = false;
	bool bFailSettingsWrite = false;
	bool bFailInputStateListener = false;
	bool bFailDisplaySettingsListener = false;

	// What the library did.
	std::vector<FCreatedBrowser> Creations;
	std::vector<FRegisteredObject> Objects;
	std::vector<FCallAnswer> CallAnswers;
	std::vector<int64> Closes;
	std::vector<FExecutedScript> Executed;
	std::vector<std::pair<int64, FOverlayDisplaySettings>> SettingsWrites;
	std::map<uint64, FBrowserStateHandler> StateListeners;
	std::vector<uint64> RemovedStateListeners;
	std::map<int64, std::pair<int32, FHotkeyHandler>> Hotkeys;
	std::vector<int64> UnregisteredHotkeys;
	std::map<int64, FInputStateHandler> InputListeners;
	std::vector<int64> RemovedInputListeners;
	std::map<uint64, FDisplaySettingsHandler> DisplayListeners;
	std::vector<uint64> RemovedDisplayListeners;
	std::vector<FMemoryMonitor> MemoryMonitors;
	std::vector<uint64> RemovedMemoryMonitors;
	// The settings of every open browser.
	std::map<int64, FOverlayDisplaySettings> BrowserSettings;

private:
	void Post(TCallable<void()>&& Call)
	{
		if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
		{
			// The fake lives as long as the platform that holds it; the weak self-reference guards
			// against a queue drained after the platform let it go.
			PostToCallbackQueue(*Pinned, TCallable<void()>([Weak = TWeakRef<IComponent>(AsSharedComponent()), Run = std::move(Call)] {
				if (Weak.Acquire())
				{
					Run.Invoke();
				}
			}));
		}
	}

	int64 NextBrowserId = 101;
	uint64 NextListenerId = 1;
	uint64 NextCallId = 1;
};

// A factory that builds the fake as the platform's overlay and everything else as TBase does.
template <typename TBase = IComponentFactory>
class TFakeOverlayFactory : public TBase
{
public:
	bool CreateOverlay(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		Out = MakeStrong<FFakePlatformOverlay>();
		Out->SetSelf(Out);
		return true;
	}
};

// The fake the platform holds; null when its overlay is not the fake.
inline FFakePlatformOverlay* FakeOverlayOf(const IPlatformInterface& Platform)
{
	return dynamic_cast<FFakePlatformOverlay*>(Platform.GetOverlay().Get());
}
} // namespace Zelk::Farlink
