// The host's engine interface: the records the host hands to engine routines, the records the
// engines hand back, the engine vector's slots with the C signature of every routine, and the
// codes both sides share. Declarations only; the static_asserts pin every layout the host reads.
//
// The gaps this file settles are listed in host/gaps.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/status.h"

struct HostPool;
struct HostOpenRecord;
struct MemberRequest;
struct MemberAttribute;
struct OptionNode;

// ---- host values -------------------------------------------------------------------------
// The host's own missing value; engines take any NaN or infinity as missing too.
inline constexpr uint64_t hostMissingBits = 0xFFFFD10000000000ull;

// ---- status codes defined by the host ----------------------------------------------------
// Those without the failure bit are answers, not failures.
inline constexpr StatusCode statusListingOpened = 0x380Au;        // directory listing is open
inline constexpr StatusCode statusMemberNotFound = 0x403809u;     // member does not exist
inline constexpr StatusCode statusAssignFailed = 0x80403806u;     // LIBNAME assignment failed
inline constexpr StatusCode statusNotEngineLibrary = 0x80403808u; // library is not this engine's
inline constexpr StatusCode statusOpenRefused = 0x80403809u;      // open refused under METALIB
inline constexpr StatusCode statusNoConnection = 0x80403811u;     // no connection for the library
inline constexpr StatusCode statusPromptFailed = 0x8000480Cu;     // a prompt control failed
inline constexpr StatusCode statusPositionUnsupported = 0x8001F84Fu; // yoepnt op not served
inline constexpr StatusCode statusRewindFailed = 0x8041F81Du;     // rewind could not reset
inline constexpr StatusCode statusDefineModeBit3 = 0x1F87Au;      // yvedefi's answer to mode bit 3
inline constexpr StatusCode statusDecodeFailed = 0x8017210Au;     // text could not be decoded
inline constexpr int32_t hostDecodeFailure = -1;                  // hostDecode's failure result

// ---- engine registration -----------------------------------------------------------------
inline constexpr int engineVectorSlots = 193;

// The routines' slots. Scoped, so the routines themselves may carry these names.
enum class EngineSlot : int {
  yheterm = 2,
  yhelasg = 6,
  yheldas = 7,
  yhelpar = 10,
  DescribeEngineOptions = 15,
  ydedcls = 18,
  ydedel = 19,
  ydedopn = 20,
  ydedrd = 21,
  ydernm = 22,
  ydexist = 23,
  yoeclos = 27,
  yoeopen = 30,
  yoepars = 31,
  yoeropn = 33,
  yvedefd = 38,
  yvedefi = 39,
  yvedefe = 40,
  yveprjl = 43,
  yveprjd = 44,
  yveprje = 45,
  yvenamf = 46,
  yoeaddl2 = 49,  // second entry of yoeaddl
  yoeaddl = 50,
  yoeget = 53,
  yoeinfo = 54,
  yoeload = 55,
  yoenote = 57,
  yoepnt = 59,
  yoeupd = 62,
  yoeinfs = 133,
  yoeinfr = 134,
  ydedrd2 = 192,  // second entry of ydedrd: member name by pointer
};

// Empty in the module image; a successful start fills the engine's slots.
struct EngineVector {
  void* slots[engineVectorSlots];  // routine by EngineSlot, NULL when the engine has none
};
static_assert(sizeof(EngineVector) == engineVectorSlots * 8);

struct EngineAttributes;

// Host-owned, the entry's second argument.
struct EngineRegistration {
  EngineVector* vector;                // out: the engine's vector
  const EngineAttributes* attributes;  // out: the engine's attribute record
  void* instance;                      // out: the engine instance, NULL after a failed start
  int32_t* status;                     // in: -1 asks for a start without bridge; out: result
  uint64_t reservedOut;                // out: 0
};
static_assert(sizeof(EngineRegistration) == 40);
static_assert(offsetof(EngineRegistration, attributes) == 8);
static_assert(offsetof(EngineRegistration, instance) == 16);
static_assert(offsetof(EngineRegistration, status) == 24);
static_assert(offsetof(EngineRegistration, reservedOut) == 32);

inline constexpr int32_t engineStartNoBridge = -1;  // incoming *status

