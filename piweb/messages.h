// The message texts the PI web bridge writes into a status buffer, each named once; the
// failure site names what failed and setErrorMessage writes the text.
//
//   setErrorMessage(status, textPointRead);
#pragma once

inline constexpr char16_t textPointRead[] = u"PIREAD_ERR.";
inline constexpr char16_t textValueParse[] = u"PIPTPARSE_VALUE.";
inline constexpr char16_t textTagListParse[] = u"Parsing error in TAGLIST";
inline constexpr char16_t textSnapshotParse[] = u"Parsing error in SNAPSHOT";
inline constexpr char16_t textTagListNotFound[] = u"PI Points not found in TAGLIST";
inline constexpr char16_t textTagListEmpty[] = u"No PI POINTS found in TAGLIST.";
inline constexpr char16_t textBadRequest[] = u"Bad request sent to ExecutePIRequest: %d.";
inline constexpr char16_t textPointExists[] = u"PI Point %s already exists. New PI Point not created.";
inline constexpr char16_t textPointNotFound[] = u"PI Point not found '\\\\%s\\%s'.";
inline constexpr char16_t textServerNotFound[] = u"PI Server '%s' not found.";
inline constexpr char16_t textConnectUnspecified[] = u"Unspecified error during ConnectPIServer.";
inline constexpr char16_t textAttributesMissing[] =
    u"PIPOINT Read: the attributes of PI Point %s did not come.";
inline constexpr char16_t textSummaryNull[] = u"PICOMP_SUMMARY READ: Null value returned";
inline constexpr char16_t textPointReadNoMemory[] = u"PIPOINT Read: Out of Memory.";
inline constexpr char16_t textNoDescriptor[] = u"Unable to get Tag Descriptor.";
inline constexpr char16_t textPointPathTooLong[] =
    u"The path of PI Point '%s' is too long for a PI Web API URL.";
inline constexpr char16_t textColumnsNoMemory[] = u"Out of memory for the column descriptors.";
inline constexpr char16_t textRecordedNoMemory[] = u"RecordedValues: Out of Memory Error.";
inline constexpr char16_t textSummaryNoMemory[] = u"SummaryValues: Out of Memory Error.";
inline constexpr char16_t textRefusal[] = u"Vantrel does not support %s using PI Web API.";
