// The process-wide registry of user-id handles (QNV_ZelkAccountId, QNV_ProductUserId). A handle is
// the address of a heap FString that holds the id text as it was first interned; the registry owns
// it. Ids are interned ignoring the case of ASCII letters: a text always yields the handle of the
// first text equal to it that way, whose spelling the handle keeps, and the two kinds never share
// a handle. Handles are only added while the registry lives, so each stays valid until teardown.
//
// Handles are never freed while the registry lives, so every text interned costs memory for the
// process's life: a text longer than MaxIdTextLength characters (no id of the backend comes near
// it) is refused with a warning, and the empty id given for it.
//
// QNV_Initialize creates the registry once per process and QNV_Shutdown tears it down; it is never
// created again. Between the two any thread may intern, test and convert. Interning holds the
// registry's recursive mutex for its whole run; testing whether a pointer is a handle takes no
// lock (every packet and every call of the interface tests its ids), as the sets of issued handles
// only grow and are published whole. A valid handle's text never changes, so it may be read
// without the lock while the registry lives. Creation and teardown must not overlap any other use
// of the registry.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "String/FString.h"
#include "String/StringView.h"

#include "qnv_common.h"
#include "qnv_result.h"

#include <atomic>

class FAccountIdRegistry
{
public:
	// The longest id text interned, in UTF-16 units. The backend's ids are 32 characters.
	static constexpr int32 MaxIdTextLength = 256;

	// The registry while it is live; null before Create and after TearDown.
	static FAccountIdRegistry* Get();

	// Builds the registry (empty, with its recursive mutex) when it was never created; false when
	// it already exists or was torn down, which initialisation reports as QNV_AlreadyConfigured.
	static bool Create();
	// Frees every handle of both kinds, destroys the containers and the mutex, and leaves the
	// registry torn down for the rest of the process. Nothing happens when it is not live.
	static void TearDown();

	// The handle of the text of that kind, made on the first interning of the text; an empty text
	// is interned like any other. A text of more than MaxIdTextLength characters is refused: the
	// warning "Refused to make an id of a text of %d characters: ids have at most %d" and the empty
	// id (null); nothing is interned.
	QNV_ZelkAccountId InternZelkAccountId(const FString& Text);
	QNV_ProductUserId InternProductUserId(const FString& Text);

	FAccountIdRegistry(const FAccountIdRegistry&) = delete;
	FAccountIdRegistry& operator=(const FAccountIdRegistry&) = delete;

private:
	// The handles of one kind, as a set any thread may test without a lock: open addressing over
	// atomic slots, added to under the registry's mutex only. A full array is replaced by one twice
	// its size, filled before it is published; the arrays it replaces stay until teardown, since a
	// reader may still be probing one (they sum to less than the array in use).
	class FIssuedHandles
	{
	public:
		FIssuedHandles() = default;
		~FIssuedHandles() { Clear(); }
		FIssuedHandles(const FIssuedHandles&) = delete;
		FIssuedHandles& operator=(const FIssuedHandles&) = delete;

		bool Contains(const void* Pointer) const;
		// Under the registry's mutex; the handle is not in the set yet.
		void Add(const void* Pointer);
		// At teardown, with no reader left.
		void Clear();

	private:
		struct FSlots
		{
			uint32 Mask = 0;
			FSlots* Replaced = nullptr;
			std::atomic<const void*>* Slots = nullptr;
		};
		static FSlots* MakeSlots(uint32 Capacity, FSlots* Replaced);
		static void Place(FSlots& Into, const void* Pointer);

		std::atomic<FSlots*> Current{nullptr};
		uint32 Count = 0;
	};

	// One kind's handles: the map finds a handle by text (caseless), the issued set answers
	// whether a pointer is a handle of this kind. Every handle in the set is the value of exactly
	// one map entry.
	struct FIdTable
	{
		THashMap<FString, FString*> HandlesByText;
		FIssuedHandles IssuedHandles;
	};

	FAccountIdRegistry() = default;
	~FAccountIdRegistry();