// Static in the engine, read by the host by offset; bytes not named are 0.
struct EngineAttributes {
  uint16_t field00;               // 7 PI, 6 AF
  uint16_t field02;               // 5 PI, 0 AF
  uint8_t pad04[4];
  uint16_t field08;               // 18 PI, 92 AF
  uint16_t field0A;               // 13
  uint16_t field0C;               // 7
  uint16_t field0E;               // 3
  uint8_t pad10[4];
  uint32_t field14;               // 32
  uint8_t pad18[2];
  uint16_t defaultServerPathMax;  // longest LIBNAME path taken as default SERVER, bytes (128)
  uint8_t pad1C[6];
  uint16_t field22;               // 1
  uint16_t field24;               // 512
  uint16_t nameLimit26;           // name limit, bytes; 32 without long names
  uint16_t field28;               // 256
  uint16_t nameLimit2A;           // name limit, bytes; 32 without long names
  uint16_t nameLimit2C;           // name limit, bytes; 32 without long names
  uint16_t field2E;               // 32767 PI, 4000 AF
  uint8_t pad30[4];
  uint32_t field34;               // 32
  uint8_t pad38[8];
  int64_t field40;                // 0x7FFFFFFFFFFFFFFF
  uint16_t flags48;               // 0x30; attrFlagLongNames cleared without long names
  uint8_t pad4A[14];
  uint32_t longMemberNames;       // AF: 1 when long member names are used, else 0
  uint8_t pad5C[4];
};
static_assert(sizeof(EngineAttributes) == 96);
static_assert(offsetof(EngineAttributes, field00) == 0x00);
static_assert(offsetof(EngineAttributes, field02) == 0x02);
static_assert(offsetof(EngineAttributes, field08) == 0x08);
static_assert(offsetof(EngineAttributes, field0A) == 0x0A);
static_assert(offsetof(EngineAttributes, field0C) == 0x0C);
static_assert(offsetof(EngineAttributes, field0E) == 0x0E);
static_assert(offsetof(EngineAttributes, field14) == 0x14);
static_assert(offsetof(EngineAttributes, defaultServerPathMax) == 0x1A);
static_assert(offsetof(EngineAttributes, field22) == 0x22);
static_assert(offsetof(EngineAttributes, field24) == 0x24);
static_assert(offsetof(EngineAttributes, nameLimit26) == 0x26);
static_assert(offsetof(EngineAttributes, field28) == 0x28);
static_assert(offsetof(EngineAttributes, nameLimit2A) == 0x2A);
static_assert(offsetof(EngineAttributes, nameLimit2C) == 0x2C);
static_assert(offsetof(EngineAttributes, field2E) == 0x2E);
static_assert(offsetof(EngineAttributes, field34) == 0x34);
static_assert(offsetof(EngineAttributes, field40) == 0x40);
static_assert(offsetof(EngineAttributes, flags48) == 0x48);
static_assert(offsetof(EngineAttributes, longMemberNames) == 0x58);

inline constexpr uint16_t attrFlagLongNames = 0x10;  // in flags48

// ---- libraries ---------------------------------------------------------------------------
// Shaped like the start of a MemberRequest.
struct LibrefRequest {
  char librefName[8];  // blank-padded
  uint8_t pad8[16];
  uint64_t librefId;   // identity word of the library
};  // our choice: ends after the last known word
static_assert(sizeof(LibrefRequest) == 32);
static_assert(offsetof(LibrefRequest, librefId) == 24);

// What hostFindLibrary returns.
struct HostLibrary {
  char librefName[8];  // blank-padded
  uint8_t pad8[40];
  uint64_t identity;   // word 6: matched with the libref request's identity word
};
static_assert(sizeof(HostLibrary) == 56);
static_assert(offsetof(HostLibrary, identity) == 48);

// ---- option text -------------------------------------------------------------------------
// A token of the host's option-text scanner.
struct HostToken {
  uint8_t pad0[16];
  int16_t type;        // TokenType
  uint8_t pad18[24];
  uint16_t length;     // text length, bytes
  uint8_t pad44[4];
  const char* text;    // token text as written, not terminated
};  // our choice: 56 bytes, nothing known after the text pointer
static_assert(sizeof(HostToken) == 56);
static_assert(offsetof(HostToken, type) == 16);
static_assert(offsetof(HostToken, length) == 42);
static_assert(offsetof(HostToken, text) == 48);

enum TokenType : int16_t {
  tokenQuoted = 3,  // quoted string; hostTokenText gives it unquoted
  tokenNumber4 = 4, // 4, 5 and 8 to 11 are numbers
  tokenNumber5 = 5,
  tokenNumber8 = 8,
  tokenNumber9 = 9,
  tokenNumber10 = 10,
  tokenNumber11 = 11,
};

// One parsed option; the list and its nodes live in the pool every node names.
struct OptionNode {
  OptionNode* next;  // NULL at the end
  HostPool* pool;    // pool of the whole list
  char* name;        // option name as written, NUL-terminated
  char* text;        // value as text, or NULL for a number
  double number;     // value as a number; hostMissingBits when not a number
};
static_assert(sizeof(OptionNode) == 40);
static_assert(offsetof(OptionNode, pool) == 8);
static_assert(offsetof(OptionNode, name) == 16);
static_assert(offsetof(OptionNode, text) == 24);
static_assert(offsetof(OptionNode, number) == 32);

// ---- options metadata (DescribeEngineOptions) --------------------------------------------
enum DescribeOptionsKind : int32_t {
  describeOptionsExport = 11,  // out is an OptMeta to fill
  describeOptionsCount = 12,   // out is a u32: number of definitions
};

