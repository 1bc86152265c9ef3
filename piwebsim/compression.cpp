// Compressed replies.
#include "piwebsim/compression.h"

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

#include "piwebsim/text.h"

namespace piwebsim {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The q of one list element ("gzip;q=0.5"): 1 when absent, 0 for a value that is not a number.
double qualityOf(std::string_view parameters) {
  while (!parameters.empty()) {
    size_t semicolon = parameters.find(';');
    std::string_view parameter = trim(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
    size_t equals = parameter.find('=');
    if (equals == std::string_view::npos || !equalsIgnoreCase(trim(parameter.substr(0, equals)), "q"))
      continue;
    std::string value(trim(parameter.substr(equals + 1)));
    char* end = nullptr;
    double q = std::strtod(value.c_str(), &end);
    return end && *end == 0 && !value.empty() ? q : 0;
  }
  return 1;
}

// The q the header gives `coding`: its own element, else that of "*", else 0.
double acceptance(std::string_view header, std::string_view coding) {
  double named = -1, wildcard = -1;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view element = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    size_t semicolon = element.find(';');
    std::string_view name = trim(element.substr(0, semicolon));
    std::string_view parameters =
        semicolon == std::string_view::npos ? std::string_view() : element.substr(semicolon + 1);
    if (equalsIgnoreCase(name, coding)) named = qualityOf(parameters);
    else if (name == "*") wildcard = qualityOf(parameters);
  }
  return named >= 0 ? named : wildcard >= 0 ? wildcard : 0;
}

}  // namespace

ContentCoding chooseCoding(std::string_view acceptEncoding) {
  if (acceptance(acceptEncoding, "gzip") > 0) return ContentCoding::Gzip;
  if (acceptance(acceptEncoding, "deflate") > 0) return ContentCoding::Deflate;
  return ContentCoding::Identity;
}

std::string_view codingName(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::Gzip:
      return "gzip";
    case ContentCoding::Deflate:
      return "deflate";
    default:
      return {};
  }
}

std::string compressBody(std::string_view body, ContentCoding coding) {
  if (coding == ContentCoding::Identity) return std::string(body);
  z_stream stream{};
  // Window bits 15 make a zlib stream; 16 more make zlib write a gzip member instead.
  int windowBits = coding == ContentCoding::Gzip ? 15 + 16 : 15;
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib refused to start a compression");
  std::string out(deflateBound(&stream, static_cast<uLong>(body.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib did not finish a compression");
  return out;
}

}  // namespace piwebsim
