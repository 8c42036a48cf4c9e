// Entropy-coded data: bit reader, Huffman tables, block and MCU decoding, restart markers.
#pragma once

#include <cstdint>

#include "jpeg/jpgShare.h"

namespace tespview::jpeg {

// Builds (or replaces) the table of class/id byte tc from a DHT's counts and symbols.
uint32_t jpgBuildHuffTable(JpgDecoder* d, uint32_t tc, const uint8_t counts[16],
                           const uint8_t* symbols, int total);

// Frees the table and clears its slot.
void jpgFreeHuffTable(JpgHuffTable*& table);

// Entropy read of n bits (n <= 16) with unstuffing; markers enter the accumulator as data and
// a source that has run dry supplies 1-bits.
uint32_t jpgGetBits(JpgStream& s, int n);
uint32_t jpgPeekBits(JpgStream& s, int n);

// Decodes one block into natural order, dequantized; the block must be zero on entry.
// *last receives an upper bound of the highest zig-zag index stored (a run of sixteen zeros
// advances it without storing); 0 means that only the DC coefficient was stored.
uint32_t jpgDecodeBlock(JpgStream& s, int16_t* block, JpgComponent& c, const JpgHuffTable* dc,
                        const JpgHuffTable* ac, int* last);

// The MCU-row decoder of a tier: decodes, dequantizes and transforms every block of the
// current MCU row into the sample planes, counts the MCUs and runs the restart processing at
// the end of each interval. rowColumns tells how many columns it filled.
JpgRowFn jpgRowDecoderFor(int tier);

// Handles the markers at a restart boundary; statuses met here are not passed on.
void jpgRestart(JpgDecoder* d);

}  // namespace tespview::jpeg
