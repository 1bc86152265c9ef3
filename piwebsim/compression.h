// Compressed replies: which content coding a request's Accept-Encoding allows, and the body
// compressed with it through zlib.
//
//   ContentCoding coding = chooseCoding(req.get_header_value("Accept-Encoding"));
//   if (coding != ContentCoding::Identity) body = compressBody(body, coding);
#pragma once

#include <string>
#include <string_view>

namespace piwebsim {

enum class ContentCoding { Identity, Gzip, Deflate };

// gzip when the header accepts it, else deflate when that is accepted, else Identity. A coding
// is accepted when it is listed, or covered by "*", with a q above 0; names ignore case.
ContentCoding chooseCoding(std::string_view acceptEncoding);

// The Content-Encoding value of a coding; empty for Identity.
std::string_view codingName(ContentCoding coding);

// The whole body in the coding: a gzip member, or a zlib stream for deflate. Identity returns
// the body unchanged.
std::string compressBody(std::string_view body, ContentCoding coding);

}  // namespace piwebsim
