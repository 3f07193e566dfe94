/*
 * Connects script objects on overlay browser pages to native handlers and turns native values into
 * JavaScript text. Handlers are collected by object and method name, then announced to the
 * overlay, which sends page calls back through DispatchCall. Browsers holds one registration per
 * browser id: creation stores it, state changes and calls look it up, and ReleaseBrowser removes
 * it. Callbacks given to the overlay hold the bridge weakly and drop their work once it is gone.
 * The text half escapes strings, writes numbers that read back exactly, and recurses through
 * arrays and objects.
 */
#include "UI/JavascriptBridge.h"

#include "Async/PostedCompletions.h"
#include "Json/JsonNumberText.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ResultCodeText.h"
#include "Platform/PlatformInterface.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace Zelk::Farlink
{
FJavascriptBridge::FJavascriptBridge(const TWeakRef<IPlatformInterface>& InPlatform)
	: Platform(InPlatform)
{
}

FJavascriptBridge::~FJavascriptBridge() = default;

// RegisterObjects sends an object's method names to the overlay once, so declare its methods
// before that call; the handlers themselves are looked up anew on each page call.
void FJavascriptBridge::AddObjectMethod(const FString& ObjectName, const FString& MethodName, FJavascriptMethod&& Handler)
{
	Objects.GetOrInsert(ObjectName)->Methods.Put(MethodName, std::move(Handler));
}

// Can be called again: objects already announced are skipped, so a later call takes up the new
// ones and those left after a failure.
QNV_EResult FJavascriptBridge::RegisterObjects(IPlatformOverlay& Overlay)
{
	for (const auto& Object : Objects)
	{
		if (RegisteredObjects.Contains(Object.Key))
		{
			continue;
		}
		// The method map is keyed without regard to case already, so its keys are the names once.
		TArray<FString> MethodNames;
		MethodNames.Reserve(Object.Value.Methods.Num());
		for (const auto& Method : Object.Value.Methods)
		{
			MethodNames.Add(Method.Key);
		}
		// The weak capture keeps the overlay's copy of this handler from holding the bridge alive;
		// a call that arrives afterwards is dropped.
		FJavascriptCallHandler Handler(
			[Weak = SelfWeak, Name = Object.Key](const TWeakRef<IPlatformInterface>& WeakPlatform, const FJavascriptCall& Call) {
				const TStrongPtr<FJavascriptBridge> Self = Weak.Acquire();
				if (Self)
				{
					Self->DispatchCall(WeakPlatform.Acquire(), Name, Call);
				}
			});
		// Nonzero means failure and ends the pass. The object is recorded only after success, so
		// it is tried again next time.
		if (Overlay.RegisterJavascriptObject(Object.Key, MethodNames, std::move(Handler)) != 0)
		{
			return QNV_NotConfigured;
		}
		RegisteredObjects.Add(Object.Key);
	}
	return QNV_Success;
}

void FJavascriptBridge::CreateBrowser(const FString& Url, const TArray<FString>& FirstList, const TArray<FOverlayStartupScript>& StartupScripts,
	const FOverlayDisplaySettings& Settings, const FOverlayPageOptions& PageOptions, FBrowserStateChange&& StateHandler, FBrowserCreated&& Created)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const TStrongPtr<IPlatformOverlay> Overlay = Pinned ? GetPlatformOverlay(*Pinned) : TStrongPtr<IPlatformOverlay>();
	if (!Overlay)
	{
		// Without an overlay the callback runs before this method returns, with a registration
		// that was not stored in Browsers. Callers must have their own state ready before calling.
		FBrowserRegistration Empty;
		Empty.Bridge = SelfWeak;
		Created.Invoke(Pinned, Empty, OverlayErrorNotReady);
		return;
	}
	// The listener is added before the browser is requested because the completion needs its id,
	// to store in the registration that later removes it.
	const uint64 ListenerId = Overlay->AddBrowserStateListener(
		FBrowserStateHandler([Weak = SelfWeak, Handler = std::move(StateHandler)](int64 BrowserId, int32 State) {
			const TStrongPtr<FJavascriptBridge> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			const TStrongPtr<IPlatformInterface> Owner = Self->Platform.Acquire();
			// The lookup finds an id only after the creation completion has stored it, so a state
			// for an unknown or released browser is dropped here.
			FBrowserRegistration* Registration = Self->FindBrowser(BrowserId);
			if (Owner && Registration)
			{
				Handler.Invoke(Owner, *Registration, State);
			}
		}));
	Overlay->CreateBrowser(Url, FirstList, StartupScripts, Settings, PageOptions,
		FCreateBrowserCompletion([Weak = SelfWeak, ListenerId, Done = std::move(Created)](const FCreateBrowserResult& Result) {
			const TStrongPtr<FJavascriptBridge> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			const TStrongPtr<IPlatformInterface> Owner = Self->Platform.Acquire();
			if (const int32* Error = Result.GetIf<1>())
			{
				// No browser exists, but the listener does. This registration lives only for the
				// callback, which must pass it to ReleaseBrowser to have the listener removed;
				// with no browser id, nothing else is closed.
				FBrowserRegistration Temporary;
				Temporary.StateListenerId = ListenerId;
				Temporary.Bridge = Weak;
				Done.Invoke(Owner, Temporary, *Error);
				return;
			}
			const int64 BrowserId = *Result.GetIf<0>();
			FBrowserRegistration Registration;
			Registration.BrowserId = BrowserId;
			Registration.StateListenerId = ListenerId;
			Registration.Bridge = Weak;
			// A registration of the same id is replaced, and its page state with it.
			FBrowserRegistration* Stored = Self->Browsers.Put(BrowserId, std::move(Registration));
			// The callback gets the stored entry, not a copy, so page state it attaches is found
			// by later FindBrowser calls. The pointer holds until the entry is removed.
			Done.Invoke(Owner, *Stored, 0);
		}));
}

