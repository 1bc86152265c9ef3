// The AF web bridge's own statuses and message texts, each named once: the failure site names
// what failed, setErrorMessage writes the text. Tests include this header rather than repeat a
// text.
#pragma once

#include <cstdint>

#include "rest/webstatus.h"

// ---- statuses -------------------------------------------------------------------------------

inline constexpr uint32_t afStatusFailed = 0xFFFFFFFFu;            // -1: the message is written
// The same value as the end of a walk, so the status alone cannot tell no match from no more rows;
// the message written beforehand does. It is not zero, so OpenAFTable releases the table on it as
// on any failure.
inline constexpr uint32_t afStatusNoMatch = restStatusNoMoreItems;  // no match, message written
inline constexpr uint32_t afStatusUnsupported = restStatusNotMade;  // mode, or a failed probe
// Returned without a message text of its own, for instance when OpenAFTable gets no memory for the
// element list.
inline constexpr uint32_t afStatusNoMemory = restStatusNoMemory;

// ---- connection -----------------------------------------------------------------------------

inline constexpr char16_t textNoPool[] = u"Unable to create memory pool.";
inline constexpr char16_t textNoConnection[] = u"Unable to allocate memory for AFCONNECTION.";
inline constexpr char16_t textHostRequired[] =
    u"The OSIsoft WebAPI requires a HOST, either by LIBNAME option or environment variable "
    u"ZOV_PI_WEB_API_HOST.";
inline constexpr char16_t textServerNotFound[] = u"AF Server '%s' not found on host '%s'.";
inline constexpr char16_t textServerUnspecified[] = u"Unspecified error during ConnectAFServer.";
inline constexpr char16_t textServerFromAddress[] =
    u"The host '%s' is an IP address, which names no AF server: give the server with SERVER= or "
    u"in the LIBNAME path.";

// ---- database -------------------------------------------------------------------------------

inline constexpr char16_t textDatabaseRequired[] =
    u"The OSIsoft WebAPI requires a DATABASE option on the LIBNAME statement.";
// Filled by position: the database first, then the server that was searched for it.
inline constexpr char16_t textDatabaseNotFound[] = u"Database '%s' not found on server '%s'.";
inline constexpr char16_t textDatabaseUnspecified[] =
    u"Unspecified error during ConnectAFDatabase.";

// ---- element searches -----------------------------------------------------------------------

inline constexpr char16_t textGuidForm[] =
    u"Guid should contain 32 digits with 4 dashes (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx).";
inline constexpr char16_t textGuidNotFound[] = u"Element GUID '%s' not found.";
// Takes the path asked for, then the root; frameQueryOf passes an empty text for a null path, so
// the first %s has a string in either case.
inline constexpr char16_t textPathOutsideRoot[] =
    u"Path '%s' does not match the currently connected server and database root '%s'.";
// Three texts in this order: the kind of thing looked for, its name, the database.
inline constexpr char16_t textNamedNotFound[] =
    u"Element %s named '%s' not found in Asset Database '%s'.";
inline constexpr char16_t textNoEnumerator[] = u"Unable to allocate memory for AFJsonEnumerator.";
inline constexpr char16_t textFewerThanCounted[] =
    u"The element search counted %d elements, but the server's pages held %d.";

// ---- actions --------------------------------------------------------------------------------

inline constexpr char16_t textUnspecifiedActionError[] =
    u"Unspecified error during ExecuteAFAction.";
// Written by checkTimeRange when both bounds are the same text, case ignored; two spellings of one
// moment do not lead here.
inline constexpr char16_t textSameTimeRange[] =
    u"Invalid TimeRange: START and END time may not be the same.";
inline constexpr char16_t textPathNotFound[] = u"Object for path '%s' was not found.";
// The second %s takes the status text of the failed probe, so NextElementRow has to format this
// before it clears status.
inline constexpr char16_t textChildrenUnknown[] =
    u"HasChildren is missing for element '%s': asking for its children failed: %s";
