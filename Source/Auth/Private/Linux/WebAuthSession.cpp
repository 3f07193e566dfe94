#include "Linux/WebAuthSession.h"

#include "Async/PostedCompletions.h"
#include "Linux/LoopbackWebAuthDriver.h"
#include "Platform/PlatformInterface.h"
#include "String/CharConversion.h"

#include <mutex>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The override is set by tests before they make platforms; the lock keeps a set racing a session's
// creation defined. A never-destroyed holder: sessions may be made during static teardown.
std::mutex& DriverOverrideMutex()
{
	alignas(std::mutex) static unsigned char Storage[sizeof(std::mutex)];
	static std::mutex* const Mutex = ::new (Storage) std::mutex();
	return *Mutex;
}

TStrongPtr<IWebAuthDriver>& DriverOverride()
{
	alignas(TStrongPtr<IWebAuthDriver>) static unsigned char Storage[sizeof(TStrongPtr<IWebAuthDriver>)];
	static TStrongPtr<IWebAuthDriver>* const Driver = ::new (Storage) TStrongPtr<IWebAuthDriver>();
	return *Driver;
}

int32 HexDigitValue(char Unit)
{
	if (Unit >= '0' && Unit <= '9')
	{
		return Unit - '0';
	}
	if (Unit >= 'a' && Unit <= 'f')
	{
		return Unit - 'a' + 10;
	}
	if (Unit >= 'A' && Unit <= 'F')
	{
		return Unit - 'A' + 10;
	}
	// An escape is read as it stands: a unit that is no hexadecimal digit counts as 0.
	return 0;
}

uint32 HexValue(std::string_view Digits)
{
	uint32 Value = 0;
	for (const char Unit : Digits)
	{
		Value = Value * 16 + static_cast<uint32>(HexDigitValue(Unit));
	}
	return Value;
}

void AppendUtf8(std::string& Out, uint32 CodePoint)
{
	if (CodePoint < 0x80)
	{
		Out.push_back(static_cast<char>(CodePoint));
	}
	else if (CodePoint < 0x800)
	{
		Out.push_back(static_cast<char>(0xC0 | (CodePoint >> 6)));
		Out.push_back(static_cast<char>(0x80 | (CodePoint & 0x3F)));
	}
	else
	{
		// Four hexadecimal digits reach 0xFFFF at most. A lone surrogate is written as it stands;
		// reading the bytes back as UTF-8 turns it into a replacement.
		Out.push_back(static_cast<char>(0xE0 | (CodePoint >> 12)));
		Out.push_back(static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F)));
		Out.push_back(static_cast<char>(0x80 | (CodePoint & 0x3F)));
	}
}

bool EqualsIgnoringAsciiCase(std::string_view Text, std::string_view Word)
{
	if (Text.size() != Word.size())
	{
		return false;
	}
	for (size_t Index = 0; Index < Text.size(); ++Index)
	{
		char Unit = Text[Index];
		if (Unit >= 'A' && Unit <= 'Z')
		{
			Unit = static_cast<char>(Unit - 'A' + 'a');
		}
		if (Unit != Word[Index])
		{
			return false;
		}
	}
	return true;
}

// Splits Text at Delimiter, dropping empty pieces, and calls Visit with each piece until it
// answers false.
template <typename TVisit>
void ForEachPiece(std::string_view Text, char Delimiter, TVisit&& Visit)
{
	size_t Start = 0;
	while (Start <= Text.size())
	{
		size_t End = Text.find(Delimiter, Start);
		if (End == std::string_view::npos)
		{
			End = Text.size();
		}
		if (End > Start && !Visit(Text.substr(Start, End - Start)))
		{
			return;
		}
		Start = End + 1;
	}
}
} // namespace

TStrongPtr<IWebAuthDriver> SetWebAuthDriverOverride(TStrongPtr<IWebAuthDriver> Driver)
{
	std::lock_guard<std::mutex> Lock(DriverOverrideMutex());
	TStrongPtr<IWebAuthDriver> Previous = std::move(DriverOverride());
	DriverOverride() = std::move(Driver);
	return Previous;
}

FWebAuthSession::FWebAuthSession(const TStrongPtr<IPlatformInterface>& InPlatform, TStrongPtr<IWebAuthDriver> InDriver)
	: Platform(InPlatform)
	, Driver(std::move(InDriver))
{
}

TStrongPtr<FWebAuthSession> FWebAuthSession::Create(const TStrongPtr<IPlatformInterface>& InPlatform, TStrongPtr<IWebAuthDriver> InDriver)
{
	TStrongPtr<FWebAuthSession> Session = MakeStrong<FWebAuthSession>(InPlatform, std::move(InDriver));
	Session->Self = Session;
	return Session;
}

TStrongPtr<FWebAuthSession> FWebAuthSession::CreateDefault(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	TStrongPtr<IWebAuthDriver> Chosen;
	{
		std::lock_guard<std::mutex> Lock(DriverOverrideMutex());
		Chosen = DriverOverride();
	}
	if (!Chosen)
	{
		Chosen = MakeStrong<FLoopbackWebAuthDriver>();
	}
	return Create(InPlatform, std::move(Chosen));
}

FWebAuthSession::~FWebAuthSession()
{
	if (Driver)
	{
		Driver->Cancel();
	}
}

bool FWebAuthSession::SetPresentationContextProvider(void* Provider)
{
	PresentationContextProvider = Provider;
	return true;
}