// Copies what the close needs, clears the registration, closes now or from the callback queue,
// then drops the entry. Clearing first means a second release of the same registration has no
// browser or listener left to act on. The reference may dangle once this returns.
void FJavascriptBridge::ReleaseBrowser(FBrowserRegistration& Registration, const TStrongPtr<IPlatformInterface>& Owner, bool bImmediate)
{
	const TWeakRef<IPlatformOverlay> WeakOverlay(Owner ? GetPlatformOverlay(*Owner) : TStrongPtr<IPlatformOverlay>());
	const TMaybe<int64> BrowserId = Registration.BrowserId;
	const uint64 ListenerId = Registration.StateListenerId;
	const TWeakRef<FJavascriptBridge> Bridge = Registration.Bridge;
	Registration.BrowserId.Unset();
	Registration.StateListenerId = 0;

	// Captures values and a weak overlay, nothing from Registration, because a posted close runs
	// after the entry is gone.
	auto Close = [WeakOverlay, BrowserId, ListenerId] {
		const TStrongPtr<IPlatformOverlay> Overlay = WeakOverlay.Acquire();
		if (!Overlay)
		{
			return;
		}
		// Zero stands for no listener. It is removed ahead of the close, so the closing browser
		// finds this listener gone.
		if (ListenerId != 0)
		{
			Overlay->RemoveBrowserStateListener(ListenerId);
		}
		if (BrowserId.HasValue())
		{
			Overlay->CloseBrowser(BrowserId.Get());
		}
	};
	// The posted form lets a browser be released from inside its own state callback. With no Owner
	// nothing is posted, and nothing is lost: WeakOverlay is empty then too.
	if (bImmediate)
	{
		Close();
	}
	else if (Owner)
	{
		PostToCallbackQueue(*Owner, TCallable<void()>(std::move(Close)));
	}

	// The last step: Registration may be the stored entry this removal destroys.
	if (const TStrongPtr<FJavascriptBridge> Holder = Bridge.Acquire(); Holder && BrowserId.HasValue())
	{
		Holder->Browsers.Remove(BrowserId.Get());
	}
}

// Returns the live map entry, or null for an unknown id. Do not keep the pointer across a
// ReleaseBrowser of the same browser.
FBrowserRegistration* FJavascriptBridge::FindBrowser(int64 BrowserId)
{
	return Browsers.Find(BrowserId);
}

// A snapshot of the keys, so that a caller such as Shutdown can release browsers while walking it.
TArray<int64> FJavascriptBridge::BrowserIds() const
{
	TArray<int64> Ids;
	Ids.Reserve(Browsers.Num());
	for (const auto& Pair : Browsers)
	{
		Ids.Add(Pair.Key);
	}
	return Ids;
}

