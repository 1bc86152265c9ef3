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
