// The JSON writer: a handle around the host's qkejson writer that turns UTF-16 names and values
// into writer calls and takes the finished UTF-8 text, e.g. for a batch body:
//
//   jsonWriterBeginObject(&w, nullptr);
//   jsonWriterBeginObject(&w, u"GETSERVERS");
//   jsonWriterNameValue(&w, u"Method", u"GET");
//   jsonWriterEnd(&w); jsonWriterEnd(&w); jsonWriterOutput(&w);
#include "frame/hostcall.h"
#include "frame/module.h"
#include "rest/json.h"

namespace {

// A handle whose writer was never made takes every call as a refusal.
HostJsonWriter* writerOf(JsonWriterHandle* handle) { return handle ? handle->writer : nullptr; }

uint32_t writeText(HostJsonWriter* writer, const char16_t* text) {
  return objCall<qkejsonWriteText>(writer, text, static_cast<uint64_t>(wideLength(text)) * 2, 0u);
}

void beginContainer(JsonWriterHandle* handle, const char16_t* name, uint32_t kind) {
  HostJsonWriter* writer = writerOf(handle);
  if (!writer) return;
  if (name && writeText(writer, name) != 0) return;
  objCall<qkejsonBeginContainer>(writer, kind);
}

}  // namespace

uint32_t jsonWriterCreate(QkejsonExtension* qkejson, HostJournal* journal,
                          JsonWriterHandle* handle) {
  if (!handle) return jsonStatusBadPath;
  handle->writer = nullptr;
  if (!qkejson) return jsonStatusBadPath;
  JsonWriterAttrs attributes{};
  attributes.inputEncoding = encodingUtf16;
  attributes.outputEncoding = encodingUtf8;
  attributes.pool = handle->pool;
  attributes.journal = journal;
  handle->writer = objCall<qkejsonNewWriter>(qkejson, &attributes, journal, 0);
  return handle->writer ? 0 : jsonStatusBadPath;
}

void jsonWriterBeginObject(JsonWriterHandle* handle, const char16_t* name) {
  beginContainer(handle, name, jsonObject);
}

void jsonWriterBeginArray(JsonWriterHandle* handle, const char16_t* name) {
  beginContainer(handle, name, jsonArray);
}

void jsonWriterEnd(JsonWriterHandle* handle) {
  if (HostJsonWriter* writer = writerOf(handle)) objCall<qkejsonEndContainer>(writer, 0u);
}

void jsonWriterNameValue(JsonWriterHandle* handle, const char16_t* name, const char16_t* value) {
  HostJsonWriter* writer = writerOf(handle);
  if (!writer) return;
  if (name && writeText(writer, name) != 0) return;
  if (value) writeText(writer, value);
}

void jsonWriterString(JsonWriterHandle* handle, const char16_t* text) {
  HostJsonWriter* writer = writerOf(handle);
  if (writer && text) writeText(writer, text);
}

void jsonWriterOutput(JsonWriterHandle* handle) {
  HostJsonWriter* writer = writerOf(handle);
  if (!writer) return;
  const char* text = nullptr;
  uint64_t bytes = 0;
  objCall<qkejsonTakeOutput>(writer, &text, &bytes);
  handle->output = text;
  handle->outputLength = bytes;
}