void FJavascriptBridge::DispatchCall(const TStrongPtr<IPlatformInterface>& Owner, const FString& ObjectName, const FJavascriptCall& Call)
{
	// Starts as a refusal: an unknown browser, object or method leaves it untouched and the page
	// is told the call failed.
	FJavascriptMethodResult Result(TOneOfIndex<0>{}, QNV_NotFound);
	FBrowserRegistration* Registration = FindBrowser(Call.BrowserId);
	const FJavascriptObject* Object = Objects.Find(ObjectName);
	const FJavascriptMethod* Method = Object ? Object->Methods.Find(Call.MethodName) : nullptr;
	if (Owner && Registration && Method)
	{
		// A copy: the handler may declare methods or release the browser.
		const FJavascriptMethod Handler = *Method;
		Result = Handler.Invoke(Owner, *Registration, Call);
	}
	// Fetched after the handler has run. Without an overlay there is nobody to answer, so the call
	// ends silently.
	const TStrongPtr<IPlatformOverlay> Overlay = Owner ? GetPlatformOverlay(*Owner) : TStrongPtr<IPlatformOverlay>();
	if (!Overlay)
	{
		return;
	}
	// Alternative 0 is a bare result code, alternative 1 a value for the page.
	if (const QNV_EResult* Code = Result.GetIf<0>())
	{
		if (*Code == QNV_Success)
		{
			// A handler that accepts without a value (a purchase page's receipt) is a success to the
			// page, not a refusal.
			Overlay->CompleteJavascriptCall(Call.CallId, true, nullptr, TCallable<void()>([] {}));
			return;
		}
		// The object and method names come from the page and may carry what it was handed.
		QNV_LOG(LogQNVOverlay, Warning, u"Error(%s) processing javascript bridge call: %s.%s", *ResultCodeToString(*Code), u"<Redacted>",
			u"<Redacted>");
		Overlay->CompleteJavascriptCall(Call.CallId, false, nullptr, TCallable<void()>([] {}));
		return;
	}
	Overlay->CompleteJavascriptCall(Call.CallId, true, Result.GetIf<1>(), TCallable<void()>([] {}));
}

namespace
{
// One UTF-16 unit of a string literal, escaped where a literal may not hold it as it is.
inline void AppendLiteralUnit(FStringBuilder& Out, TCHAR Unit)
{
	static constexpr TCHAR Hex[] = u"0123456789abcdef";
	switch (Unit)
	{
	case u'\b':
		Out.Append(u"\\b", 2);
		return;
	case u'\t':
		Out.Append(u"\\t", 2);
		return;
	case u'\n':
		Out.Append(u"\\n", 2);
		return;
	case u'\f':
		Out.Append(u"\\f", 2);
		return;
	case u'\r':
		Out.Append(u"\\r", 2);
		return;
	case u'"':
		Out.Append(u"\\\"", 2);
		return;
	case u'\\':
		Out.Append(u"\\\\", 2);
		return;
	default:
		break;
	}
	// Line and paragraph separators end a string literal in engines before ES2019: a display name
	// holding one would break the whole delivery script.
	if (Unit < 0x20 || Unit == 0x2028 || Unit == 0x2029)
	{
		const TCHAR Escape[6] = {u'\\', u'u', Hex[(Unit >> 12) & 0xF], Hex[(Unit >> 8) & 0xF], Hex[(Unit >> 4) & 0xF], Hex[Unit & 0xF]};
		Out.Append(Escape, 6);
		return;
	}
	Out.AppendChar(Unit);
}
} // namespace

// A null Text gives an empty literal, two quotes, whatever Length says.
void FJavascriptBridge::AppendQuotedJavascriptString(FStringBuilder& Out, const TCHAR* Text, int32 Length)
{
	Out.AppendChar(u'"');
	for (int32 Index = 0; Text && Index < Length; ++Index)
	{
		AppendLiteralUnit(Out, Text[Index]);
	}
	Out.AppendChar(u'"');
}

FString FJavascriptBridge::QuoteJavascriptString(const TCHAR* Text, int32 Length)
{
	TInlineStringBuilder<128> Out;
	AppendQuotedJavascriptString(Out, Text, Length);
	return FString(Out.GetData(), Out.Len());
}

