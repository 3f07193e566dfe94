/* UI: the social overlay's friends view (show, hide, whether it is visible or holds exclusive
 * input), the key that toggles it, the corner for its notifications, pausing it, the block-player
 * and report-player views, display-settings notifications, and the acknowledgement of UI events
 * (the UiEventId a join or invite notification carried).
 *
 * Every function takes the interface handle of QNV_Platform_GetUIInterface and runs on the thread
 * that ticks the platform. On a platform without an overlay the operations that need one report
 * QNV_NotConfigured (or return false, 0 or 3). An asynchronous call completes inside the call only
 * for a null handle or options; every other outcome, refusals included, arrives during a later
 * QNV_Platform_Tick on that thread. A callback-info record lives only while the callback runs. */
#ifndef QNV_UI_H
#define QNV_UI_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A keyboard combination: the key code in bits 0 to 15, the modifiers above. */
typedef int32_t QNV_UI_EKeyCombination;
#define QNV_UIK_None 0
#define QNV_UIK_Space 1
#define QNV_UIK_Backspace 2
#define QNV_UIK_Tab 3
#define QNV_UIK_Escape 4
#define QNV_UIK_PageUp 5
#define QNV_UIK_PageDown 6
#define QNV_UIK_End 7
#define QNV_UIK_Home 8
#define QNV_UIK_Insert 9
#define QNV_UIK_Delete 10
#define QNV_UIK_Left 11
#define QNV_UIK_Up 12
#define QNV_UIK_Right 13
#define QNV_UIK_Down 14
/* Key0 to Key9 are 15 to 24, KeyA to KeyZ 25 to 50, Numpad0 to Numpad9 51 to 60. */
#define QNV_UIK_Key0 15
#define QNV_UIK_KeyA 25
#define QNV_UIK_Numpad0 51
#define QNV_UIK_NumpadAsterisk 61
#define QNV_UIK_NumpadPlus 62
#define QNV_UIK_NumpadMinus 63
#define QNV_UIK_NumpadPeriod 64
#define QNV_UIK_NumpadDivide 65
/* F1 to F24 are 66 to 89. */
#define QNV_UIK_F1 66
#define QNV_UIK_F12 77
#define QNV_UIK_F13 78
#define QNV_UIK_F24 89
#define QNV_UIK_OemPlus 90
#define QNV_UIK_OemComma 91
#define QNV_UIK_OemMinus 92
#define QNV_UIK_OemPeriod 93
/* Oem1 to Oem8 are 94 to 101. */
#define QNV_UIK_Oem1 94
#define QNV_UIK_Oem8 101
#define QNV_UIK_KeyTypeMask 0xFFFF
#define QNV_UIK_Shift 0x10000
#define QNV_UIK_Control 0x20000
#define QNV_UIK_Alt 0x40000
/* Exists, but never valid for the toggle. */
#define QNV_UIK_Meta 0x80000
#define QNV_UIK_ModifierMask 0xF0000

/* The on-screen corner of the overlay's notifications. */
typedef enum QNV_UI_ENotificationLocation
{
	QNV_UNL_TopLeft = 0,
	QNV_UNL_TopRight = 1,
	QNV_UNL_BottomLeft = 2,
	QNV_UNL_BottomRight = 3
} QNV_UI_ENotificationLocation;

#define QNV_UI_SHOWFRIENDS_API_LATEST 1
typedef struct QNV_UI_ShowFriendsOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
} QNV_UI_ShowFriendsOptions;

typedef struct QNV_UI_ShowFriendsCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
} QNV_UI_ShowFriendsCallbackInfo;
typedef void(QNV_CALL* QNV_UI_OnShowFriendsCallback)(const QNV_UI_ShowFriendsCallbackInfo* Data);

/* Shows the friends view to a logged-in account. Results: QNV_IncompatibleVersion,
   QNV_ApplicationSuspended, QNV_NetworkDisconnected, QNV_InvalidUser or QNV_InvalidAuth,
   QNV_NotConfigured without an overlay, QNV_AlreadyPending while the view cannot show yet (it
   shows later), QNV_NotFound, else the overlay's answer. */
QNV_API void QNV_CALL QNV_UI_ShowFriends(QNV_HUI Handle, const QNV_UI_ShowFriendsOptions* Options, void* ClientData,
	QNV_UI_OnShowFriendsCallback CompletionDelegate);

