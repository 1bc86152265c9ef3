// The status codes and message texts of the web bridges' own failures, each named once: the
// failure site names what failed, setErrorMessage (rest/rest.h) writes the text. Tests include
// this header instead of repeating a code or a text.
//
//   setErrorMessage(status, textBadWebId, webId);
//   return restStatusBadWebId;
#pragma once

#include <cstdint>

#include "rest/rest.h"

// ---- codes ----------------------------------------------------------------------------------

// A path argument that is not a WebId as the server hands them out.
inline constexpr uint32_t restStatusBadWebId = restStatusNotMade;
// A value whose encoding does not fit the URL.
inline constexpr uint32_t restStatusValueTooLong = restStatusEncodedTooLong;
// A link of a reply that does not lead to the connection's own PI Web API.
inline constexpr uint32_t restStatusForeignLink = restStatusNotMade;
// A Next link to a page the enumerator has read already.
inline constexpr uint32_t restStatusRepeatedLink = restStatusNotMade;
// A list page whose Links.Next or Items is not what a list page holds, or a list that names
// more pages than it may have.
inline constexpr uint32_t restStatusBadListPage = restStatusNotMade;
// A value whose time is no time.
inline constexpr uint32_t restStatusBadValue = restStatusNotMade;
// A paged list or an enumerator has no further item (no message).
inline constexpr uint32_t restStatusNoMoreItems = 0x803FC064u;

// ---- texts ----------------------------------------------------------------------------------

inline constexpr char16_t textParseFailed[] = u"Parsing JSON response failed.";
inline constexpr char16_t textBuildUrlFailed[] = u"Unable to build QKEREST URL.";
inline constexpr char16_t textNoInstance[] = u"Unable to Create QKEREST instance.";
inline constexpr char16_t textCsrfRefused[] = u"Unable to add requested CSRF HTTP header.";
inline constexpr char16_t textBadWebId[] =
    u"The server sent the WebId '%s', which cannot stand in a URL.";
inline constexpr char16_t textValueTooLong[] =
    u"The value of '%s' is too long for a PI Web API URL.";
inline constexpr char16_t textForeignLink[] =
    u"The server sent the link '%s', which does not lead to its PI Web API.";
inline constexpr char16_t textRepeatedLink[] =
    u"The server sent a Next link to a page already read: '%s'.";
inline constexpr char16_t textLinkTooLong[] =
    u"The server sent a Next link longer than %d units, the longest link a list may follow.";
inline constexpr char16_t textLinkNotText[] = u"The server sent a Next link that is not a text.";
inline constexpr char16_t textTooManyPages[] =
    u"The server named more than %d pages for one list, more than it can hold; the list was "
    u"not read.";
inline constexpr char16_t textItemsNotList[] = u"The server sent Items that are not a list.";
inline constexpr char16_t textNoTime[] = u"The server sent the time '%s', which is no time.";
inline constexpr char16_t textValueMembersMissing[] = u"The JSON path or index is not present.";
