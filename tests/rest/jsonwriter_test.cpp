// The JSON writer over the stand-in qkejson: the batch bodies the PI bridge posts, byte for
// byte and read back through the document tree, names without values, refused names, texts
// that need escaping, and a writer that was never made.
#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <functional>
#include <string>

#include "frame/hostcall.h"
#include "rest/json.h"
#include "tests/common/host_fixture.h"

namespace {

std::u16string fromUtf8(const char* text, uint64_t bytes) {
  std::u16string out(bytes + 1, u'\0');
  int32_t units = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &units,
                text, static_cast<int32_t>(bytes), &status);
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(units);
  return out;
}

class JsonWriterTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    const uint8_t attributes[64] = {};
    journal = objCall<kernelCreateJournal>(kernel, attributes, 0, "writer test");
    qkejson = static_cast<QkejsonExtension*>(
        objCall<kernelLoadExtension>(kernel, qkejsonName, 7, journal));
    ASSERT_NE(qkejson, nullptr);
    basePools = host.liveKernelPools();
    baseBlocks = host.liveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(host.liveKernelPools(), basePools);
    EXPECT_EQ(host.liveBlocks(), baseBlocks) << "the writer outlived its pool";
    objCall<qkejsonDestroy>(qkejson);
    objCall<journalDestroy>(journal);
    for (const std::string& v : host.violations()) ADD_FAILURE() << v;
  }

  // Writes a body the way the bridges do: a pool of the caller's, a zero-filled handle in it,
  // the writer calls, the output; then the pool goes and everything with it.
  std::string write(const std::function<void(JsonWriterHandle*)>& body) {
    const uint8_t attributes[40] = {};
    KernelPool* pool = objCall<kernelCreatePool>(kernel, attributes, journal, nullptr);
    auto* handle = static_cast<JsonWriterHandle*>(
        objCall<kernelPoolAlloc>(pool, sizeof(JsonWriterHandle), kernelPoolZeroFill));
    handle->pool = pool;
    EXPECT_EQ(jsonWriterCreate(qkejson, journal, handle), 0u);
    body(handle);
    jsonWriterOutput(handle);
    std::string out;
    if (handle->output) {
      EXPECT_EQ(handle->output[handle->outputLength], '\0');
      out.assign(handle->output, handle->outputLength);
    }
    objCall<kernelPoolDestroy>(pool);
    return out;
  }

  HostJournal* journal = nullptr;
  QkejsonExtension* qkejson = nullptr;
  size_t basePools = 0, baseBlocks = 0;
};

// The batch check's body.
void batchCheckBody(JsonWriterHandle* w) {
  jsonWriterBeginObject(w, nullptr);
  jsonWriterBeginObject(w, u"GETSERVERS");
  jsonWriterNameValue(w, u"Method", u"GET");
  jsonWriterNameValue(w, u"Resource", u"https://pisrv01:8443/piwebapi/dataservers");
  jsonWriterEnd(w);
  jsonWriterBeginObject(w, u"TEMPLATE");
  jsonWriterNameValue(w, u"Method", u"GET");
  jsonWriterBeginObject(w, u"RequestTemplate");
  jsonWriterNameValue(w, u"Resource", u"{0}");
  jsonWriterEnd(w);
  jsonWriterBeginArray(w, u"Parameters");
  jsonWriterString(w, u"$.GETSERVERS.Content.Items[*].Links.Self");
  jsonWriterEnd(w);
  jsonWriterBeginArray(w, u"ParentIds");
  jsonWriterString(w, u"GETSERVERS");
  jsonWriterEnd(w);
  jsonWriterEnd(w);
  jsonWriterEnd(w);
}