#define QNV_UI_HIDEFRIENDS_API_LATEST 1
typedef struct QNV_UI_HideFriendsOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
} QNV_UI_HideFriendsOptions;

typedef struct QNV_UI_HideFriendsCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
} QNV_UI_HideFriendsCallbackInfo;
typedef void(QNV_CALL* QNV_UI_OnHideFriendsCallback)(const QNV_UI_HideFriendsCallbackInfo* Data);

/* Hides the friends view. Results: QNV_IncompatibleVersion, QNV_InvalidUser or QNV_InvalidAuth,
   QNV_NotConfigured without an overlay, QNV_NotFound, else the overlay's answer. */
QNV_API void QNV_CALL QNV_UI_HideFriends(QNV_HUI Handle, const QNV_UI_HideFriendsOptions* Options, void* ClientData,
	QNV_UI_OnHideFriendsCallback CompletionDelegate);

#define QNV_UI_GETFRIENDSVISIBLE_API_LATEST 1
typedef struct QNV_UI_GetFriendsVisibleOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
} QNV_UI_GetFriendsVisibleOptions;

/* Whether the account's friends view is visible; false on any failure (logged). */
QNV_API QNV_Bool QNV_CALL QNV_UI_GetFriendsVisible(QNV_HUI Handle, const QNV_UI_GetFriendsVisibleOptions* Options);

#define QNV_UI_GETFRIENDSEXCLUSIVEINPUT_API_LATEST 1
typedef struct QNV_UI_GetFriendsExclusiveInputOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
} QNV_UI_GetFriendsExclusiveInputOptions;

/* Whether the account's friends view holds exclusive input; false on any failure (logged). */
QNV_API QNV_Bool QNV_CALL QNV_UI_GetFriendsExclusiveInput(QNV_HUI Handle, const QNV_UI_GetFriendsExclusiveInputOptions* Options);

#define QNV_UI_ADDNOTIFYDISPLAYSETTINGSUPDATED_API_LATEST 1
typedef struct QNV_UI_AddNotifyDisplaySettingsUpdatedOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
} QNV_UI_AddNotifyDisplaySettingsUpdatedOptions;

typedef struct QNV_UI_OnDisplaySettingsUpdatedCallbackInfo
{
	void* ClientData;
	QNV_Bool bIsVisible;
	QNV_Bool bIsExclusiveInput;
} QNV_UI_OnDisplaySettingsUpdatedCallbackInfo;
typedef void(QNV_CALL* QNV_UI_OnDisplaySettingsUpdatedCallback)(const QNV_UI_OnDisplaySettingsUpdatedCallbackInfo* Data);

/* Hears every change of the overlay's visibility or exclusive input; the notification id, or 0
   without an overlay or for a wrong version. */
QNV_API uint64_t QNV_CALL QNV_UI_AddNotifyDisplaySettingsUpdated(QNV_HUI Handle,
	const QNV_UI_AddNotifyDisplaySettingsUpdatedOptions* Options, void* ClientData, QNV_UI_OnDisplaySettingsUpdatedCallback NotificationFn);
/* Ends the subscription; an unknown id does nothing. */
QNV_API void QNV_CALL QNV_UI_RemoveNotifyDisplaySettingsUpdated(QNV_HUI Handle, uint64_t Id);

#define QNV_UI_SETTOGGLEFRIENDSKEY_API_LATEST 1
typedef struct QNV_UI_SetToggleFriendsKeyOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
	/* A valid combination (QNV_UI_IsValidKeyCombination), or 0 for the overlay's default. */
	QNV_UI_EKeyCombination KeyCombination;
} QNV_UI_SetToggleFriendsKeyOptions;

/* Binds the key that toggles the friends view. Results: QNV_Success, QNV_IncompatibleVersion,
   QNV_NotConfigured, QNV_InvalidParameters, QNV_NoChange. */
QNV_API QNV_EResult QNV_CALL QNV_UI_SetToggleFriendsKey(QNV_HUI Handle, const QNV_UI_SetToggleFriendsKeyOptions* Options);

#define QNV_UI_GETTOGGLEFRIENDSKEY_API_LATEST 1
typedef struct QNV_UI_GetToggleFriendsKeyOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
} QNV_UI_GetToggleFriendsKeyOptions;

/* The bound toggle key; QNV_UIK_None when none is bound or on failure (logged). */
QNV_API QNV_UI_EKeyCombination QNV_CALL QNV_UI_GetToggleFriendsKey(QNV_HUI Handle, const QNV_UI_GetToggleFriendsKeyOptions* Options);