void FWebAuthSession::SetCompletion(FWebAuthCompletion&& InCompletion)
{
	// The attempt still waiting is replaced: its login hears QNV_Canceled, on a later tick like any
	// result, so that every login completes exactly once.
	FWebAuthCompletion Replaced = std::move(Completion);
	Completion = std::move(InCompletion);
	if (!Replaced.IsSet())
	{
		return;
	}
	if (const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire())
	{
		PostToCallbackQueue(*Pinned, [Replaced = std::move(Replaced)]() { Replaced.Invoke(FWebAuthResult(QNV_Canceled)); });
	}
}

void FWebAuthSession::Start(const FString& Url, const FString& CallbackUrlScheme, const FString& RedirectUrl)
{
	const uint64 Attempt = ++CurrentAttempt;
	if (!Driver || !Driver->CanReceive(RedirectUrl))
	{
		PostResult(Platform, Self, Attempt, FWebAuthResult(QNV_NotConfigured));
		return;
	}
	Driver->Start(Url, CallbackUrlScheme, RedirectUrl,
		FWebAuthRedirectCompletion([WeakPlatform = Platform, WeakSession = Self, Attempt](const FWebAuthRedirect& Redirect) {
			const FString* CallbackUrl = Redirect.GetIf<0>();
			PostResult(WeakPlatform, WeakSession, Attempt, CallbackUrl ? ParseCallbackUrl(*CallbackUrl) : FWebAuthResult(*Redirect.GetIf<1>()));
		}));
}

void FWebAuthSession::PostResult(const TWeakRef<IPlatformInterface>& WeakPlatform, const TWeakRef<FWebAuthSession>& Session, uint64 Attempt,
	const FWebAuthResult& Result)
{
	const TStrongPtr<IPlatformInterface> Pinned = WeakPlatform.Acquire();
	if (!Pinned)
	{
		return;
	}
	PostToCallbackQueue(*Pinned, [Session, Attempt, Result]() {
		if (const TStrongPtr<FWebAuthSession> Live = Session.Acquire())
		{
			Live->Complete(Attempt, Result);
		}
	});
}

void FWebAuthSession::Complete(uint64 Attempt, const FWebAuthResult& Result)
{
	if (Attempt != CurrentAttempt)
	{
		return;
	}
	PresentationContextProvider = nullptr;
	// One result per attempt: the completion is taken, so a repeated delivery finds none.
	FWebAuthCompletion Taken = std::move(Completion);
	Completion = FWebAuthCompletion();
	if (Taken.IsSet())
	{
		Taken.Invoke(Result);
	}
}

FWebAuthResult FWebAuthSession::ParseCallbackUrl(const FString& CallbackUrl)
{
	const FWideToUtf8 Bytes(*CallbackUrl, CallbackUrl.Len());
	std::string Code;
	const QNV_EResult Parsed =
		ParseCallbackUrl(std::string_view(Bytes.Get() ? Bytes.Get() : "", Bytes.Get() ? static_cast<size_t>(Bytes.Length()) : 0), Code);
	if (Parsed != QNV_Success)
	{
		return FWebAuthResult(Parsed);
	}
	// The code is read up to a zero byte, which no code the backend issues holds.
	const FUtf8ToWide Wide(Code.c_str());
	return FWebAuthResult(FString(Wide.Get(), Wide.Length()));
}

QNV_EResult FWebAuthSession::ParseCallbackUrl(std::string_view CallbackUrl, std::string& OutCode)
{
	const size_t Question = CallbackUrl.find('?');
	if (Question == std::string_view::npos)
	{
		return QNV_UnrecognizedResponse;
	}
	QNV_EResult Result = QNV_UnrecognizedResponse;
	ForEachPiece(CallbackUrl.substr(Question + 1), '&', [&](std::string_view Piece) {
		std::string_view Parts[2];
		int32 Count = 0;
		ForEachPiece(Piece, '=', [&](std::string_view Part) {
			if (Count < 2)
			{
				Parts[Count] = Part;
			}
			++Count;
			return Count <= 2;
		});
		if (Count != 2)
		{
			return true;
		}
		if (EqualsIgnoringAsciiCase(Parts[0], "code"))
		{
			OutCode = PercentDecode(Parts[1]);
			Result = QNV_Success;
			return false;
		}
		if (EqualsIgnoringAsciiCase(Parts[0], "error"))
		{
			Result = Parts[1] == "cancelled"			   ? QNV_Canceled
				: Parts[1] == "temporarily_unavailable" ? QNV_ServiceFailure
														: QNV_UnrecognizedResponse;
			return false;
		}
		return true;
	});
	return Result;
}

std::string FWebAuthSession::PercentDecode(std::string_view Value)
{
	std::string Out;
	Out.reserve(Value.size());
	size_t Index = 0;
	while (Index < Value.size())
	{
		const char Unit = Value[Index];
		if (Unit != '%')
		{
			Out.push_back(Unit);
			++Index;
			continue;
		}
		const size_t Left = Value.size() - Index - 1;
		const bool bCodePoint = Left >= 1 && Value[Index + 1] == 'u';
		if (bCodePoint && Left >= 5)
		{
			AppendUtf8(Out, HexValue(Value.substr(Index + 2, 4)));
			Index += 6;
		}
		else if (!bCodePoint && Left >= 2)
		{
			Out.push_back(static_cast<char>(HexValue(Value.substr(Index + 1, 2))));
			Index += 3;
		}
		else
		{
			// Cut short by the end: the "%" goes, what follows it is copied.
			++Index;
		}
	}
	return Out;
}
} // namespace Zelk::Farlink
