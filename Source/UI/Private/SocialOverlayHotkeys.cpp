// The social overlay's toggle: the keyboard combination and controller buttons bound through the
// overlay interface, their names on the page, and the hot-key events that reach the page, the ones
// the library itself plays to show or hide it included.
#include "UI/SocialOverlayJavascript.h"

#include "Logging/CoreLogChannels.h"
#include "Platform/PlatformInterface.h"
#include "Platform/PlatformOverlay.h"
#include "qnv_ui.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// InputType holds one of these two values and decides whether the page is told key names or button
// names. AddUser compares InputType with a literal 0, so KeyboardInput has to stay 0.
constexpr int32 KeyboardInput = 0;
constexpr int32 ControllerInput = 1;

// The page's name of a key code (the low 16 bits of a combination); empty outside the table.
FString KeyName(uint32 Code)
{
	// The code itself is the index: code 4 gives "Escape". The 15 entries must match the bound of
	// 15 tested below.
	static constexpr const TCHAR* Named[] = {u"None", u"Space", u"Backspace", u"Tab", u"Escape", u"PageUp", u"PageDown", u"End", u"Home",
		u"Insert", u"Delete", u"Left", u"Up", u"Right", u"Down"};
	static constexpr const TCHAR* Numpad[] = {u"NumpadAsterisk", u"NumpadPlus", u"NumpadMinus", u"NumpadPeriod", u"NumpadDivide"};
	static constexpr const TCHAR* Oem[] = {u"OemPlus", u"OemComma", u"OemMinus", u"OemPeriod"};
	// The bounds rise, so each test needs just its upper limit and the order matters. Codes 15 to
	// 24 become Key0 to Key9, 25 to 50 KeyA to KeyZ, and 51 to 60 Numpad0 to Numpad9.
	if (Code < 15)
	{
		return FString(Named[Code]);
	}
	if (Code < 25)
	{
		return FString::Printf(u"Key%d", static_cast<int32>(Code - 15));
	}
	if (Code < 51)
	{
		const TCHAR Letter[] = {u'K', u'e', u'y', static_cast<TCHAR>(u'A' + (Code - 25)), 0};
		return FString(Letter);
	}
	if (Code < 61)
	{
		return FString::Printf(u"Numpad%d", static_cast<int32>(Code - 51));
	}
	if (Code < 66)
	{
		return FString(Numpad[Code - 61]);
	}
	if (Code < 90)
	{
		// The offset is one less than the start of the range, because these names count from 1:
		// code 66 gives F1 and code 89 gives F24.
		return FString::Printf(u"F%d", static_cast<int32>(Code - 65));
	}
	if (Code < 94)
	{
		return FString(Oem[Code - 90]);
	}
	if (Code < 102)
	{
		// Numbered from 1 as well: code 94 gives Oem1 and code 101 gives Oem8.
		return FString::Printf(u"Oem%d", static_cast<int32>(Code - 93));
	}
	return FString();
}
} // namespace

// Splits the value into key and modifier bits and checks each part. At least one of Shift, Control
// and Alt is required, so a bare F1 is refused.
bool FSocialOverlayJavascript::IsValidKeyCombination(int32 KeyCombination)
{
	const uint32 Bits = static_cast<uint32>(KeyCombination);
	const uint32 Modifiers = Bits & ~static_cast<uint32>(QNV_UIK_KeyTypeMask);
	const uint32 Allowed = QNV_UIK_Shift | QNV_UIK_Control | QNV_UIK_Alt;
	// One bit outside the allowed three spoils the whole combination. Shift with Meta is refused,
	// although KeyCombinationNames has a name for Meta.
	if (Modifiers == 0 || (Modifiers & ~Allowed) != 0)
	{
		return false;
	}
	const uint32 Key = Bits & QNV_UIK_KeyTypeMask;
	return (Key >= QNV_UIK_Space && Key <= QNV_UIK_Escape) || (Key >= QNV_UIK_F1 && Key <= QNV_UIK_F12);
}

// Accepts bits 8 to 15, which the table in ButtonCombinationNames names as shoulders, triggers,
// special buttons and thumbsticks. One direction or face button in the mix refuses it. Zero would
// pass, but SetToggleFriendsButton handles zero before asking.
bool FSocialOverlayJavascript::IsValidButtonCombination(int32 ButtonCombination)
{
	const uint32 Bits = static_cast<uint32>(ButtonCombination);
	if ((Bits & ~0xFF00u) != 0)
	{
		return false;
	}
	const bool bShoulder = (Bits & (QNV_UISBF_LeftShoulder | QNV_UISBF_RightShoulder)) != 0;
	// A shoulder button alone is taken by games for themselves.
	return !bShoulder || (Bits & (Bits - 1)) != 0;
}