/* Whether the combination may toggle the friends view: Shift, Control or Alt (at least one, and
   nothing else) with Space, Backspace, Tab, Escape or F1 to F12. */
QNV_API QNV_Bool QNV_CALL QNV_UI_IsValidKeyCombination(QNV_HUI Handle, QNV_UI_EKeyCombination KeyCombination);

#define QNV_UI_SETDISPLAYPREFERENCE_API_LATEST 1
typedef struct QNV_UI_SetDisplayPreferenceOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
	QNV_UI_ENotificationLocation NotificationLocation;
} QNV_UI_SetDisplayPreferenceOptions;

/* Sets the corner of the overlay's notifications. Results: QNV_Success, QNV_IncompatibleVersion,
   QNV_NotConfigured, QNV_InvalidParameters, QNV_NoChange. */
QNV_API QNV_EResult QNV_CALL QNV_UI_SetDisplayPreference(QNV_HUI Handle, const QNV_UI_SetDisplayPreferenceOptions* Options);

/* The corner set last; QNV_UNL_BottomRight until one is set, and for a null handle. */
QNV_API QNV_UI_ENotificationLocation QNV_CALL QNV_UI_GetNotificationLocationPreference(QNV_HUI Handle);

#define QNV_UI_ACKNOWLEDGEEVENTID_API_LATEST 1
typedef struct QNV_UI_AcknowledgeEventIdOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
	/* The id a notification carried. */
	QNV_UI_EventId UiEventId;
	/* How the application dealt with the event. */
	QNV_EResult Result;
} QNV_UI_AcknowledgeEventIdOptions;

/* Tells the UI that the event was dealt with. Results: QNV_Success, QNV_IncompatibleVersion,
   QNV_InvalidParameters (id 0), QNV_NotFound (an id the UI does not know). */
QNV_API QNV_EResult QNV_CALL QNV_UI_AcknowledgeEventId(QNV_HUI Handle, const QNV_UI_AcknowledgeEventIdOptions* Options);

#define QNV_UI_SHOWBLOCKPLAYER_API_LATEST 1
typedef struct QNV_UI_ShowBlockPlayerOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_UI_ShowBlockPlayerOptions;

typedef struct QNV_UI_OnShowBlockPlayerCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_UI_OnShowBlockPlayerCallbackInfo;
typedef void(QNV_CALL* QNV_UI_OnShowBlockPlayerCallback)(const QNV_UI_OnShowBlockPlayerCallbackInfo* Data);

/* Shows the view that blocks TargetUserId. Results: QNV_IncompatibleVersion, QNV_InvalidUser or
   QNV_InvalidAuth, QNV_InvalidParameters (an unknown target), QNV_ApplicationSuspended,
   QNV_NetworkDisconnected, QNV_NotConfigured without an overlay, else the overlay's answer. */
QNV_API void QNV_CALL QNV_UI_ShowBlockPlayer(QNV_HUI Handle, const QNV_UI_ShowBlockPlayerOptions* Options, void* ClientData,
	QNV_UI_OnShowBlockPlayerCallback CompletionDelegate);

#define QNV_UI_SHOWREPORTPLAYER_API_LATEST 1
typedef struct QNV_UI_ShowReportPlayerOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_UI_ShowReportPlayerOptions;

typedef struct QNV_UI_OnShowReportPlayerCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_UI_OnShowReportPlayerCallbackInfo;
typedef void(QNV_CALL* QNV_UI_OnShowReportPlayerCallback)(const QNV_UI_OnShowReportPlayerCallbackInfo* Data);

/* Shows the view that reports TargetUserId; results as QNV_UI_ShowBlockPlayer. */
QNV_API void QNV_CALL QNV_UI_ShowReportPlayer(QNV_HUI Handle, const QNV_UI_ShowReportPlayerOptions* Options, void* ClientData,
	QNV_UI_OnShowReportPlayerCallback CompletionDelegate);

#define QNV_UI_PAUSESOCIALOVERLAY_API_LATEST 1
typedef struct QNV_UI_PauseSocialOverlayOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
	/* QNV_TRUE pauses; any other value resumes. */
	QNV_Bool bIsPaused;
} QNV_UI_PauseSocialOverlayOptions;