// Default of an entry: text for text types, a double for numeric ones.
union OptMetaDefault {
  char text[32];  // blank-padded
  double number;
};
static_assert(sizeof(OptMetaDefault) == 32);

struct OptMetaEntry {
  char name[32];             // option name, blank-padded
  uint32_t firstCatalog;     // catalog of the first message
  uint32_t firstNumber;      // number of the first message
  uint32_t secondCatalog;    // catalog of the second message
  uint32_t secondNumber;     // number of the second message
  char typeWord[8];          // "integer", "String", "Integer" or blanks
  char aliases[10][32];      // blank-padded
  int16_t aliasCount;        // aliases in use
  char pieces[10][32];       // pieces of the option's help text, blank-padded
  int16_t pieceCount;        // pieces in use
  uint32_t flags;            // optMetaSecret, optMetaMarked
  char values[20][32];       // allowed values, blank-padded
  int16_t valueCount;        // allowed values in use
  uint8_t pad1346[6];
  OptMetaDefault defaultValue; // text or double by the type word
  int16_t defaultPresent;    // 1 when defaultValue holds a default
  uint8_t pad1386[6];
};
static_assert(sizeof(OptMetaEntry) == 1392);
static_assert(offsetof(OptMetaEntry, firstCatalog) == 32);
static_assert(offsetof(OptMetaEntry, firstNumber) == 36);
static_assert(offsetof(OptMetaEntry, secondCatalog) == 40);
static_assert(offsetof(OptMetaEntry, secondNumber) == 44);
static_assert(offsetof(OptMetaEntry, typeWord) == 48);
static_assert(offsetof(OptMetaEntry, aliases) == 56);
static_assert(offsetof(OptMetaEntry, aliasCount) == 376);
static_assert(offsetof(OptMetaEntry, pieces) == 378);
static_assert(offsetof(OptMetaEntry, pieceCount) == 698);
static_assert(offsetof(OptMetaEntry, flags) == 700);
static_assert(offsetof(OptMetaEntry, values) == 704);
static_assert(offsetof(OptMetaEntry, valueCount) == 1344);
static_assert(offsetof(OptMetaEntry, defaultValue) == 1352);
static_assert(offsetof(OptMetaEntry, defaultPresent) == 1384);

inline constexpr uint32_t optMetaSecret = 0x90;  // entry flags: secret value
inline constexpr uint32_t optMetaMarked = 0x80;  // entry flags: host's second mark

// Host-owned buffer the engine exports its LIBNAME options into.
struct OptMeta {
  int16_t capacity;           // entries provided; 0 = no memory given
  int16_t count;              // entries in use; the host may have filled some
  char description[32767];    // engine description, blank-padded
  uint8_t pad32771[1];
  uint32_t descriptionLength; // bytes
  uint32_t flags;             // optMetaHasSecret
  uint8_t pad32780[4];
  OptMetaEntry* entries;      // capacity entries
};
static_assert(sizeof(OptMeta) == 32792);
static_assert(offsetof(OptMeta, count) == 2);
static_assert(offsetof(OptMeta, description) == 4);
static_assert(offsetof(OptMeta, descriptionLength) == 32772);
static_assert(offsetof(OptMeta, flags) == 32776);
static_assert(offsetof(OptMeta, entries) == 32784);

inline constexpr uint32_t optMetaHasSecret = 4;  // a secret or marked option was exported