// Lists the modifiers in table order and the key last, so the page gets the same order however the
// bits were set. A key without a name gives an empty list, even when modifiers are set. A
// combination of 0 gives the single name "None".
TArray<FString> FSocialOverlayJavascript::KeyCombinationNames(int32 KeyCombination)
{
	const uint32 Bits = static_cast<uint32>(KeyCombination);
	TArray<FString> Names;
	const FString Key = KeyName(Bits & QNV_UIK_KeyTypeMask);
	if (Key.IsEmpty())
	{
		return Names;
	}
	static constexpr std::pair<uint32, const TCHAR*> Modifiers[] = {
		{QNV_UIK_Shift, u"Shift"}, {QNV_UIK_Control, u"Control"}, {QNV_UIK_Alt, u"Alt"}, {QNV_UIK_Meta, u"Meta"}};
	for (const auto& [Bit, Name] : Modifiers)
	{
		if ((Bits & Bit) != 0)
		{
			Names.Add(FString(Name));
		}
	}
	Names.Add(Key);
	return Names;
}

TArray<FString> FSocialOverlayJavascript::ButtonCombinationNames(int32 ButtonCombination)
{
	static constexpr const TCHAR* Buttons[] = {u"DPad_Left", u"DPad_Right", u"DPad_Down", u"DPad_Up", u"FaceButton_Left", u"FaceButton_Right",
		u"FaceButton_Bottom", u"FaceButton_Top", u"LeftShoulder", u"RightShoulder", u"LeftTrigger", u"RightTrigger", u"Special_Left",
		u"Special_Right", u"LeftThumbstick", u"RightThumbstick"};
	TArray<FString> Names;
	// The bit number is the index into Buttons: 0x0300 has bits 8 and 9 set and gives
	// LeftShoulder, RightShoulder. Zero gives an empty list.
	for (uint32 Bit = 0; Bit < 16; ++Bit)
	{
		if ((static_cast<uint32>(ButtonCombination) & (1u << Bit)) != 0)
		{
			Names.Add(FString(Buttons[Bit]));
		}
	}
	return Names;
}

// Replaces the bound key combination, with 0 meaning the configured default. Validation comes
// before the old hot key is dropped, so a refused combination leaves the present binding working.
QNV_EResult FSocialOverlayJavascript::SetToggleFriendsKey(const TStrongPtr<IPlatformInterface>& InPlatform,
	const TStrongPtr<IPlatformOverlay>& Overlay, int32 KeyCombination)
{
	if (KeyCombination == 0)
	{
		// The default passed on is not 0, so the call nests once at most. It goes through the same
		// validation as a caller's own value.
		return DefaultKeyCombination == 0 ? QNV_NotConfigured : SetToggleFriendsKey(InPlatform, Overlay, DefaultKeyCombination);
	}
	if (!IsValidKeyCombination(KeyCombination))
	{
		return QNV_InvalidParameters;
	}
	if (HotkeyId.HasValue())
	{
		if (BoundKeyCombination == KeyCombination)
		{
			return QNV_NoChange;
		}
		Overlay->UnregisterHotkey(HotkeyId.Get());
		HotkeyId.Unset();
	}
	// The handler holds a weak reference, so the registration does not keep this object alive. It
	// also carries the combination it was registered for, which OnKey compares with the reported
	// one.
	HotkeyId = Overlay->RegisterHotkey(KeyCombination, FHotkeyHandler([Weak = SelfWeak, KeyCombination](int32 Reported, bool bPressed) {
		if (const TStrongPtr<FJavascriptBridge> Self = Weak.Acquire())
		{
			static_cast<FSocialOverlayJavascript*>(Self.Get())->OnKey(KeyCombination, Reported, bPressed);
		}
	}));
	BoundKeyCombination = KeyCombination;
	// While the controller is in use the page shows button names, so a new key is not announced
	// now. OnKey sends the names when input returns to the keyboard.
	if (InputType == KeyboardInput)
	{
		if (const TMaybe<QNV_ZelkAccountId> Account = CurrentAccountForEvent(); Account.HasValue())
		{
			PostHotkeyEvent(Account.Get(), BindingChangedEvent());
		}
	}
	return QNV_Success;
}