/* Pauses or resumes the overlay. Results: QNV_Success, QNV_InvalidParameters (a wrong version),
   QNV_NotConfigured. */
QNV_API QNV_EResult QNV_CALL QNV_UI_PauseSocialOverlay(QNV_HUI Handle, const QNV_UI_PauseSocialOverlayOptions* Options);

#define QNV_UI_ISSOCIALOVERLAYPAUSED_API_LATEST 1
typedef struct QNV_UI_IsSocialOverlayPausedOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
} QNV_UI_IsSocialOverlayPausedOptions;

/* Whether the overlay is paused; false without one or on failure. */
QNV_API QNV_Bool QNV_CALL QNV_UI_IsSocialOverlayPaused(QNV_HUI Handle, const QNV_UI_IsSocialOverlayPausedOptions* Options);

/* Types of the operations the library offers its own components only (no exported function):
   controller buttons, native invites and the memory monitor. */
typedef int32_t QNV_UI_EInputStateButtonFlags;
#define QNV_UISBF_None 0
#define QNV_UISBF_DPad_Left 0x1
#define QNV_UISBF_DPad_Right 0x2
#define QNV_UISBF_DPad_Down 0x4
#define QNV_UISBF_DPad_Up 0x8
#define QNV_UISBF_FaceButton_Left 0x10
#define QNV_UISBF_FaceButton_Right 0x20
#define QNV_UISBF_FaceButton_Bottom 0x40
#define QNV_UISBF_FaceButton_Top 0x80
#define QNV_UISBF_LeftShoulder 0x100
#define QNV_UISBF_RightShoulder 0x200
#define QNV_UISBF_LeftTrigger 0x400
#define QNV_UISBF_RightTrigger 0x800
#define QNV_UISBF_Special_Left 0x1000
#define QNV_UISBF_Special_Right 0x2000
#define QNV_UISBF_LeftThumbstick 0x4000
#define QNV_UISBF_RightThumbstick 0x8000

typedef struct QNV_UI_SetToggleFriendsButtonOptions
{
	int32_t ApiVersion;
	QNV_UI_EInputStateButtonFlags ButtonCombination;
} QNV_UI_SetToggleFriendsButtonOptions;

typedef struct QNV_UI_GetToggleFriendsButtonOptions
{
	int32_t ApiVersion;
} QNV_UI_GetToggleFriendsButtonOptions;

typedef struct QNV_UI_AddNativeInviteOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* SenderNativeAccountType;
	const char* SenderNativeAccountId;
	const char* SenderDisplayName;
} QNV_UI_AddNativeInviteOptions;

typedef struct QNV_UI_RemoveNativeInviteOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* SenderNativeAccountType;
	const char* SenderNativeAccountId;
} QNV_UI_RemoveNativeInviteOptions;

typedef struct QNV_UI_AddNotifyNativeInviteAcknowledgedOptions
{
	int32_t ApiVersion;
} QNV_UI_AddNotifyNativeInviteAcknowledgedOptions;

typedef struct QNV_UI_NativeInviteAcknowledgedCallbackInfo
{
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	const char* InviteText;
	const char* SecondText;
	uint64_t Value64;
	int32_t Value32;
} QNV_UI_NativeInviteAcknowledgedCallbackInfo;
typedef void(QNV_CALL* QNV_UI_OnNativeInviteAcknowledgedCallback)(const QNV_UI_NativeInviteAcknowledgedCallbackInfo* Data);

typedef struct QNV_UI_AddNotifyMemoryMonitorOptions
{
	int32_t ApiVersion;
} QNV_UI_AddNotifyMemoryMonitorOptions;

typedef struct QNV_UI_MemoryMonitorCallbackInfo
{
	void* ClientData;
	void* SystemMemoryMonitorReport;
} QNV_UI_MemoryMonitorCallbackInfo;
typedef void(QNV_CALL* QNV_UI_OnMemoryMonitorCallback)(const QNV_UI_MemoryMonitorCallbackInfo* Data);

typedef struct QNV_UI_ReportInputStateOptions
{
	int32_t ApiVersion;
	QNV_UI_EInputStateButtonFlags ButtonDownFlags;
} QNV_UI_ReportInputStateOptions;

typedef struct QNV_UI_PrePresentOptions
{
	int32_t ApiVersion;
	void* PlatformSpecificData;
} QNV_UI_PrePresentOptions;

#ifdef __cplusplus
}
#endif

#endif
