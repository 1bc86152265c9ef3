// The gaps in the host's interface that this project settled: a slot, an argument order, an
// offset or a size that the modules need but the host's documentation leaves open. Each choice
// is made once, here in host/, and marked "our choice" where it is declared. This header holds
// no declarations; it is the one table of those choices.
//
// | what was open                                   | our choice                                    | where       |
// |-------------------------------------------------|-----------------------------------------------|-------------|
// | which of 0.85/0.81/1.96/0.78 is which           | load 0.85, entry 0.81, symbol 1.96, unload 0.78 | services.h |
// | which of 40.31/40.36/40.13/40.8 is which        | first 40.31, next 40.36, text 40.13, number 40.8 | services.h |
// | hostEqualNoCaseMbcs slot                        | 1.45, same four arguments as the byte compare | services.h  |
// | hostUpcase slot                                 | 1.46 (text, length), in place                 | services.h  |
// | hostJournalSetSource slot and arguments         | 39.140 (journal, source) -> journal           | services.h  |
// | hostFindFormat / hostFormatValue                | 39.260 (system, name, length, kind),          | services.h  |
// |                                                 | 39.261 (format, width, decimals, value, out, n) |           |
// | hostCheckName slot and request                  | 48.32; request: code at 0, name at 8, 64 bytes | services.h, engine.h |
// | host table services for TAGLIST                 | 48.40 to 48.51 in the order declared          | services.h  |
// | hostVarInfo result                              | a host-owned NameDesc through an out pointer  | services.h  |
// | hostGetEnv value                                | no terminator; *length = bytes copied          | services.h  |
// | hostPrintMessage arguments                      | count, then (pointer, u64 size) pairs          | services.h  |
// | hostSetMessageArgs size type                    | u64                                            | services.h  |
// | hostGetOption value record                      | {buffer, i64 capacity}; *length in and out     | services.h  |
// | window services' argument lists                 | as declared in vectors 8, 41, 210, 401, 436   | services.h  |
// | window and pane words, control handle and ops   | u32 data words; ops 1, 5, 7, 10 as declared   | services.h  |
// | attribute record's value                        | first part at byte 16, pointer at byte 24     | services.h  |
// | handlers of controls and windows                | (handler data) and (state, event), answer 0   | services.h  |
// | events 10, 11 and commands 3001, 3029           | focus in / out; window closed, ";END;" ran    | services.h  |
// | hostMessageBox texts and answer                 | one HostTextPair; the button pressed, 1 OK    | services.h  |
// | hostDisplayInfo result                          | a host record; u16 at byte 20                  | services.h  |
// | busy byte after a call                          | the caller sets it to 1 and back to 0          | context.h   |
// | context size, vector and slot counts            | 128 words, 1024 vectors, 512 slots             | context.h   |
// | host object size                                | 256 words                                      | objects.h   |
// | HostContext word 8 entries                      | u32 per byte: bit 0 upper, 1 lower, 2 digit or -._~ (no URL escape), 3 blank, 4 punctuation, 5 control | context.h |
// | KernelPool alloc/free/realloc arguments         | after HostPool's; realloc takes NULL           | objects.h   |
// | HostJournal statusText, lastStatus arguments    | as declared                                    | objects.h   |
// | where a journal carries 0x66666666              | its word 1                                     | objects.h   |
// | kernelFormat argument order                     | kernel, record, format, ...                    | objects.h   |
// | HostNls charClass, UTF-8 decoder                | methods 150 and 20                             | objects.h   |
// | HostNls word 124                                | a data word: the number converter object       | objects.h   |
// | session encoding ids besides UTF-8 and UTF-16   | Latin-1 1, Shift-JIS 40                        | objects.h   |
// | host status codes of the stand-in               | 0x80000810 to 0x80000813, 0x803FE801           | status.h    |
// | size of HostOpenRecord                          | 1024 bytes                                     | engine.h    |
// | host table record                               | 80 bytes; it holds row 32, status 40, flags 68, rows 72; word 24 leads to the read function | engine.h |
// | yoeget, yoepnt and yoeaddl requests             | one 80-byte record shaped like HostReadRequest | engine.h    |
// | size of an option-text token                    | 56 bytes, ending after its text pointer        | engine.h    |
// | records known by their leading words only       | end after the last known word                  | engine.h    |
// | routines that read no argument                  | take one unread void*                          | engine.h    |
// | integers without a stated width                 | 32-bit                                         | engine.h    |
// | the task's format system                        | the task's word at byte 280                    | engine.h    |
// | extension names in loadExtension                | ignore case; the length counts                | extensions.h |
// | "first entry" of qkerest's word-9 table         | entry 0; method tables have 64 entries        | extensions.h |
// | buildUrl texts and its name/value pairs         | NUL-terminated UTF-16; the pairs as a va_list | extensions.h |
// | buildUrl: a key without value, port 0, NUL      | key left out; port left out; NUL when room    | extensions.h |
// | addHeader text; a repeated header               | one UTF-16 "name:value"; same name replaces   | extensions.h |
// | RestInstance destroy                            | word 2 of the instance, as every object       | extensions.h |
// | RestRequest textEncoding, pool, failureText     | texts UTF-16 either way; pool unused;         | extensions.h |
// |                                                 | failureText heads the journal's entry         |             |
// | what the request journal receives               | the status of a failure, 4xx/5xx, unfollowed 3xx | extensions.h |
// | sink and source count types                     | u64                                           | extensions.h |
// | lastHttpStatus after a request with no answer   | answers 0x803FF00F and status 0               | extensions.h |
// | statuses of the extensions' own failures        | catalog 2046: 0x803FF001 to 0x803FF010        | extensions.h |
// | qkejson parse over several calls                | text gathers; read on the last call;          | extensions.h |
// |                                                 | 0x803FC064 before it, 0x85FFC80D for blanks;  |             |
// |                                                 | earlier pieces stay valid until the last call |             |
// | parser line and column slots                    | (parser) -> i64, 1-based, 0 without failure   | extensions.h |
// | number callback flags                           | bit 0: an integer within 64 bits              | extensions.h |
// | JsonParseContext beyond its callbacks           | the caller's; only the first 64 bytes are read | extensions.h |
// | takeOutput text; writer lifetime                | const char** NUL-terminated; pool blocks      | extensions.h |
// | a writer name with no value before the end      | written as null                               | extensions.h |
// | qkhttp zones, offsets and fractions             | no zone applied; +hh:mm refused; fraction kept | extensions.h |
// | qketz result and its argument 1                 | double seconds; 1 = UTC instant, 0 = local    | extensions.h |
// | qkstring encoded set and byte encoding          | all but A-Z a-z 0-9 -._~; UTF-8 %XX upper     | extensions.h |
// | qkstring text past its capacity                 | grows in its pool; lone surrogate refused     | extensions.h |
// | the open's pool: how the host makes and ends it | hostPoolCreate(0, 1024, 0x8002), also at open | zovhost/driver.cpp |
// |                                                 | record 248; deleted after yoeclos or a failed |             |
// |                                                 | yoeopen, with whatever the engine left in it  |             |
// | the host's answer to the selection callback     | 0 for every column, unwanted bit set by name  | zovhost/driver.cpp |
// | yoeinfs and yoeinfr's unread first argument     | the open record                               | zovhost/driver.cpp |
// | yvedefi when HostOpenRecord+432 still holds the open's 0xFFFFFFFF | room for the seven write columns; later yvedefd calls are refused | pieng/write.cpp |
// | where an append open's row layout comes from    | the define calls before yoeload, as for a create; without them yoeaddl answers 0x8020106d | pieng/write.cpp |
// | the write drive's own statuses (zovhost load)   | 0x80000830 file, 0x80000831 line, 0x80000832 no engine | zovhost/writer.h |
// | which variable map entry a column has          | map[columnNumber - 1]; the callback gets the whole map | engine.h |
// | argument of the "points read" message 138       | the count as one 4-byte integer                | pieng/rows.cpp |
// | what the log shows of the entries of the "null journal" the REST probe makes | nothing; they stay in the recordings | zovhost/host.cpp |
// | ConnectAFServer's server text                   | read only; the name comes from GetAFServerName | host/afbridge.h  |
// | GetAFServerList's total                         | every unit written, NULs included             | host/afbridge.h  |
// | the AF engine's slot 6 call                     | YhelasgFn, as the PI engine: path in, display name out | engine.h, support/shell.h |
// | AF yoeclos's close mode                         | not read                                      | afeng/engine.h |
// | the most columns a table gives the host         | 32767; the AF engine refuses a larger GET_NVARS count | engine.h, afeng/tables.cpp |
// | yoeget's op on a plain sequential read          | XO_GETSEQ: positions nothing, reads the next row | engine.h, zovhost/driver.cpp |
// | AF ydedopn / ydedrd descriptions and values words | left NULL as the host set them              | afeng/directory.cpp |
// | an AF call that returns a handle or a name      | succeeds only with an empty status and a non-empty result; a handle with a text is disconnected | afeng/connect.cpp |
// | AF engine started without a bridge (-1)         | LIBNAME issues 0x80201011 and answers 0x80403806 | afeng/libname.cpp |
#pragma once