// ---- column descriptors ------------------------------------------------------------------
// The host's column descriptor; arrays of them have this stride and start zero-filled.
struct NameDesc {
  char eyecatcher[4];           // "NAME"
  uint8_t pad4[8];
  uint16_t formatWidth;         // characters
  uint16_t formatDecimals;
  uint16_t informatWidth;       // characters
  uint16_t informatDecimals;
  uint8_t pad20[12];
  uint32_t rowOffset;           // byte offset of the value in the row
  uint32_t length;              // bytes in the row: 8 for numbers and long values
  uint32_t longMaxChars;        // long values: most characters
  uint16_t nameLength;          // bytes
  uint16_t labelLength;         // bytes
  uint8_t type;                 // NameDescType
  uint8_t pad49[2];
  uint8_t plainNumeric;         // 1: numeric without format
  uint8_t pad52[20];
  const char* name;             // session encoding, not terminated
  const char* label;            // or NULL
  uint32_t columnNumber;        // from 1
  uint8_t pad92[8];
  uint32_t longOffset;          // long values: offset in the long-value area
  uint32_t longSlotOffset;      // long values: rowOffset + 8, the length field
  uint32_t longBytes;           // long values: room in the area, 4 per character
  uint8_t pad112[8];
  const char* format;           // format name, or NULL
  const char* informat;         // informat name, or NULL
  uint16_t formatNameLength;    // bytes
  uint16_t informatNameLength;  // bytes
  uint8_t pad140[4];
  uint8_t timeClass;            // TimeClass
  uint8_t pad145[41];
  uint8_t longKind;             // 4 for a long value: width of its length field, bytes
  uint8_t pad187[5];
};
static_assert(sizeof(NameDesc) == 192);
static_assert(offsetof(NameDesc, formatWidth) == 12);
static_assert(offsetof(NameDesc, formatDecimals) == 14);
static_assert(offsetof(NameDesc, informatWidth) == 16);
static_assert(offsetof(NameDesc, informatDecimals) == 18);
static_assert(offsetof(NameDesc, rowOffset) == 32);
static_assert(offsetof(NameDesc, length) == 36);
static_assert(offsetof(NameDesc, longMaxChars) == 40);
static_assert(offsetof(NameDesc, nameLength) == 44);
static_assert(offsetof(NameDesc, labelLength) == 46);
static_assert(offsetof(NameDesc, type) == 48);
static_assert(offsetof(NameDesc, plainNumeric) == 51);
static_assert(offsetof(NameDesc, name) == 72);
static_assert(offsetof(NameDesc, label) == 80);
static_assert(offsetof(NameDesc, columnNumber) == 88);
static_assert(offsetof(NameDesc, longOffset) == 100);
static_assert(offsetof(NameDesc, longSlotOffset) == 104);
static_assert(offsetof(NameDesc, longBytes) == 108);
static_assert(offsetof(NameDesc, format) == 120);
static_assert(offsetof(NameDesc, informat) == 128);
static_assert(offsetof(NameDesc, formatNameLength) == 136);
static_assert(offsetof(NameDesc, informatNameLength) == 138);
static_assert(offsetof(NameDesc, timeClass) == 144);
static_assert(offsetof(NameDesc, longKind) == 186);

enum NameDescType : uint8_t {
  nameTypeNumeric = 1,
  nameTypeCharacter = 2,
  nameTypeLong = 6,  // long character value: pointer and length in the row
};

// Date and time classes; 17 and 19 also count as date or time when writing.
enum TimeClass : uint8_t {
  timeClassNone = 0,
  timeClassDate = 15,      // days
  timeClassTime = 16,      // seconds
  timeClassDatetime = 18,  // seconds from 1960-01-01
};

inline constexpr uint8_t longKindLength4 = 4;  // NameDesc::longKind of a long value

// One entry of the host's variable map, per column.
struct VariableMapEntry {
  uint32_t rowOffset;  // byte offset of the value in the row
  uint32_t length;     // bytes; longBytes for a long value
  uint8_t unused8;     // not used by the engines
  uint8_t unused9;     // not used by the engines
  uint8_t type;        // NameDescType
  uint8_t flags;       // varMapUnwanted, varMapDescribed
};
static_assert(sizeof(VariableMapEntry) == 12);
static_assert(offsetof(VariableMapEntry, length) == 4);
static_assert(offsetof(VariableMapEntry, type) == 10);
static_assert(offsetof(VariableMapEntry, flags) == 11);

inline constexpr uint8_t varMapUnwanted = 0x01;   // the host does not want the column
inline constexpr uint8_t varMapDescribed = 0x08;  // the engine described the column

// ---- directory of members ----------------------------------------------------------------
struct DirectoryRequest {
  LibrefRequest* libref;              // the library to list
  void** listing;                     // receives the listing handle
  MemberAttribute** descriptions;     // receives the attribute descriptions, or NULL
};  // our choice: ends after the last known word
static_assert(sizeof(DirectoryRequest) == 24);
static_assert(offsetof(DirectoryRequest, listing) == 8);
static_assert(offsetof(DirectoryRequest, descriptions) == 16);

// Descriptions (from ydedopn) and values (from ydedrd) come as a list of three.
struct MemberAttribute {
  MemberAttribute* next;  // NULL after the third
  void* word8;            // not written by the engines
  uint16_t textLength;    // bytes: the label's, or the value's without padding
  uint8_t pad18[6];
  const char* text;       // label, or value blank-padded to its width
  const char* name;       // attribute name (descriptions only)
  uint16_t nameLength;    // bytes (descriptions only)
  uint8_t pad42[6];
};
static_assert(sizeof(MemberAttribute) == 48);
static_assert(offsetof(MemberAttribute, word8) == 8);
static_assert(offsetof(MemberAttribute, textLength) == 16);
static_assert(offsetof(MemberAttribute, text) == 24);
static_assert(offsetof(MemberAttribute, name) == 32);
static_assert(offsetof(MemberAttribute, nameLength) == 40);

// A member name with its length in place: ydedrd's name out, XO_MEM's answer.
struct MemberName {
  uint16_t length;  // bytes
  char name[32];    // not terminated
};
static_assert(sizeof(MemberName) == 34);

// ydedrd2's name out: the bytes go where the host points.
struct MemberNameRef {
  uint16_t length;  // bytes
  uint8_t pad2[6];
  char* bytes;      // host buffer, not terminated
};
static_assert(sizeof(MemberNameRef) == 16);
static_assert(offsetof(MemberNameRef, bytes) == 8);

