/* Types and macros shared by every header of the library's C interface.
 *
 * The interface is a flat set of QNV_ functions. Shapes that all of them share:
 * - Handles are opaque pointers given out by the library; the application never looks inside one
 *   and releases each with its family's release function, where the family has one.
 * - Options structures begin with an int32_t ApiVersion that names the layout the caller filled.
 * - Callback-info structures begin with the operation's QNV_EResult ResultCode and the caller's
 *   ClientData pointer, unchanged.
 * - Records that a copy function returns belong to the caller until passed to the matching
 *   release function; their first field is the ApiVersion the library wrote them with.
 *
 * These headers compile as C99 and as C++. */
#ifndef QNV_COMMON_H
#define QNV_COMMON_H

#include <stddef.h>
#include <stdint.h>

/* Marks a function of the interface. The library is built with hidden visibility, so only what
   carries this mark reaches the dynamic symbol table. */
#if defined(__GNUC__)
#define QNV_API __attribute__((visibility("default")))
#else
#define QNV_API
#endif

/* The calling convention of every function and callback of the interface. x86-64 Linux has only
   the one system convention, so it expands to nothing here. */
#define QNV_CALL

/* A 32-bit boolean: QNV_TRUE (1) or QNV_FALSE (0). */
typedef int32_t QNV_Bool;
#define QNV_TRUE 1
#define QNV_FALSE 0

/* Every enumeration of the interface is a 32-bit signed value. In C++ the underlying type is
   fixed so that any 32-bit value a caller passes is a valid value of the enumeration, including
   values this version has no name for. */
#ifdef __cplusplus
#define QNV_INT32_ENUM : int32_t
#else
#define QNV_INT32_ENUM
#endif

/* The two kinds of user id: an account of the maker's account service, and a user of the product
   linked to its external identities. A handle is interned by the id's text, ignoring the case of
   ASCII letters: the same text always gives the same handle, so handles compare by address. The
   library owns every handle (the application never frees one); each stays valid until
   QNV_Shutdown. The null handle is the empty id and is never valid. */
typedef struct QNV_ZelkAccountIdDetails* QNV_ZelkAccountId;
typedef struct QNV_ProductUserIdDetails* QNV_ProductUserId;

/* A token that carries an external login on to the next step (creating or linking a user). It
   belongs to the component that gave it out; the application only reads its text, never frees
   it. It is valid from the callback that hands it out until the call that takes it has used it
   (QNV_Auth_LinkAccount) or its platform is released, whichever comes first; afterwards every
   function refuses it (QNV_InvalidParameters), as it refuses any handle that no live component
   gave out. */
typedef struct QNV_ContinuanceTokenDetails* QNV_ContinuanceToken;

/* The type of an attribute's value, shared by lobby and session attributes: which member of the
   value union is meant. */
typedef enum QNV_EAttributeType QNV_INT32_ENUM
{
	QNV_AttributeType_Boolean = 0,
	QNV_AttributeType_Int64 = 1,
	QNV_AttributeType_Double = 2,
	QNV_AttributeType_String = 3
} QNV_EAttributeType;

/* How a lobby or session search compares a parameter with the value found: booleans take Equal
   and NotEqual; 64-bit integers and doubles Equal to Distance; texts Equal, NotEqual, AnyOf,
   NotAnyOf and Contains. Distance orders the results by closeness to the value instead of
   filtering; AnyOf and NotAnyOf take the value as ';'-separated pieces. */
typedef enum QNV_EComparisonOp QNV_INT32_ENUM
{
	QNV_ComparisonOp_Equal = 0,
	QNV_ComparisonOp_NotEqual = 1,
	QNV_ComparisonOp_GreaterThan = 2,
	QNV_ComparisonOp_GreaterThanOrEqual = 3,
	QNV_ComparisonOp_LessThan = 4,
	QNV_ComparisonOp_LessThanOrEqual = 5,
	QNV_ComparisonOp_Distance = 6,
	QNV_ComparisonOp_AnyOf = 7,
	QNV_ComparisonOp_NotAnyOf = 8,
	QNV_ComparisonOp_OneOf = 9,
	QNV_ComparisonOp_NotOneOf = 10,
	QNV_ComparisonOp_Contains = 11
} QNV_EComparisonOp;

/* Names one event of the system UI that the application acknowledges; 0 names none. */
typedef uint64_t QNV_UI_EventId;
#define QNV_UI_EVENTID_INVALID 0

#endif /* QNV_COMMON_H */
