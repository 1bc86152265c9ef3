// The host extensions, loaded by name through the kernel's loadExtension: the registry of live
// extension objects, failure injection for a named load, and the helpers the extensions share.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zovhost/ext/ext.h"

namespace zov {
namespace ext {
namespace {

using Maker = void* (*)(Host::State&, HostJournal*);

struct Entry {
  std::u16string_view name;
  Maker make;
};
const Entry makers[] = {
    {qkerestName, &makeQkerest},   {qkejsonName, &makeQkejson},
    {qkhttpName, &makeQkhttp},     {qketzName, &makeQketz},
    {qkstringName, &makeQkstring}, {qknlsudbName, &makeQknlsudb},
};

// Texts of the statuses the extensions answer, in our words.
struct StatusText {
  uint32_t status;
  const char* text;
};
// Rows are keyed by status and reach the catalog through loadHostExtension; a status without a row
// gets no text from here.
const StatusText statusTexts[] = {
    {restStatusBadRequest, "The request given to the host extension is not valid."},
    {restStatusTooLong, "The result does not fit the room the caller gave."},
    {restStatusNotHttps, "The host sends requests over HTTPS only."},
    {restStatusConnect, "The web server could not be reached."},
    {restStatusTls, "The web server's certificate or host name was not accepted."},
    {restStatusLost, "The connection to the web server closed before the whole answer came."},
    {restStatusTimeout, "The web server did not answer in time."},
    {restStatusTransport, "The HTTP request failed."},
    {restStatusHttpError, "The web server answered the request with an error status."},
    {restStatusRedirect, "The web server sent the request elsewhere; the host did not follow."},
    {jsonStatusSyntax, "The text is not valid JSON."},
    {restStatusBadText, "The text is not valid UTF-16."},
    {jsonStatusWriterOrder, "The JSON writer was called out of order."},
    {httpStatusBadDateTime, "The text is not an ISO-8601 date and time."},
    {restStatusNoAnswer, "No HTTP answer is known for this request."},
    {restStatusBadHeader, "The header is not of the form name:value."},
};

bool sameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters fold, by adding 32: 'Q' is 81 and becomes 'q', 113. Other units must
    // match exactly.
    char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? a[i] + 32 : a[i];
    char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? b[i] + 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

// A listed name fails its next load once; the entry is used up by that load.
bool injectedFailure(Host::State& state, std::u16string_view name) {
  auto& failing = state.failingExtensions;
  for (auto it = failing.begin(); it != failing.end(); ++it) {
    // Each byte widens to one UTF-16 unit, so a listed name can match only if it is ASCII.
    std::u16string wide(it->begin(), it->end());
    if (sameName(wide, name)) {
      // The erase invalidates the iterator, so the function returns at once. A name listed twice
      // therefore fails two loads.
      failing.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

// The registry is made on first use, and again after releaseExtensions drops it. The cast relies
// on state.extensions holding nothing but a Registry.
Registry& registry(Host::State& state) {
  if (!state.extensions) state.extensions = std::make_shared<Registry>();
  return *static_cast<Registry*>(state.extensions.get());
}

// The face is looked up by address and not dereferenced, so destroying one twice records a
// violation instead of deleting twice.
void destroyFace(const void* face) {
  Host::State& s = hostState();
  auto& live = registry(s).live;
  auto it = live.find(face);
  if (it == live.end()) {
    s.violations.push_back("destroy of an unknown extension object");
    return;
  }
  // Ownership leaves the map before the erase, so the object's destructor runs at the end of the
  // function, when the entry is gone and the count is right.
  std::unique_ptr<Object> object = std::move(it->second);
  live.erase(it);
  s.extensionCount = live.size();
}

namespace {
// How long a leading "MODULE(routine): " is: the caller's own name for the failure site.
size_t routineHeadLength(const std::string& text) {
  // For "JSON(parse): bad", open is 4 and close is 10, so the head is 13 characters and the
  // message starts at "bad".
  size_t close = text.find("): ");
  size_t open = text.find('(');
  if (close == std::string::npos || open == std::string::npos || open == 0 || open > close) return 0;
  // A space before the close means ordinary prose: "Server (busy): retry" gives 0 and the text
  // stays whole.
  bool word = std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(close),
                          [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '(' || c == '_'; });
  return word ? close + 3 : 0;
}
}  // namespace

void journalReport(Host::State& s, HostJournal* journal, uint32_t status, const std::string& text) {
  if (!journal) return;
  JournalImpl* impl = nullptr;
  // The pointer must be the default journal's face or a registered journal before it is converted
  // to its implementation; an unknown one is ignored.
  if (s.defaultJournal && journal == &s.defaultJournal->cell.face) impl = s.defaultJournal.get();
  else if (s.journals.count(journal)) impl = implOf<JournalImpl>(journal);
  if (!impl) return;
  impl->lastStatus = status;
  s.journalEntries.push_back({impl->name, 4, status});
  size_t head = routineHeadLength(text);
  // An HTTP error status on an owned journal is held in the journal instead of logged. The status
  // and the entry are already recorded by then, and a later held line replaces an earlier one.
  if (status == restStatusHttpError && impl->owned) {
    impl->heldLine = text.substr(head);
    impl->heldSource = impl->name + ": " + text.substr(0, head);
    impl->holdsLine = true;
    return;
  }
  s.addLog(1, text.substr(head), impl->name + ": " + text.substr(0, head));
}

void traceLine(Host::State& s, const std::string& text) {
  bool set = false;
  std::string value = environment(s, "ZOV_QKEREST_TRACE", &set);
  if (!set || (value != "YES" && value != "yes" && value != "1")) return;
  s.trace.push_back(text);
  if (s.echo) std::fprintf(stderr, "%s\n", text.c_str());  // where the host's own trace goes
}

std::string environment(Host::State& s, const std::string& name, bool* set) {
  if (set) *set = false;
  // An override without a value hides the process variable, which then reads as unset. The set
  // flag tells unset from empty, as both give an empty string.
  if (auto it = s.envOverrides.find(name); it != s.envOverrides.end()) {
    if (!it->second) return {};
    if (set) *set = true;
    return *it->second;
  }
  const char* value = std::getenv(name.c_str());
  if (!value) return {};
  if (set) *set = true;
  return value;
}

std::string toUtf8(std::u16string_view text, bool* valid) {
  std::string out;
  // Three bytes a unit is the worst case: a surrogate pair takes four bytes for two units, and a
  // lone surrogate becomes a three-byte U+FFFD.
  out.reserve(text.size() * 3);  // never grows: a secret leaves no copy behind
  if (valid) *valid = true;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i consumes the low
      // surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Conversion goes on after a lone surrogate, so a caller that must reject bad text has to
      // pass valid and check it.
      if (valid) *valid = false;
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC, for example, becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace ext

void* loadHostExtension(Host::State& state, const char16_t* name, int32_t length,
                        HostJournal* journal) {
  if (!name || length <= 0) return nullptr;
  // The texts go in before the name is looked up, so a load that then fails still leaves them in
  // the catalog.
  for (const auto& [status, text] : ext::statusTexts)
    state.catalog.emplace(std::make_pair(statusCatalog(status), statusNumber(status)), text);
  std::u16string_view wanted(name, static_cast<size_t>(length));
  for (const ext::Entry& entry : ext::makers) {
    if (!ext::sameName(entry.name, wanted)) continue;
    // This is asked only once the name is known, so loading an unknown name uses up no listed
    // failure.
    if (ext::injectedFailure(state, wanted)) return nullptr;
    return entry.make(state, journal);
  }
  return nullptr;
}

// The count is cleared by hand because adopt and destroyFace, which otherwise keep it, are not
// involved. A face from before this call is unknown to the next registry.
void releaseExtensions(Host::State& state) {
  state.extensions.reset();
  state.extensionCount = 0;
}

}  // namespace zov