// hostCheckName's request, zero-filled by the caller.
struct HostNameCheck {
  char code[8];            // our choice: code word at 0, "-ZMEMVAL"
  const MemberName* name;  // our choice: name word at 8
  uint8_t pad16[48];       // our choice: 64 bytes
};
static_assert(sizeof(HostNameCheck) == 64);
static_assert(offsetof(HostNameCheck, name) == 8);

inline constexpr char nameCheckMemberCode[] = "-ZMEMVAL";

// ydedel's request.
struct MemberDeleteRequest {
  MemberRequest* member;  // the member to delete
};  // our choice: ends after the last known word
static_assert(sizeof(MemberDeleteRequest) == 8);

// ydernm's request; the new name is a record of MemberRequest shape.
struct MemberRenameRequest {
  MemberRequest* member;   // the member to rename
  MemberRequest* newName;  // its name fields hold the new name
};  // our choice: ends after the last known word
static_assert(sizeof(MemberRenameRequest) == 16);

// ---- open mode and member request --------------------------------------------------------
enum OpenModeBits : uint32_t {
  openInput = 0x1,
  openCreate = 0x2,         // only the options are parsed; the write path creates the member
  openWrite = 0x8,
  openWriteAlt = 0x10000000,
  openWriteMask = 0x10000008,  // any of these bits is a write open
  openQuiet = 0x40000000,   // no traces, no data in the request
};

inline constexpr uint32_t tagTableOpenMode = 0x1000001;   // open mode of a TAGLIST table request

struct MemberRequest {
  char librefName[8];        // blank-padded
  uint8_t pad8[16];
  uint64_t librefId;         // identity word of the library
  uint8_t pad32[16];
  int16_t memberNameLength;  // bytes
  char memberName[32];       // blank-padded
  char memberType[8];        // "DATA    "
  uint8_t pad90[6];
  int16_t longNameLength;    // bytes
  uint8_t pad98[6];
  const char* longName;      // long member name, not terminated
  uint8_t flags;             // memberHasLongName
  uint8_t pad113[7];
  uint32_t openMode;         // OpenModeBits
  uint8_t pad124[12];
  uint64_t field136;         // TAGLIST table request: all ones
  uint32_t field144;         // TAGLIST table request: 1
  uint8_t pad148[124];
  int16_t labelLength;       // bytes
  char label[256];           // blank-padded
  uint8_t pad530[2];
  uint8_t shareWord[8];      // share value, unaligned: copy with memcpy
  uint8_t pad540[4];
  OptionNode* options;       // data-set option list
  uint8_t pad552[160];
  uint32_t field712;         // TAGLIST table request, long names: bit 31
  uint8_t pad716[44];
  HostPool* pool;            // the open's pool
  uint8_t pad768[128];
};
static_assert(sizeof(MemberRequest) == 896);
static_assert(offsetof(MemberRequest, librefId) == 24);
static_assert(offsetof(MemberRequest, memberNameLength) == 48);
static_assert(offsetof(MemberRequest, memberName) == 50);
static_assert(offsetof(MemberRequest, memberType) == 82);
static_assert(offsetof(MemberRequest, longNameLength) == 96);
static_assert(offsetof(MemberRequest, longName) == 104);
static_assert(offsetof(MemberRequest, flags) == 112);
static_assert(offsetof(MemberRequest, openMode) == 120);
static_assert(offsetof(MemberRequest, field136) == 136);
static_assert(offsetof(MemberRequest, field144) == 144);
static_assert(offsetof(MemberRequest, labelLength) == 272);
static_assert(offsetof(MemberRequest, label) == 274);
static_assert(offsetof(MemberRequest, shareWord) == 532);
static_assert(offsetof(MemberRequest, options) == 544);
static_assert(offsetof(MemberRequest, field712) == 712);
static_assert(offsetof(MemberRequest, pool) == 760);

inline constexpr uint8_t memberHasLongName = 0x01;    // MemberRequest::flags
inline constexpr uint32_t tagTableLongNames = 0x80000000u;   // MemberRequest::field712
inline constexpr size_t memberRequestIdBytes = 120;  // libref, member name and type