namespace
{
// A typed value's UTF-8 text (a string payload or a member name) as a quoted literal, decoded to
// UTF-16 on the way: no copy of the text is made. A malformed sequence reads as U+FFFD.
void AppendQuotedUtf8(FStringBuilder& Out, const char* Bytes, uint32 Length)
{
	const unsigned char* At = reinterpret_cast<const unsigned char*>(Bytes);
	const unsigned char* const End = At + Length;
	Out.AppendChar(u'"');
	while (At < End)
	{
		const uint32 Lead = *At++;
		if (Lead < 0x80)
		{
			AppendLiteralUnit(Out, static_cast<TCHAR>(Lead));
			continue;
		}
		const int32 Trail = Lead >= 0xF0 && Lead < 0xF5 ? 3 : Lead >= 0xE0 ? 2 : Lead >= 0xC2 && Lead < 0xE0 ? 1 : -1;
		uint32 CodePoint = Trail == 3 ? (Lead & 0x07) : Trail == 2 ? (Lead & 0x0F) : (Lead & 0x1F);
		// Checked before any trail byte is read, so a sequence cut off by the end of the text is
		// malformed and not read past End.
		bool bValid = Trail > 0 && End - At >= Trail;
		for (int32 Index = 0; bValid && Index < Trail; ++Index)
		{
			bValid = (At[Index] & 0xC0) == 0x80;
			// Each trail byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC, the
			// euro sign.
			CodePoint = (CodePoint << 6) | (At[Index] & 0x3F);
		}
		// Refuses overlong forms, surrogates and values past 0x10FFFF: E0 80 80 decodes to 0 and
		// F4 90 80 80 to 0x110000. Two-byte forms need no check, since their smallest lead, C2,
		// already starts at 0x80.
		if (bValid && ((Trail == 2 && (CodePoint < 0x800 || (CodePoint >= 0xD800 && CodePoint < 0xE000))) ||
						  (Trail == 3 && (CodePoint < 0x10000 || CodePoint > 0x10FFFF))))
		{
			bValid = false;
		}
		if (!bValid)
		{
			// Only the lead byte is consumed, and decoding resumes at the next one: C0 AF gives
			// two U+FFFD.
			AppendLiteralUnit(Out, static_cast<TCHAR>(0xFFFD));
			continue;
		}
		At += Trail;
		if (CodePoint >= 0x10000)
		{
			// Split into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D
			// and lower bits 0x200 give DE00.
			CodePoint -= 0x10000;
			Out.AppendChar(static_cast<TCHAR>(0xD800 + (CodePoint >> 10)));
			Out.AppendChar(static_cast<TCHAR>(0xDC00 + (CodePoint & 0x3FF)));
			continue;
		}
		AppendLiteralUnit(Out, static_cast<TCHAR>(CodePoint));
	}
	Out.AppendChar(u'"');
}

// The JSON writer's number text inside (1e-9, 1e9), where its fixed form reads back as the value;
// NaN and the infinities keep their JavaScript names. Outside that range the writer's exponent
// form is inexact (1e9 reads 9.99999999999996096e8), so the page would show another number: the
// shortest text that reads back as the same double is written there instead, in the writer's
// shape ("1e9", "2.5e-10": no "+", no leading zeros in the exponent).
void AppendNumber(FStringBuilder& Out, double Number)
{
	const double Magnitude = std::fabs(Number);
	if (!std::isfinite(Number) || Number == 0.0 || (Magnitude > 1e-9 && Magnitude < 1e9))
	{
		// Written straight into the builder's tail; the returned length then sets the real end.
		TCHAR* Tail = Out.ReserveTail(JsonNumberTextCapacity);
		Out.SetEnd(Tail + FormatDoubleJsonText(Number, Tail));
		return;
	}
	// The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
	// 64 cannot overflow.
	char Text[64];
	const std::to_chars_result Written = std::to_chars(Text, Text + sizeof(Text), Number, std::chars_format::scientific);
	for (const char* At = Text; At < Written.ptr; ++At)
	{
		if (*At == 'e')
		{
			Out.AppendChar(u'e');
			++At;
			if (*At == '-')
			{
				Out.AppendChar(u'-');
			}
			if (*At == '-' || *At == '+')
			{
				++At;
			}
			// Drops leading zeros but keeps the last digit: "1e+09" becomes "1e9".
			while (At + 1 < Written.ptr && *At == '0')
			{
				++At;
			}
			for (; At < Written.ptr; ++At)
			{
				Out.AppendChar(static_cast<TCHAR>(*At));
			}
			break;
		}
		Out.AppendChar(static_cast<TCHAR>(*At));
	}
}

// Fetches text through Copy and quotes it. Up to 256 bytes stay on the stack, longer text goes to
// the heap, and a failed copy is written as an empty literal.
template <typename TCopy>
void AppendQuotedCopy(FStringBuilder& Out, uint32 Length, TCopy&& Copy)
{
	char Stack[256];
	TArray<char> Heap;
	char* Buffer = Stack;
	if (Length > sizeof(Stack))
	{
		Heap.AddUninitialized(static_cast<int32>(Length));
		Buffer = Heap.GetData();
	}
	if (!Copy(Buffer, Length))
	{
		Length = 0;
	}
	AppendQuotedUtf8(Out, Buffer, Length);
}
} // namespace