// The controller's counterpart of SetToggleFriendsKey, with the same rules for 0, refused values
// and repeats. It listens to the whole button state, and OnButtons works out when the combination
// is pressed.
QNV_EResult FSocialOverlayJavascript::SetToggleFriendsButton(const TStrongPtr<IPlatformInterface>& InPlatform,
	const TStrongPtr<IPlatformOverlay>& Overlay, int32 ButtonCombination)
{
	if (ButtonCombination == 0)
	{
		return DefaultButtonCombination == 0 ? QNV_NotConfigured : SetToggleFriendsButton(InPlatform, Overlay, DefaultButtonCombination);
	}
	if (!IsValidButtonCombination(ButtonCombination))
	{
		return QNV_InvalidParameters;
	}
	if (InputListenerId.HasValue())
	{
		if (BoundButtonCombination == ButtonCombination)
		{
			return QNV_NoChange;
		}
		Overlay->RemoveInputStateListener(InputListenerId.Get());
		InputListenerId.Unset();
	}
	const int64 Id = Overlay->AddInputStateListener(FInputStateHandler([Weak = SelfWeak](const FOverlayInputState& State) {
		if (const TStrongPtr<FJavascriptBridge> Self = Weak.Acquire())
		{
			static_cast<FSocialOverlayJavascript*>(Self.Get())->OnButtons(State.Buttons);
		}
	}));
	// An id of 0 means that the listener was not added. The old one is already gone by then, so
	// the stored combination is cleared and nothing stays bound.
	if (Id == 0)
	{
		BoundButtonCombination = 0;
		return QNV_UnexpectedError;
	}
	InputListenerId = Id;
	BoundButtonCombination = ButtonCombination;
	// Forgets the buttons seen under the former binding. If the new combination is already held,
	// the next report counts as a press.
	LastButtonState = 0;
	if (InputType == ControllerInput)
	{
		if (const TMaybe<QNV_ZelkAccountId> Account = CurrentAccountForEvent(); Account.HasValue())
		{
			PostHotkeyEvent(Account.Get(), BindingChangedEvent());
		}
	}
	return QNV_Success;
}

// HotkeyId decides whether a key is bound; BoundKeyCombination alone does not tell.
TMaybe<int32> FSocialOverlayJavascript::GetBoundKeyCombination() const
{
	return HotkeyId.HasValue() ? TMaybe<int32>(BoundKeyCombination) : TMaybe<int32>();
}

TMaybe<int32> FSocialOverlayJavascript::GetBoundButtonCombination() const
{
	return InputListenerId.HasValue() ? TMaybe<int32>(BoundButtonCombination) : TMaybe<int32>();
}

// Carries names and leaves Pressed unset, which PostHotkeyEvent takes as no key movement. OnKey
// and OnButtons may add Pressed, so a change of device and a press travel in one event.
FHotkeyEvent FSocialOverlayJavascript::BindingChangedEvent() const
{
	FHotkeyEvent Event;
	Event.bHasNames = true;
	Event.Names = InputType == KeyboardInput ? KeyCombinationNames(BoundKeyCombination) : ButtonCombinationNames(BoundButtonCombination);
	return Event;
}

void FSocialOverlayJavascript::OnKey(int32 BoundCombination, int32 Reported, bool bPressed)
{
	FHotkeyEvent Event;
	bool bDue = false;
	if (InputType != KeyboardInput)
	{
		QNV_LOG(LogQNVUI, Log, u"[Social Overlay] Input type has changed to keyboard.");
		InputType = KeyboardInput;
		Event = BindingChangedEvent();
		bDue = true;
	}
	// Other combinations may be reported too. They can switch the input type above, but just the
	// bound one counts as a press or release.
	if (Reported == BoundCombination)
	{
		Event.Pressed = bPressed;
		bDue = true;
	}
	if (bDue)
	{
		if (const TMaybe<QNV_ZelkAccountId> Account = CurrentAccountForEvent(); Account.HasValue())
		{
			PostHotkeyEvent(Account.Get(), Event);
		}
		else
		{
			QNV_LOG(LogQNVUI, Warning, u"Hot key event ignored because there are no known users.");
		}
	}
}

// Turns successive button states into one press and one release by comparing the new state with
// LastButtonState.
void FSocialOverlayJavascript::OnButtons(uint32 Buttons)
{
	FHotkeyEvent Event;
	bool bDue = false;
	if (InputType != ControllerInput)
	{
		QNV_LOG(LogQNVUI, Log, u"[Social Overlay] Input type has changed to controller.");
		InputType = ControllerInput;
		Event = BindingChangedEvent();
		bDue = true;
	}
	const uint32 Bound = static_cast<uint32>(BoundButtonCombination);
	// All bound buttons must be down, and extra ones do no harm. With 0x0300 bound, going from
	// 0x0100 to 0x0300 is a press, 0x0700 changes nothing, and 0x0200 is the release. With 0 bound
	// it is never held.
	const bool bHeld = Bound != 0 && (Buttons & Bound) == Bound;
	const bool bWasHeld = Bound != 0 && (LastButtonState & Bound) == Bound;
	if (bHeld != bWasHeld)
	{
		Event.Pressed = bHeld;
		bDue = true;
	}
	LastButtonState = Buttons;
	if (bDue)
	{
		if (const TMaybe<QNV_ZelkAccountId> Account = CurrentAccountForEvent(); Account.HasValue())
		{
			PostHotkeyEvent(Account.Get(), Event);
		}
		else
		{
			QNV_LOG(LogQNVUI, Warning, u"Hot key event ignored because there are no known users.");
		}
	}
}