// ---- open table --------------------------------------------------------------------------
// The host's record of an open table; the table routines get it as their handle.
struct HostOpenRecord {
  uint8_t pad0[32];
  void* observation;             // row to write; the engine points it at its row buffer
  uint8_t pad40[24];
  uint32_t observationLength;    // bytes, set by the engine
  uint8_t pad68[36];
  VariableMapEntry* variableMap; // one entry per column
  NameDesc** descriptors;        // column descriptor list; the host may supply it
  uint8_t pad120[128];
  HostPool* pool;                // allocator for the descriptor list when the host gave none
  uint8_t pad256[104];
  void* handle;                  // the engine's record of the open
  uint8_t pad368[64];
  uint32_t variableCount;        // columns; on create: variables the host will define
  uint8_t pad436[16];
  char dataSetType[8];           // blank-padded
  uint16_t labelLength;          // bytes
  char label[256];               // blank-padded
  uint8_t pad718[10];
  int64_t* observations;         // the engine's row count, -1 when unknown
  uint64_t* deletedCount;        // the engine's deleted-row count
  uint8_t pad744[80];
  uint8_t flags824;              // openLongCharColumns
  uint8_t pad825[199];           // our choice: 1024 bytes in all
};
static_assert(sizeof(HostOpenRecord) == 1024);
static_assert(offsetof(HostOpenRecord, observation) == 32);
static_assert(offsetof(HostOpenRecord, observationLength) == 64);
static_assert(offsetof(HostOpenRecord, variableMap) == 104);
static_assert(offsetof(HostOpenRecord, descriptors) == 112);
static_assert(offsetof(HostOpenRecord, pool) == 248);
static_assert(offsetof(HostOpenRecord, handle) == 360);
static_assert(offsetof(HostOpenRecord, variableCount) == 432);
static_assert(offsetof(HostOpenRecord, dataSetType) == 452);
static_assert(offsetof(HostOpenRecord, labelLength) == 460);
static_assert(offsetof(HostOpenRecord, label) == 462);
static_assert(offsetof(HostOpenRecord, observations) == 728);
static_assert(offsetof(HostOpenRecord, deletedCount) == 736);
static_assert(offsetof(HostOpenRecord, flags824) == 824);
// The most columns an open table may give the host; a bridge's larger count is its failure
// (our choice).
inline constexpr uint32_t hostColumnsMax = 32767;

inline constexpr uint8_t openLongCharColumns = 0x02;  // flags824: host wants long character columns

// The facts the host reads of an open table; it keeps pointers into it, so it must not move.
struct TableInfo {
  char librefName[8];        // blank-padded
  int16_t memberNameLength;  // bytes
  char memberName[32];       // blank-padded
  uint8_t pad42[6];
  int16_t longNameLength;    // bytes
  uint8_t pad50[6];
  const char* longName;      // not terminated
  char memberType[8];        // "DATA    "
  uint32_t field72;          // 0
  uint8_t pad76[4];
  int64_t field80;           // 2147483647
  void* rowBuffer;           // row handed to the host
  uint32_t openMode;         // OpenModeBits
  uint8_t pad100[4];
  char engineName[8];        // blank-padded
  double created;            // seconds from 1960-01-01, or missing
  double modified;           // seconds from 1960-01-01, or missing
  uint32_t variableCount;    // 0xFFFFFFFF until known
  uint8_t pad132[8];
  uint32_t recordId;         // XO_LRID answer
  uint32_t radix;            // XO_RADIX answer
  uint8_t pad148[4];
  char dataSetType[8];       // blank-padded
  uint16_t labelLength;      // bytes
  char label[256];           // blank-padded
  uint8_t pad418[2];
  uint32_t rowLength;        // bytes
  int64_t observations;      // rows, -1 when unknown
  uint64_t deletedCount;     // rows
  uint64_t shareMode;        // the member request's share word
  uint8_t pad448[256];
};
static_assert(sizeof(TableInfo) == 704);
static_assert(offsetof(TableInfo, memberNameLength) == 8);
static_assert(offsetof(TableInfo, memberName) == 10);
static_assert(offsetof(TableInfo, longNameLength) == 48);
static_assert(offsetof(TableInfo, longName) == 56);
static_assert(offsetof(TableInfo, memberType) == 64);
static_assert(offsetof(TableInfo, field72) == 72);
static_assert(offsetof(TableInfo, field80) == 80);
static_assert(offsetof(TableInfo, rowBuffer) == 88);
static_assert(offsetof(TableInfo, openMode) == 96);
static_assert(offsetof(TableInfo, engineName) == 104);
static_assert(offsetof(TableInfo, created) == 112);
static_assert(offsetof(TableInfo, modified) == 120);
static_assert(offsetof(TableInfo, variableCount) == 128);
static_assert(offsetof(TableInfo, recordId) == 140);
static_assert(offsetof(TableInfo, radix) == 144);
static_assert(offsetof(TableInfo, dataSetType) == 152);
static_assert(offsetof(TableInfo, labelLength) == 160);
static_assert(offsetof(TableInfo, label) == 162);
static_assert(offsetof(TableInfo, rowLength) == 420);
static_assert(offsetof(TableInfo, observations) == 424);
static_assert(offsetof(TableInfo, deletedCount) == 432);
static_assert(offsetof(TableInfo, shareMode) == 440);

inline constexpr size_t memberNameRecordBytes = 34;  // XO_MEM answer: length and name
inline constexpr size_t labelRecordBytes = 258;      // XO_LABEL answer: length and label
inline constexpr size_t memberLongRecordBytes = 16;  // XO_MEMLONG answer