// Appends one value, calling itself for array elements and object fields, so recursion goes as
// deep as the nesting. A null pointer is written as null, an unlisted type as undefined.
void FJavascriptBridge::AppendJavascriptText(FStringBuilder& Out, const FJsonTypedValue* Value)
{
	if (!Value)
	{
		Out.Append(u"null", 4);
		return;
	}
	switch (static_cast<EJsonTypedValueType>(Value->GetType()))
	{
	case EJsonTypedValueType::None:
	case EJsonTypedValueType::Null:
		Out.Append(u"null", 4);
		return;
	case EJsonTypedValueType::String:
		AppendQuotedCopy(Out, Value->GetLength(), [Value](char* Buffer, uint32 Length) { return Value->CopyString(Buffer, Length); });
		return;
	case EJsonTypedValueType::Int32:
		Out.AppendFormatted(u"%d", Value->GetInt32());
		return;
	case EJsonTypedValueType::SecondInt32:
		// Printed as unsigned: a stored -1 reads 4294967295.
		Out.AppendFormatted(u"%u", static_cast<uint32>(Value->GetSecondInt32()));
		return;
	case EJsonTypedValueType::Double:
		AppendNumber(Out, Value->GetDouble());
		return;
	case EJsonTypedValueType::Bool:
		if (Value->GetBool())
		{
			Out.Append(u"true", 4);
		}
		else
		{
			Out.Append(u"false", 5);
		}
		return;
	case EJsonTypedValueType::Array:
	{
		Out.AppendChar(u'[');
		const int32 Count = static_cast<int32>(Value->GetLength());
		for (int32 Index = 0; Index < Count; ++Index)
		{
			if (Index != 0)
			{
				Out.AppendChar(u',');
			}
			AppendJavascriptText(Out, Value->GetElement(Index));
		}
		Out.AppendChar(u']');
		return;
	}
	case EJsonTypedValueType::Object:
	{
		Out.AppendChar(u'{');
		const int32 Count = static_cast<int32>(Value->GetLength());
		TArray<char> Name;
		// Tracks fields written, not the index: if field 0 is skipped, testing the index would put
		// a comma right after the brace.
		bool bFirst = true;
		for (int32 Index = 0; Index < Count; ++Index)
		{
			const uint32 NameLength = Value->GetFieldNameLength(Index);
			Name.Reset();
			// One extra byte for the terminator, as GetField takes the name as a bare pointer
			// without a length.
			Name.AddUninitialized(static_cast<int32>(NameLength) + 1);
			if (!Value->CopyFieldName(Index, Name.GetData(), NameLength))
			{
				continue;
			}
			Name[static_cast<int32>(NameLength)] = 0;
			if (!bFirst)
			{
				Out.AppendChar(u',');
			}
			bFirst = false;
			AppendQuotedUtf8(Out, Name.GetData(), NameLength);
			Out.AppendChar(u':');
			AppendJavascriptText(Out, Value->GetField(Name.GetData()));
		}
		Out.AppendChar(u'}');
		return;
	}
	default:
		Out.Append(u"undefined", 9);
		return;
	}
}

FString FJavascriptBridge::ToJavascriptText(const FJsonTypedValue* Value)
{
	TInlineStringBuilder<256> Out;
	AppendJavascriptText(Out, Value);
	return FString(Out.GetData(), Out.Len());
}
} // namespace Zelk::Farlink