// The bulk point search's body.
void bulkReadBody(JsonWriterHandle* w) {
  jsonWriterBeginObject(w, nullptr);
  jsonWriterBeginObject(w, u"GETPIPTS");
  jsonWriterNameValue(w, u"Method", u"GET");
  jsonWriterNameValue(w, u"Resource",
                      u"https://pisrv01/piwebapi/points/multiple?path=%5C%5CPISRV01%5Csinusoid");
  jsonWriterBeginObject(w, u"Headers");
  jsonWriterNameValue(w, u"Cache-Control", u"no-cache");
  jsonWriterEnd(w);
  jsonWriterEnd(w);
  jsonWriterBeginObject(w, u"GETATTRS");
  jsonWriterNameValue(w, u"Method", u"GET");
  jsonWriterBeginObject(w, u"RequestTemplate");
  jsonWriterNameValue(w, u"Resource", u"{0}?selectedFields=Items.Name;Items.Value");
  jsonWriterEnd(w);
  jsonWriterBeginArray(w, u"Parameters");
  jsonWriterString(w, u"$.GETPIPTS..Items[*]..Attributes");
  jsonWriterEnd(w);
  jsonWriterBeginArray(w, u"ParentIds");
  jsonWriterString(w, u"GETPIPTS");
  jsonWriterEnd(w);
  jsonWriterEnd(w);
  jsonWriterEnd(w);
}

struct ReadBack {
  const char16_t* path;
  std::u16string text;
};

struct BodyCase {
  const char* name;
  void (*body)(JsonWriterHandle*);
  const char* expected;
  std::vector<ReadBack> reads;
};

TEST_F(JsonWriterTest, BatchBodiesByteForByteAndReadBack) {
  const BodyCase cases[] = {
      {"batch check", &batchCheckBody,
       R"({"GETSERVERS":{"Method":"GET","Resource":"https://pisrv01:8443/piwebapi/dataservers"},)"
       R"("TEMPLATE":{"Method":"GET","RequestTemplate":{"Resource":"{0}"},)"
       R"("Parameters":["$.GETSERVERS.Content.Items[*].Links.Self"],"ParentIds":["GETSERVERS"]}})",
       {{u"{GETSERVERS{Resource}}", u"https://pisrv01:8443/piwebapi/dataservers"},
        {u"{TEMPLATE{RequestTemplate{Resource}}}", u"{0}"},
        {u"{TEMPLATE{Parameters[0]}}", u"$.GETSERVERS.Content.Items[*].Links.Self"},
        {u"{TEMPLATE{ParentIds[0]}}", u"GETSERVERS"}}},
      {"bulk point search", &bulkReadBody,
       R"({"GETPIPTS":{"Method":"GET","Resource":)"
       R"("https://pisrv01/piwebapi/points/multiple?path=%5C%5CPISRV01%5Csinusoid",)"
       R"("Headers":{"Cache-Control":"no-cache"}},)"
       R"("GETATTRS":{"Method":"GET","RequestTemplate":)"
       R"({"Resource":"{0}?selectedFields=Items.Name;Items.Value"},)"
       R"("Parameters":["$.GETPIPTS..Items[*]..Attributes"],"ParentIds":["GETPIPTS"]}})",
       {{u"{GETPIPTS{Headers{Cache-Control}}}", u"no-cache"},
        {u"{GETATTRS{Method}}", u"GET"},
        {u"{GETATTRS{Parameters[0]}}", u"$.GETPIPTS..Items[*]..Attributes"}}},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = write(c.body);
    EXPECT_EQ(body, c.expected);

    const std::u16string text = fromUtf8(body.data(), body.size());
    JsonNode* document = nullptr;
    ASSERT_EQ(jsonParse(qkejson, journal, text.data(), text.size(), &document), 0u);
    for (const ReadBack& r : c.reads) {
      const char16_t* value = nullptr;
      EXPECT_EQ(jsonGetStringRef(document, r.path, &value), 0u);
      EXPECT_EQ(std::u16string(value ? value : u"(null)"), r.text);
    }
    jsonFree(document);
  }
}

struct ShapeCase {
  const char* name;
  std::function<void(JsonWriterHandle*)> body;
  const char* expected;
};