// yoeget's read request, yoepnt's point request and yoeaddl's add request.
struct HostGetRequest {
  HostOpenRecord* open;  // the open table
  uint8_t pad8[16];
  void* observation;     // out: the row delivered
  uint8_t pad32[16];
  uint32_t op;           // PointOp; our choice: a sequential read carries XO_GETSEQ
  uint8_t pad52[28];
};  // our choice: one 80-byte record for all three, shaped like HostReadRequest
static_assert(sizeof(HostGetRequest) == 80);
static_assert(offsetof(HostGetRequest, observation) == 24);
static_assert(offsetof(HostGetRequest, op) == 48);
using HostPointRequest = HostGetRequest;
using HostAddRequest = HostGetRequest;

// Information requests of yoeinfo; the XO_S codes set, the others answer.
enum InfoOp : int32_t {
  XO_ALL = 1,            // whole TableInfo, 704 bytes
  XO_NOBS = 2,           // observations, 8 bytes
  XO_NLOBS = 3,          // observations, 8 bytes
  XO_NDEL = 5,           // deletedCount, 8 bytes
  XO_CRDTE = 6,          // created, 8 bytes
  XO_MODDTE = 7,         // modified, 8 bytes
  XO_LREC = 8,           // rowLength, u32
  XO_LRID = 9,           // recordId, u32
  XO_LIB = 11,           // librefName, 8 bytes
  XO_MEM = 12,           // member name record, 34 bytes
  XO_TYPE = 13,          // dataSetType, 8 bytes
  XO_LABEL = 14,         // label record, 258 bytes
  XO_MODE = 15,          // openMode, u32
  XO_ENGINE = 16,        // engineName, 8 bytes
  XO_RADIX = 17,         // radix, u32
  XO_SALL = 19,          // set from a whole TableInfo
  XO_STYPE = 21,         // set dataSetType, 8 bytes
  XO_SLABEL = 22,        // set label record
  XO_SHR = 26,           // shareMode, 8 bytes
  XO_SSHR = 27,          // set shareMode, 8 bytes
  XO_RCA = 44,           // rowBuffer, 8 bytes
  XO_AUDITINFO = 90,     // refused
  XO_NUMVARS = 95,       // variableCount, u32
  XO_FILE_CEICODE = 109, // refused
  XO_FILE_REQ_VECTOR = 110, // refused
  XO_MAPINFO = 122,      // refused
  XO_XATTRINFO = 149,    // refused
  XO_MEMLONG = 166,      // long member name record, 16 bytes
};

// Positioning requests of yoepnt, and the op of a host table read.
enum PointOp : uint32_t {
  XO_BOD = 1,      // rewind
  XO_RID = 2,
  XO_LAST = 3,
  XO_POBS = 4,
  XO_PREV = 5,
  XO_SKIP = 6,
  XO_CURRENT = 7,
  XO_NEXT = 9,
  XO_GETSEQ = 11,  // next row in sequence
};

inline constexpr uint32_t closeAbandonedCreate = 0x1;  // yoeclos mode: the creation was abandoned
inline constexpr uint32_t defineModeBit3 = 0x8;        // yvedefi mode: statusDefineModeBit3

// ---- host tables (TAGLIST) ---------------------------------------------------------------
struct HostTable;
struct HostReadRequest;

using HostTableReadFn = uint32_t (*)(HostReadRequest* request);

struct HostTableMethods {
  HostTableReadFn read;  // reads the row the request's op asks for
};  // our choice: ends after the last known word
static_assert(sizeof(HostTableMethods) == 8);

// A table opened by hostTableOpen.
struct HostTable {
  uint8_t pad0[24];
  HostTableMethods* methods;  // our choice: the table record holds the fields below
  void* currentRow;           // row the last read delivered
  uint32_t status;            // result of the last read
  uint8_t pad44[24];
  uint8_t flags;              // hostTableNoRow
  uint8_t pad69[3];
  uint64_t rowCount;          // rows read
};  // our choice: 80 bytes
static_assert(sizeof(HostTable) == 80);
static_assert(offsetof(HostTable, methods) == 24);
static_assert(offsetof(HostTable, currentRow) == 32);
static_assert(offsetof(HostTable, status) == 40);
static_assert(offsetof(HostTable, flags) == 68);
static_assert(offsetof(HostTable, rowCount) == 72);

inline constexpr uint8_t hostTableNoRow = 0x02;  // HostTable::flags: the read gave no row

// The host's read request on a host table.
struct HostReadRequest {
  HostTable* table; // the table to read
  uint8_t pad8[16];
  void* row;         // the row read
  uint8_t pad32[12];
  uint32_t flags;    // readCountRows
  uint32_t op;       // PointOp: XO_GETSEQ to read, XO_BOD to rewind, 0 when closed
  uint8_t pad52[28];
};
static_assert(sizeof(HostReadRequest) == 80);
static_assert(offsetof(HostReadRequest, row) == 24);
static_assert(offsetof(HostReadRequest, flags) == 44);
static_assert(offsetof(HostReadRequest, op) == 48);

