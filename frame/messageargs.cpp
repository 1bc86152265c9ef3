// Message arguments for the host: the pairs hostSetMessageArgs takes after its count.
#include <cstring>

#include "frame/hostcall.h"
#include "host/services.h"

// Flattens a list of data and size pairs into one host call led by their count. The size of a text
// takes in its NUL, so "abc" gives 4 and an empty text 1, while a null text gives 0 and is not
// measured.
MessageArg textArg(const char* text) { return {text, text ? std::strlen(text) + 1 : 0}; }

// hostCall fixes its argument count at compile time, so each list size needs a call of its own.
void setMessageArgs(std::initializer_list<MessageArg> args) {
  const MessageArg* a = args.begin();
  switch (args.size()) {
    case 0: hostCall<hostSetMessageArgs>(0); break;
    case 1: hostCall<hostSetMessageArgs>(1, a[0].data, a[0].size); break;
    case 2: hostCall<hostSetMessageArgs>(2, a[0].data, a[0].size, a[1].data, a[1].size); break;
    case 3:
      hostCall<hostSetMessageArgs>(3, a[0].data, a[0].size, a[1].data, a[1].size, a[2].data,
                                   a[2].size);
      break;
    case 4:
      hostCall<hostSetMessageArgs>(4, a[0].data, a[0].size, a[1].data, a[1].size, a[2].data,
                                   a[2].size, a[3].data, a[3].size);
      break;
    case 5:
      hostCall<hostSetMessageArgs>(5, a[0].data, a[0].size, a[1].data, a[1].size, a[2].data,
                                   a[2].size, a[3].data, a[3].size, a[4].data, a[4].size);
      break;
    // Six and above land here; entries past the sixth are not sent.
    default:
      hostCall<hostSetMessageArgs>(6, a[0].data, a[0].size, a[1].data, a[1].size, a[2].data,
                                   a[2].size, a[3].data, a[3].size, a[4].data, a[4].size,
                                   a[5].data, a[5].size);
      break;
  }
}
