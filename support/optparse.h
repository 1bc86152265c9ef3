// The option syntax hook shared by both engines' yhelpar and yoepars: one option of the host's
// option text becomes one OptionNode at the tail of a list whose nodes share one HostPool.
//
//   uint32_t used = 0;
//   StatusCode rc = parseOptionText(optionText, &used, &listHead, "TAGLIST");
//   ...
//   releaseOptionList(listHead, secretOptionNames);   // wipes PASSWORD values, deletes the pool
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/engine.h"
#include "host/status.h"

// Room for a value continued with a parenthesised clause, terminator included.
inline constexpr size_t optionClauseBytes = 4096;
// Codes of the parser; a clause that does not fit reports the option name and the longest text.
inline constexpr StatusCode statusNoPoolMemory = 0x80201003u;  // issued when no pool was had

// Parses the option that starts at the text's current token. clauseOption names the one option
// (TAGLIST, IDLIST) whose value may go on with "(" ... ")"; those tokens join the value as
// written, each followed by a blank. *tokensUsed tells the host how far to move on.
StatusCode parseOptionText(void* optionText, uint32_t* tokensUsed, OptionNode** listHead,
                           const char* clauseOption);

// Names whose values are secrets, ended by NULL: their texts are wiped before a list goes.
extern const char* const secretOptionNames[];

// Wipes the values of the secret options, then deletes the list's pool (every node with it).
// NULL is allowed.
void releaseOptionList(OptionNode* list, const char* const* secretNames);