inline constexpr uint32_t readCountRows = 0x40;  // the read keeps the table's row count

// ---- the running procedure ---------------------------------------------------------------
// From the current task: word at 72, then 80, then 160 is the running-procedure record.
inline constexpr size_t taskProcChainOffset = 72;
inline constexpr size_t procChainSecondOffset = 80;
inline constexpr size_t procChainRecordOffset = 160;
inline constexpr size_t procRecordDescriptorOffset = 16;  // word: the procedure descriptor
inline constexpr size_t procDescriptorNameOffset = 8;     // 8 bytes, blank-padded
inline constexpr size_t procDescriptorFlagsOffset = 40;   // flag byte
inline constexpr uint8_t procFlagDeleteAll = 0x20;        // DATASETS: delete every member

// ---- routines of the engine vector -------------------------------------------------------
extern "C" {
using EngineEntryFn = uint32_t (*)(void* unused, EngineRegistration* registration);

// columnNumber from 1; < 0 leaves the column, >= 0 lets the map's unwanted bit count.
using SelectionCallbackFn =
    int32_t (*)(void* context, const char* name, int32_t nameLength, VariableMapEntry* map,
                int32_t columnNumber);  // our choice: 32-bit integers

using YhetermFn = uint32_t (*)(void* instance);
// physicalName: in the LIBNAME path, out the display name; flags: the host's flags word.
using YhelasgFn = uint32_t (*)(void* instance, LibrefRequest* libref, void* unused,
                               const char** physicalName, uint32_t* physicalNameLength,
                               OptionNode* options, uint32_t* flags);
using YheldasFn = uint32_t (*)(void* instance, LibrefRequest* libref);
using YhelparFn = uint32_t (*)(void* unused1, void* unused2, void* optionText,
                               uint32_t* tokensUsed, OptionNode** listHead);
// out: a uint32_t count for describeOptionsCount, an OptMeta for describeOptionsExport.
using DescribeEngineOptionsFn = uint32_t (*)(void* unused1, void* unused2, int32_t kind,
                                             void* out);
using YdedclsFn = uint32_t (*)(void* listing);
using YdedelFn = uint32_t (*)(void* instance, MemberDeleteRequest* request);
using YdedopnFn = uint32_t (*)(void* instance, DirectoryRequest* request);
// memberType: 8 bytes; values: receives three attribute values, or NULL.
using YdedrdFn = uint32_t (*)(void* listing, MemberName* name, char* memberType,
                              MemberAttribute** values);
using Ydedrd2Fn = uint32_t (*)(void* listing, MemberNameRef* name, char* memberType,
                               MemberAttribute** values);
using YdernmFn = uint32_t (*)(void* instance, MemberRenameRequest* request);
using YdexistFn = uint32_t (*)(void* instance, MemberRequest* member);
using YoeclosFn = uint32_t (*)(HostOpenRecord* open, uint32_t closeMode);
using YoeopenFn = uint32_t (*)(void* instance, HostOpenRecord* open, MemberRequest* member,
                               void* unused);
using YoeparsFn = uint32_t (*)(void* unused1, void* unused2, void* optionText,
                               uint32_t* tokensUsed, MemberRequest* member);
using YoeropnFn = uint32_t (*)(HostOpenRecord* open, uint32_t mode);
using YvedefdFn = uint32_t (*)(HostOpenRecord* open, const NameDesc* variable);
using YvedefiFn = uint32_t (*)(HostOpenRecord* open, uint32_t mode);
using YvedefeFn = uint32_t (*)(HostOpenRecord* open);
using YveprjlFn = uint32_t (*)(HostOpenRecord* open, SelectionCallbackFn select, void* context);
using YveprjdFn = uint32_t (*)(void* unused);  // our choice: one unread argument
using YveprjeFn = uint32_t (*)(HostOpenRecord* open, uint32_t* rowLength);
using YvenamfFn = uint32_t (*)(void* unused);  // our choice: one unread argument
using YoeaddlFn = uint32_t (*)(HostAddRequest* request);
using Yoeaddl2Fn = YoeaddlFn;
using YoegetFn = uint32_t (*)(HostGetRequest* request);
using YoeinfoFn = uint32_t (*)(HostOpenRecord* open, int32_t op, void* buffer);
using YoeloadFn = uint32_t (*)(HostOpenRecord* open);
using YoenoteFn = uint32_t (*)(HostGetRequest* unused);
using YoepntFn = uint32_t (*)(HostPointRequest* request);
using YoeupdFn = YoeaddlFn;
using YoeinfsFn = uint32_t (*)(void* unused, uint64_t* out);
using YoeinfrFn = uint32_t (*)(void* unused);  // our choice: one unread argument
}

// ---- the current task --------------------------------------------------------------------
inline constexpr size_t taskWindowSystemOffset = 272;  // word: the task's window system
inline constexpr size_t taskFormatSystemOffset = 280;  // our choice: word, the format system
