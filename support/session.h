// Host column descriptors, and what the engines ask about the host session: the running
// procedure, the DATASETS delete request, and whether long names are allowed.
#pragma once

#include <cstdint>

#include "host/engine.h"

void fillNameDesc(NameDesc* d, const char* name, const char* label, uint32_t columnNumber,
                  uint32_t rowOffset, uint8_t type, uint8_t timeClass, uint32_t length,
                  const char* format, uint16_t formatWidth, uint16_t formatDecimals,
                  uint8_t plainNumeric, const char* informat, uint16_t informatWidth,
                  uint16_t informatDecimals);
// Makes a described column a long value; longAreaSize (if given) grows by its bytes + 1.
void layoutNameDesc(NameDesc* d, int32_t maxChars, uint32_t* longAreaSize);

int32_t isCurrentProc(const char name[8]);  // exact 8-byte compare with the running procedure
uint32_t datasetsProcFlag();                // 1: DATASETS asks to delete every member
int32_t longNamesAllowed();
