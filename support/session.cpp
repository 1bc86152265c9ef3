// Column descriptors and session queries.
#include "support/session.h"

#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"

namespace {

// Copies the pointer out with memcpy, so the word at offset needs no particular alignment. A null
// record gives null, so a caller can test the result after each step.
const uint8_t* wordAt(const uint8_t* record, size_t offset) {
  const uint8_t* next = nullptr;
  if (record) std::memcpy(&next, record + offset, sizeof next);
  return next;
}

// The running procedure's descriptor, or NULL when any record on the way is missing.
const uint8_t* procedureDescriptor() {
  // Checked before any task word is read: contextWord needs the host context, and in no-task mode
  // the current task is not followed.
  if (!hostContext || contextWord<uintptr_t>(ctxNoTaskMode)) return nullptr;
  const uint8_t* record = contextWord<const uint8_t*>(ctxCurrentTask);
  // Order matters: each offset applies to the record the previous hop reached, not to the task
  // itself.
  for (size_t offset : {taskProcChainOffset, procChainSecondOffset, procChainRecordOffset,
                        procRecordDescriptorOffset})
    if (!(record = wordAt(record, offset))) return nullptr;
  return record;
}

// Asks the host for a system option; true with its value when found.
bool systemOption(const char* name, char (&value)[64], int32_t* length) {
  // The host gets the 64-byte capacity through both the record and length. The text is later
  // compared by length, so it is not expected to end in NUL.
  HostOptionValue record{value, sizeof value};
  *length = sizeof value;
  return hostCall<hostGetOption>(name, 12, 0, 0, 0, &record, length, 0, 0) == 0;
}

bool optionIs(const char* value, int32_t length, const char* expected) {
  return equalIgnoringCase(value, length, expected, static_cast<int32_t>(std::strlen(expected)));
}

}  // namespace

// Texts are stored as pointers, not copied, so they must outlive the descriptor. A null text
// leaves its pointer and length as they were, so d should arrive zero-filled or already holding
// the wanted values. Lengths are kept in 16 bits, so each text must stay under 65,536 bytes.
void fillNameDesc(NameDesc* d, const char* name, const char* label, uint32_t columnNumber,
                  uint32_t rowOffset, uint8_t type, uint8_t timeClass, uint32_t length,
                  const char* format, uint16_t formatWidth, uint16_t formatDecimals,
                  uint8_t plainNumeric, const char* informat, uint16_t informatWidth,
                  uint16_t informatDecimals) {
  std::memcpy(d->eyecatcher, "NAME", 4);
  if (name) {
    d->name = name;
    d->nameLength = static_cast<uint16_t>(std::strlen(name));
  }
  if (label) {
    d->label = label;
    d->labelLength = static_cast<uint16_t>(std::strlen(label));
  }
  if (format) {
    d->format = format;
    d->formatNameLength = static_cast<uint16_t>(std::strlen(format));
  }
  if (informat) {
    d->informat = informat;
    d->informatNameLength = static_cast<uint16_t>(std::strlen(informat));
  }
  d->columnNumber = columnNumber;
  d->rowOffset = rowOffset;
  d->type = type;
  d->timeClass = timeClass;
  d->length = length;
  d->formatWidth = formatWidth;
  d->formatDecimals = formatDecimals;
  d->plainNumeric = plainNumeric;
  d->informatWidth = informatWidth;
  d->informatDecimals = informatDecimals;
}

// Reads rowOffset, so fillNameDesc has to run first, and replaces the length set there. With
// rowOffset 16, maxChars 10 and an area size of 0, the slot offset is 24, longBytes 40, longOffset
// 0, and the area grows to 41.
void layoutNameDesc(NameDesc* d, int32_t maxChars, uint32_t* longAreaSize) {
  d->length = 8;
  d->longKind = 4;
  d->longSlotOffset = d->rowOffset + 8;
  // A negative maxChars keeps the longMaxChars and longBytes already in the descriptor, and the
  // area below then grows by that older longBytes.
  if (maxChars >= 0) {
    d->longMaxChars = static_cast<uint32_t>(maxChars);
    d->longBytes = 4 * static_cast<uint32_t>(maxChars);
  }
  if (longAreaSize) {
    // The offset is taken before the area grows, so columns sharing one counter get consecutive
    // ranges: after a 40-byte column at 0, the next starts at 41.
    d->longOffset = *longAreaSize;
    *longAreaSize += d->longBytes + 1;
  }
}

int32_t isCurrentProc(const char name[8]) {
  const uint8_t* descriptor = procedureDescriptor();
  // Eight bytes are compared whatever they hold, so name must have eight readable bytes; a shorter
  // terminated string will not do.
  return descriptor && std::memcmp(descriptor + procDescriptorNameOffset, name, 8) == 0;
}

uint32_t datasetsProcFlag() {
  const uint8_t* descriptor = procedureDescriptor();
  // The name is checked first because the delete flag is only of interest for this procedure.
  if (!descriptor || std::memcmp(descriptor + procDescriptorNameOffset, "DATASETS", 8) != 0) return 0;
  return (descriptor[procDescriptorFlagsOffset] & procFlagDeleteAll) ? 1 : 0;
}

// Either option is enough, and the second is asked only when the first does not allow long names.
// An option the host cannot supply counts as not allowing them.
int32_t longNamesAllowed() {
  char value[64];
  int32_t length = 0;
  if (systemOption("VALIDMEMNAME", value, &length) && optionIs(value, length, "EXTENDLONG"))
    return 1;
  if (systemOption("VALIDVARNAME", value, &length) &&
      (optionIs(value, length, "LONG") || optionIs(value, length, "ANYLONG")))
    return 1;
  return 0;
}