TEST_F(JsonWriterTest, NamesValuesAndContainers) {
  const char16_t lone[] = {0xD800, 0};  // a lone surrogate: the writer refuses it
  const ShapeCase cases[] = {
      {"a name with no value",
       [](JsonWriterHandle* w) {
         jsonWriterBeginObject(w, nullptr);
         jsonWriterNameValue(w, u"a", nullptr);
         jsonWriterEnd(w);
       },
       R"({"a":null})"},
      {"a named container is the member's value, an unnamed one an element",
       [](JsonWriterHandle* w) {
         jsonWriterBeginObject(w, nullptr);
         jsonWriterBeginObject(w, u"o");
         jsonWriterEnd(w);
         jsonWriterBeginArray(w, u"l");
         jsonWriterBeginObject(w, nullptr);
         jsonWriterEnd(w);
         jsonWriterBeginArray(w, nullptr);
         jsonWriterEnd(w);
         jsonWriterString(w, u"s");
         jsonWriterString(w, nullptr);
         jsonWriterEnd(w);
         jsonWriterEnd(w);
       },
       R"({"o":{},"l":[{},[],"s"]})"},
      {"a refused name drops its value",
       [&](JsonWriterHandle* w) {
         jsonWriterBeginObject(w, nullptr);
         jsonWriterNameValue(w, lone, u"dropped");
         jsonWriterNameValue(w, u"k", u"v");
         jsonWriterEnd(w);
       },
       R"({"k":"v"})"},
      {"a refused name opens nothing",
       [&](JsonWriterHandle* w) {
         jsonWriterBeginArray(w, nullptr);
         jsonWriterBeginObject(w, lone);
         jsonWriterString(w, u"after");
         jsonWriterEnd(w);
       },
       R"(["after"])"},
      {"a NULL name writes the value alone",
       [](JsonWriterHandle* w) {
         jsonWriterBeginArray(w, nullptr);
         jsonWriterNameValue(w, nullptr, u"x");
         jsonWriterEnd(w);
       },
       R"(["x"])"},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write(c.body), c.expected);
  }
}

TEST_F(JsonWriterTest, EscapedAndWideTextsComeBack) {
  const std::u16string name = u"na\"me\\";
  const std::u16string value = u"tab\t nl\n \u00e9\u20ac \U0001F600 </>";
  const std::string body = write([&](JsonWriterHandle* w) {
    jsonWriterBeginObject(w, nullptr);
    jsonWriterNameValue(w, name.c_str(), value.c_str());
    jsonWriterEnd(w);
  });
  EXPECT_EQ(body.find('\t'), std::string::npos);
  EXPECT_NE(body.find("\xE2\x82\xAC"), std::string::npos);  // UTF-8, not escaped
  const std::u16string text = fromUtf8(body.data(), body.size());
  JsonNode* document = nullptr;
  ASSERT_EQ(jsonParse(qkejson, journal, text.data(), text.size(), &document), 0u);
  ASSERT_EQ(document->type, JSON_OBJECT);
  const JsonNode* member = document->value.child;
  EXPECT_EQ(std::u16string(member->key, member->keyLength), name);
  EXPECT_EQ(std::u16string(member->value.text), value);
  jsonFree(document);
}

// A writer that was not made: create answers so and the other routines do nothing.
TEST_F(JsonWriterTest, WriterNotMade) {
  JsonWriterHandle handle{};
  EXPECT_EQ(jsonWriterCreate(qkejson, journal, &handle), jsonStatusBadPath);  // no pool
  EXPECT_EQ(handle.writer, nullptr);
  EXPECT_EQ(jsonWriterCreate(nullptr, journal, &handle), jsonStatusBadPath);
  jsonWriterBeginObject(&handle, u"a");
  jsonWriterBeginArray(&handle, nullptr);
  jsonWriterNameValue(&handle, u"a", u"b");
  jsonWriterString(&handle, u"c");
  jsonWriterEnd(&handle);
  jsonWriterOutput(&handle);
  EXPECT_EQ(handle.output, nullptr);
  EXPECT_EQ(handle.outputLength, 0u);
}

}  // namespace