	FString* Intern(FIdTable& Table, const FString& Text);
	static bool Holds(const FIdTable& Table, const void* Pointer);
	// A copy of the handle's text when the table issued it, else the empty string.
	static FString TextOf(const FIdTable& Table, const void* Pointer);
	static void FreeHandles(FIdTable& Table);

	FRecursiveMutex Mutex;
	FIdTable ZelkAccountIds;
	FIdTable ProductUserIds;

	friend bool IsValidZelkAccountId(QNV_ZelkAccountId Handle);
	friend bool IsValidProductUserId(QNV_ProductUserId Handle);
	friend FString ZelkAccountIdToString(QNV_ZelkAccountId Handle);
	friend FString ProductUserIdToString(QNV_ProductUserId Handle);
};

// Whether the live registry issued the handle as an id of that kind: false for the empty id, for
// a handle of the other kind, for any other pointer, and for every handle once the registry is
// torn down.
bool IsValidZelkAccountId(QNV_ZelkAccountId Handle);
bool IsValidProductUserId(QNV_ProductUserId Handle);
// The same test of the handle stored at the address; false for a null address.
bool IsRegisteredProductUserId(const QNV_ProductUserId* HandleAddress);

// A copy of a valid handle's text; the empty string for a handle that is not valid.
FString ZelkAccountIdToString(QNV_ZelkAccountId Handle);
FString ProductUserIdToString(QNV_ProductUserId Handle);

// The interned handle of a non-empty text, or the empty id when the registry is not live. An empty
// text gives the empty id and the warning "Attempted to get QNV_ZelkAccountId from an empty
// string." (that text for both kinds); nothing is interned for it. A text past MaxIdTextLength
// gives the empty id and the registry's warning.
QNV_ZelkAccountId ZelkAccountIdFromString(const FString& Text);
QNV_ProductUserId ProductUserIdFromString(const FString& Text);

// The process-wide empty id of the kind (the null handle), for code that must hand out a reference.
const QNV_ZelkAccountId& GetEmptyZelkAccountId();
const QNV_ProductUserId& GetEmptyProductUserId();

// The form of an id in log lines, "%s...%s": the first and the last three characters of a text of 9
// or more characters, the first and the last character of a shorter one, and "..." alone for an
// empty text. The handle forms abbreviate the handle's text, so an invalid handle gives "...".
FString AbbreviateId(const FString& Text);
FString AbbreviateZelkAccountId(QNV_ZelkAccountId Handle);
FString AbbreviateProductUserId(QNV_ProductUserId Handle);

// Copies a valid handle's text into the caller's buffer as zero-terminated UTF-8, for the
// interface's ToString functions. In order: QNV_InvalidUser for a handle that is not valid and
// QNV_InvalidParameters for a null length, nothing written either way. Otherwise InOutLength
// becomes the UTF-8 length plus one, and the text is copied with QNV_Success when Buffer is not
// null and the length is below the given InOutLength; else QNV_LimitExceeded and the buffer is
// untouched. Ids longer than AccountIdTextLimit bytes are still copied, after the warning "In
// memory string (%s) length %d > %d" naming the abbreviated id, its length and the limit.
inline constexpr int32 AccountIdTextLimit = 32;

// How the warning about a text longer than the interface's limit names the text: an account id by
// its abbreviated form (AbbreviateId), a secret that passes the same check (a continuance token) by
// "<Redacted>", so that its line holds the lengths only.
enum class EOverLongTextForm : uint8
{
	AbbreviatedId,
	LengthsOnly,
};
// Writes "In memory string (%s) length %d > %d" to LogQNV at Warning: Text in the given form, its
// UTF-8 Length and the Limit it passed.
void WarnInMemoryStringTooLong(FStringView Text, int32 Length, int32 Limit, EOverLongTextForm Form);
QNV_EResult CopyZelkAccountIdToCallerBuffer(QNV_ZelkAccountId Handle, char* Buffer, int32_t* InOutLength);
QNV_EResult CopyProductUserIdToCallerBuffer(QNV_ProductUserId Handle, char* Buffer, int32_t* InOutLength);