// Keeps the current user while it still has a record. Otherwise it takes the first in map order
// and remembers it, so later events go to the same account.
TMaybe<QNV_ZelkAccountId> FSocialOverlayJavascript::CurrentAccountForEvent()
{
	if (CurrentUser && Users.Find(CurrentUser))
	{
		return CurrentUser;
	}
	if (Users.IsEmpty())
	{
		return TMaybe<QNV_ZelkAccountId>();
	}
	CurrentUser = Users.begin()->Key;
	return CurrentUser;
}

void FSocialOverlayJavascript::PostHotkeyEvent(QNV_ZelkAccountId Account, const FHotkeyEvent& Event)
{
	FSocialOverlayUserRecord* Record = Users.Find(Account);
	if (!Record)
	{
		QNV_LOG(LogQNVUI, Warning, u"Hot key event ignored because there are no known users.");
		return;
	}
	if (IsClientPaused())
	{
		QNV_LOG(LogQNVUI, VeryVerbose, u"Hot key event ignored while paused.");
		return;
	}
	// A page that is not ready gets no payload from here. A press is kept as ShowRequested; a
	// release leaves that request standing.
	if (!Record->Ready)
	{
		QNV_LOG(LogQNVUI, VeryVerbose, u"Hot key event skipped but recorded.");
		Record->State.HotkeyInfo.bChanged = true;
		if (Event.Pressed.HasValue() && Event.Pressed.Get())
		{
			Record->ShowRequested = true;
		}
		return;
	}
	if (Event.Pressed.HasValue() && !Event.Pressed.Get() && PayloadTimer <= 0.0f)
	{
		// The press goes out before its release, so that the page sees both.
		QNV_LOG(LogQNVUI, VeryVerbose, u"Hot key event triggered post of payload data.");
		TickPayload(0.0f);
		// The tick can change Users, so the old pointer is not used again and the account is
		// looked up afresh.
		Record = Users.Find(Account);
		if (!Record)
		{
			return;
		}
	}
	TOverlaySingle<FSocialOverlayHotkeyInfo>& Section = Record->State.HotkeyInfo;
	// Starts from the stored section, so an event with names alone keeps the last Pressed value,
	// and one with Pressed alone keeps the names.
	FSocialOverlayHotkeyInfo Hotkey = Section.Record.HasValue() ? Section.Record.Get() : FSocialOverlayHotkeyInfo();
	FString Reason;
	if (Event.bHasNames)
	{
		Hotkey.Name = TOverlayList<FString>{Event.Names};
		Reason += u"Hotkey Changed;";
	}
	if (Event.Pressed.HasValue())
	{
		Hotkey.Pressed = Event.Pressed.Get();
		Reason += Event.Pressed.Get() ? u"HotKey Pressed;" : u"HotKey Released;";
	}
	Section.Set(Hotkey);
	AppendUpdateReason(*Record, *Reason);
}

// Shows or hides by playing the hot key, so it must do nothing when the page is already in the
// wanted state: another toggle would reverse it. Without an application section the state is
// unknown and nothing is sent.
void FSocialOverlayJavascript::SetVisibleByToggle(QNV_ZelkAccountId Account, bool bVisible)
{
	const FSocialOverlayUserRecord* Record = Users.Find(Account);
	if (!Record || !Record->State.AppInfo.Record.HasValue())
	{
		return;
	}
	const FSocialOverlayAppInfo& App = Record->State.AppInfo.Record.Get();
	// Shown means visible and also holding exclusive input. A page that is visible without
	// exclusive input counts as not shown.
	const bool bShown = App.Visible.HasValue() && App.Visible.Get() && App.ExclusiveInput.HasValue() && App.ExclusiveInput.Get();
	if (bShown == bVisible)
	{
		return;
	}
	// The page toggles itself on the key: a press and a release, as the player would.
	FHotkeyEvent Press;
	Press.Pressed = true;
	PostHotkeyEvent(Account, Press);
	FHotkeyEvent Release;
	Release.Pressed = false;
	PostHotkeyEvent(Account, Release);
}

void FSocialOverlayJavascript::OnAppOrNetworkUnavailable()
{
	// The accounts are copied first, because playing the toggle can run a payload tick that
	// changes Users during the walk.
	TArray<QNV_ZelkAccountId> Accounts;
	for (auto& Pair : Users)
	{
		Pair.Value.ShowRequested = false;
		Accounts.Add(Pair.Key);
	}
	for (const QNV_ZelkAccountId Account : Accounts)
	{
		SetVisibleByToggle(Account, false);
	}
}
} // namespace Zelk::Farlink
